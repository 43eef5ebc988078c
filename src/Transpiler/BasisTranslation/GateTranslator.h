#pragma once

#include <unordered_map>
#include <vector>

#include "RuleSupport.h"
#include "Transpiler/BasisTranslation/EquivalenceLibrary.h"

namespace Korvo3 {

// Translates one gate at a time along the chains a basis search found, to
// the gates apply_chain makes from the same search's table, in the same
// order, global phase and dagger flags included. A chain whose every rule has
// a form on plain values runs on values, and each gate it ends with is built
// once, in its place in the output; a chain through a rule on matrices runs
// step by step on gates, as apply_chain does.
class GateTranslator {
 public:
  explicit GateTranslator(RuleChains chains);

  // True when the gate's kind has a chain (is not basic).
  bool translates(const QGate& gate) const { return chain_of(gate.gate_type()) != nullptr; }
  // As translated_on_calling_thread: the chain may reach the two-qubit
  // decomposer, which draws from the calling thread's random engine.
  bool on_calling_thread(const QGate& gate) const;
  // Appends the gate's translation to `out`; a gate without a chain is
  // appended as it is.
  void translate(const QGate& gate, std::vector<QGate>& out) const;
  // The same, moving a gate without a chain.
  void translate(QGate&& gate, std::vector<QGate>& out) const;
  std::vector<QGate> translated(const QGate& gate) const {
    std::vector<QGate> out;
    translate(gate, out);
    return out;
  }

 private:
  struct Chain {
    std::vector<ChainStep> steps;
    std::vector<rules::SpecRule> on_values;  // empty unless every step has one
  };
  const Chain* chain_of(GateType kind) const;
  void translate_chain(const Chain& chain, const QGate& gate, std::vector<QGate>& out) const;

  static constexpr int kDirectKinds = 64;
  std::vector<Chain> m_chains;
  std::vector<int> m_direct;  // kind -> index in m_chains, -1 for none; kinds below kDirectKinds
  std::unordered_map<GateType, int> m_other;
};

}  // namespace Korvo3
