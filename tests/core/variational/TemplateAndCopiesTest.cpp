// The template's bind/lock state machine, appends and conversions, copies of
// variational objects, and variational gates with their texts.

#include <gtest/gtest.h>

#include <functional>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

using VQCParamSystem::ParamPlaceholder;

// Two Parameters of the same shape, so only the identity of the object can tell them apart. Gates
// built here depend on position 1 and print as Param([1]).
struct TwoParameters {
  std::shared_ptr<Parameter> a = std::make_shared<Parameter>();
  std::shared_ptr<Parameter> b = std::make_shared<Parameter>();
  TwoParameters() {
    a->set_dims_info({2});
    b->set_dims_info({2});
  }
  VariationalRozudavGate gate_on(const std::shared_ptr<Parameter>& p) const {
    return VG::RY(0, ParamExpression(ParamPlaceholder{p, 1}));
  }
};

TEST(Template, LockStateMachine) {
  const TwoParameters p;
  // The three flags describe one step: whether the action throws, and the binding and lock
  // expected afterwards, also after a throw.
  struct Step {
    const char* name;
    std::function<void(AmbrelTemplate&)> action;
    bool throws;
    bool bound_to_a;
    bool locked;
  };
  // Steps of a scenario run on one template, so each starts from the state the previous one left.
  // The first scenario binds explicitly; the second shows that fixed gates and circuits leave the
  // template free until the first gate with a Parameter binds and locks it. From then on
  // set_parameter is refused even for the same Parameter.
  const std::vector<std::vector<Step>> scenarios = {
      {{"set_parameter", [&](AmbrelTemplate& t) { t.set_parameter(p.a); }, false, true, true},
       {"set_parameter again", [&](AmbrelTemplate& t) { t.set_parameter(p.b); }, true, true, true},
       {"same parameter gate", [&](AmbrelTemplate& t) { t.append(p.gate_on(p.a)); }, false, true, true},
       {"other parameter gate", [&](AmbrelTemplate& t) { t.append(p.gate_on(p.b)); }, true, true, true},
       {"reset", [&](AmbrelTemplate& t) { t.reset(); }, false, false, false},
       {"set after reset", [&](AmbrelTemplate& t) { t.set_parameter(p.a); }, false, true, true}},
      {{"fixed gate", [&](AmbrelTemplate& t) { t.append(create_gate("H", {0}, {})); }, false, false, false},
       {"fixed circuit", [&](AmbrelTemplate& t) { t.append(QCircuit() << create_gate("X", {1}, {})); }, false,
        false, false},
       {"first mutable gate binds", [&](AmbrelTemplate& t) { t.append(p.gate_on(p.a)); }, false, true, true},
       {"set_parameter refused", [&](AmbrelTemplate& t) { t.set_parameter(p.a); }, true, true, true}},
  };
  for (const auto& scenario : scenarios) {
    AmbrelTemplate t;
    for (const Step& step : scenario) {
      SCOPED_TRACE(step.name);
      const size_t before = t.size();
      // A refused step must not add gates either, hence the size taken before the action.
      if (step.throws) {
        EXPECT_THROW(step.action(t), std::runtime_error);
        EXPECT_EQ(t.size(), before);
      } else {
        step.action(t);
      }
      EXPECT_EQ(t.parameter() == p.a, step.bound_to_a);
      EXPECT_EQ(t.is_locked(), step.locked);
    }
  }
  AmbrelTemplate unbound;
  // The count comes from the bound Parameter, so asking for it before there is one is an error,
  // not 0.
  EXPECT_THROW(unbound.parameter_count(), std::runtime_error);
  unbound.set_parameter(p.a);
  EXPECT_EQ(unbound.parameter_count(), 2u);
}

TEST(Template, ResetKeepsVariablesAndSelfAppendDoublesOnce) {
  const TwoParameters p;
  AmbrelTemplate t;
  t.append(p.gate_on(p.a));
  EXPECT_EQ(t.variables().size(), 1u);
  // Reset empties the gates and releases the lock, but the collected variables stay, so
  // variables() may list entries that no current gate uses.
  t.reset();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_FALSE(t.has_mutable_param());
  EXPECT_EQ(t.variables().size(), 1u);

  AmbrelTemplate target;
  target.append(p.gate_on(p.a));
  // Source and destination are the same gate list here. The append has to work from the gates
  // present at the start, since reading the list while it grows could run on or use invalidated
  // iterators.
  target.append(target);
  EXPECT_EQ(target.size(), 2u);
  EXPECT_EQ(target.to_string(), "RY q[0],(Param([1]))\nRY q[0],(Param([1]))\n");
}

// A refused template append leaves everything in the template as it was,
// whatever gates of the appended one would have been accepted first.
TEST(Template, RefusedTemplateAppendChangesNothing) {
  const TwoParameters p;
  // Uses position 0 where gate_on uses position 1, so templates holding both gates have two
  // distinct variables.
  const auto gate_on_first = [&](const std::shared_ptr<Parameter>& parameter) {
    return VG::RZ(1, ParamExpression(ParamPlaceholder{parameter, 0}) * 2.0);
  };
  // Fixed gates and gates on a, then one on b (put in past the template's own check).
  AmbrelTemplate a_then_b;
  a_then_b.append(create_gate("H", {0}, {}));
  a_then_b.append(gate_on_first(p.a));
  a_then_b.append(create_gate("CNOT", {0, 1}, {}));
  // append would refuse this gate, so it is pushed straight into the list. It comes last on
  // purpose: an append that checks gate by gate would have taken three of them before noticing the
  // mismatch.
  a_then_b.vqgates().push_back(p.gate_on(p.b));
  AmbrelTemplate on_b;
  on_b.append(create_gate("X", {1}, {}));
  on_b.append(p.gate_on(p.b));

  struct Case {
    const char* name;
    // A factory instead of a ready template gives each case a fresh target. The appended template
    // is held by reference and has to outlive the cases.
    std::function<AmbrelTemplate()> target;
    const AmbrelTemplate& appended;
  };
  const std::vector<Case> cases = {
      {"empty and unbound", [] { return AmbrelTemplate(); }, a_then_b},
      {"fixed gates, unbound", [] { AmbrelTemplate t; t.append(create_gate("H", {2}, {})); return t; }, a_then_b},
      {"bound to a", [&] { AmbrelTemplate t; t.append(p.gate_on(p.a)); return t; }, on_b},
      {"locked to a without gates", [&] { return AmbrelTemplate(p.a); }, on_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AmbrelTemplate target = c.target();
    // This copy is the snapshot that every property is compared with after the refusal: gates,
    // text, Parameter, lock, mutable flag and variables.
    const AmbrelTemplate before = target;
    reference::expect_error<std::runtime_error>([&] { target.append(c.appended); },
                                                "AmbrelTemplate::append : parameters should be same. ");
    EXPECT_EQ(target.size(), before.size());
    EXPECT_EQ(target.to_string(), before.to_string());
    EXPECT_EQ(target.parameter(), before.parameter());
    EXPECT_EQ(target.is_locked(), before.is_locked());
    EXPECT_EQ(target.has_mutable_param(), before.has_mutable_param());
    EXPECT_EQ(target.variables(), before.variables());
  }

  // Accepted, the same template gains exactly the appended gates and variables.
  AmbrelTemplate target;
  target.append(create_gate("H", {2}, {}));
  AmbrelTemplate appended;
  appended.append(gate_on_first(p.a));
  appended.append(create_gate("X", {1}, {}));
  appended.append(p.gate_on(p.a));
  target.append(appended);
  EXPECT_EQ(target.to_string(), "H q[2]\n" + appended.to_string());
  // The target held just a fixed gate, so it takes over the Parameter and the lock from the
  // appended template.
  EXPECT_EQ(target.parameter(), p.a);
  EXPECT_TRUE(target.is_locked());
  EXPECT_TRUE(target.has_mutable_param());
  EXPECT_EQ(target.variables(), appended.variables());
  EXPECT_EQ(target.variables().size(), 2u);
}

TEST(Template, ConversionsDaggerAndText) {
  const TwoParameters p;
  AmbrelTemplate t;
  t.append(create_gate("H", {0}, {}));
  t.append(p.gate_on(p.a));
  t.append(create_gate("CNOT", {0, 1}, {}));
  EXPECT_EQ(t.to_string(), "H q[0]\nRY q[0],(Param([1]))\nCNOT q[0],q[1]\n");
  const double values[2] = {0.0, 0.75};
  // Evaluating an expression reads the bound values, so the binding has to stay alive through the
  // conversions below.
  ParameterBinding binding(*p.a, values);
  QCircuit forward;
  forward << create_gate("X", {2}, {});
  // Converting by append keeps what the circuit already holds, giving X, H, RY, CNOT. The RY is
  // therefore gate 2, with the value of position 1, 0.75.
  t.to_qcircuit_by_append(forward, false);
  const auto gates = forward.gate_operations(false);
  ASSERT_EQ(gates.size(), 4u);
  EXPECT_EQ(gates[0].name(), "X");
  EXPECT_DOUBLE_EQ(gates[2].parameters()[0], 0.75);
  QCircuit inverse;
  t.to_qcircuit_by_reset(inverse, true);
  const Matrix u = gates_matrix(evaluated_gates(t), 2);
  // The inverse is compared as a matrix with the adjoint of the forward gates, which checks both
  // the reversed order and each gate's own inverse.
  EXPECT_LT((gates_matrix(inverse.gate_operations(false), 2) - u.adjoint()).norm(), 1e-12);
  // The gate order is reversed and each gate marked, so the CNOT moves to the front and carries
  // the dagger flag although it is its own inverse. A second call restores the original text
  // exactly.
  t.dagger_in_place();
  EXPECT_EQ(t.vqgates()[0].fixed_gate().name(), "CNOT");
  EXPECT_TRUE(t.vqgates()[0].fixed_gate().is_dagger());
  t.dagger_in_place();
  EXPECT_EQ(t.to_string(), "H q[0]\nRY q[0],(Param([1]))\nCNOT q[0],q[1]\n");
  AmbrelTemplate empty;
  QCircuit untouched;
  empty.to_qcircuit_by_reset(untouched, false);
  EXPECT_TRUE(untouched.gate_operations(false).empty());
  EXPECT_EQ(empty.to_string(), "");
}

TEST(VariationalGate, ConstructionAndTexts) {
  const TwoParameters p;
  const ParamExpression e(ParamPlaceholder{p.a, 0});
  // With an empty parameter list the wrapped gate decides: the type stays RX despite the RY passed
  // last, and the angle is the gate's own 0.3.
  VariationalRozudavGate fixed(QGate(RX, {0}, {0.3}), {}, RY);
  EXPECT_EQ(fixed.gate_type(), RX);
  EXPECT_FALSE(fixed.has_mutable_param());
  std::vector<double> numbers;
  fixed.get_params(numbers);
  EXPECT_EQ(numbers, std::vector<double>{0.3});

  // A plain number in the list counts as a mutable parameter but belongs to no Parameter, so
  // parameter() is null. On evaluation it replaces the 0.0 of the wrapped gate.
  VariationalRozudavGate numbers_only(QGate(RX, {0}, {0.0}), {0.5}, RX);
  EXPECT_TRUE(numbers_only.has_mutable_param());
  EXPECT_EQ(numbers_only.parameter(), nullptr);
  EXPECT_DOUBLE_EQ(numbers_only.to_qgate().parameters()[0], 0.5);

  EXPECT_NO_THROW(VariationalRozudavGate(QGate(U2, {0}, {0, 0}), {ParamExpression(1.0), e}, U2));
  // Order matters in this constructor: a number followed by an expression is accepted, while the
  // same two the other way round are refused.
  reference::expect_error<std::runtime_error>(
      [&] { VariationalRozudavGate(QGate(U2, {0}, {0, 0}), {e, ParamExpression(1.0)}, U2); },
      " VariationalRozudavGate: the mutalbe params has different parameter.\n");
  EXPECT_THROW(VG::U4(0, e, 0.1, ParamExpression(ParamPlaceholder{p.b, 0}), 0.2), std::runtime_error);
  // The placeholder occurs twice in the expression but is listed once.
  EXPECT_EQ(VG::RY(0, e * 1.0 + e).variables().size(), 1u);

  VariationalRozudavGate cp = VG::CP(1, 2, 0.5);
  cp.dagger_in_place();
  // The argument of to_string sets the digits of plain numbers, so 0.5 prints as 0.500 with 3.
  // Expressions are printed by their text.
  EXPECT_EQ(cp.to_string(3), "DAGGER\nCR q[1],q[2],(0.500)\nENDDAGGER\n");
  EXPECT_EQ(VG::RPHI(0, 0.25, e).to_string(2), "RPhi q[0],(0.25,Param([0]))\n");
  EXPECT_EQ(VG::CRX(0, 2, 0.25).to_string(8), "CONTROL q[0]\nRX q[2],(0.25000000)\nENDCONTROL\n");
  EXPECT_EQ(VariationalRozudavGate(create_gate("H", {1}, {})).to_string(8), "H q[1]\n");
  EXPECT_EQ(VariationalRozudavGate().to_string(8), "unknown \n");

  const VariationalRozudavGate cry = VG::CRY(0, 1, e);
  EXPECT_EQ(cry.gate_type(), kVariationalCRY);
  EXPECT_EQ(cry.qubits(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(VG::CR(0, 1, e).gate_type(), CP);
  // A gate can't be controlled by its own target qubit.
  EXPECT_THROW(VG::CRX(1, 1, e), std::invalid_argument);
  EXPECT_THROW(VG::CRZ(3, 3, e), std::invalid_argument);

  // The map goes from the positions the gate uses now to positions in the new Parameter. The gate
  // uses position 0, so a map with only key 1 has no entry for it; {0, 1} moves it to position 1
  // of b.
  EXPECT_THROW(cry.another_object(p.b, {{1, 0}}), std::out_of_range);
  EXPECT_EQ(cry.another_object(p.b, {{0, 1}}).parameter(), p.b);
}

TEST(Copies, CircuitsShareParameterAndTemplate) {
  auto source = std::make_unique<VariationalRozudavCircuit>();
  source->set_Param({2});
  *source << VG::RX(0, source->Param({0}) * 2.0);
  VariationalRozudavCircuit copy(*source);
  // Added through the copy and counted through the source: copying a circuit does not copy its
  // template, so a change to one shows in both.
  copy << create_gate("H", {1}, {});
  EXPECT_EQ(source->circuit_template()->size(), 2u);
  EXPECT_EQ(source->parameter(), copy.parameter());
  // One lock guards the circuits, their templates and the expressions over
  // the Parameter; another circuit has its own.
  const ParamExpression element = source->Param({1});
  EXPECT_EQ(&copy.shared_mutex(), &source->shared_mutex());
  EXPECT_EQ(&copy.shared_mutex(), &element.parameter()->mutex());
  EXPECT_NE(&copy.shared_mutex(), &VariationalRozudavCircuit().shared_mutex());
  // The copy shares ownership of Parameter and template, so it still evaluates with the source
  // gone: 0.4 * 2.0 = 0.8.
  source.reset();
  const std::vector<double> values = {0.4, 0.0};
  AmbrelResultOld result = copy.apply_params(values.data(), 2, {2});
  EXPECT_DOUBLE_EQ(result.at({0}).gate_operations(false)[0].parameters()[0], 0.8);
  EXPECT_NE(copy.display_ansatz().find("H q[1]"), std::string::npos);

  // A copied template keeps evaluating the shared expressions after its source is gone.
  auto parameter = std::make_shared<Parameter>();
  parameter->set_dims_info({1});
  auto original = std::make_unique<AmbrelTemplate>();
  original->append(VG::RZ(0, ParamExpression(ParamPlaceholder{parameter, 0}) + 1.0));
  AmbrelTemplate kept = *original;
  original.reset();
  const double value = 0.5;
  ParameterBinding binding(*parameter, &value);
  EXPECT_DOUBLE_EQ(kept.vqgates()[0].to_qgate().parameters()[0], 1.5);
}

TEST(Copies, AppendingCircuits) {
  VariationalRozudavCircuit sub;
  sub.set_Param({2});
  sub << VG::RX(0, sub.Param({0})) << VG::RY(1, sub.Param({1}));
  VariationalRozudavCircuit main;
  main.set_Param({3});
  // Each pair reads from the appended circuit's placeholder on the left to the receiving circuit's
  // on the right: position 0 goes to 2, and position 1 to 0.
  const auto pairs = std::vector<std::pair<ParamExpression, ParamExpression>>{
      {sub.Param({0}), main.Param({2})}, {sub.Param({1}), main.Param({0})}};
  reference::expect_error<std::runtime_error>(
      [&] { main.append(sub, {{pairs[1].second, pairs[0].first}}); },
      "Ambrel.append : the placeholders' map of self and subvqc are invalid.parameters of self and subvqc are error. "
      "ParamExpression object with one subvqc's placeholder should be at left, and ParamExpression object with one "
      "self's placeholder should be at right");
  reference::expect_error<std::runtime_error>(
      [&] { main.append(sub, {pairs[0]}); },
      "Ambrel.append : the placeholders' map of self and subvqc are invalid. Should set all placeholders of subvqc");
  // The left side has to be a bare placeholder, since an expression such as Param + 1 names no
  // single position to replace. In the position map, target 3 lies past the last of main's three
  // elements.
  EXPECT_THROW(main.append(sub, {{sub.Param({0}) + 1.0, main.Param({0})}}), std::runtime_error);
  EXPECT_THROW(main.append(sub, VQCParamSystem::PositionMap{{0, 3}, {1, 0}}), std::runtime_error);
  // After all four refusals the template is still empty, so the valid append below starts clean.
  EXPECT_EQ(main.circuit_template()->size(), 0u);
  main.append(sub, pairs);
  EXPECT_EQ(main.display_debug_info(), "RX q[0],(Param([2]))\nRY q[1],(Param([0]))\n");
  // Appending a circuit to itself appends each of its gates once.
  main.append(main, {{main.Param({0}), main.Param({0})}, {main.Param({1}), main.Param({1})},
                     {main.Param({2}), main.Param({2})}});
  EXPECT_EQ(main.circuit_template()->size(), 4u);
  VariationalRozudavCircuit numbers;
  numbers.set_Param({1});
  // A gate of plain numbers has no Parameter that could match the circuit's own, and it is
  // refused.
  EXPECT_THROW(numbers << VG::RX(0, 0.5), std::runtime_error);
}

TEST(Copies, ParamLookups) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({2, 3});
  reference::expect_error<std::runtime_error>([&] { circuit.Param({2, 0}); }, "Ambrel Param: index out of bounds");
  // The failed lookup must not register "x"; otherwise the valid call with the same label right
  // after it would be refused as a duplicate.
  reference::expect_error<std::runtime_error>([&] { circuit.Param({0, 3}, "x"); }, "Ambrel Param: index out of bounds");
  EXPECT_EQ(circuit.Param({1, 1}, "x").to_string(), "x");
  EXPECT_EQ(circuit.Param(std::string("x")).to_string(), "x");
  EXPECT_THROW(circuit.Param(std::string("y")), std::runtime_error);
  EXPECT_EQ(circuit.mutable_parameter_total(), 6u);
}

TEST(ParamGenerator, Containers) {
  ParamGenerator generator;
  generator.add_ParamGenerateRule([](double x) { return 2 * x; });
  generator.add_CircuitParamGenerator();
  generator.add_LayerCircuitParamGenerator();
  // The containers are nested, so the sizes are checked level by level: three additions leave two
  // entries at the outer level, not three.
  ASSERT_EQ(generator.generators().size(), 2u);
  EXPECT_EQ(generator.generators()[0][0].size(), 1u);
  EXPECT_EQ(generator.generators()[1].size(), 1u);
}

}  // namespace
}  // namespace variational_test
