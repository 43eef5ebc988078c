// The default passes at level 0 without a coupling graph, then the basis
// translation, on a list of the program's gates instead of a gate graph.
//
// Those passes change the gates only in InitPass, which replaces each gate
// on more than two qubits by gates worked out from that gate alone; the
// other passes return at once, and the graph is read back in order. So the
// gates are listed where they are in the program, and copies are held only
// where something changes a gate: a circuit's gates, a measurement read as
// a gate, what InitPass makes of a gate, a controlled gate the translation
// rewrites first. Each step that can refuse runs in the order the graph's
// road runs it, over the same gates, so a refusal raises the same
// exception; a program this road does not take on goes to the graph's road
// before any of that work is done.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>


#include "Core/Cancellation.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/internal/Graph/EdgeOrder.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/internal/Transpiler.h"

namespace Korvo3::internal {
namespace {

bool unrolled_by_init_pass(const QGate& gate) {
  return gate.qubits_num() > 2 && !is_ordering_only_kind(gate.gate_type());
}

// Gates in program order: the program's own, read where they are, or copies
// kept here; with each its kind and whether it has controls, so that the
// translation's first steps need not read every gate again.
class GateList {
 public:
  struct Entry {
    const QGate* in_program;  // null for a kept gate
    size_t kept;
    GateType kind;
    bool controlled;
  };

  std::vector<Entry>& entries() { return m_entries; }
  std::vector<QGate>& kept() { return m_kept; }
  void add(const QGate& gate) {
    m_entries.push_back({&gate, 0, gate.gate_type(), !gate.m_control_qubits.empty()});
  }
  size_t keep(QGate&& gate) {
    m_kept.push_back(std::move(gate));
    return m_kept.size() - 1;
  }
  void add_kept(QGate&& gate) {
    const Entry entry{nullptr, 0, gate.gate_type(), !gate.m_control_qubits.empty()};
    m_entries.push_back(entry);
    m_entries.back().kept = keep(std::move(gate));
  }
  const QGate& at(const Entry& entry) const { return entry.in_program ? *entry.in_program : m_kept[entry.kept]; }

 private:
  std::vector<Entry> m_entries;
  std::vector<QGate> m_kept;
};

// A gate this road leaves to the graph's: the passes admit oracles anew each
// time, and a gate the graph refuses is reported there.
bool covered_gate(const QGate& gate) {
  if (gate.gate_type() == ORACLE) return false;
  if (!unrolled_by_init_pass(gate)) return graph_builds(gate);
  const auto in_range = [](uint64_t qubit) { return qubit < kGraphLimit; };
  return std::all_of(gate.m_target_qubits.begin(), gate.m_target_qubits.end(), in_range) &&
         std::all_of(gate.m_control_qubits.begin(), gate.m_control_qubits.end(), in_range);
}

uint64_t highest_qubit(const QGate& gate, uint64_t highest) {
  for (size_t k = 0; k < gate.qubits_num(); ++k) highest = std::max<uint64_t>(highest, qubit_at(gate, k));
  return highest;
}

}  // namespace

std::optional<QProg> transpile_level_zero(const QProg& prog, const BasicTranslationPass& translation,
                                          const std::vector<GateType>& basic_gates, size_t passes) {
  // The program's operations (QProg::operations), then the graph's gates
  // (graph_from_operations). Nothing else is done yet: a program left to the
  // graph's road goes there from here as if it had gone at once.
  GateList list;
  list.entries().reserve(prog.m_nodes.size());
  std::vector<const QMeasure*> measures;  // read as gates below, in place of their entries
  std::vector<size_t> unrolled_at;        // entries InitPass replaces
  size_t controlled = 0;                  // gates of the program with controls
  uint64_t max_qubit = 0;
  bool covered = true;
  // The highest qubit of the gates the translation reads, a controlled one's
  // once it is rewritten.
  const auto reaches_translation = [&max_qubit](const QGate& gate) {
    if (gate.m_control_qubits.empty()) max_qubit = highest_qubit(gate, max_qubit);
  };
  const auto note = [&](const QGate& gate) {
    covered = covered && covered_gate(gate);
    if (unrolled_by_init_pass(gate))
      unrolled_at.push_back(list.entries().size() - 1);
    else
      reaches_translation(gate);
  };
  constexpr size_t kMeasure = SIZE_MAX;
  for (const QProgNode& node : prog.m_nodes) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      list.add(*gate);
      note(*gate);
      if (!gate->m_control_qubits.empty()) ++controlled;
    } else if (const auto* circuit = std::get_if<QCircuit>(&node)) {
      circuit->for_each_gate([&](const QGate& gate) {
        list.add_kept(QGate(gate));
        note(gate);
      });
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      measures.push_back(measure);
      list.entries().push_back({nullptr, kMeasure, Measure, false});
    } else {
      return std::nullopt;
    }
    if (!covered) return std::nullopt;
  }
  if (!measures.empty()) {
    auto measure = measures.begin();
    for (GateList::Entry& entry : list.entries()) {
      if (entry.in_program != nullptr || entry.kept != kMeasure) continue;
      // As graph_from_operations reads a measurement.
      entry.kept = list.keep(QGate(Measure, std::vector<size_t>{(*measure)->get_qubit()},
                                   std::vector<double>{static_cast<double>((*measure)->get_cbit().m_index)}));
      const QGate& gate = list.kept()[entry.kept];
      if (!graph_builds(gate)) return std::nullopt;
      reaches_translation(gate);
      ++measure;
    }
  }

  // InitPass: every replacement in order, then the graph's checks of what
  // they hold; then the other passes, which change nothing.
  cancellation::checkpoint();
  if (!unrolled_at.empty()) {
    std::vector<GateList::Entry> entries = std::exchange(list.entries(), {});
    list.entries().reserve(entries.size() + 8 * unrolled_at.size());
    std::vector<QGate> replacement;
    std::vector<size_t> made;  // entries InitPass made
    size_t from = 0;
    for (size_t at : unrolled_at) {
      list.entries().insert(list.entries().end(), entries.begin() + from, entries.begin() + at);
      from = at + 1;
      if (!unroll_wide_gate(list.at(entries[at]), replacement)) replacement.push_back(list.at(entries[at]));
      for (QGate& gate : replacement) {
        made.push_back(list.entries().size());
        list.add_kept(std::move(gate));
      }
    }
    list.entries().insert(list.entries().end(), entries.begin() + from, entries.end());
    // What build() raises for a gate it does not take.
    std::vector<size_t> order;
    for (size_t k : made) {
      const QGate& gate = list.at(list.entries()[k]);
      edge_order(gate, order);
      reaches_translation(gate);
    }
  }
  for (size_t i = 1; i < passes; ++i) cancellation::checkpoint();

  // The translation's first steps (prepare_translation): controlled gates
  // rewritten in order, the kinds gathered in order.
  std::vector<QGate>& kept = list.kept();
  kept.reserve(kept.size() + controlled);  // no kept gate moves from here on
  std::unordered_set<GateType> kinds;
  std::array<bool, 64> met{};  // kinds already in the set, the most common ones
  std::vector<const QGate*> gates;
  gates.reserve(list.entries().size());
  for (GateList::Entry& entry : list.entries()) {
    if (entry.controlled) {
      if (entry.in_program) entry = {nullptr, list.keep(QGate(*entry.in_program)), entry.kind, true};
      translation.handle_control(kept[entry.kept]);
      entry.kind = kept[entry.kept].gate_type();
      max_qubit = highest_qubit(kept[entry.kept], max_qubit);
    }
    const auto kind = static_cast<size_t>(entry.kind);
    if (kind >= met.size() || !std::exchange(met[kind], true)) kinds.insert(entry.kind);
    gates.push_back(&list.at(entry));
  }
  QProg result;
  translate_listed_gates(translation, gates, result, kinds, max_qubit, basic_gates);
  return result;
}

}  // namespace Korvo3::internal
