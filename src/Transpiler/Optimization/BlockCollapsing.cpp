#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include <Eigen/LU>
#include <Eigen/SVD>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"
#include "Transpiler/internal/Graph/EdgeOrder.h"
#include "Transpiler/internal/Graph/ReplaceNodes.h"
#include "Transpiler/internal/Graph/TwoQubitBlocks.h"
#include "Utils/MatrixDistance.h"
#include "Utils/TensorProduct.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {
namespace {

constexpr size_t kThreadedBlocks = 1000;
constexpr int kWorkers = 4;
// A block is taken for a product of one-qubit factors only when its second
// singular value (rearranged) is below this: that value is about the size of
// its entangling part, which the factors leave out. At 1e-6 a block holding a
// small rotation between two CNOTs passed as a product, and its factors were
// off by that rotation.
constexpr double kRankTolerance = 1e-10;

bool is_identity(const Eigen::Matrix2cd& m) {
  return Utils::is_identity_up_to_phase(m, Utils::kIdentityTolerance);
}

// The phase of a factor that is the identity up to a phase.
double phase_of_identity(const Eigen::Matrix2cd& m) { return std::arg(m.trace()); }

// Works out one block, its gates read through gate_at(index) (task).
template <class GateAt>
void collapse_block(const GateAt& gate_at, const Block2q& block, int index, std::vector<std::vector<QGate>>& outputs,
                    std::vector<uint8_t>& flags, std::vector<double>* dropped_phases) {
  size_t two_qubit = 0;
  for (uint64_t node : block.nodes) {
    const QGate& gate = gate_at(node);
    // Only a block of unitary gates has a unitary to synthesise.
    if (is_ordering_only_kind(gate.gate_type()) || internal::is_non_unitary_gate(gate)) return;
    if (gate.qubits_num() == 2) ++two_qubit;
  }
  if (two_qubit < 2) return;
  std::vector<uint64_t> qubits = block.qubits;
  std::sort(qubits.begin(), qubits.end());
  const uint64_t lo = qubits.at(0), hi = qubits.at(1);

  Eigen::Matrix4cd U = Eigen::Matrix4cd::Identity();
  const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
  for (uint64_t node : block.nodes) {
    const QGate& gate = gate_at(node);
    if (gate.qubits_num() == 1) {
      const Eigen::Matrix2cd M = internal::one_qubit_gate_matrix(gate);
      const uint64_t q = internal::qubit_at(gate, 0);
      if (q != lo && q != hi) throw std::runtime_error("unitary_synthesis error");
      U = (q == lo ? Utils::tensor_product(I2, M) : Utils::tensor_product(M, I2)) * U;
    } else {
      U = internal::two_qubit_gate_matrix(gate) * U;
    }
  }

  std::vector<QGate>& out = outputs[index];
  if (is_tensor_product(U)) {
    Eigen::Matrix2cd A, B;
    decomposeTensorProduct(U, A, B);
    // A factor that is the identity up to a phase is left out, and its phase
    // with it: that phase is reported so the graph can keep it.
    double dropped = 0.0;
    if (is_identity(A))
      dropped += phase_of_identity(A);
    else
      out.push_back(make_u4_gate(hi, A));
    if (is_identity(B))
      dropped += phase_of_identity(B);
    else
      out.push_back(make_u4_gate(lo, B));
    if (dropped_phases) (*dropped_phases)[index] = dropped;
  } else {
    out.push_back(QOracle({lo, hi}, Eigen::MatrixXcd(U)));
  }
  flags[index] = 1;
}

// Indices k q .. (k + 1) q - 1 and, while some are left, 4 q + k.
template <class GateAt>
void run_chunk(const GateAt& gate_at, const std::vector<Block2q>& blocks, std::vector<std::vector<QGate>>& outputs,
               std::vector<uint8_t>& flags, std::vector<double>* dropped_phases, size_t chunk) {
  const size_t n = blocks.size(), q = n / kWorkers;
  for (size_t i = chunk * q; i < (chunk + 1) * q; ++i)
    collapse_block(gate_at, blocks[i], static_cast<int>(i), outputs, flags, dropped_phases);
  if (kWorkers * q + chunk < n) {
    const size_t i = kWorkers * q + chunk;
    collapse_block(gate_at, blocks[i], static_cast<int>(i), outputs, flags, dropped_phases);
  }
}

// run_block_tasks over gates read through gate_at(index).
template <class GateAt>
void run_blocks(const GateAt& gate_at, const std::vector<Block2q>& blocks, std::vector<std::vector<QGate>>& outputs,
                std::vector<uint8_t>& flags, int threads, std::vector<double>* dropped_phases) {
  if (threads <= 1) {
    for (size_t i = 0; i < blocks.size(); ++i)
      collapse_block(gate_at, blocks[i], static_cast<int>(i), outputs, flags, dropped_phases);
    return;
  }
  // No exception may escape a worker: each keeps its own and the first one,
  // in chunk order, is rethrown once all are joined.
  std::vector<std::exception_ptr> failures(kWorkers);
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (size_t chunk = 0; chunk < static_cast<size_t>(kWorkers); ++chunk) {
    workers.emplace_back([&, chunk] {
      try {
        run_chunk(gate_at, blocks, outputs, flags, dropped_phases, chunk);
      } catch (...) {
        failures[chunk] = std::current_exception();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void internal::run_block_tasks(const DAGQCircuit& graph, const std::vector<Block2q>& blocks,
                               std::vector<std::vector<QGate>>& outputs, std::vector<uint8_t>& flags, int threads,
                               std::vector<double>* dropped_phases) {
  run_blocks([&graph](uint64_t node) -> const QGate& { return graph.node_at(node)->gate; }, blocks, outputs, flags,
             threads, dropped_phases);
}

bool OptimizationPass::unitary_synthesis(DAGQCircuit& graph) const {
  // Only a block of two or more two-qubit gates is synthesised (task).
  const std::vector<Block2q> blocks = internal::collect_2q_blocks(graph, 2);
  const size_t n = blocks.size();
  std::vector<std::vector<QGate>> outputs(n);
  std::vector<uint8_t> flags(n, 0);
  std::vector<double> dropped_phases(n, 0.0);
  internal::run_block_tasks(graph, blocks, outputs, flags, n < kThreadedBlocks ? 1 : kWorkers, &dropped_phases);
  if (std::find(flags.begin(), flags.end(), 1) == flags.end()) return false;

  std::vector<std::pair<uint64_t, std::vector<QGate>>> replacements;
  std::vector<uint64_t> removed;
  // Summed in block order, so the threaded and the inline road agree.
  double dropped = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (!flags[i]) continue;
    dropped += dropped_phases[i];
    uint64_t anchor = blocks[i].nodes.front();
    for (uint64_t node : blocks[i].nodes)
      if (graph.node_at(node)->gate.qubits_num() == 2) anchor = node;
    // Blocks are disjoint, so each anchor is named once; the gates move
    // into the graph rather than being copied there.
    replacements.emplace_back(anchor, std::move(outputs[i]));
    removed.insert(removed.end(), blocks[i].nodes.begin(), blocks[i].nodes.end());
  }
  std::vector<std::vector<QGate>>().swap(outputs);
  internal::replace_nodes(graph, replacements, removed);
  decltype(replacements)().swap(replacements);
  graph.build();
  graph.m_global_phase += dropped;
  return true;
}

namespace {

// The nodes and edges DAGQCircuit::build gives gates in circuit order, as
// flat arrays for collect_2q_blocks_in: an edge from the previous gate on
// each qubit, one per predecessor however many qubits the two share, in the
// order build adds them. Node k is gates[k].
class FlatGraph {
 public:
  using Handle = uint32_t;
  struct Range {
    const uint32_t* first;
    const uint32_t* last;
    const uint32_t* begin() const { return first; }
    const uint32_t* end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
  };

  // `previous`, if given, is the graph of the round before: node k is its
  // node from[k], or a gate the round made where from[k] < 0. What a node
  // of it knew of its gate is taken over, not read again.
  FlatGraph(const std::vector<QGate*>& gates, const FlatGraph* previous, const std::vector<int64_t>& from) {
    const size_t n = gates.size();
    if (n > internal::kGraphLimit) throw std::length_error("DAGQCircuit: node indices exhausted");
    m_ordering.resize(n);
    m_width.resize(n);
    m_reversed.resize(n);
    m_pair.resize(n);
    m_pre_start.assign(n + 1, 0);
    m_pre.reserve(n * 2);
    std::vector<int64_t> last;
    std::vector<size_t> order;
    std::vector<uint32_t> out_count(n, 0);
    for (size_t k = 0; k < n; ++k) {
      const QGate& gate = *gates[k];
      const int64_t before = previous ? from[k] : -1;
      if (before >= 0 && !previous->m_ordering[before]) {
        m_ordering[k] = 0;
        m_width[k] = previous->m_width[before];
        m_reversed[k] = previous->m_reversed[before];
        m_pair[k] = previous->m_pair[before];
      } else {
        m_ordering[k] = is_ordering_only_kind(gate.gate_type());
        m_width[k] = static_cast<uint32_t>(gate.qubits_num());
        for (size_t j = 0; j < 2 && j < m_width[k]; ++j) m_pair[k][j] = internal::qubit_at(gate, j);
        // build() takes a two-qubit gate's target first.
        m_reversed[k] = m_width[k] == 2 && gate.m_control_qubits.size() == 1;
      }
      if (before >= 0 && !m_ordering[k]) {
        // Taken over: the gate passed edge_order in the round before.
        order.assign(1, m_pair[k][m_width[k] == 2 && m_reversed[k] ? 1 : 0]);
        if (m_width[k] == 2) order.push_back(m_pair[k][m_reversed[k] ? 0 : 1]);
      } else {
        internal::edge_order(gate, order);
      }
      for (size_t q : order)
        if (q >= last.size()) last.resize(std::max(q + 1, 2 * last.size()), -1);
      for (size_t j = 0; j < order.size(); ++j) {
        const int64_t previous_node = last[order[j]];
        if (previous_node < 0) continue;
        bool seen = false;
        for (size_t i = 0; i < j && !seen; ++i) seen = last[order[i]] == previous_node;
        if (seen) continue;
        m_pre.push_back(static_cast<uint32_t>(previous_node));
        ++out_count[previous_node];
      }
      for (size_t q : order) last[q] = static_cast<int64_t>(k);
      m_pre_start[k + 1] = static_cast<uint32_t>(m_pre.size());
    }
    // Successors in the order build adds the edges: by later node, then by
    // the place of the edge among that node's predecessors.
    m_post_start.assign(n + 1, 0);
    for (size_t k = 0; k < n; ++k) m_post_start[k + 1] = m_post_start[k] + out_count[k];
    m_post.resize(m_pre.size());
    std::vector<uint32_t> cursor(m_post_start.begin(), m_post_start.end() - 1);
    for (size_t k = 0; k < n; ++k)
      for (uint32_t e = m_pre_start[k]; e < m_pre_start[k + 1]; ++e) m_post[cursor[m_pre[e]]++] = static_cast<uint32_t>(k);
  }

  size_t slots() const { return m_width.size(); }
  template <class F>
  void for_each(F&& f) const {
    for (size_t k = 0; k < m_width.size(); ++k) f(static_cast<Handle>(k));
  }
  static uint64_t index(Handle n) { return n; }
  bool ordering_only(Handle n) const { return m_ordering[n] != 0; }
  size_t width(Handle n) const { return m_width[n]; }
  size_t width_at(uint64_t k) const { return m_width[k]; }
  void first_qubits(Handle n, std::array<uint64_t, 2>& qubits) const { qubits = m_pair[n]; }
  bool on_pair(Handle n, const std::array<uint64_t, 2>& qubits) const {
    const auto on = [&qubits](uint64_t q) { return q == qubits[0] || q == qubits[1]; };
    return on(m_pair[n][0]) && on(m_pair[n][1]);
  }
  Range pre(Handle n) const { return {m_pre.data() + m_pre_start[n], m_pre.data() + m_pre_start[n + 1]}; }
  Range post(Handle n) const { return {m_post.data() + m_post_start[n], m_post.data() + m_post_start[n + 1]}; }

 private:
  std::vector<uint8_t> m_ordering;
  std::vector<uint32_t> m_width;
  std::vector<uint8_t> m_reversed;
  std::vector<std::array<uint64_t, 2>> m_pair;  // a one- or two-qubit gate's qubits, controls first
  std::vector<uint32_t> m_pre_start, m_pre, m_post_start, m_post;
};

// The rounds of unitary_synthesis on the gates in order, held by address
// (the caller's, or gates a round made), each round's edges drawn as its
// build() would: no graph is edited or rebuilt in between. The gates come
// out moved, in order; each round's left-out phase goes to `round_phases`.
std::vector<QGate> collapse_rounds(std::vector<QGate*> order, std::vector<double>& round_phases) {
  std::deque<QGate> made;  // a deque keeps its entries in place as it grows
  std::vector<int64_t> from;
  auto flat = std::make_unique<FlatGraph>(order, nullptr, from);
  while (true) {
    std::vector<Block2q> blocks = internal::collect_2q_blocks_in(*flat, 2);
    const size_t n = blocks.size();
    std::vector<std::vector<QGate>> outputs(n);
    std::vector<uint8_t> flags(n, 0);
    std::vector<double> dropped_phases(n, 0.0);
    run_blocks([&order](uint64_t k) -> const QGate& { return *order[k]; }, blocks, outputs, flags,
               n < kThreadedBlocks ? 1 : kWorkers, &dropped_phases);
    if (std::find(flags.begin(), flags.end(), 1) == flags.end()) break;
    // As unitary_synthesis and replace_nodes: each block's gates go right
    // after its last two-qubit gate, and the block's own gates go.
    std::vector<int64_t> entry_of(order.size(), -1);
    std::vector<uint8_t> removed(order.size(), 0);
    double dropped = 0.0;
    for (size_t i = 0; i < n; ++i) {
      if (!flags[i]) continue;
      dropped += dropped_phases[i];
      uint64_t anchor = blocks[i].nodes.front();
      for (uint64_t node : blocks[i].nodes) {
        if (order[node]->qubits_num() == 2) anchor = node;
        removed[node] = 1;
      }
      entry_of[anchor] = static_cast<int64_t>(i);
    }
    std::vector<QGate*> next;
    next.reserve(order.size());
    from.clear();
    for (size_t k = 0; k < order.size(); ++k) {
      if (!removed[k]) {
        next.push_back(order[k]);
        from.push_back(static_cast<int64_t>(k));
      }
      if (entry_of[k] < 0) continue;
      for (QGate& gate : outputs[entry_of[k]]) {
        made.push_back(std::move(gate));
        next.push_back(&made.back());
        from.push_back(-1);
      }
    }
    order.swap(next);
    round_phases.push_back(dropped);
    flat = std::make_unique<FlatGraph>(order, flat.get(), from);
  }
  std::vector<QGate> gates;
  gates.reserve(order.size());
  for (QGate* gate : order) gates.push_back(std::move(*gate));
  return gates;
}

}  // namespace

std::vector<QGate> internal::synthesise_blocks_taking_gates(DAGQCircuit& graph) {
  admit_oracles(graph);
  std::vector<QGate*> order;
  order.reserve(graph.m_node_list.size());
  for (DAGNode& node : graph.m_node_list) order.push_back(&node.gate);
  std::vector<double> round_phases;
  std::vector<QGate> gates = collapse_rounds(std::move(order), round_phases);
  graph.clear();
  for (double phase : round_phases) graph.m_global_phase += phase;
  return gates;
}

std::vector<QGate> internal::synthesise_blocks(std::vector<QGate>& gates, double& phase) {
  admit_oracles(gates);
  std::vector<QGate*> order;
  order.reserve(gates.size());
  for (QGate& gate : gates) order.push_back(&gate);
  std::vector<double> round_phases;
  std::vector<QGate> result = collapse_rounds(std::move(order), round_phases);
  std::vector<QGate>().swap(gates);
  for (double each : round_phases) phase += each;
  return result;
}

void task(const DAGQCircuit& graph, const Block2q& block, int index, std::vector<std::vector<QGate>>& outputs,
          std::vector<uint8_t>& flags, std::vector<double>* dropped_phases) {
  collapse_block([&graph](uint64_t node) -> const QGate& { return graph.node_at(node)->gate; }, block, index, outputs,
                 flags, dropped_phases);
}

bool is_tensor_product(const Eigen::Matrix4cd& U) {
  Eigen::Matrix4cd R;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      R.col(2 * a + b) << U(2 * a, 2 * b), U(2 * a, 2 * b + 1), U(2 * a + 1, 2 * b), U(2 * a + 1, 2 * b + 1);
  const Eigen::JacobiSVD<Eigen::Matrix4cd> svd(R);
  Utils::require_decomposed(svd.info(), "is_tensor_product: the singular value decomposition", 4, 4,
                            "rearranged two-qubit matrix");
  const Eigen::Vector4d values = svd.singularValues();
  return (values.array() > kRankTolerance).count() == 1;
}

void decomposeTensorProduct(const Eigen::Matrix4cd& U, Eigen::Matrix2cd& A, Eigen::Matrix2cd& B) {
  const auto sub = [&U](int a, int b) -> Eigen::Matrix2cd { return U.block<2, 2>(2 * a, 2 * b); };
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) A(a, b) = std::sqrt(sub(a, b).determinant());
  // B from the sub-block of the largest weight: a small one would magnify
  // what U lacks of an exact product.
  int lead = 0;
  for (int k = 1; k < 4; ++k)
    if (std::abs(A(k / 2, k % 2)) > std::abs(A(lead / 2, lead % 2))) lead = k;
  B = sub(lead / 2, lead % 2) / A(lead / 2, lead % 2);
  // The square roots fix each factor only up to sign: the sign that gives
  // the sub-block back the closer is right. A fixed tolerance on that match
  // flipped the right sign too wherever U was a product only to within it.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      if ((sub(a, b) + A(a, b) * B).norm() < (sub(a, b) - A(a, b) * B).norm()) A(a, b) = -A(a, b);
}

}  // namespace Korvo3
