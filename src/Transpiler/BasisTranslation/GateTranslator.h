#pragma once

#include <unordered_map>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "RuleSupport.h"
#include "SpecStore.h"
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
  // True when the gate's chain runs on values: nothing but the output is
  // allocated, and check_into finds every refusal before anything is made.
  bool on_values(const QGate& gate) const;
  // As translated_on_calling_thread: the chain may reach the two-qubit
  // decomposer, which draws from the calling thread's random engine.
  bool on_calling_thread(const QGate& gate) const;

  // Hands the gate's translation to `sink`, in order: sink.made(spec, dagger)
  // for each gate a chain on values ends with, sink.kept(QGate&&) for each
  // gate of a chain on gates; a gate without a chain goes to sink.kept as a
  // copy. A sink with expect(size_t) hears first how many gates a chain on
  // values makes.
  template <class Sink>
  void translate(const QGate& gate, Sink& sink) const;
  // As translate, but each gate a chain on values makes is checked (as
  // check does, in the chain's order) before any reaches the sink: the
  // refusal is check's even where the sink takes the gates in reverse.
  template <class Sink>
  void translate_checked(const QGate& gate, Sink& sink) const;
  // How many gates the gate's kind makes, for reserving an output: the most
  // of what the gate's chain on values makes and what it makes of the same
  // gate with angles at no special value (some rules make fewer at 0 or a
  // quarter turn). 1 for a gate without a chain, one whose chain refuses it,
  // or one on a chain on gates, which is not run here. Throws nothing.
  size_t estimated_count(const QGate& gate) const;
  // Runs the gate's chain on values for its exceptions, building no gate,
  // and keeps what it makes: the made specs go to `store`, in order, and
  // their number is returned; nothing is kept (and 0 returned) for a gate
  // without a chain. Only for a gate without a chain or with one on values.
  size_t check_into(const QGate& gate, SpecStore& store) const;
  // Makes (and so refuses as make_gate does) the specs the constructor is not
  // known to take: the check check_into makes of what a chain made.
  static void check_made(const std::vector<rules::GateSpec>& made);
  // What translate hands to `sink` for a gate whose chain on values made
  // store[first, first + count) at check_into.
  template <class Sink>
  static void replay(const SpecStore& store, size_t first, size_t count, bool dagger, Sink& sink);

  // Appends the gate's translation to `out`.
  void translate(const QGate& gate, std::vector<QGate>& out) const;
  std::vector<QGate> translated(const QGate& gate) const {
    std::vector<QGate> out;
    translate(gate, out);
    return out;
  }
  // The translation of the undaggered gate the spec stands for (a U4 of a
  // merged run), as translated(rules::gate_of(spec)).
  std::vector<QGate> translated(const rules::GateSpec& spec) const;

  // Takes, in order, what translate(gate, out) appends for an undaggered gate
  // on a chain on gates, with each gate the chain's steps on values end with
  // handed over as its spec (checked as check_into checks it) instead of
  // built. A merging walk folds most of these into one-qubit runs.
  struct UnbuiltSink {
    virtual void made(const rules::GateSpec& spec) = 0;
    virtual void kept(QGate&& gate) = 0;

   protected:
    ~UnbuiltSink() = default;
  };
  void translate_unbuilt(const QGate& gate, UnbuiltSink& sink) const;

  // The QGate a made spec stands for, equal to the one the rule's QGate form
  // makes (and refused as it would be), without looking the kind up again.
  static QGate make_gate(const rules::GateSpec& spec, bool dagger);
  // The same gate appended to `nodes`, copied from a gate of its kind made
  // once.
  static void append_gate(std::vector<QProgNode>& nodes, const rules::GateSpec& spec, bool dagger);
  // With `lists` given, the made gate takes over its qubit and parameter
  // lists' blocks, which keep the new lists where they fit.
  static void append_gate(std::vector<QCircuitNode>& nodes, const rules::GateSpec& spec, bool dagger,
                          QGate* lists = nullptr);
  // The same gate written over whatever `gate` held, its lists' blocks kept
  // where the new lists fit: a translated gate's node takes the first gate
  // of its translation.
  static void write_gate(QGate& gate, const rules::GateSpec& spec, bool dagger);

 private:
  struct Chain {
    std::vector<ChainStep> steps;
    std::vector<rules::SpecRule> on_values;  // empty unless every step has one
    // Each step's form on values (null for a step without one), and the
    // first step from which every step has one: run_steps goes on on values
    // from there.
    std::vector<rules::SpecRule> step_values;
    size_t values_from = 0;
  };
  const Chain* chain_of(GateType kind) const;
  // The chain on values run on the gate, into a buffer of the calling thread.
  const std::vector<rules::GateSpec>& expanded(const Chain& chain, const QGate& gate) const;
  std::vector<QGate> run_steps(const Chain& chain, const QGate& gate) const;
  // The chain's steps before its steps on values, run on gates: their
  // output, and the index of the first step not run.
  static std::vector<QGate> run_gate_steps(const Chain& chain, const QGate& gate, size_t& next_step);
  static constexpr int kDirectKinds = 64;
  std::vector<Chain> m_chains;
  std::vector<int> m_direct;  // kind -> index in m_chains, -1 for none; kinds below kDirectKinds
  std::unordered_map<GateType, int> m_other;
};

template <class Sink>
void GateTranslator::translate(const QGate& gate, Sink& sink) const {
  const Chain* chain = chain_of(gate.gate_type());
  if (chain == nullptr) {
    sink.kept(QGate(gate));
    return;
  }
  if (chain->on_values.empty()) {
    for (QGate& made : run_steps(*chain, gate)) sink.kept(std::move(made));
    return;
  }
  // A daggered gate gets the inverse sequence: flags set, order reversed.
  const std::vector<rules::GateSpec>& made = expanded(*chain, gate);
  if constexpr (requires { sink.expect(size_t{}); }) sink.expect(made.size());
  if (gate.is_dagger())
    for (auto spec = made.rbegin(); spec != made.rend(); ++spec) sink.made(*spec, true);
  else
    for (const rules::GateSpec& spec : made) sink.made(spec, false);
}

template <class Sink>
void GateTranslator::translate_checked(const QGate& gate, Sink& sink) const {
  const Chain* chain = chain_of(gate.gate_type());
  if (chain == nullptr || chain->on_values.empty()) return translate(gate, sink);
  const std::vector<rules::GateSpec>& made = expanded(*chain, gate);
  check_made(made);
  if (gate.is_dagger())
    for (auto spec = made.rbegin(); spec != made.rend(); ++spec) sink.made(*spec, true);
  else
    for (const rules::GateSpec& spec : made) sink.made(spec, false);
}

template <class Sink>
void GateTranslator::replay(const SpecStore& store, size_t first, size_t count, bool dagger, Sink& sink) {
  // A daggered gate gets the inverse sequence: flags set, order reversed.
  if (dagger)
    for (size_t k = first + count; k-- > first;) sink.made(store[k], true);
  else
    for (size_t k = first; k < first + count; ++k) sink.made(store[k], false);
}

}  // namespace Korvo3
