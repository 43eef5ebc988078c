#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <vector>

#include <Eigen/LU>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/OptimizationPass.h"
#include "Utils/MatrixDistance.h"
#include "Utils/TensorProduct.h"

namespace Korvo3 {
namespace {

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
constexpr double kIdentityDistance = 1e-12;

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
// low bit.
struct Block {
  size_t lo;
  size_t hi;
  std::vector<QGate> gates;
  Eigen::Matrix4cd op = Eigen::Matrix4cd::Identity();
  int cost = 0;
  bool only_cheap = true;  // CNOTs and CZs alone, which no synthesis beats

  void add(const QGate& gate) {
    const auto qubits = gate.qubits();
    if (qubits.size() == 1) {
      const Eigen::Matrix2cd m = gate.matrix(true), I2 = Eigen::Matrix2cd::Identity();
      op = (qubits[0] == lo ? Utils::tensor_product(I2, m) : Utils::tensor_product(m, I2)) * op;
    } else {
      op = Eigen::Matrix4cd(gate.matrix(true)) * op;
      const int gate_cost = translated_cost(gate);
      cost += gate_cost;
      only_cheap = only_cheap && gate_cost <= 1;
    }
    gates.push_back(gate);
  }
};

class Consolidation {
 public:
  explicit Consolidation(size_t qubit_count) : m_block_of(qubit_count, -1), m_pending(qubit_count) {}

  void add(const QGate& gate) {
    const auto qubits = gate.qubits();
    const bool unitary = is_unitary_gate(gate);
    if (unitary && qubits.size() == 1) {
      const int block = m_block_of[qubits[0]];
      if (block >= 0)
        m_blocks[block]->add(gate);
      else
        m_pending[qubits[0]].push_back(gate);
      return;
    }
    if (unitary && qubits.size() == 2) {
      const int block = m_block_of[qubits[0]];
      if (block >= 0 && block == m_block_of[qubits[1]]) {
        m_blocks[block]->add(gate);
        return;
      }
      close(qubits[0]);
      close(qubits[1]);
      open(std::min(qubits[0], qubits[1]), std::max(qubits[0], qubits[1]));
      Block& opened = *m_blocks[m_block_of[qubits[0]]];
      for (size_t q : {opened.lo, opened.hi}) {
        for (const QGate& pending : m_pending[q]) opened.add(pending);
        m_pending[q].clear();
      }
      opened.add(gate);
      return;
    }
    for (size_t q : qubits) {
      close(q);
      flush(q);
    }
    m_out.push_back(gate);
  }

  std::vector<QGate> finish() {
    for (size_t q = 0; q < m_block_of.size(); ++q) {
      close(q);
      flush(q);
    }
    return std::move(m_out);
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

  // The block on q, if any, goes out: as one oracle of its operator when
  // the synthesis needs fewer CNOTs than its gates translate into, else as
  // it came. The translation synthesises an oracle with three CNOTs at most,
  // and with none for a product of one-qubit gates: a run of three or more
  // is replaced on the count alone, a cheaper one only when it vanishes.
  void close(size_t q) {
    const int slot = m_block_of[q];
    if (slot < 0) return;
    Block& block = *m_blocks[slot];
    m_block_of[block.lo] = m_block_of[block.hi] = -1;
    const int fewest = block.only_cheap && block.cost < 2 ? block.cost : fewest_cnots(block.op);
    if (fewest == 0 && is_tensor_product(block.op)) {
      // A product of one-qubit gates: its factors, and a factor that is the
      // identity up to a phase not even that, its phase kept by the graph.
      Eigen::Matrix2cd high, low;
      decomposeTensorProduct(block.op, high, low);
      for (const auto& [q, m] : {std::pair{block.hi, high}, std::pair{block.lo, low}}) {
        if (Utils::matrix_distance_squared(Eigen::MatrixXcd(m), Eigen::MatrixXcd::Identity(2, 2)) < kIdentityDistance)
          m_phase += std::arg(m.trace());
        else
          m_out.push_back(make_u4_gate(q, m));
      }
      m_changed = true;
    } else if (fewest < block.cost && (fewest == 0 || block.cost >= 3)) {
      m_out.push_back(QOracle({block.lo, block.hi}, Eigen::MatrixXcd(block.op)));
      m_changed = true;
    } else {
      m_out.insert(m_out.end(), block.gates.begin(), block.gates.end());
    }
    m_blocks[slot].reset();
  }

  void flush(size_t q) {
    m_out.insert(m_out.end(), m_pending[q].begin(), m_pending[q].end());
    m_pending[q].clear();
  }

  std::vector<int> m_block_of;
  std::vector<std::vector<QGate>> m_pending;
  std::vector<std::optional<Block>> m_blocks;
  std::vector<QGate> m_out;
  bool m_changed = false;
  double m_phase = 0.0;
};

}  // namespace

bool internal::resynthesise_cheaper_blocks(DAGQCircuit& graph) {
  std::vector<QGate> gates = graph.gate_list();
  if (gates.empty()) return false;
  size_t qubit_count = 0;
  for (const QGate& gate : gates)
    for (size_t q : gate.qubits()) qubit_count = std::max(qubit_count, q + 1);
  Consolidation consolidation(qubit_count);
  for (const QGate& gate : gates) consolidation.add(gate);
  std::vector<QGate> out = consolidation.finish();
  if (!consolidation.changed()) return false;
  graph.clear();
  graph.m_global_phase += consolidation.phase();
  graph.m_node_index.reserve(out.size());
  for (QGate& gate : out) graph.append(std::move(gate));
  return true;
}

}  // namespace Korvo3
