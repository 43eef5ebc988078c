/*
 * Checks how gates are built, copied, daggered and controlled, through the QGate constructors,
 * QGateImplementation::implement, create_gate by name, and QOracle. Refusals are checked by
 * exception type and message, so rewording an error breaks these tests. Many operations come in
 * two forms, one returning a changed copy and one working in place, and several tests check that
 * the original gate, or a gate whose change was refused, keeps its controls.
 */
#include <gtest/gtest.h>
#include "reference/MalformedGate.h"

#include "reference/ErrorAssertions.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

using namespace Korvo3;
using reference::expect_error;
using Qubits = std::vector<size_t>;

namespace {

// The tests append the number of the clashing qubit to this text.
const std::string same_qubit = "You have set same control and target qubit ";

}  // namespace

TEST(Gate, ConstructorSetsEveryField) {
  QGate gate(X, Qubits{2}, {});
  EXPECT_EQ(gate.name(), "X");
  EXPECT_EQ(gate.m_operation_type, 0);
  EXPECT_EQ(gate.target_qubits(), Qubits{2});
  EXPECT_TRUE(gate.control_qubits().empty());
  EXPECT_TRUE(gate.parameters().empty());
  EXPECT_FALSE(gate.is_dagger());
  EXPECT_EQ(gate.m_matrix.size(), 0);
  EXPECT_TRUE(gate.m_reserved_qubits.empty());
  EXPECT_EQ(QGate().name(), "unknown");
  expect_error<std::invalid_argument>([] { QGate(static_cast<GateType>(12), Qubits{0}, {}); }, "QGate: 12 is not a gate kind");
}

// Every value, named or not, in and around the kinds' range and at the ends
// of the type: a named kind gives its table name, any other is refused.
TEST(Gate, KindNamedByTheTableOrRefused) {
  std::vector<int32_t> values{std::numeric_limits<int32_t>::min(), -1000, std::numeric_limits<int32_t>::max(), 1000};
  for (int32_t v = -5; v <= 70; ++v) values.push_back(v);
  const auto& table = gate_type_names_table();
  for (int32_t v : values) {
    const auto type = static_cast<GateType>(v);
    const auto named = table.find(type);
    // Two targets where the kind takes two, three for a Toffoli: the count
    // is checked after the kind.
    const Qubits targets = v == TOFFOLI ? Qubits{0, 1, 2} : (v >= P00 && v <= SWAP && v != ORACLE) ? Qubits{0, 1} : Qubits{0};
    if (named == table.end()) {
      expect_error<std::invalid_argument>([&] { QGate(type, targets, {}); },
                                          "QGate: " + std::to_string(v) + " is not a gate kind");
      continue;
    }
    EXPECT_EQ(QGate(type, targets, {}).name(), named->second) << v;
    EXPECT_EQ(QGate(type, targets, Qubits{9}, {}).name(), named->second) << v;
  }
}

TEST(Gate, QubitsListControlsFirst) {
  QGate gate(RX, Qubits{0}, Qubits{5, 1}, {0.3});
  // Controls keep the order in which they were given and are not sorted: 5, 1, then target 0.
  EXPECT_EQ(gate.qubits(), (Qubits{5, 1, 0}));
  EXPECT_EQ(gate.qubits_num(), 3u);
  EXPECT_EQ(gate.parameters(), std::vector<double>{0.3});
}

TEST(Gate, DaggerFlag) {
  QGate gate(S, Qubits{0}, {});
  // dagger() flips the flag on a copy, so two calls cancel out and the gate itself stays
  // undaggered. After dagger_in_place the flag is on, and set_dagger(true) keeps it on because it
  // assigns rather than flips.
  EXPECT_TRUE(gate.dagger().is_dagger());
  EXPECT_FALSE(gate.dagger().dagger().is_dagger());
  EXPECT_FALSE(gate.is_dagger());
  gate.dagger_in_place();
  EXPECT_TRUE(gate.set_dagger(true).is_dagger());
}

TEST(Gate, ControlWithOneQubitReplacesControls) {
  QGate gate(X, Qubits{0}, Qubits{1, 2}, {});
  EXPECT_EQ(gate.control(3).control_qubits(), Qubits{3});
  EXPECT_EQ(gate.control_qubits(), (Qubits{1, 2}));
  // A clash with the first target has its own message here; a clash with a later target gives the
  // common text with the qubit number.
  expect_error<std::runtime_error>([&] { gate.control(0); }, "Control error!!!!");
  // Only the first target used to be compared; the second is refused now too.
  QGate two(SWAP, Qubits{0, 1}, {});
  expect_error<std::runtime_error>([&] { two.control(1); }, same_qubit + "1");
  // A gate without targets has nothing to clash with, so the control is accepted.
  EXPECT_EQ(reference::malformed_gate(X, {}).control(4).control_qubits(), Qubits{4});
}

TEST(Gate, ControlListReplacesAndAddControlAppendsOnce) {
  QGate gate(X, Qubits{0}, Qubits{3}, {});
  EXPECT_TRUE(gate.control(Qubits{}).control_qubits().empty());
  QGate once = gate.add_control(2);
  // Adding 2 a second time changes nothing, and the controls stay 3, 2.
  EXPECT_EQ(once.add_control(2).control_qubits(), (Qubits{3, 2}));
  EXPECT_EQ(gate.control_qubits(), Qubits{3});
  QGate plain(H, Qubits{0}, {});
  // Repeats in an added list are dropped, so 4, 4, 5 becomes 4, 5. The control(list) calls instead
  // refuse a repeated qubit.
  EXPECT_EQ(plain.add_control_in_place(Qubits{4, 4, 5}).control_qubits(), (Qubits{4, 5}));
  plain.clear_control();
  EXPECT_TRUE(plain.control_qubits().empty());
}

TEST(Gate, EveryControlOperationRefusesATarget) {
  // Qubit 1 is the second target, so a check against the first target alone would miss it. In the
  // lists 5, 1 the 5 is acceptable by itself, yet it must not remain on the gate once the 1 is
  // refused.
  const QGate gate(CNOT, Qubits{3, 1}, Qubits{7}, {});
  const std::vector<std::function<void(QGate&)>> calls = {
      [](QGate& g) { g.control(Qubits{5, 1}); },       [](QGate& g) { g.control_in_place(Qubits{1}); },
      [](QGate& g) { g.add_control(1); },              [](QGate& g) { g.add_control_in_place(1); },
      [](QGate& g) { g.add_control_in_place(Qubits{5, 1}); }, [](QGate& g) { g.control(1); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    QGate copy = gate;
    expect_error<std::runtime_error>([&] { calls[i](copy); }, same_qubit + "1");
    EXPECT_EQ(copy.control_qubits(), Qubits{7}) << "call " << i << " changed the gate";
  }
}

TEST(Gate, ControlListRefusesARepeatedQubitAsACircuitDoes) {
  struct Case {
    Qubits controls;
    size_t repeated;
  };
  const QGate gate(RX, Qubits{0}, Qubits{6}, {0.3});
  // The second value is the qubit the message must name: in 3, 4, 5, 4 it is 4, although the two
  // occurrences are not next to each other.
  for (const Case& c : {Case{{1, 1}, 1}, Case{{2, 5, 2}, 2}, Case{{3, 4, 5, 4}, 4}}) {
    SCOPED_TRACE(c.repeated);
    const std::string text = "You have set an illegal control qubit " + std::to_string(c.repeated) + ".";
    expect_error<std::runtime_error>([&] { (void)gate.control(c.controls); }, text);
    QGate copy = gate;
    expect_error<std::runtime_error>([&] { copy.control_in_place(c.controls); }, text);
    EXPECT_EQ(copy.control_qubits(), Qubits{6});
    QCircuit circuit;
    circuit << gate;
    expect_error<std::runtime_error>([&] { (void)circuit.control(c.controls); }, text);
    // A gate made with such a list is refused alike.
    expect_error<std::runtime_error>([&] { QGate(RX, Qubits{0}, c.controls, {0.3}); }, text);
    expect_error<std::runtime_error>(
        [&] { QGateImplementation::getInstance().implement(RX, {0}, c.controls, {0.3}); }, text);
  }
}

TEST(Gate, TypesAbove52AreNotControllable) {
  QGate barrier(BARRIER, Qubits{0, 1}, {});
  expect_error<std::runtime_error>([&] { barrier.control_in_place(Qubits{2}); }, "Gate BARRIER not support control.");
  expect_error<std::runtime_error>([&] { QGate(ECHO, Qubits{0}, {}).add_control(2); }, "Gate ECHO not support control.");
  expect_error<std::runtime_error>([&] { QGate(IDLE, Qubits{0}, {1}).control(Qubits{2}); },
                                   "Gate IDLE not support control.");
  EXPECT_TRUE(barrier.control_qubits().empty());
  // Unlike control_in_place above, add_control_in_place is expected to accept a BARRIER.
  EXPECT_EQ(barrier.add_control_in_place(2).control_qubits(), Qubits{2});
}

TEST(Implement, RefusesATargetThatIsAlsoAControl) {
  auto& builder = QGateImplementation::getInstance();
  expect_error<std::runtime_error>([&] { builder.implement(X, {1}, {1}, {}); }, same_qubit + "1");
  // The clash is between the last target and the last control, so the check has to compare whole
  // lists.
  expect_error<std::runtime_error>([&] { builder.implement(CNOT, {4, 3}, {0, 3}, {}); }, same_qubit + "3");
  expect_error<std::runtime_error>([&] { builder.implement(X, {1, 1}, {}, {}); }, "QGate: gate X takes 1 target qubit(s), got 2");
  // Whatever went wrong, the caller sees a runtime_error.
  expect_error<std::runtime_error>([&] { builder.implement(static_cast<GateType>(40), {0}, {}, {}); }, "QGate: 40 is not a gate kind");
}

TEST(CreateGate, NamesFromTheTable) {
  struct Case {
    std::string name;
    Qubits qubits;
    std::vector<double> params;
    std::string gate_name;
    Qubits targets, controls;
    std::vector<double> kept;
  };
  // Names with controls built in differ in what they give: CRZ and TOFFOLI become RZ and X with
  // the leading qubits as controls, while CNOT and CU keep both qubits as targets. Surplus qubits
  // and parameters are dropped, so CU ignores qubit 9 and the fifth parameter. An IDLE length
  // loses its fraction, 2.9 becoming 2.0.
  const std::vector<Case> cases = {
      {"CNOT", {3, 1}, {}, "CNOT", {3, 1}, {}, {}},
      {"CRZ", {0, 2}, {0.5}, "RZ", {2}, {0}, {0.5}},
      {"TOFFOLI", {0, 1, 2}, {}, "X", {2}, {0, 1}, {}},
      {"IDLE", {4}, {2.9}, "IDLE", {4}, {}, {2.0}},
      {"U2", {0}, {0.1, 0.2, 0.3}, "U2", {0}, {}, {0.1, 0.2}},
      {"CU", {1, 0, 9}, {1, 2, 3, 4, 5}, "CU", {1, 0}, {}, {1, 2, 3, 4}},
      {"RPHI", {6}, {0.1, 0.2}, "RPHI", {6}, {}, {0.1, 0.2}},
      {"H", {5, 6}, {7}, "H", {5}, {}, {}},
  };
  for (const auto& c : cases) {
    QGate gate = create_gate(c.name, c.qubits, c.params);
    EXPECT_EQ(gate.name(), c.gate_name) << c.name;
    EXPECT_EQ(gate.target_qubits(), c.targets) << c.name;
    EXPECT_EQ(gate.control_qubits(), c.controls) << c.name;
    EXPECT_EQ(gate.parameters(), c.kept) << c.name;
  }
}

TEST(CreateGate, RefusesBadNamesAndShortLists) {
  // Names are case-sensitive, and some kinds the constructor accepts, such as BARRIER and P0,
  // cannot be made by name. An unknown name raises runtime_error, while short lists raise
  // invalid_argument.
  for (const std::string name : {"cnot", "BARRIER", "RPhi", "P0", "MS", "ORACLE", ""})
    expect_error<std::runtime_error>([&] { create_gate(name, {0, 1}, {}); }, "create_gate: unknown gate name " + name);
  expect_error<std::invalid_argument>([] { create_gate("CNOT", {0}, {}); }, "create_gate: gate CNOT needs 2 qubit(s), got 1");
  expect_error<std::invalid_argument>([] { create_gate("H", {}, {}); }, "create_gate: gate H needs 1 qubit(s), got 0");
  expect_error<std::invalid_argument>([] { create_gate("U4", {0}, {1, 2, 3}); },
                                      "create_gate: gate U4 needs 4 parameter(s), got 3");
  expect_error<std::invalid_argument>([] { create_gate("IDLE", {0}, {-1}); },
                                      "create_gate: IDLE duration -1 is not a non-negative number");
  // The last qubit is the target and the first two are controls, so the repeated 1 is reported as
  // a control and target clash.
  expect_error<std::runtime_error>([] { create_gate("TOFFOLI", {0, 1, 1}, {}); }, same_qubit + "1");
  // The control is added after the rotation is built, and is still refused.
  expect_error<std::runtime_error>([] { create_gate("CRX", {2, 2}, {0.1}); }, same_qubit + "2");
}

TEST(Oracle, SidesMustMatchTheQubitCount) {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(4, 4);
  // This entry makes the matrix non-unitary, and the oracle still takes it and stores it
  // unchanged.
  m(0, 1) = 2.0;
  QGate gate = QOracle({0, 1}, m);
  EXPECT_EQ(gate.name(), "ORACLE");
  EXPECT_EQ(gate.gate_type(), ORACLE);
  EXPECT_EQ(gate.target_qubits(), (Qubits{0, 1}));
  EXPECT_EQ(gate.m_matrix, m);
  EXPECT_TRUE(gate.parameters().empty());
  // For n qubits the matrix must be square with side 2^n: a 4 by 4 matrix fits two qubits, so it
  // is refused with one or three. The entries are zeros because the shape alone decides these
  // cases.
  for (const auto& shape : std::vector<std::tuple<int, int, Qubits>>{
           {4, 4, {0}}, {4, 4, {0, 1, 2}}, {3, 3, {0}}, {2, 3, {0}}, {4, 2, {0, 1}}, {0, 0, {}}}) {
    const Eigen::MatrixXcd zero = Eigen::MatrixXcd::Zero(std::get<0>(shape), std::get<1>(shape));
    const Qubits& qubits = std::get<2>(shape);
    expect_error<std::runtime_error>([&] { QGate(zero, qubits); }, "Oracle gate arg error.");
  }
}
