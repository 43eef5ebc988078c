#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/LU>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Utils/MatrixDistance.h"
#include "Utils/TensorProduct.h"

namespace Korvo3 {
namespace {

using internal::qubit_at;

// CNOTs the translation spends on one two-qubit gate: one for CNOT and CZ,
// three for a SWAP, the synthesis's count for an oracle, and two for the
// controlled rotations and interactions, which all translate with two.
int translated_cost(const QGate& gate) {
  switch (gate.gate_type()) {
    case CNOT: case CZ: return 1;
    case SWAP: return 3;
    case ORACLE:
      return TwoQubitBasisDecomposer::getInstance().num_basis_gates(Eigen::Matrix4cd(gate.matrix(true)));
    default: return 2;
  }
}

constexpr double kInvariantTolerance = 1e-8;

// The fewest CNOTs that make a two-qubit operator, from the invariant
// g = V (Y x Y) V^T (Y x Y) of V = U det(U)^(-1/4): none when g = +-I, one when
// Tr g = 0 and g^2 = -I, two when Tr g is real, else three. A few products,
// where the Weyl decomposition diagonalises: most runs are kept by this
// count alone.
int fewest_cnots(const Eigen::Matrix4cd& U) {
  static const Eigen::Matrix4cd YY = [] {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Zero();
    m(0, 3) = m(3, 0) = -1;
    m(1, 2) = m(2, 1) = 1;
    return m;
  }();
  const std::complex<double> det = U.determinant();
  const Eigen::Matrix4cd V = U * std::polar(std::pow(std::abs(det), -0.25), -std::arg(det) / 4);
  const Eigen::Matrix4cd g = V * YY * V.transpose() * YY;
  const std::complex<double> t = g.trace();
  const Eigen::Matrix4cd I = Eigen::Matrix4cd::Identity();
  if (std::abs(std::abs(t) - 4) < kInvariantTolerance && (g - t / 4.0 * I).norm() < kInvariantTolerance) return 0;
  if (std::abs(t) < kInvariantTolerance && (g * g + I).norm() < kInvariantTolerance) return 1;
  if (std::abs(t.imag()) < kInvariantTolerance) return 2;
  return 3;
}

bool is_unitary_gate(const QGate& gate) {
  return !is_ordering_only_kind(gate.gate_type()) && !internal::is_non_unitary_gate(gate);
}

// A run of gates on one pair of qubits (lo < hi) and its operator, lo on the
// low bit. The gates are held by address: the graph's nodes, or gates the
// consolidation made, stay in place until the output is taken.
struct Block {
  size_t lo;
  size_t hi;
  std::vector<QGate*> gates;
  Eigen::Matrix4cd op = Eigen::Matrix4cd::Identity();
  int cost = 0;
  bool only_cheap = true;  // CNOTs and CZs alone: one of them no synthesis beats

  void add(QGate* entry) {
    const QGate& gate = *entry;
    if (gate.qubits_num() == 1) {
      const Eigen::Matrix2cd m = internal::one_qubit_gate_matrix(gate), I2 = Eigen::Matrix2cd::Identity();
      op = (qubit_at(gate, 0) == lo ? Utils::tensor_product(I2, m) : Utils::tensor_product(m, I2)) * op;
    } else {
      op = internal::two_qubit_gate_matrix(gate) * op;
      const int gate_cost = translated_cost(gate);
      cost += gate_cost;
      only_cheap = only_cheap && gate_cost <= 1;
    }
    gates.push_back(entry);
  }
};

class Consolidation {
 public:
  explicit Consolidation(size_t qubit_count) : m_block_of(qubit_count, -1), m_pending(qubit_count) {}

  // `gate` stays in place until the output is taken.
  void add(QGate& gate) {
    const size_t count = gate.qubits_num();
    const bool unitary = is_unitary_gate(gate);
    if (unitary && count == 1) {
      const size_t q = qubit_at(gate, 0);
      const int block = m_block_of[q];
      if (block >= 0)
        m_blocks[block]->add(&gate);
      else
        m_pending[q].push_back(&gate);
      return;
    }
    if (unitary && count == 2) {
      const size_t q0 = qubit_at(gate, 0), q1 = qubit_at(gate, 1);
      const int block = m_block_of[q0];
      if (block >= 0 && block == m_block_of[q1]) {
        m_blocks[block]->add(&gate);
        return;
      }
      close(q0);
      close(q1);
      open(std::min(q0, q1), std::max(q0, q1));
      Block& opened = *m_blocks[m_block_of[q0]];
      for (size_t q : {opened.lo, opened.hi}) {
        for (QGate* pending : m_pending[q]) opened.add(pending);
        m_pending[q].clear();
      }
      opened.add(&gate);
      return;
    }
    for (size_t k = 0; k < count; ++k) {
      const size_t q = qubit_at(gate, k);
      close(q);
      flush(q);
    }
    m_out.push_back(&gate);
  }

  // The output in order, by address: the added gates and those made here.
  const std::vector<QGate*>& finish() {
    for (size_t q = 0; q < m_block_of.size(); ++q) {
      close(q);
      flush(q);
    }
    return m_out;
  }

  bool changed() const { return m_changed; }
  double phase() const { return m_phase; }

 private:
  void open(size_t lo, size_t hi) {
    int slot = 0;
    while (slot < int(m_blocks.size()) && m_blocks[slot]) ++slot;
    if (slot == int(m_blocks.size())) m_blocks.emplace_back();
    m_blocks[slot] = Block{lo, hi, {}, Eigen::Matrix4cd::Identity(), 0, true};
    m_block_of[lo] = m_block_of[hi] = slot;
  }

  // The block on q, if any, goes out: as its synthesis when that takes
  // fewer CNOTs than its gates translate into, else as it came. A product
  // of one-qubit gates becomes its factors, a factor that is the identity up
  // to a phase left out and its phase kept by the graph; any other operator
  // the two-qubit synthesis's U4 gates and CNOTs, each CZ of it a CNOT
  // between two H (U4) gates, which the merging of one-qubit runs folds into
  // their neighbours. The translation then has only U4 gates left to do.
  void close(size_t q) {
    const int slot = m_block_of[q];
    if (slot < 0) return;
    Block& block = *m_blocks[slot];
    m_block_of[block.lo] = m_block_of[block.hi] = -1;
    const int fewest = block.only_cheap && block.cost < 2 ? block.cost : fewest_cnots(block.op);
    if (!(fewest < block.cost && (fewest == 0 ? replace_by_factors(block) : replace_by_synthesis(block))))
      m_out.insert(m_out.end(), block.gates.begin(), block.gates.end());
    m_blocks[slot].reset();
  }

  void put(QGate gate) {
    m_made.push_back(std::move(gate));
    m_out.push_back(&m_made.back());
  }

  bool replace_by_factors(const Block& block) {
    if (!is_tensor_product(block.op)) return false;
    Eigen::Matrix2cd high, low;
    decomposeTensorProduct(block.op, high, low);
    for (const auto& [q, m] : {std::pair{block.hi, high}, std::pair{block.lo, low}}) {
      if (Utils::is_identity_up_to_phase(m, Utils::kIdentityTolerance))
        m_phase += std::arg(m.trace());
      else
        put(make_u4_gate(q, m));
    }
    m_changed = true;
    return true;
  }

  bool replace_by_synthesis(const Block& block) {
    std::vector<QGate> gates =
        TwoQubitBasisDecomposer::getInstance().decompose(block.op, {block.lo, block.hi}).gate_operations(false);
    const auto cz = std::count_if(gates.begin(), gates.end(), [](const QGate& gate) { return gate.qubits_num() == 2; });
    if (cz >= block.cost) return false;
    // The synthesis leaves out every one-qubit factor that is the identity up
    // to a phase, on either qubit and between any CZs, that phase with it:
    // read off the product, which knows them all.
    m_phase += phase_left_out(block, gates);
    static const Eigen::Matrix2cd H = [] {
      Eigen::Matrix2cd m;
      m << 1, 1, 1, -1;
      return Eigen::Matrix2cd(m / std::sqrt(2.0));
    }();
    for (QGate& gate : gates) {
      if (gate.qubits_num() != 2) {
        put(std::move(gate));
        continue;
      }
      put(make_u4_gate(block.hi, H));
      put(QGateImplementation::getInstance().implement(CNOT, {block.lo, block.hi}, {}, {}));
      put(make_u4_gate(block.hi, H));
    }
    m_changed = true;
    return true;
  }

  static double phase_left_out(const Block& block, const std::vector<QGate>& gates) {
    Eigen::Matrix4cd made = Eigen::Matrix4cd::Identity();
    const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
    for (const QGate& gate : gates) {
      if (gate.qubits_num() == 2) {
        made = internal::two_qubit_gate_matrix(gate) * made;
      } else {
        const Eigen::Matrix2cd m = internal::one_qubit_gate_matrix(gate);
        made = (qubit_at(gate, 0) == block.lo ? Utils::tensor_product(I2, m) : Utils::tensor_product(m, I2)) * made;
      }
    }
    return std::arg((made.adjoint() * block.op).trace());
  }

  void flush(size_t q) {
    m_out.insert(m_out.end(), m_pending[q].begin(), m_pending[q].end());
    m_pending[q].clear();
  }

  std::vector<int> m_block_of;
  std::vector<std::vector<QGate*>> m_pending;
  std::vector<std::optional<Block>> m_blocks;
  std::vector<QGate*> m_out;
  std::deque<QGate> m_made;  // a deque keeps its entries in place as it grows
  bool m_changed = false;
  double m_phase = 0.0;
};

}  // namespace

bool internal::resynthesise_cheaper_blocks(DAGQCircuit& graph) {
  // Read from the nodes in place, the graph left whole until the output is:
  // a long circuit is held twice at most, and a failure changes nothing.
  if (graph.m_node_list.empty()) return false;
  size_t qubit_count = 0;
  for (const DAGNode& node : graph.m_node_list)
    for (size_t k = 0; k < node.gate.qubits_num(); ++k)
      qubit_count = std::max(qubit_count, qubit_at(node.gate, k) + 1);
  Consolidation consolidation(qubit_count);
  for (DAGNode& node : graph.m_node_list) consolidation.add(node.gate);
  const std::vector<QGate*>& order = consolidation.finish();
  if (!consolidation.changed()) return false;
  std::vector<QGate> out;
  out.reserve(order.size());
  for (QGate* gate : order) out.push_back(std::move(*gate));
  graph.refill(out);
  graph.m_global_phase += consolidation.phase();
  return true;
}

}  // namespace Korvo3
