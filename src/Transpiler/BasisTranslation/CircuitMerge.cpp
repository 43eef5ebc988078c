// The merging translation into a circuit, which decompose takes at level 1
// and above: one walk on the calling thread, each output gate built once, in
// its node of the circuit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"
#include "Core/RozudavCircuit/QProg.h"
#include "ExactMemo.h"
#include "GateTranslator.h"
#include "MergeSupport.h"
#include "SpecStore.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/MatrixHelpers.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/internal/Transpiler.h"
#include "Utils/MatrixDistance.h"

namespace Korvo3 {
namespace {

using namespace merge_support;

// The merging walk of merge_and_translate_into_circuit, on the calling
// thread and in one pass: a merged run is turned into gates as it closes,
// and every gate a chain on values makes is kept as its spec, not as a
// QGate. Once the walk has found every refusal, each output gate is built
// once, in its node of the circuit. The same gates as MergeWalk makes, in
// the same order: only what is held between the walk and the writing
// differs.
class CircuitMergeWalk {
 public:
  CircuitMergeWalk(const GateTranslator& translator, uint64_t max_qubit)
      : m_translator(translator), m_pending(max_qubit + 1, Eigen::Matrix2cd::Identity()), m_flags(max_qubit + 1, 0) {}

  void walk(const std::vector<QGate>& gates) {
    for (size_t i = 0; i < gates.size(); ++i) walk_gate(gates[i], i);
    for (size_t q = 0; q < m_flags.size(); ++q)
      if (m_flags[q] && !identity(q)) close_run(q);
  }

  // Gates of the input that go out as they are move out of `gates`.
  void write(std::vector<QGate>& gates, QCircuit& circuit) {
    auto& nodes = circuit.m_nodes;
    nodes.reserve(nodes.size() + m_order.size());
    // The input gates merged away hold lists no output gate keeps: made
    // gates take them over instead of asking the allocator again.
    std::vector<uint8_t> goes_out(gates.size(), 0);
    for (const uint64_t entry : m_order)
      if ((entry & 3) == kInput) goes_out[entry >> 2] = 1;
    size_t merged_away = 0;
    const auto next_lists = [&]() -> QGate* {
      while (merged_away < gates.size() && goes_out[merged_away]) ++merged_away;
      return merged_away < gates.size() ? &gates[merged_away++] : nullptr;
    };
    size_t next_aside = 0;
    for (const uint64_t entry : m_order) {
      const uint64_t at = entry >> 2;
      switch (entry & 3) {
        case kMade:
        case kMadeDagger: {
          GateTranslator::append_gate(nodes, m_specs[at], (entry & 3) == kMadeDagger, next_lists());
          m_specs.release_before(at);
          break;
        }
        case kAside:
          nodes.emplace_back(std::in_place_type<QGate>, std::move(m_aside[next_aside++]));
          break;
        default:
          nodes.emplace_back(std::in_place_type<QGate>, std::move(gates[at]));
          break;
      }
    }
    // What QCircuit::operator<< records of a gate.
    circuit.m_register.m_cache_valid = false;
  }

 private:
  enum : uint64_t { kMade = 0, kMadeDagger = 1, kAside = 2, kInput = 3 };

  void put(uint64_t tag, uint64_t at) { m_order.push_back(at << 2 | tag); }

  void merge(size_t q, const Eigen::Matrix2cd& matrix) {
    m_pending[q] = matrix * m_pending[q];
    m_flags[q] = 1;
  }

  // A gate of two or more qubits ends the runs on its qubits.
  template <class Qubits>
  void end_runs(const Qubits& qubits, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      const size_t q = qubits(k);
      if (m_flags[q] && !identity(q)) close_run(q);
      reset(q);
    }
  }

  void walk_gate(const QGate& gate, size_t index) {
    if (is_ordering_only_kind(gate.gate_type())) {
      for (size_t q : gate.m_target_qubits)
        if (m_flags[q] && !identity(q)) {
          close_run(q);
          reset(q);
        }
      put(kInput, index);
      return;
    }
    if (gate.qubits_num() == 1) {
      const Eigen::Matrix2cd own = internal::one_qubit_gate_matrix(gate);
      merge(internal::qubit_at(gate, 0), own);
      return;
    }
    if (!m_translator.on_calling_thread(gate) && m_translator.on_values(gate)) {
      if (!m_translator.translates(gate)) {
        end_runs([&gate](size_t k) { return internal::qubit_at(gate, k); }, gate.qubits_num());
        put(kInput, index);
        return;
      }
      const size_t first = m_specs.size();
      const size_t count = specs_into_store(gate);
      const bool dagger = gate.is_dagger();
      // A daggered gate gets the inverse sequence: flags set, order reversed.
      for (size_t n = 0; n < count; ++n) walk_spec(dagger ? first + count - 1 - n : first + n, dagger);
      return;
    }
    if (!gate.is_dagger() && m_translator.translates(gate) && !m_translator.on_values(gate)) {
      // A chain on gates (the block synthesis's oracles): what its steps on
      // values end with is walked as specs, built only if written.
      Unbuilt sink{*this};
      m_translator.translate_unbuilt(gate, sink);
      return;
    }
    m_made.clear();
    m_translator.translate(gate, m_made);
    walk_gates(m_made);
  }

  struct Unbuilt final : GateTranslator::UnbuiltSink {
    CircuitMergeWalk& walk;
    explicit Unbuilt(CircuitMergeWalk& w) : walk(w) {}
    void made(const rules::GateSpec& spec) override { walk.walk_spec(spec, false); }
    void kept(QGate&& gate) override { walk.walk_made(std::move(gate)); }
  };

  void walk_spec(size_t at, bool dagger) { walk_spec(m_specs[at], dagger); }

  // The spec may be one of m_specs: its blocks stay where they are.
  void walk_spec(const rules::GateSpec& spec, bool dagger) {
    if (spec.qubit_count == 1) {
      merge(spec.q[0], spec_matrix(spec, dagger));
      return;
    }
    end_runs([&spec](size_t k) { return spec.q[k]; }, spec.qubit_count);
    // Kept again after what the runs it ended made, so that the output
    // reads the specs in order and can let each block go once written.
    put(dagger ? kMadeDagger : kMade, m_specs.size());
    m_specs.push_back(spec);
  }

  // check_into, kept for a gate on two qubits by its kind and parameter
  // bits: the rules copy a gate's qubits into what they make and never
  // compare them, so a kept translation names them by place (0 or 1) and
  // serves every gate of that kind and angles. The made specs are checked
  // as check_into checks them.
  size_t specs_into_store(const QGate& gate) {
    const std::vector<uint64_t>& t = gate.m_target_qubits;
    const size_t parameters = gate.m_parameters.size();
    if (!gate.m_control_qubits.empty() || t.size() != 2 || t[0] == t[1] || parameters > 4)
      return m_translator.check_into(gate, m_specs);
    Translations::Key key{uint64_t{static_cast<uint32_t>(gate.gate_type())} | uint64_t{parameters} << 32};
    for (size_t k = 0; k < parameters; ++k) key[k + 1] = Translations::bits(gate.m_parameters[k]);
    if (const std::vector<rules::GateSpec>* kept = m_translations.find(key)) {
      m_placed.assign(kept->begin(), kept->end());
      for (rules::GateSpec& spec : m_placed)
        for (uint32_t k = 0; k < spec.qubit_count; ++k) spec.q[k] = t[spec.q[k]];
      GateTranslator::check_made(m_placed);
      for (const rules::GateSpec& spec : m_placed) m_specs.push_back(spec);
      return m_placed.size();
    }
    const size_t first = m_specs.size();
    const size_t count = m_translator.check_into(gate, m_specs);
    if (count > kLongestKept) return count;
    m_placed.clear();
    for (size_t n = 0; n < count; ++n) {
      rules::GateSpec& spec = m_placed.emplace_back(m_specs[first + n]);
      if (spec.qubit_count > 2) return count;
      for (uint32_t k = 0; k < spec.qubit_count; ++k) {
        if (spec.q[k] != t[0] && spec.q[k] != t[1]) return count;
        spec.q[k] = spec.q[k] == t[0] ? 0 : 1;
      }
    }
    // Assigned into the slot's list, whose room is reused.
    m_translations.keep(key, m_placed);
    return count;
  }

  // one_qubit_matrix, kept by kind, flag and parameter bits: the rules'
  // constant gates (an H, an S) come back with every gate they translate.
  const Eigen::Matrix2cd& spec_matrix(const rules::GateSpec& spec, bool dagger) {
    SpecMatrices::Key key{uint64_t{static_cast<uint32_t>(spec.kind)} | uint64_t{spec.parameter_count} << 32 |
                          uint64_t{dagger} << 63};
    for (uint32_t k = 0; k < spec.parameter_count && k < 4; ++k) key[k + 1] = SpecMatrices::bits(spec.p[k]);
    if (const Eigen::Matrix2cd* kept = m_spec_matrices.find(key)) return *kept;
    return m_spec_matrices.keep(key, one_qubit_matrix(spec, dagger));
  }

  // Gates a chain on gates made, which go out as they are.
  void walk_gates(std::vector<QGate>& made) {
    for (QGate& produced : made) walk_made(std::move(produced));
  }

  void walk_made(QGate&& produced) {
    const size_t count = produced.qubits_num();
    if (count == 1) {
      const Eigen::Matrix2cd matrix = internal::one_qubit_gate_matrix(produced);
      merge(internal::qubit_at(produced, 0), matrix);
      return;
    }
    end_runs([&produced](size_t k) { return internal::qubit_at(produced, k); }, count);
    put(kAside, 0);
    m_aside.push_back(std::move(produced));
  }

  // u4_parameters, kept by the matrix's bits: a run of one constant gate
  // (a rule's H between two CNOTs) comes back often.
  std::array<double, 4> run_parameters(const Eigen::Matrix2cd& matrix) {
    RunParameters::Key key;
    static_assert(sizeof key == sizeof(Eigen::Matrix2cd));
    std::memcpy(key.data(), matrix.data(), sizeof key);
    if (const auto* kept = m_run_parameters.find(key)) return *kept;
    return m_run_parameters.keep(key, u4_parameters(matrix));
  }

  bool identity(size_t q) const {
    return Utils::is_identity_up_to_phase(m_pending[q], Utils::kIdentityTolerance);
  }

  void reset(size_t q) {
    m_pending[q] = Eigen::Matrix2cd::Identity();
    m_flags[q] = 0;
  }

  // The run's U4 (as MergeWalk::resolve_run makes it) and its translation.
  void close_run(size_t q) {
    const Eigen::Matrix2cd& matrix = m_pending[q];
    const std::array<double, 4> u4 = run_parameters(matrix);
    if (!std::all_of(u4.begin(), u4.end(), [](double v) { return std::isfinite(v); })) {
      std::vector<QGate> made = m_translator.translated(matrix_to_u4_gate(q, matrix));
      for (QGate& gate : made) {
        put(kAside, 0);
        m_aside.push_back(std::move(gate));
      }
      return;
    }
    // One U4 gate, rewritten for each run: its spec is all the translation reads.
    if (!m_u4) m_u4.emplace(U4, std::vector<size_t>{q}, std::vector<double>(u4.begin(), u4.end()));
    m_u4->m_target_qubits[0] = q;
    std::copy(u4.begin(), u4.end(), m_u4->m_parameters.begin());
    if (!m_translator.translates(*m_u4) || !m_translator.on_values(*m_u4)) {
      std::vector<QGate> made = m_translator.translated(rules::gate1(U4, q, {u4[0], u4[1], u4[2], u4[3]}));
      for (QGate& gate : made) {
        put(kAside, 0);
        m_aside.push_back(std::move(gate));
      }
      return;
    }
    const size_t first = m_specs.size();
    const size_t count = m_translator.check_into(*m_u4, m_specs);
    for (size_t k = first; k < first + count; ++k) put(kMade, k);
  }

  const GateTranslator& m_translator;
  std::vector<Eigen::Matrix2cd> m_pending;
  std::vector<uint8_t> m_flags;
  SpecStore m_specs;
  std::vector<QGate> m_aside;  // gates made whole, in output order
  std::vector<uint64_t> m_order;  // the output: tag in the low two bits, index above
  std::optional<QGate> m_u4;
  // Fixed tables, whatever the qubits and gates.
  using SpecMatrices = ExactMemo<5, Eigen::Matrix2cd>;
  using RunParameters = ExactMemo<8, std::array<double, 4>>;
  SpecMatrices m_spec_matrices;
  RunParameters m_run_parameters;
  // 32 slots of translations, their qubits by place; a longer one is not kept.
  static constexpr size_t kLongestKept = 32;
  using Translations = ExactMemo<5, std::vector<rules::GateSpec>, 32>;
  Translations m_translations;
  std::vector<rules::GateSpec> m_placed;
  // A chain on gates' translation, its block kept from gate to gate.
  std::vector<QGate> m_made;
};

}  // namespace

void merge_and_translate_into_circuit(const BasicTranslationPass& translation, std::vector<QGate>& gates,
                                      QCircuit& circuit, std::unordered_set<GateType>& kinds, uint64_t max_qubit,
                                      uint64_t heavy_count, int optimization_level,
                                      const std::vector<GateType>& basic_gates) {
  const bool measured =
      std::any_of(gates.begin(), gates.end(), [](const QGate& gate) { return gate.gate_type() == Measure; });
  if (basic_gates.empty() || measured || optimization_level == 0) {
    QProg prog;
    translation.merage_and_translation(gates, prog, kinds, max_qubit, heavy_count, optimization_level, basic_gates);
    for (QGate& gate : prog.gate_operations(false)) circuit << std::move(gate);
    return;
  }
  check_gates(gates, max_qubit);
  const std::vector<GateType> basic = with_always_basic(basic_gates);
  kinds.insert(U4);
  const GateTranslator translator(translation.m_equivalence_library.basic_chains(kinds, basic));
  CircuitMergeWalk walk(translator, max_qubit);
  walk.walk(gates);
  walk.write(gates, circuit);
}

}  // namespace Korvo3
