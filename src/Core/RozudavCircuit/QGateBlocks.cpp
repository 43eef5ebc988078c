// Blocks of a few qubits: a program's gates are partitioned into blocks of at
// most n qubits, the blocks ordered by their dependencies, and each block
// turned into one gate holding its unitary.

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/BlockedGates.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "FusedGates.h"

namespace Korvo3 {
namespace {

const char* const kWideBlockGate = "QProg::collect_nq_blocks not support circuits with more than two qubits";
const char* const kWideStateGate = "get_circuit_state not support circuits with more than two qubits";
const char* const kNotUnitary = "Non-unitary matrix for QOracle-gate.";
const char* const kDuplicateQubits = "the QOracle qubit_vector has duplicate members";

// Gates that only order the qubits they name; they belong to no block.
bool ordering_only(const QGate& gate) {
  const GateType type = gate.gate_type();
  return type == BARRIER || type == ECHO || type == IDLE;
}

// So are nodes other than gates.
bool ordering_only(const QProgNode& node) {
  const auto* gate = std::get_if<QGate>(&node);
  return !gate || ordering_only(*gate);
}

// Gates that keep their place: blocks are formed between them, never across.
// A gate without a unitary operator is applied on its own, as the plain road
// applies it: no block gate could stand for a product that holds it.
bool kept_in_place(const QGate& gate) { return ordering_only(gate) || internal::is_non_unitary_gate(gate); }

bool kept_in_place(const QProgNode& node) { return ordering_only(node) || kept_in_place(std::get<QGate>(node)); }

void check_block_gate(const QGate& gate) {
  const std::vector<size_t> qubits = gate.qubits();
  if (qubits.size() > 2) throw std::runtime_error(kWideBlockGate);
  if (qubits.empty())
    throw std::invalid_argument(fmt::format("collect_nq_blocks: gate {} acts on no qubit", gate.name()));
  if (qubits.size() == 2 && qubits[0] == qubits[1])
    throw std::invalid_argument(fmt::format("collect_nq_blocks: gate {} names qubit {} twice", gate.name(), qubits[0]));
}

struct Blocks {
  std::vector<std::vector<size_t>> gates;   // gate numbers in the order they joined
  std::vector<std::vector<size_t>> qubits;  // each block's qubits, first seen first
};

// Partitions the gates into blocks of at most n qubits, visiting the layers
// in order and each layer's gates in its order. A block runs as one gate, so
// the blocks must admit an order in which each follows every block holding an
// earlier gate on one of its qubits. The joining rules alone can break that
// (a block would have to run both before and after another one): a join that
// would close such a cycle is not made, and the gate takes the next rule.
class BlockBuilder {
 public:
  BlockBuilder(std::span<const QGate> gates, size_t n) : m_gates(gates), m_n(n) {
    m_layer_of.assign(gates.size(), 0);
    m_block_of.assign(gates.size(), kNone);
    m_predecessors.resize(gates.size());
    std::map<size_t, size_t> last_on_qubit;
    for (size_t g = 0; g < gates.size(); ++g)
      for (size_t q : gates[g].qubits()) {
        auto found = last_on_qubit.find(q);
        m_predecessors[g].push_back(found == last_on_qubit.end() ? kNone : found->second);
        last_on_qubit[q] = g;
      }
    // The greedy layering of Utils::seperate_into_different_layers, in one
    // pass: a gate's layer is one past the latest layer of its predecessors,
    // and each layer lists its gates in program order.
    for (size_t g = 0; g < gates.size(); ++g) {
      size_t layer = 0;
      for (size_t p : m_predecessors[g])
        if (p != kNone) layer = std::max(layer, m_layer_of[p] + 1);
      m_layer_of[g] = layer;
      if (layer >= m_layers.size()) m_layers.resize(layer + 1);
      m_layers[layer].push_back(g);
    }
    for (size_t l = 0; l < m_layers.size(); ++l) {
      cancellation::checkpoint();
      for (size_t k = 0; k < m_layers[l].size(); ++k) place(l, k);
    }
  }

  // Blocks in an order in which every block follows those it depends on:
  // level by level, each level the blocks whose predecessors have all run.
  std::vector<size_t> order() const {
    const size_t count = m_blocks.gates.size();
    std::vector<size_t> in_degree(count, 0);
    for (const auto& next : m_successors)
      for (size_t block : next) ++in_degree[block];
    std::vector<size_t> order;
    for (size_t b = 0; b < count; ++b)
      if (in_degree[b] == 0) order.push_back(b);
    for (size_t i = 0; i < order.size(); ++i)
      for (size_t next : m_successors[order[i]])
        if (--in_degree[next] == 0) order.push_back(next);
    if (order.size() != count) throw std::logic_error("collect_nq_blocks: the blocks depend on each other in a cycle");
    return order;
  }

  const Blocks& blocks() const { return m_blocks; }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  bool holds(size_t block, size_t q) const {
    const auto& set = m_blocks.qubits[block];
    return std::find(set.begin(), set.end(), q) != set.end();
  }

  // Whether putting gate g into `block` keeps the blocks free of cycles: no
  // block holding a predecessor of g may already depend on `block`.
  bool may_join(size_t block, size_t g) {
    std::vector<size_t> targets;
    for (size_t p : m_predecessors[g])
      if (p != kNone && m_block_of[p] != block) targets.push_back(m_block_of[p]);
    if (targets.empty()) return true;
    ++m_stamp;
    m_seen.resize(m_blocks.gates.size(), 0);
    std::vector<size_t> stack{block};
    m_seen[block] = m_stamp;
    while (!stack.empty()) {
      const size_t current = stack.back();
      stack.pop_back();
      for (size_t next : m_successors[current]) {
        if (m_seen[next] == m_stamp) continue;
        if (std::find(targets.begin(), targets.end(), next) != targets.end()) return false;
        m_seen[next] = m_stamp;
        stack.push_back(next);
      }
    }
    return true;
  }

  void join(size_t block, size_t g) {
    m_block_of[g] = block;
    m_blocks.gates[block].push_back(g);
    for (size_t q : m_gates[g].qubits())
      if (!holds(block, q)) m_blocks.qubits[block].push_back(q);
    for (size_t p : m_predecessors[g]) {
      if (p == kNone || m_block_of[p] == block) continue;
      auto& next = m_successors[m_block_of[p]];
      if (std::find(next.begin(), next.end(), block) == next.end()) next.push_back(block);
    }
  }

  void open(size_t g) {
    m_blocks.gates.emplace_back();
    m_blocks.qubits.emplace_back();
    m_successors.emplace_back();
    join(m_blocks.gates.size() - 1, g);
  }

  size_t first_layer(size_t block) const { return m_layer_of[m_blocks.gates[block][0]]; }

  void place(size_t layer, size_t k) {
    const size_t g = m_layers[layer][k];
    const std::vector<size_t> qubits = m_gates[g].qubits();
    const auto& preds = m_predecessors[g];
    const auto with_pred = std::count_if(preds.begin(), preds.end(), [](size_t p) { return p != kNone; });

    if (with_pred == 0) return fallback(layer, k, 0);
    if (with_pred == 1) {
      // The other qubit, if any, is new: the block only widens by it.
      const size_t p = preds[0] != kNone ? preds[0] : preds[1];
      const size_t block = m_block_of[p];
      size_t united = m_blocks.qubits[block].size();
      for (size_t q : qubits)
        if (!holds(block, q)) ++united;
      if (united <= m_n) return join(block, g);
      return fallback(layer, k, 0);
    }
    const size_t b0 = m_block_of[preds[0]];
    const size_t b1 = m_block_of[preds[1]];
    if (b0 == b1) return join(b0, g);
    const size_t f0 = m_blocks.gates[b0][0];
    const size_t f1 = m_blocks.gates[b1][0];
    const size_t threshold = std::max(f0, f1);
    if (m_layer_of[f0] != m_layer_of[f1]) {
      const size_t later = m_layer_of[f0] > m_layer_of[f1] ? b0 : b1;
      if (m_blocks.qubits[later].size() < m_n && !(holds(later, qubits[0]) && holds(later, qubits[1])) &&
          may_join(later, g))
        return join(later, g);
    }
    fallback(layer, k, threshold);
  }

  // The threshold is a gate number compared with a layer number.
  void fallback(size_t layer, size_t k, size_t threshold) {
    const size_t g = m_layers[layer][k];
    if (k == 0) return open(g);
    const size_t block = m_block_of[m_layers[layer][k - 1]];
    if (threshold > first_layer(block)) return open(g);
    const std::vector<size_t> qubits = m_gates[g].qubits();
    const bool disjoint = std::none_of(qubits.begin(), qubits.end(), [&](size_t q) { return holds(block, q); });
    if (disjoint && m_blocks.qubits[block].size() + qubits.size() <= m_n && may_join(block, g)) return join(block, g);
    open(g);
  }

  const std::span<const QGate> m_gates;
  const size_t m_n;
  std::vector<std::vector<size_t>> m_layers;
  std::vector<size_t> m_layer_of;
  std::vector<size_t> m_block_of;
  std::vector<std::vector<size_t>> m_predecessors;  // per gate, per qubit of qubits()
  std::vector<std::vector<size_t>> m_successors;    // per block: blocks that must run after it
  std::vector<uint64_t> m_seen;
  uint64_t m_stamp = 0;
  Blocks m_blocks;
};

// One gate of a block, ready to apply to a state over the block's qubits.
struct Step {
  std::vector<size_t> positions;  // state bit of each qubit, ascending qubit order
  Eigen::MatrixXcd matrix;        // bit j belongs to the j-th smallest qubit
};

std::vector<Step> prepare_steps(const std::vector<QGate>& gates, const std::unordered_map<int, int>& positions,
                                size_t bits) {
  std::vector<Step> steps;
  steps.reserve(gates.size());
  for (const QGate& gate : gates) {
    std::vector<size_t> gate_qubits = gate.qubits();
    if (gate_qubits.size() > 2) throw std::runtime_error(kWideStateGate);
    if (gate_qubits.empty())
      throw std::invalid_argument(fmt::format("get_circuit_state: gate {} acts on no qubit", gate.name()));
    std::sort(gate_qubits.begin(), gate_qubits.end());
    Step step;
    for (size_t q : gate_qubits) {
      // A lookup never inserts: the map may be shared by the threads of a column loop.
      auto found = q > static_cast<size_t>(INT_MAX) ? positions.end() : positions.find(static_cast<int>(q));
      if (found == positions.end())
        throw std::out_of_range(fmt::format("get_circuit_state: qubit {} has no position", q));
      if (found->second < 0 || static_cast<size_t>(found->second) >= bits)
        throw std::out_of_range(
            fmt::format("get_circuit_state: position {} of qubit {} is outside the state", found->second, q));
      step.positions.push_back(static_cast<size_t>(found->second));
    }
    if (step.positions.size() == 2 && step.positions[0] == step.positions[1])
      throw std::invalid_argument("get_circuit_state: two qubits of a gate share one position");
    step.matrix = gate.matrix(true);
    steps.push_back(std::move(step));
  }
  return steps;
}

void apply_steps(std::vector<std::complex<double>>& state, const std::vector<Step>& steps) {
  std::complex<double> group[4];
  for (const Step& step : steps) {
    const size_t k = step.positions.size();
    const size_t d = size_t{1} << k;
    size_t offsets[4] = {0, 0, 0, 0};
    size_t mask = 0;
    for (size_t s = 0; s < d; ++s)
      for (size_t j = 0; j < k; ++j)
        if (s >> j & 1) offsets[s] |= size_t{1} << step.positions[j];
    for (size_t p : step.positions) mask |= size_t{1} << p;
    for (size_t base = 0; base < state.size(); ++base) {
      if (base & mask) continue;
      for (size_t s = 0; s < d; ++s) group[s] = state[base + offsets[s]];
      for (size_t r = 0; r < d; ++r) {
        std::complex<double> sum = 0;
        for (size_t c = 0; c < d; ++c)
          sum += step.matrix(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) * group[c];
        state[base + offsets[r]] = sum;
      }
    }
  }
}

// The 2^m x 2^m unitary of a block over its ascending qubits, one column per
// basis state. Blocks of a few qubits take microseconds: a thread team would
// cost more than it saves, so the columns run in parallel only for wide blocks.
Eigen::MatrixXcd block_unitary(const std::vector<QGate>& gates, const std::vector<size_t>& qubits,
                               const std::unordered_map<int, int>& positions) {
  const std::vector<Step> steps = prepare_steps(gates, positions, qubits.size());
  const size_t dimension = size_t{1} << qubits.size();
  Eigen::MatrixXcd unitary = measured_zero(Eigen::Index(dimension), Eigen::Index(dimension), [&] {
    return "generate_operation_oracle: the matrix of a block on " + std::to_string(qubits.size()) + " qubits";
  });
  const uint64_t work = uint64_t{dimension} * dimension * std::max<size_t>(steps.size(), 1);
  const int threads = work <= (uint64_t{1} << 16) ? 1 : std::max(1, omp_get_max_threads());
  parallel::for_range(dimension, threads, [&](uint64_t first, uint64_t last, int) {
    std::vector<std::complex<double>> column(dimension);
    for (uint64_t c = first; c < last; ++c) {
      std::fill(column.begin(), column.end(), std::complex<double>(0, 0));
      column[c] = 1;
      apply_steps(column, steps);
      for (size_t r = 0; r < dimension; ++r)
        unitary(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = column[r];
    }
  });
  return unitary;
}

// Sorts the qubits and checks everything the parallel column loop relies on,
// so that nothing can fail inside it.
std::unordered_map<int, int> prepare_block(const std::vector<QGate>& gates, std::vector<size_t>& qubits) {
  if (qubits.empty()) throw std::invalid_argument("generate_operation_oracle: the qubit list is empty");
  if (qubits.size() > 30)
    throw std::invalid_argument(fmt::format("generate_operation_oracle: {} qubits are too many for one block",
                                            qubits.size()));
  std::sort(qubits.begin(), qubits.end());
  if (std::adjacent_find(qubits.begin(), qubits.end()) != qubits.end()) {
    report_error_line(__FILE__, __LINE__, "Oracle", kDuplicateQubits);
    throw std::invalid_argument(kDuplicateQubits);
  }
  if (qubits.back() > static_cast<size_t>(INT_MAX))
    throw std::out_of_range(fmt::format("generate_operation_oracle: qubit {} is out of range", qubits.back()));
  std::unordered_map<int, int> positions;
  for (size_t i = 0; i < qubits.size(); ++i) positions[static_cast<int>(qubits[i])] = static_cast<int>(i);
  for (const QGate& gate : gates) {
    const std::vector<size_t> gate_qubits = gate.qubits();
    if (gate_qubits.size() > 2) throw std::runtime_error(kWideStateGate);
    for (size_t q : gate_qubits)
      if (!std::binary_search(qubits.begin(), qubits.end(), q))
        throw std::invalid_argument(fmt::format("generate_operation_oracle: gate {} acts on qubit {} outside the block",
                                                gate.name(), q));
  }
  return positions;
}

}  // namespace

void QProg::get_circuit_state(std::vector<std::complex<double>>& state, const std::vector<QGate>& gates,
                              const std::vector<size_t>& qubits, std::unordered_map<int, int>& positions) const {
  if (static_cast<double>(state.size()) != std::pow(2.0, static_cast<double>(qubits.size())))
    throw std::runtime_error("init_state.size() != std::pow(2, qubits.size())");
  // Every gate is checked and its matrix built before the state changes.
  apply_steps(state, prepare_steps(gates, positions, qubits.size()));
}

QGate QProg::generate_operation_oracle(std::vector<QGate>& gates, std::vector<size_t>& qubits) const {
  std::unordered_map<int, int> positions = prepare_block(gates, qubits);
  const Eigen::MatrixXcd unitary = block_unitary(gates, qubits, positions);
  // A U4 gate can stand only for a unitary: P0 would come out as the identity.
  if (!detail::is_unitary_block(unitary)) throw std::invalid_argument(kNotUnitary);
  if (qubits.size() == 1) return detail::u4_from_matrix(unitary, qubits[0]);
  return QGate(unitary, qubits);
}

QProg QProg::collect_nq_blocks(int n) const {
  if (m_is_dynamic) throw std::runtime_error("Dynamic Circuit can not use gate_operations() ");
  if (n < 1) throw std::invalid_argument(fmt::format("collect_nq_blocks: blocks need at least one qubit, got {}", n));
  const std::vector<QProgNode> nodes = operations();
  for (const QProgNode& node : nodes)
    if (!ordering_only(node)) check_block_gate(std::get<QGate>(node));

  QProg result;
  std::vector<QGate> segment;
  auto flush = [&] {
    if (segment.empty()) return;
    const BlockBuilder builder(segment, static_cast<size_t>(n));
    const Blocks& blocks = builder.blocks();
    for (size_t block : builder.order()) {
      cancellation::checkpoint();
      std::vector<QGate> members;
      for (size_t g : blocks.gates[block]) members.push_back(segment[g]);
      std::vector<size_t> qubits = blocks.qubits[block];
      result << generate_operation_oracle(members, qubits);
    }
    segment.clear();
  };
  for (const QProgNode& node : nodes) {
    if (!kept_in_place(node)) {
      segment.push_back(std::get<QGate>(node));
      continue;
    }
    flush();
    result << node;
  }
  flush();
  return result;
}

BlockedGates::BlockedGates(std::vector<QGate> gates) : m_gates(std::move(gates)) {}

BlockedGates::BlockedGates(std::vector<QGate> gates, size_t n) : m_gates(std::move(gates)), m_blocked(true) {
  if (n < 1) throw std::invalid_argument(fmt::format("collect_nq_blocks: blocks need at least one qubit, got {}", n));
  for (const QGate& gate : m_gates)
    if (!ordering_only(gate)) check_block_gate(gate);
  // As collect_nq_blocks: the blocks of each run of gates between two kept
  // in place, in the order the builder gives them.
  size_t begin = 0;
  const auto plan = [&](size_t end) {
    if (end == begin) return;
    const BlockBuilder builder(std::span<const QGate>(m_gates).subspan(begin, end - begin), n);
    const Blocks& blocks = builder.blocks();
    for (size_t block : builder.order()) {
      Operation operation{{}, blocks.qubits[block]};
      operation.members.reserve(blocks.gates[block].size());
      for (size_t g : blocks.gates[block]) operation.members.push_back(begin + g);
      m_operations.push_back(std::move(operation));
    }
  };
  for (size_t g = 0; g < m_gates.size(); ++g) {
    if (!kept_in_place(m_gates[g])) continue;
    plan(g);
    m_operations.push_back(Operation{{g}, {}});
    begin = g + 1;
  }
  plan(m_gates.size());
}

size_t BlockedGates::size() const { return m_blocked ? m_operations.size() : m_gates.size(); }

const std::vector<QGate>* BlockedGates::unblocked() const { return m_blocked ? nullptr : &m_gates; }

std::vector<QGate> BlockedGates::all() && {
  if (!m_blocked) return std::move(m_gates);
  return make(0, size());
}

std::vector<QGate> BlockedGates::make(size_t first, size_t last) const {
  if (first > last || last > size())
    throw std::out_of_range(fmt::format("BlockedGates::make: operations {} to {} of {}", first, last, size()));
  if (!m_blocked) return std::vector<QGate>(m_gates.begin() + long(first), m_gates.begin() + long(last));
  std::vector<QGate> made;
  made.reserve(last - first);
  const QProg maker;  // generate_operation_oracle reads nothing of its program
  for (size_t k = first; k < last; ++k) {
    const Operation& operation = m_operations[k];
    if (operation.qubits.empty()) {
      made.push_back(m_gates[operation.members[0]]);
      continue;
    }
    cancellation::checkpoint();
    std::vector<QGate> members;
    members.reserve(operation.members.size());
    for (size_t g : operation.members) members.push_back(m_gates[g]);
    std::vector<size_t> qubits = operation.qubits;
    made.push_back(maker.generate_operation_oracle(members, qubits));
  }
  return made;
}

}  // namespace Korvo3
