#include "GateTranslator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/Threads/internal/PerThread.h"
#include "SpecRules.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"

namespace Korvo3 {

namespace {

using rules::GateSpec;
using rules::SpecList;

// Runs the rest of a chain on one made gate: the first step from `from` on
// whose kind matches rewrites it, and each gate that rule makes goes on from
// the next step. Gates that no later step rewrites are the output, in order:
// what the chain's whole-list steps make of the same gate.
void expand(const std::vector<ChainStep>& steps, const std::vector<rules::SpecRule>& on_values, const GateSpec& spec,
            size_t from, std::vector<GateSpec>& out) {
  for (size_t j = from; j < steps.size(); ++j) {
    if (steps[j].source != spec.kind) continue;
    const SpecList made = on_values[j](spec);
    for (const GateSpec& next : made) expand(steps, on_values, next, j + 1, out);
    return;
  }
  out.push_back(spec);
}

// Per kind below 64, a gate of the kind without qubits or parameters (its
// name set as the constructor sets it), and the qubit counts (bit k for k
// qubits) the constructor has taken for the kind: the checks that depend on
// the kind alone are made once per kind and count.
struct Prototypes {
  static constexpr int kKinds = 64;
  QGate gates[kKinds];
  bool named[kKinds] = {};
  std::atomic<uint8_t> counts[kKinds] = {};
  Prototypes() {
    for (const auto& [kind, name] : gate_type_names_table()) {
      const int k = static_cast<int>(kind);
      if (k < 0 || k >= kKinds) continue;
      gates[k].m_gate_type = kind;
      gates[k].m_name = name;
      named[k] = true;
    }
  }
};

const Prototypes& prototypes() {
  // Never destroyed: a thread of the program may still translate while the
  // process exits.
  static const auto* const table = new Prototypes;
  return *table;
}

// Appends to a list of gates, each made gate built in its place.
struct VectorSink {
  std::vector<QGate>& out;
  void made(const GateSpec& spec, bool dagger) { out.push_back(GateTranslator::make_gate(spec, dagger)); }
  void kept(QGate&& gate) { out.push_back(std::move(gate)); }
};

}  // namespace

GateTranslator::GateTranslator(RuleChains chains) : m_direct(kDirectKinds, -1) {
  for (auto& [kind, steps] : chains) {
    if (steps.empty()) continue;
    Chain chain;
    chain.steps = std::move(steps);
    std::vector<rules::SpecRule> on_values;
    for (const ChainStep& step : chain.steps) on_values.push_back(rules::spec_rule_of(step.rule));
    const bool all = std::none_of(on_values.begin(), on_values.end(), [](rules::SpecRule r) { return r == nullptr; });
    chain.values_from = on_values.size();
    while (chain.values_from > 0 && on_values[chain.values_from - 1] != nullptr) --chain.values_from;
    chain.step_values = on_values;
    const bool starts = std::any_of(chain.steps.begin(), chain.steps.end(),
                                    [kind = kind](const ChainStep& step) { return step.source == kind; });
    if (all && starts) chain.on_values = std::move(on_values);
    const int index = static_cast<int>(m_chains.size());
    m_chains.push_back(std::move(chain));
    const int k = static_cast<int>(kind);
    if (k >= 0 && k < kDirectKinds)
      m_direct[k] = index;
    else
      m_other[kind] = index;
  }
}

const GateTranslator::Chain* GateTranslator::chain_of(GateType kind) const {
  const int k = static_cast<int>(kind);
  int index = -1;
  if (k >= 0 && k < kDirectKinds) {
    index = m_direct[k];
  } else if (auto found = m_other.find(kind); found != m_other.end()) {
    index = found->second;
  }
  return index < 0 ? nullptr : &m_chains[index];
}

bool GateTranslator::on_calling_thread(const QGate& gate) const {
  const GateType kind = gate.gate_type();
  return (kind == ORACLE || kind == CRPHI) && chain_of(kind) != nullptr;
}

namespace {

// True when the constructor is known to take the spec.
bool taken(const Prototypes& table, const GateSpec& spec) {
  const int k = static_cast<int>(spec.kind);
  bool plain = k >= 0 && k < Prototypes::kKinds && table.named[k] && spec.qubit_count <= 2 &&
               (table.counts[k].load(std::memory_order_relaxed) >> spec.qubit_count & 1u);
  for (size_t j = 0; plain && j < spec.qubit_count; ++j) plain = spec.q[j] < kRegisterLimit;
  for (size_t j = 0; plain && j < spec.parameter_count; ++j) plain = std::isfinite(spec.p[j]);
  return plain;
}

// What a made gate takes from its spec beyond its kind's prototype.
void set_lists(QGate& gate, const GateSpec& spec, bool dagger) {
  gate.m_target_qubits.assign(spec.q, spec.q + spec.qubit_count);
  gate.m_parameters.assign(spec.p, spec.p + spec.parameter_count);
  gate.m_is_dagger = dagger;
}

}  // namespace

QGate GateTranslator::make_gate(const GateSpec& spec, bool dagger) {
  const int k = static_cast<int>(spec.kind);
  const Prototypes& table = prototypes();
  if (!taken(table, spec)) {
    // The constructor, which refuses what it refuses; a kind and count it
    // takes are remembered.
    QGate gate = rules::gate_of(spec);
    if (k >= 0 && k < Prototypes::kKinds && spec.qubit_count <= 2)
      const_cast<Prototypes&>(table).counts[k].fetch_or(uint8_t(1u << spec.qubit_count), std::memory_order_relaxed);
    if (dagger) gate.dagger_in_place();
    return gate;
  }
  QGate gate(table.gates[k]);
  set_lists(gate, spec, dagger);
  return gate;
}

namespace {

// Copied from its kind's prototype where the kind and count were met before.
template <class Node>
void append_made_gate(std::vector<Node>& nodes, const GateSpec& spec, bool dagger, QGate* lists = nullptr) {
  const Prototypes& table = prototypes();
  if (!taken(table, spec)) {
    nodes.emplace_back(std::in_place_type<QGate>, GateTranslator::make_gate(spec, dagger));
    return;
  }
  // A prototype holds only its kind and name: a fresh gate given those two
  // is its copy, without the copy's walk over the empty members.
  const QGate& prototype = table.gates[static_cast<int>(spec.kind)];
  QGate& gate = std::get<QGate>(nodes.emplace_back(std::in_place_type<QGate>));
  gate.m_name = prototype.m_name;
  gate.m_gate_type = prototype.m_gate_type;
  if (lists != nullptr) {
    gate.m_target_qubits.swap(lists->m_target_qubits);
    gate.m_parameters.swap(lists->m_parameters);
  }
  set_lists(gate, spec, dagger);
}

}  // namespace

void GateTranslator::append_gate(std::vector<QProgNode>& nodes, const GateSpec& spec, bool dagger) {
  append_made_gate(nodes, spec, dagger);
}

void GateTranslator::append_gate(std::vector<QCircuitNode>& nodes, const GateSpec& spec, bool dagger,
                                 QGate* lists) {
  append_made_gate(nodes, spec, dagger, lists);
}

void GateTranslator::write_gate(QGate& gate, const GateSpec& spec, bool dagger) {
  const Prototypes& table = prototypes();
  if (!taken(table, spec)) {
    gate = make_gate(spec, dagger);
    return;
  }
  const QGate& prototype = table.gates[static_cast<int>(spec.kind)];
  gate.m_name = prototype.m_name;
  gate.m_operation_type = prototype.m_operation_type;
  gate.m_gate_type = prototype.m_gate_type;
  gate.m_control_qubits.clear();
  gate.m_reserved_qubits.clear();
  gate.m_matrix.resize(0, 0);
  set_lists(gate, spec, dagger);
}

bool GateTranslator::on_values(const QGate& gate) const {
  const Chain* chain = chain_of(gate.gate_type());
  return chain == nullptr || !chain->on_values.empty();
}

const std::vector<GateSpec>& GateTranslator::expanded(const Chain& chain, const QGate& gate) const {
  // Reused by every gate a thread translates.
  std::vector<GateSpec>& made = parallel::first_use([] { return new std::vector<GateSpec>(); });
  made.clear();
  expand(chain.steps, chain.on_values, rules::spec_of(gate), 0, made);
  return made;
}

void GateTranslator::check_made(const std::vector<GateSpec>& made) {
  const Prototypes& table = prototypes();
  for (const GateSpec& spec : made)
    if (!taken(table, spec)) make_gate(spec, false);
}

size_t GateTranslator::estimated_count(const QGate& gate) const {
  const Chain* chain = chain_of(gate.gate_type());
  if (chain == nullptr || chain->on_values.empty()) return 1;
  try {
    std::vector<GateSpec> made;
    GateSpec spec = rules::spec_of(gate);
    expand(chain->steps, chain->on_values, spec, 0, made);
    const size_t own = made.size();
    // Angles no rule treats apart.
    constexpr double kPlain[4] = {0.6137, 1.3729, 2.2371, 0.8933};
    for (size_t j = 0; j < spec.parameter_count && j < 4; ++j) spec.p[j] = kPlain[j];
    made.clear();
    expand(chain->steps, chain->on_values, spec, 0, made);
    return std::max<size_t>({own, made.size(), 1});
  } catch (...) {
    return 1;
  }
}

size_t GateTranslator::check_into(const QGate& gate, SpecStore& store) const {
  const Chain* chain = chain_of(gate.gate_type());
  if (chain == nullptr) return 0;
  const std::vector<GateSpec>& made = expanded(*chain, gate);
  check_made(made);
  for (const GateSpec& spec : made) store.push_back(spec);
  return made.size();
}

void GateTranslator::translate(const QGate& gate, std::vector<QGate>& out) const {
  const Chain* chain = chain_of(gate.gate_type());
  VectorSink sink{out};
  if (chain == nullptr || chain->on_values.empty()) return translate(gate, sink);
  const std::vector<GateSpec>& made = expanded(*chain, gate);
  // Exact for an empty list, doubling for a growing one.
  if (out.capacity() - out.size() < made.size()) out.reserve(std::max(out.size() + made.size(), 2 * out.capacity()));
  if (gate.is_dagger())
    for (auto spec = made.rbegin(); spec != made.rend(); ++spec) sink.made(*spec, true);
  else
    for (const GateSpec& spec : made) sink.made(spec, false);
}

std::vector<QGate> GateTranslator::translated(const GateSpec& spec) const {
  const Chain* chain = chain_of(spec.kind);
  if (chain == nullptr || chain->on_values.empty()) return translated(rules::gate_of(spec));
  std::vector<GateSpec>& made = parallel::first_use([] { return new std::vector<GateSpec>(); });
  made.clear();
  expand(chain->steps, chain->on_values, spec, 0, made);
  std::vector<QGate> out;
  out.reserve(made.size());
  for (const GateSpec& each : made) out.push_back(make_gate(each, false));
  return out;
}

std::vector<QGate> GateTranslator::run_gate_steps(const Chain& chain, const QGate& gate, size_t& next_step) {
  size_t j = 0;
  std::vector<QGate> gates;
  // A first step that rewrites the gate reads it where it is, not a copy.
  if (!chain.steps.empty() && chain.values_from > 0 && chain.steps[0].source == gate.gate_type()) {
    gates = chain.steps[0].rule(gate);
    j = 1;
  } else {
    gates.push_back(gate);
  }
  for (; j < chain.steps.size() && j < chain.values_from; ++j) {
    const ChainStep& step = chain.steps[j];
    std::vector<QGate> next;
    next.reserve(gates.size());
    for (QGate& g : gates) {
      if (g.gate_type() != step.source) {
        next.push_back(std::move(g));
        continue;
      }
      std::vector<QGate> replaced = step.rule(g);
      next.insert(next.end(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
    }
    gates = std::move(next);
  }
  next_step = j;
  return gates;
}

namespace {

// Whether a step from `from` on rewrites gates of the kind.
bool rewritten_from(const std::vector<ChainStep>& steps, size_t from, GateType kind) {
  return std::any_of(steps.begin() + static_cast<std::ptrdiff_t>(from), steps.end(),
                     [kind](const ChainStep& step) { return step.source == kind; });
}

}  // namespace

std::vector<QGate> GateTranslator::run_steps(const Chain& chain, const QGate& gate) const {
  size_t j = 0;
  std::vector<QGate> gates = run_gate_steps(chain, gate, j);
  if (j < chain.steps.size()) {
    // The remaining steps each have a form on values, which their form on
    // gates wraps (spec in, gates_of out): each gate a later step rewrites
    // runs the rest of the chain on values and only what it ends with is
    // made; a gate no later step rewrites stays as it is.
    std::vector<QGate> next;
    next.reserve(gates.size());
    std::vector<GateSpec>& made = parallel::first_use([] { return new std::vector<GateSpec>(); });
    for (QGate& g : gates) {
      if (!rewritten_from(chain.steps, j, g.gate_type())) {
        next.push_back(std::move(g));
        continue;
      }
      made.clear();
      expand(chain.steps, chain.step_values, rules::spec_of(g), j, made);
      for (const GateSpec& spec : made) next.push_back(make_gate(spec, false));
    }
    gates = std::move(next);
  }
  if (gate.is_dagger()) {
    for (QGate& produced : gates) produced.dagger_in_place();
    std::reverse(gates.begin(), gates.end());
  }
  return gates;
}

void GateTranslator::translate_unbuilt(const QGate& gate, UnbuiltSink& sink) const {
  const Chain* chain = chain_of(gate.gate_type());
  if (chain == nullptr || !chain->on_values.empty() || gate.is_dagger())
    throw std::logic_error("translate_unbuilt: only for an undaggered gate on a chain on gates");
  std::vector<GateSpec>& made = parallel::first_use([] { return new std::vector<GateSpec>(); });
  const Prototypes& table = prototypes();
  // Refused as run_steps refuses: each in turn, before the next is handed.
  const auto hand = [&](const GateSpec& spec) {
    if (!taken(table, spec)) make_gate(spec, false);
    sink.made(spec);
  };
  // The library's oracle rule followed by steps on values only: the
  // decomposer's gates are read as specs, never built as gates.
  const auto* rule = chain->steps.front().rule.target<std::vector<QGate> (*)(const QGate&)>();
  SpecList pieces;
  if (chain->values_from == 1 && chain->steps.front().source == gate.gate_type() && rule != nullptr &&
      *rule == &translate_oracle_to_cz_u4 && rules::oracle_to_cz_u4_specs(gate, pieces)) {
    for (const GateSpec& piece : pieces) {
      if (!rewritten_from(chain->steps, 1, piece.kind)) {
        sink.kept(rules::oracle_piece_gate(piece));
        continue;
      }
      made.clear();
      expand(chain->steps, chain->step_values, piece, 1, made);
      for (const GateSpec& spec : made) hand(spec);
    }
    return;
  }
  size_t j = 0;
  std::vector<QGate> gates = run_gate_steps(*chain, gate, j);
  for (QGate& g : gates) {
    if (j >= chain->steps.size() || !rewritten_from(chain->steps, j, g.gate_type())) {
      sink.kept(std::move(g));
      continue;
    }
    made.clear();
    expand(chain->steps, chain->step_values, rules::spec_of(g), j, made);
    for (const GateSpec& spec : made) hand(spec);
  }
}

}  // namespace Korvo3
