#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/RoutingPass.h"

namespace Korvo3 {

// Where one routing run stands: the mapping, the queues' heads, the front and
// the search's bookkeeping. A few entries a qubit, so a run can be copied at a
// point and continued several ways.
struct SabreState {
  std::vector<int> table;    // logical -> physical, -1 when unplaced
  std::vector<int> inverse;  // physical -> logical, -1 when empty
  std::vector<size_t> heads;  // per logical qubit, how much of its queue is consumed
  // Per logical qubit, whether it has reached the gate at its queue's head
  // and waits there for the gate's other qubit.
  std::vector<uint8_t> arrived;
  std::vector<FrontEntry> front;
  std::vector<double> decay;
  uint64_t decay_count = 0;
  // The other qubit of the last two-qubit gate or SWAP on each physical qubit.
  std::vector<int> last_partner;
  std::vector<std::pair<int, int>> history;  // SWAPs since a gate last executed
  size_t executed = 0;                       // two-qubit gates executed so far

  // The CNOTs the emitted gates are expected to translate into once runs of
  // gates on one pair are resynthesised (three at most a run), as the trials
  // are compared: per physical qubit the other qubit of its open run (-1 for
  // none) and the run's CNOTs, three at most. Kept as at the first SWAP of
  // `history` too, for when those SWAPs are taken back.
  std::vector<int> run_partner;
  std::vector<uint8_t> run_cnots;
  size_t cnots = 0;
  std::vector<int> saved_run_partner;
  std::vector<uint8_t> saved_run_cnots;
  size_t saved_cnots = 0;

  void exchange(int x, int y) {
    const int lx = inverse.at(x), ly = inverse.at(y);
    std::swap(table.at(lx), table.at(ly));
    std::swap(inverse[x], inverse[y]);
  }
};

// What every run over the same gates on the same coupling graph reads, built
// once for all of them: the distances in one block, and the one-qubit gates
// that go out before each two-qubit gate (empty for layout-only runs).
struct SabreShared {
  // The distances are taken from `distances_of` when given (the same
  // coupling graph), else computed.
  SabreShared(const DAG& coupling, const GateQubits* gate_qubits, const SabreShared* distances_of = nullptr);
  std::shared_ptr<const std::vector<int>> flat_distance;
  // The coupling graph's neighbour lists in one block: those of physical
  // qubit q are adjacency[adjacency_begin[q] .. adjacency_begin[q + 1]).
  std::shared_ptr<const std::vector<int>> adjacency_begin, adjacency;
  // Per entry of `adjacency` (the pair p, x), the entry of x, p; -1 when the
  // lists hold the pair one way only.
  std::shared_ptr<const std::vector<int>> reverse;
  std::vector<std::vector<uint64_t>> predecessors;
};

// A run from start to end, as sabre_mapping and sabre_record make it, over
// `shared`: on a normal end `layout` holds the final mapping.
template <class Out>
void run_to_end(const RoutingPass& pass, Out& out, const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                const std::vector<uint64_t>& used_qubits, const std::vector<uint64_t>& free_qubits,
                const GateQueues& queues, const std::set<uint64_t>& single_gates, const DAG& coupling,
                std::unordered_map<int, int>& layout, const std::atomic<bool>& stop, const std::string& method,
                bool layout_only, std::mt19937& generator, bool mirror, const SabreShared* shared);

// CNOTs a gate translates into: one for CNOT and CZ, three for a SWAP and at
// most three for an oracle, two for the other two-qubit kinds (controlled
// rotations, interactions).
size_t translated_cnots(GateType kind);

// The extended set stops at the end of the sweep that takes it past this
// many entries.
inline constexpr int kExtendedSetLimit = 19;

// A run of gates on one pair of qubits, `run` CNOTs so far, joined by a gate
// of `cnots` CNOTs: its CNOTs before resynthesis caps them at three. A CNOT or
// CZ with a SWAP right after it on its pair (`swap_after_gate`) make two.
inline size_t joined_run_cnots(size_t run, size_t cnots, bool swap_after_gate) {
  return swap_after_gate && run == 1 ? 2 : run + cnots;
}

// One routing run's fixed inputs and scratch, and the steps that move a
// state forward. RoutingPass::sabre_mapping and sabre_record run it from
// start to end; level 2's staged trials continue it a stretch at a time.
class SabreRun {
 public:
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

  // Completes `layout` with the free qubits (placing the used ones at random
  // from `generator` when it is empty) and checks every gate's qubits have a
  // place. `gates` may be empty in layout-only mode.
  SabreRun(const RoutingPass& pass, const std::vector<QGate>& gates, const GateQubits& gate_qubits,
           const std::vector<uint64_t>& used_qubits, const std::vector<uint64_t>& free_qubits,
           const GateQueues& queues, const std::set<uint64_t>& single_gates, const DAG& coupling,
           std::unordered_map<int, int>& layout, const std::string& method, bool layout_only,
           std::mt19937& generator, bool mirror, const SabreShared* shared = nullptr);

  // The state before any gate: the completed layout, the first ready gates.
  SabreState start() const;

  // Steps `state` until the front is empty or `limit` two-qubit gates have
  // executed in all, emitting into `out` (nothing in layout-only mode) and
  // marking emitted one-qubit gates in `emitted` when it is given. Returns
  // false when `stop` was seen.
  template <class Out>
  bool advance(SabreState& state, Out& out, std::mt19937& generator, const std::atomic<bool>& stop,
               size_t limit = kNoLimit, std::vector<uint8_t>* emitted = nullptr);

  // The one-qubit gates not emitted, in order, then the final mapping into
  // `layout`.
  template <class Out>
  void finish(const SabreState& state, Out& out, const std::vector<uint8_t>& emitted,
              std::unordered_map<int, int>& layout) const;

  // How far the state is from executing its waiting gates: the SWAP steps
  // its front gates still need.
  size_t steps_ahead(const SabreState& state) const;

  // From now on advance gives up, returning false, once the expected CNOTs
  // of its state exceed *bound after a gate: they only grow from there, so
  // the run could no longer end below the bound.
  void give_up_above(const std::atomic<size_t>* bound) { bound_ = bound; }

 private:
  void apply_swap(SabreState& state, int x, int y) const;
  void note_pair(SabreState& state, int x, int y, size_t cnots, bool swap) const;
  int next_partner(const SabreState& state, int q) const;
  void release(SabreState& state, int q) const;
  // The SWAP to apply when no waiting gate can execute: one of the cheapest
  // by the run's cost function, drawn from `generator` among equals.
  ScoredSWAP choose_swap(const SabreState& state, std::mt19937& generator);

  enum class Cost { Basic, Lookahead, Decay };

  const RoutingPass& pass_;
  const std::vector<QGate>& gates_;
  const GateQubits& gate_qubits_;
  const GateQueues& queues_;
  const std::set<uint64_t>& single_gates_;
  const std::vector<std::vector<int>>& distance_;
  const std::vector<std::vector<int>>& adjacency_;
  size_t physical_count_;
  std::unordered_map<int, int>& layout_;
  bool layout_only_;
  Cost cost_;
  bool lookahead_;
  double decay_step_;
  bool favour_runs_;
  bool mirror_gates_;
  size_t swap_bound_;
  const std::atomic<size_t>* bound_ = nullptr;
  // Built here when no shared copy is given.
  std::optional<SabreShared> own_shared_;
  const SabreShared* shared_;

  // The extended set in logical qubits, (front qubit, its later partner),
  // and per logical qubit the partners it has there (ext_items_ from
  // ext_begin_[q] to ext_begin_[q + 1]), rebuilt when the front changes.
  // Returns the extended distance sum and count under the current mapping.
  std::pair<int, int> extended_set_now(const SabreState& state);
  bool extended_stale_ = true;
  std::vector<std::pair<int, int>> extended_pairs_;
  std::vector<size_t> cursor_, active_;
  std::vector<int> ext_begin_, ext_items_;
  // Scores of this choice's candidates by adjacency entry, to score each
  // SWAP once where it is listed from both its qubits.
  std::vector<int> candidate_entries_;
  std::vector<double> entry_score_;
  std::vector<uint32_t> entry_stamp_;
  uint32_t stamp_ = 0;


  // Scratch of the SWAP choices, refilled every time.
  std::vector<int> partner_;
  std::vector<ScoredSWAP> candidates_, best_;
  std::vector<FrontEntry> executed_;
  std::vector<int> released_;
};

}  // namespace Korvo3
