#include "GateTranslator.h"

#include <algorithm>
#include <utility>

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

void emplace_gate(std::vector<QGate>& out, const GateSpec& spec, bool dagger) {
  QGate& gate = out.emplace_back(spec.kind, std::vector<size_t>(spec.q, spec.q + spec.qubit_count),
                                 std::vector<double>(spec.p, spec.p + spec.parameter_count));
  if (dagger) gate.dagger_in_place();
}

}  // namespace

GateTranslator::GateTranslator(RuleChains chains) : m_direct(kDirectKinds, -1) {
  for (auto& [kind, steps] : chains) {
    if (steps.empty()) continue;
    Chain chain;
    chain.steps = std::move(steps);
    std::vector<rules::SpecRule> on_values;
    for (const ChainStep& step : chain.steps) on_values.push_back(rules::spec_rule_of(step.rule));
    const bool all = std::none_of(on_values.begin(), on_values.end(), [](rules::SpecRule r) { return r == nullptr; });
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

void GateTranslator::translate(const QGate& gate, std::vector<QGate>& out) const {
  if (const Chain* chain = chain_of(gate.gate_type()))
    translate_chain(*chain, gate, out);
  else
    out.push_back(gate);
}

void GateTranslator::translate(QGate&& gate, std::vector<QGate>& out) const {
  if (const Chain* chain = chain_of(gate.gate_type()))
    translate_chain(*chain, gate, out);
  else
    out.push_back(std::move(gate));
}

void GateTranslator::translate_chain(const Chain& chain, const QGate& gate, std::vector<QGate>& out) const {
  const bool dagger = gate.is_dagger();
  if (!chain.on_values.empty()) {
    // Reused by every gate a thread translates.
    thread_local std::vector<GateSpec> made;
    made.clear();
    expand(chain.steps, chain.on_values, rules::spec_of(gate), 0, made);
    // Exact for an empty list, doubling for a growing one.
    if (out.capacity() - out.size() < made.size()) out.reserve(std::max(out.size() + made.size(), 2 * out.capacity()));
    if (dagger)
      for (auto spec = made.rbegin(); spec != made.rend(); ++spec) emplace_gate(out, *spec, true);
    else
      for (const GateSpec& spec : made) emplace_gate(out, spec, false);
    return;
  }
  std::vector<QGate> gates{gate};
  for (const ChainStep& step : chain.steps) {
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
  if (dagger) {
    for (QGate& produced : gates) produced.dagger_in_place();
    std::reverse(gates.begin(), gates.end());
  }
  out.insert(out.end(), std::make_move_iterator(gates.begin()), std::make_move_iterator(gates.end()));
}

}  // namespace Korvo3
