#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <atomic>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "ChunkRunner.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"
#include "GateTranslator.h"
#include "Core/RozudavCircuit/ChipBackend.h"
#include "MeasureGate.h"
#include "MergeSupport.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"
#include "Transpiler/BasisTranslation/MatrixHelpers.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/internal/Transpiler.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"
#include "Utils/MatrixDistance.h"
#include "Utils/internal/WriteAhead.h"

namespace Korvo3 {

namespace merge_support {

void check_gates(std::vector<QGate>& gates, uint64_t max_qubit) {
  for (const QGate& gate : gates)
    if (gate.gate_type() == Measure) detail::measure_from_gate(gate);
  admit_oracles(gates);
  for (const QGate& gate : gates)
    for (size_t k = 0; k < gate.qubits_num(); ++k)
      if (const size_t q = internal::qubit_at(gate, k); q > max_qubit)
        throw std::out_of_range(
            fmt::format("merage_and_translation: gate {} uses qubit {} above max_qubit {}", gate.name(), q, max_qubit));
}

Eigen::Matrix2cd one_qubit_matrix(const rules::GateSpec& spec, bool dagger) {
  Eigen::Matrix2cd matrix = internal::one_qubit_kind_matrix(spec.kind, spec.p, spec.parameter_count);
  if (dagger) matrix.adjointInPlace();
  return matrix;
}

std::vector<GateType> with_always_basic(std::vector<GateType> basic) {
  basic.insert(basic.end(), {Measure, BARRIER, ECHO, IDLE});
  return basic;
}

}  // namespace merge_support

namespace {

using namespace merge_support;

enum class Target { Plain, Chip, Json };

const QGate& gate_of(const QGate& gate) { return gate; }
const QGate& gate_of(const QGate* gate) { return *gate; }

bool contains(const std::vector<GateType>& kinds, GateType kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// What the walk needs of one gate, computable on any thread: its translation
// and the matrices of the one-qubit gates the walk will merge.
struct PreparedGate {
  bool deferred = false;
  // A one-qubit gate's own matrix when the walk merges it or hands it to
  // the chip whole: no list is made for it.
  Eigen::Matrix2cd own;
  std::vector<QGate> translated;
  std::vector<Eigen::Matrix2cd> matrices;  // aligned with `translated` (or `parts`), or the gate's own at 0
  // When merging a chain on values: the translation in order, each part an
  // index in `translated` or, for a one-qubit gate that only its matrix
  // (at the same place in `matrices`) joins a run, -1 - its qubit.
  std::vector<int64_t> parts;
};

// A merging translation's parts: one-qubit gates kept as matrices only.
struct PartSink {
  PreparedGate& prepared;
  void expect(size_t count) {
    prepared.parts.reserve(count);
    prepared.matrices.reserve(count);
  }
  void made(const rules::GateSpec& spec, bool dagger) {
    if (spec.qubit_count == 1) {
      prepared.parts.push_back(-1 - static_cast<int64_t>(spec.q[0]));
      prepared.matrices.push_back(one_qubit_matrix(spec, dagger));
      return;
    }
    kept(GateTranslator::make_gate(spec, dagger));
  }
  void kept(QGate&& gate) {
    prepared.parts.push_back(static_cast<int64_t>(prepared.translated.size()));
    prepared.matrices.push_back(gate.qubits_num() == 1 ? internal::one_qubit_gate_matrix(gate) : Eigen::Matrix2cd());
    prepared.translated.push_back(std::move(gate));
  }
};

// One entry of the output, in program order: a gate of the input, a gate of
// a translation, or a merged run still to be turned into gates.
struct OutputItem {
  enum Kind { Original, Translated, Run } kind = Original;
  size_t gate = 0;
  size_t part = 0;  // Translated: index in the translation; Run: index in the run results
};

struct PendingRun {
  size_t qubit = 0;
  Eigen::Matrix2cd matrix;
};

// One call's state. Preparing gates and turning merged runs into gates are
// pure and may run on workers; the walk that decides the order and the
// emission that writes the programs (and keeps the phase list) run on the
// calling thread, so every route yields the same programs.
class MergeWalk {
 public:
  MergeWalk(const GateTranslator& translator, Target target, bool merging, bool rphi, uint64_t max_qubit, QProg& prog,
            QProg* chip_prog, const CompensateMap* compensate_map, bool compensate)
      : m_translator(translator), m_target(target), m_merging(merging), m_rphi(rphi), m_prog(prog), m_chip_prog(chip_prog),
        m_compensate_map(compensate_map), m_compensate(compensate), m_pending(max_qubit + 1, Eigen::Matrix2cd::Identity()),
        m_flags(max_qubit + 1, false), m_phases(max_qubit + 1, 0.0) {}

  PreparedGate prepare(const QGate& gate) const {
    PreparedGate prepared;
    if (is_ordering_only_kind(gate.gate_type())) return prepared;
    if (gate.qubits_num() == 1 && (m_merging || m_rphi)) {
      prepared.own = internal::one_qubit_gate_matrix(gate);
      return prepared;
    }
    if (m_translator.on_calling_thread(gate)) {
      prepared.deferred = true;
      return prepared;
    }
    if (m_merging && m_translator.on_values(gate) && m_translator.translates(gate)) {
      PartSink sink{prepared};
      m_translator.translate(gate, sink);
      return prepared;
    }
    m_translator.translate(gate, prepared.translated);
    add_matrices(prepared);
    return prepared;
  }

  // Orders the output; `prepared[i]` belongs to `gates[i]`.
  void walk(const std::vector<QGate>& gates, std::vector<PreparedGate>& prepared) {
    for (size_t i = 0; i < gates.size(); ++i) walk_gate(gates[i], prepared[i], i);
    if (m_merging)
      for (size_t q = 0; q < m_flags.size(); ++q)
        if (m_flags[q] && !identity(q)) close_run(q);
  }

  std::vector<QGate> resolve_run(const PendingRun& run) const {
    if (m_target == Target::Json) return {matrix_to_u3_gate(run.qubit, run.matrix)};
    const std::array<double, 4> u4 = u4_parameters(run.matrix);
    if (std::all_of(u4.begin(), u4.end(), [](double v) { return std::isfinite(v); }))
      return m_translator.translated(rules::gate1(U4, run.qubit, {u4[0], u4[1], u4[2], u4[3]}));
    return m_translator.translated(matrix_to_u4_gate(run.qubit, run.matrix));
  }

  const std::vector<PendingRun>& runs() const { return m_runs; }

  // Without merging or a chip the walk only keeps order: each gate's
  // translation goes straight to the program, in input order.
  bool keeps_order_only() const { return !m_merging && !m_rphi && m_target == Target::Plain; }
  // `gates` holds the gates or pointers to them.
  template <class Gates>
  void translate_in_order(const Gates& gates) {
    // First every refusal and the output's length, nothing made but the
    // translations of chains on gates (oracles), in order; then each gate
    // is made once, in its place in the program.
    // What the chains on values make is kept from the check for the writing.
    std::vector<std::vector<QGate>> aside;
    SpecStore made;
    std::vector<uint32_t> made_counts;
    size_t total = 0;
    for (const auto& listed : gates) {
      const QGate& gate = gate_of(listed);
      if (is_ordering_only_kind(gate.gate_type()) || !m_translator.translates(gate)) {
        ++total;
      } else if (m_translator.on_values(gate)) {
        made_counts.push_back(static_cast<uint32_t>(m_translator.check_into(gate, made)));
        total += made_counts.back();
      } else {
        aside.push_back(m_translator.translated(gate));
        total += aside.back().size();
      }
    }
    ProgramSink sink{*this};
    m_prog.m_nodes.reserve(m_prog.m_nodes.size() + total);
    size_t next_aside = 0, next_count = 0, next_made = 0;
    for (const auto& listed : gates) {
      const QGate& gate = gate_of(listed);
      if (is_ordering_only_kind(gate.gate_type())) {
        emit(QGate(gate));
      } else if (!m_translator.translates(gate)) {
        sink.kept(QGate(gate));
      } else if (m_translator.on_values(gate)) {
        const size_t count = made_counts[next_count++];
        GateTranslator::replay(made, next_made, count, gate.is_dagger(), sink);
        next_made += count;
        made.release_before(next_made);
      } else {
        for (QGate& made : aside[next_aside]) emit(std::move(made));
        std::vector<QGate>().swap(aside[next_aside++]);
      }
    }
    // What QProg::operator<< records of a gate.
    m_prog.m_register.m_cache_valid = false;
    m_prog.m_cbits_cache_valid = false;
  }

  // As translate_in_order, in one pass, for a program thrown away when a
  // gate is refused: each gate is translated straight into its nodes, the
  // first refusal in program order is the one translate_in_order raises
  // (writing refuses nothing), and only what is written before it differs.
  // The nodes are reserved once from an estimate per kind; a translation
  // longer than its estimate grows the list.
  template <class Gates>
  void translate_straight(const Gates& gates) {
    m_prog.m_nodes.reserve(m_prog.m_nodes.size() + estimated_length(gates));
    ProgramSink sink{*this};
    Utils::WriteAhead<QProgNode> ahead(m_prog.m_nodes);
    for (const auto& listed : gates) {
      const QGate& gate = gate_of(listed);
      ahead.before_write();
      if (is_ordering_only_kind(gate.gate_type()))
        emit(QGate(gate));
      else
        m_translator.translate_checked(gate, sink);
    }
    // What QProg::operator<< records of a gate.
    m_prog.m_register.m_cache_valid = false;
    m_prog.m_cbits_cache_valid = false;
  }

  void emit_all(const std::vector<QGate>& gates, std::vector<PreparedGate>& prepared,
                std::vector<std::vector<QGate>>& run_gates) {
    size_t total = 0;
    for (const OutputItem& item : m_items)
      total += item.kind == OutputItem::Run ? run_gates[item.part].size() : 1;
    m_prog.m_nodes.reserve(m_prog.m_nodes.size() + total);
    for (const OutputItem& item : m_items) {
      switch (item.kind) {
        case OutputItem::Original:
          emit(QGate(gates[item.gate]));
          break;
        case OutputItem::Translated:
          emit(std::move(prepared[item.gate].translated[item.part]));
          break;
        case OutputItem::Run:
          for (QGate& gate : run_gates[item.part]) emit(std::move(gate));
          break;
      }
    }
  }

 private:
  // Where the translator writes a gate's translation in the program walks:
  // made gates are built in their nodes, kept gates go through emit.
  struct ProgramSink {
    MergeWalk& walk;
    void made(const rules::GateSpec& spec, bool dagger) { GateTranslator::append_gate(walk.m_prog.m_nodes, spec, dagger); }
    void kept(QGate&& gate) { walk.emit(std::move(gate)); }
  };

  // The output's length as GateTranslator::estimated_count has it, each
  // kind estimated on the first gate of it.
  template <class Gates>
  size_t estimated_length(const Gates& gates) const {
    constexpr size_t kKinds = 64;
    std::array<size_t, kKinds> per_kind{};  // 0 until the kind is met
    std::unordered_map<GateType, size_t> other;
    size_t total = 0;
    for (const auto& listed : gates) {
      const QGate& gate = gate_of(listed);
      const auto k = static_cast<size_t>(gate.gate_type());
      size_t& count = k < kKinds ? per_kind[k] : other[gate.gate_type()];
      if (count == 0) count = is_ordering_only_kind(gate.gate_type()) ? 1 : m_translator.estimated_count(gate);
      total += count;
    }
    return total;
  }

  void add_matrices(PreparedGate& prepared) const {
    if (!m_merging) return;
    prepared.matrices.resize(prepared.translated.size());
    for (size_t j = 0; j < prepared.translated.size(); ++j)
      if (prepared.translated[j].qubits_num() == 1) prepared.matrices[j] = internal::one_qubit_gate_matrix(prepared.translated[j]);
  }

  void walk_gate(const QGate& gate, PreparedGate& prepared, size_t index) {
    if (is_ordering_only_kind(gate.gate_type())) {
      if (m_merging)
        for (size_t q : gate.target_qubits())
          if (m_flags[q] && !identity(q)) {
            close_run(q);
            reset(q);
          }
      m_items.push_back({OutputItem::Original, index, 0});
      return;
    }
    // What prepare left to the calling thread, one-qubit oracles included.
    if (prepared.deferred) {
      m_translator.translate(gate, prepared.translated);
      add_matrices(prepared);
    }
    if (gate.qubits_num() == 1) {
      const size_t q = internal::qubit_at(gate, 0);
      if (m_merging) {
        m_pending[q] = prepared.own * m_pending[q];
        m_flags[q] = true;
      } else if (m_rphi) {
        // The chip takes the gate's unitary directly, as one U4 (or U3).
        m_items.push_back({OutputItem::Run, index, m_runs.size()});
        m_runs.push_back({q, prepared.own});
      } else {
        for (size_t j = 0; j < prepared.translated.size(); ++j) m_items.push_back({OutputItem::Translated, index, j});
      }
      return;
    }
    if (!prepared.parts.empty()) return walk_parts(prepared, index);
    for (size_t j = 0; j < prepared.translated.size(); ++j) {
      const QGate& produced = prepared.translated[j];
      if (!m_merging || produced.qubits_num() == 0) {
        m_items.push_back({OutputItem::Translated, index, j});
        continue;
      }
      const size_t count = produced.qubits_num();
      if (count == 1) {
        const size_t q = internal::qubit_at(produced, 0);
        m_pending[q] = prepared.matrices[j] * m_pending[q];
        m_flags[q] = true;
        continue;
      }
      for (size_t k = 0; k < count; ++k) {
        const size_t q = internal::qubit_at(produced, k);
        if (m_flags[q] && !identity(q)) close_run(q);
        reset(q);
      }
      m_items.push_back({OutputItem::Translated, index, j});
    }
  }

  // As the loop above, over a merging translation's parts.
  void walk_parts(const PreparedGate& prepared, size_t index) {
    for (size_t k = 0; k < prepared.parts.size(); ++k) {
      const int64_t part = prepared.parts[k];
      if (part < 0) {
        const size_t q = static_cast<size_t>(-1 - part);
        m_pending[q] = prepared.matrices[k] * m_pending[q];
        m_flags[q] = true;
        continue;
      }
      const QGate& produced = prepared.translated[part];
      const size_t count = produced.qubits_num();
      if (count == 1) {
        const size_t q = internal::qubit_at(produced, 0);
        m_pending[q] = prepared.matrices[k] * m_pending[q];
        m_flags[q] = true;
        continue;
      }
      for (size_t j = 0; j < count; ++j) {
        const size_t q = internal::qubit_at(produced, j);
        if (m_flags[q] && !identity(q)) close_run(q);
        reset(q);
      }
      m_items.push_back({OutputItem::Translated, index, static_cast<size_t>(part)});
    }
  }

  bool identity(size_t q) const {
    return Utils::is_identity_up_to_phase(m_pending[q], Utils::kIdentityTolerance);
  }

  void reset(size_t q) {
    m_pending[q] = Eigen::Matrix2cd::Identity();
    m_flags[q] = false;
  }

  void close_run(size_t q) {
    m_items.push_back({OutputItem::Run, 0, m_runs.size()});
    m_runs.push_back({q, m_pending[q]});
  }

  void emit(QGate&& gate) {
    if (is_ordering_only_kind(gate.gate_type())) {
      if (gate.gate_type() == Measure) {
        const QMeasure measure = detail::measure_from_gate(gate);
        m_prog << measure;
        if (m_chip_prog) *m_chip_prog << measure;
      } else {
        if (m_chip_prog) *m_chip_prog << gate;
        m_prog << std::move(gate);
      }
      return;
    }
    if (!m_rphi) {
      append_gate(m_prog, std::move(gate));
      return;
    }
    QProg& chip = m_target == Target::Json ? *m_chip_prog : m_prog;
    convert_for_chip(gate, chip);
    if (m_target == Target::Json) m_prog << std::move(gate);
  }

  // As QProg::operator<< of a gate, which adds no nesting level.
  static void append_gate(QProg& prog, QGate&& gate) {
    prog.m_nodes.emplace_back(std::in_place_type<QGate>, std::move(gate));
    prog.m_register.m_cache_valid = false;
    prog.m_cbits_cache_valid = false;
  }

  // One-qubit gates go through their unitary, so dagger flags count whatever
  // route produced the gate.
  void convert_for_chip(const QGate& gate, QProg& chip) {
    if (gate.qubits_num() != 1) {
      chip << decompose_to_RPhi(gate, m_phases, *m_compensate_map, m_compensate);
      return;
    }
    const size_t q = gate.qubits().front();
    const Eigen::Matrix2cd matrix = internal::one_qubit_gate_matrix(gate);
    const std::vector<QGate> parts = m_target == Target::Json ? translate_u3_to_x1_rz(matrix_to_u3_gate(q, matrix))
                                                              : translate_u4_to_x1_rz(matrix_to_u4_gate(q, matrix));
    for (const QGate& part : parts) {
      QGate converted = decompose_to_RPhi(part, m_phases, *m_compensate_map, m_compensate);
      if (part.gate_type() != RZ) chip << std::move(converted);
    }
  }

  const GateTranslator& m_translator;
  Target m_target;
  bool m_merging;
  bool m_rphi;
  QProg& m_prog;
  QProg* m_chip_prog;
  const CompensateMap* m_compensate_map;
  bool m_compensate;
  std::vector<Eigen::Matrix2cd> m_pending;
  std::vector<bool> m_flags;
  std::vector<double> m_phases;
  std::vector<OutputItem> m_items;
  std::vector<PendingRun> m_runs;
};

std::atomic<int> forced_merge_path{0};

constexpr uint64_t kHeavyLimit = 2000;
constexpr uint64_t kGateLimit = 20000;
constexpr size_t kMaxChunks = 4;

// Runs body(i) for i in [0, n), in up to four chunks on workers or inline.
void for_each_index(size_t n, bool chunked, const std::function<void(size_t)>& body) {
  if (!chunked) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  const size_t chunks = std::min(n, kMaxChunks);
  const size_t size = (n + chunks - 1) / chunks;
  detail::run_chunks(chunks, [&](size_t k) {
    const size_t first = std::min(n, k * size);
    const size_t last = k + 1 == chunks ? n : std::min(n, (k + 1) * size);
    for (size_t i = first; i < last; ++i) body(i);
  });
}

void run_walk(MergeWalk& walk, const std::vector<QGate>& gates, uint64_t heavy_count) {
  const size_t n = gates.size();
  if (n == 0) return;
  if (walk.keeps_order_only()) return walk.translate_in_order(gates);
  const int forced = forced_merge_path.load();
  const bool chunked = forced == 0 ? (heavy_count > kHeavyLimit || n > kGateLimit) : forced == 2;
  std::vector<PreparedGate> prepared(n);
  for_each_index(n, chunked, [&](size_t i) { prepared[i] = walk.prepare(gates[i]); });
  walk.walk(gates, prepared);
  std::vector<std::vector<QGate>> run_gates(walk.runs().size());
  for_each_index(run_gates.size(), chunked && !run_gates.empty(),
                 [&](size_t k) { run_gates[k] = walk.resolve_run(walk.runs()[k]); });
  walk.emit_all(gates, prepared, run_gates);
}

}  // namespace

void internal::force_merge_path(int path) { forced_merge_path.store(path); }

void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& prog,
                                                  std::unordered_set<GateType>& kinds, uint64_t max_qubit,
                                                  uint64_t heavy_count, const int& optimization_level,
                                                  const std::vector<GateType>& basic_gates) const {
  check_gates(gates, max_qubit);
  if (basic_gates.empty()) {
    // Nothing is translated, so what handle_control made of a gate would
    // reach the output as a kind nothing runs.
    prog.m_nodes.reserve(prog.m_nodes.size() + gates.size());
    for (QGate gate : gates) {
      restore_named_kind(gate);
      prog << std::move(gate);
    }
    return;
  }
  const std::vector<GateType> basic = with_always_basic(basic_gates);
  const bool merging = optimization_level != 0;
  if (merging) kinds.insert(U4);
  const GateTranslator translator(m_equivalence_library.basic_chains(kinds, basic));
  MergeWalk walk(translator, Target::Plain, merging, false, max_qubit, prog, nullptr, nullptr, false);
  run_walk(walk, gates, heavy_count);
}

void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& prog,
                                                  std::unordered_set<GateType>& kinds, uint64_t max_qubit,
                                                  uint64_t heavy_count, int optimization_level,
                                                  const std::vector<GateType>& basic_gates,
                                                  const CompensateMap& compensate_map, const bool& compensate) const {
  check_gates(gates, max_qubit);
  if (basic_gates.empty()) return;
  const bool rphi = contains(basic_gates, RPHI) && contains(basic_gates, CZ);
  const std::vector<GateType> basic = with_always_basic(rphi ? std::vector<GateType>{CZ, U4} : basic_gates);
  const bool merging = optimization_level != 0;
  if (merging || rphi) kinds.insert(U4);
  const GateTranslator translator(m_equivalence_library.basic_chains(kinds, basic));
  MergeWalk walk(translator, Target::Chip, merging, rphi, max_qubit, prog, nullptr, &compensate_map, compensate);
  run_walk(walk, gates, heavy_count);
}

std::string BasicTranslationPass::merage_and_translation_to_json(
    std::vector<QGate>& gates, QProg& prog, QProg& chip_prog, std::unordered_set<GateType>& kinds, uint64_t max_qubit,
    uint64_t heavy_count, int optimization_level, const std::vector<GateType>& basic_gates,
    const CompensateMap& compensate_map, const bool& compensate, int single_gate_duration, int cz_duration,
    int echo_duration, int, const CzDurationMap& cz_durations) const {
  check_gates(gates, max_qubit);
  if (basic_gates.empty()) return "";
  const bool rphi = contains(basic_gates, RPHI) && (contains(basic_gates, RZ) || contains(basic_gates, CZ));
  if (!rphi)
    for (const QGate& gate : gates)
      if (!is_ordering_only_kind(gate.gate_type()))
        throw std::runtime_error(
            "merage_and_translation_to_json: the chip program needs RPHI with RZ or CZ among the basic gates; gate " +
            gate.name() + " would be missing from it");
  const std::vector<GateType> basic = with_always_basic(rphi ? std::vector<GateType>{CZ, U3} : basic_gates);
  const bool merging = optimization_level != 0;
  if (merging || rphi) kinds.insert(U3);
  const GateTranslator translator(m_equivalence_library.basic_chains(kinds, basic));
  MergeWalk walk(translator, Target::Json, merging, rphi, max_qubit, prog, &chip_prog, &compensate_map, compensate);
  run_walk(walk, gates, heavy_count);

  ChipBackend chip;
  chip.m_pair_parameters = compensate_map;
  chip.m_cz_map = cz_durations;
  chip.m_echo_duration = echo_duration;
  chip.m_single_gate_duration = single_gate_duration;
  chip.m_cz_duration = cz_duration;
  return chip_prog.to_instruction(chip, 1, !cz_durations.empty());
}

void internal::translate_listed_gates(const BasicTranslationPass& translation, const std::vector<const QGate*>& gates,
                                      QProg& prog, std::unordered_set<GateType>& kinds, uint64_t max_qubit,
                                      const std::vector<GateType>& basic_gates) {
  // check_gates but for the oracles, which such a list does not hold, and
  // the qubits, which max_qubit bounds.
  for (const QGate* gate : gates)
    if (gate->gate_type() == Measure) detail::measure_from_gate(*gate);
  const std::vector<GateType> basic = with_always_basic(basic_gates);
  const GateTranslator translator(translation.m_equivalence_library.basic_chains(kinds, basic));
  if (gates.empty()) return;
  MergeWalk walk(translator, Target::Plain, false, false, max_qubit, prog, nullptr, nullptr, false);
  walk.translate_straight(gates);
}

TranslationInputs prepare_translation(const BasicTranslationPass& translation, std::vector<QGate>& gates) {
  TranslationInputs in;
  for (QGate& gate : gates) {
    translation.handle_control(gate);
    in.kinds.insert(gate.gate_type());
    if (static_cast<int>(gate.gate_type()) > static_cast<int>(CZ)) ++in.heavy_count;
    for (size_t k = 0; k < gate.qubits_num(); ++k)
      in.max_qubit = std::max<uint64_t>(in.max_qubit, internal::qubit_at(gate, k));
  }
  return in;
}

}  // namespace Korvo3
