#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {

// DAGQCircuit::collect_2q_blocks keeping only the blocks with at least
// `min_two_qubit_gates` two-qubit gates: the blocks are formed as there, the
// others are left out of the list. A long routed circuit forms a block at
// nearly every two-qubit gate, and most hold just that gate.
std::vector<Block2q> collect_2q_blocks(const DAGQCircuit& graph, size_t min_two_qubit_gates);

// The collection itself, over any view of a built graph: the graph's nodes
// and edges, or a flat copy of them. A view gives, for a node handle:
//   slots()              how many indices the visited tables need
//   for_each(f)          f(handle) for each node in circuit order
//   index(n)             the node's index (what a block lists)
//   ordering_only(n)     is_ordering_only_kind of its gate
//   width(n)             its gate's qubit count
//   first_qubits(n, q)   its gate's first two qubits, controls first
//   on_pair(n, q)        every qubit of its gate is one of q[0], q[1]
//   pre(n), post(n)      its neighbours, as ranges of handles in edge order
template <class View>
std::vector<Block2q> collect_2q_blocks_in(const View& view, size_t min_two_qubit_gates) {
  using Handle = typename View::Handle;
  const size_t slots = view.slots();
  std::vector<Block2q> blocks;
  if (min_two_qubit_gates == 0) blocks.reserve(slots);
  // Bytes rather than bits, and a queue that is a list read from its front:
  // every node passes here, and the bit twiddling and the deque's chunk
  // bookkeeping cost more than the walk itself.
  std::vector<uint8_t> visited(slots, 0);
  std::vector<Handle> queue;
  size_t head = 0;
  // Which block each node joined, so membership tests stay constant time;
  // blocks left out of the list are numbered too.
  std::vector<int64_t> block_of(slots, -1);
  int64_t block_id = 0;
  // One scratch list for every block, each block keeping an exact copy: most
  // blocks hold a few gates, and a long circuit has a block every few gates.
  std::vector<uint64_t> nodes;
  nodes.reserve(32);
  // The queue's first node, taken into the current block unless it is in one.
  const auto take_front = [&] {
    const Handle front = queue[head++];
    const uint64_t i = view.index(front);
    if (!visited[i]) {
      nodes.push_back(i);
      visited[i] = 1;
      block_of[i] = block_id;
    }
    return front;
  };
  // Each walk starts from one node with the queue empty.
  const auto start_walk = [&](Handle from) {
    queue.clear();
    head = 0;
    queue.push_back(from);
  };
  view.for_each([&](Handle start) {
    const uint64_t start_index = view.index(start);
    if (view.ordering_only(start)) {
      visited[start_index] = 1;
      return;
    }
    if (visited[start_index] || view.width(start) != 2) return;
    // Its two qubits, controls first, as QGate::qubits lists them.
    std::array<uint64_t, 2> qubits{};
    view.first_qubits(start, qubits);
    nodes.clear();

    start_walk(start);
    while (head < queue.size()) {
      const Handle f = take_front();
      for (const Handle p : view.pre(f)) {
        if (view.ordering_only(p))
          visited[view.index(p)] = 1;
        else if (!visited[view.index(p)] && view.width(p) == 1)
          queue.push_back(p);
      }
    }
    std::reverse(nodes.begin(), nodes.end());

    start_walk(start);
    while (head < queue.size()) {
      const Handle h = take_front();
      const auto successors = view.post(h);
      const bool single = successors.size() == 1;
      for (const Handle l : successors) {
        const size_t width = view.width(l);
        if (view.ordering_only(l)) {
          visited[view.index(l)] = 1;
        } else if (width == 1) {
          queue.push_back(l);
        } else if (width != 2) {
          throw std::runtime_error("collect_2q_blocks not support more then 2q gate.");
        } else if (single) {
          bool ready = view.on_pair(l, qubits);
          for (const Handle pre : view.pre(l)) ready = ready && block_of[view.index(pre)] == block_id;
          if (ready) queue.push_back(l);
        }
      }
    }
    ++block_id;
    if (min_two_qubit_gates > 0) {
      size_t two_qubit = 0;
      for (uint64_t node : nodes) two_qubit += view.width_at(node) == 2;
      if (two_qubit < min_two_qubit_gates) return;
    }
    Block2q& block = blocks.emplace_back();
    block.qubits.assign(qubits.begin(), qubits.end());
    block.nodes.assign(nodes.begin(), nodes.end());
  });
  return blocks;
}

}  // namespace Korvo3::internal
