/*
 * Checks how a circuit keeps track of its qubits, controls and adjoints. Controls and adjoints
 * applied to a whole circuit are stored as segments, each a number of nodes with its setting, and
 * are worked into the gates when gate_operations or for_each_gate reads them. Taking the adjoint
 * reverses the node list, so the records have to be turned with it, and gates appended later must
 * stay outside the older segments. The list of qubits is cached and rebuilt after an append. Tests
 * compare the raw node order and records with the gates that come out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"

using namespace Korvo3;

namespace {

// Gates A..F of the worked examples, told apart by kind.
QGate A() { return QGate(H, {0}, {}); }
QGate B() { return QGate(X, {1}, {}); }
QGate C() { return QGate(Y, {2}, {}); }
QGate D() { return QGate(Z, {3}, {}); }
QGate E() { return QGate(S, {4}, {}); }
QGate F() { return QGate(T, {5}, {}); }

// "H X* ..." : the kinds in order, a star for each daggered gate.
std::string summary(const std::vector<QGate>& gates) {
  std::string text;
  for (const auto& g : gates) {
    if (!text.empty()) text += ' ';
    text += g.name();
    if (g.is_dagger()) text += '*';
  }
  return text;
}

// Shows the node list as it is held, before any record is applied, so it can differ from
// summary(c.gate_operations()). std::get throws if a node is a nested circuit, so this suits flat
// circuits.
std::string stored(const QCircuit& c) {
  std::vector<QGate> gates;
  for (const auto& node : c.m_nodes) gates.push_back(std::get<QGate>(node));
  return summary(gates);
}

using Segments = std::vector<QCircuit::DaggerSegment>;

}  // namespace

TEST(CircuitQueries, EmptyCircuit) {
  QCircuit c;
  EXPECT_TRUE(c.qubits().empty());
  EXPECT_TRUE(c.target_qubits().empty());
  EXPECT_TRUE(c.control_qubits().empty());
  EXPECT_TRUE(c.gate_operations().empty());
  // A position past the end is answered with false, not with an error.
  EXPECT_FALSE(c.is_dagger(0));
  EXPECT_EQ(c.num_2q_gate(), 0);
}

TEST(CircuitQueries, SizedCircuitGrowsWithAGateBeyondIt) {
  QCircuit c(3);
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{0, 1, 2}));
  c << QGate(X, {5}, {});
  // Qubit 5 joins the list but 3 and 4 do not, since no gate uses them. The size still becomes 6,
  // the highest index plus one.
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{0, 1, 2, 5}));
  EXPECT_EQ(c.m_register.m_size, 6u);
}

TEST(CircuitQueries, ControlledGateListsEachQubitOnce) {
  QCircuit c;
  c << QGate(X, {0}, {1}, {});
  // Controls are listed ahead of targets, hence 1 before 0.
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{1, 0}));
}

TEST(CircuitQueries, NestedCircuitsAndTwoQubitCount) {
  QCircuit inner;
  inner << QGate(CZ, {0, 1}, {}) << QGate(X, {2}, {3}, {}) << QGate(H, {0}, {});
  QCircuit outer;
  outer << QGate(SWAP, {4, 5}, {}) << inner << QGate(X, {6}, {4, 5}, {});
  // Counts qubits per gate with controls included: SWAP, CZ and the X with one control count,
  // while H has one qubit and the last X has three. Nested circuits are searched too.
  EXPECT_EQ(outer.num_2q_gate(), 3);
  EXPECT_EQ(outer.qubits(), (std::vector<size_t>{4, 5, 0, 1, 3, 2, 6}));
}

TEST(CircuitQueries, CacheIsStaleOnlyAfterAppend) {
  QCircuit c;
  c << QGate(H, {0}, {});
  // Called for its side effect: reading the qubits fills the cache.
  c.qubits();
  EXPECT_TRUE(c.m_register.m_cache_valid);
  c << QGate(H, {1}, {});
  EXPECT_FALSE(c.m_register.m_cache_valid);
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{0, 1}));
}

// Each qubit listed once, in first-seen order, for lists short enough to be
// searched, long enough for a set, and across the length where one gives
// way to the other, also when the list was filled in two steps.
TEST(CircuitQueries, QubitsAreListedOnceInFirstSeenOrderAtEveryLength) {
  for (const size_t distinct : {1, 2, 15, 16, 17, 18, 40}) {
    std::vector<size_t> uses;
    // Spreads the indices: 101 is prime, so q * 37 % 101 differs for all q used here and the order
    // is not ascending (0, 37, 74, 10, ...). Each index is used three times.
    for (size_t q = 0; q < distinct; ++q)
      for (int time = 0; time < 3; ++time) uses.push_back((q * 37) % 101);
    std::mt19937 random{unsigned(distinct)};
    std::shuffle(uses.begin(), uses.end(), random);
    // The plain search through the whole list serves as the reference for the faster lookup.
    std::vector<size_t> expected;
    for (size_t q : uses)
      if (std::find(expected.begin(), expected.end(), q) == expected.end()) expected.push_back(q);
    // Reads the register before the first gate, halfway, or not at all: the last cut equals the
    // number of gates, which the loop index never reaches.
    for (const size_t cut : {size_t{0}, uses.size() / 2, uses.size()}) {
      SCOPED_TRACE(testing::Message() << distinct << " qubits, register read after " << cut << " gates");
      QCircuit circuit;
      QProg program;
      for (size_t i = 0; i < uses.size(); ++i) {
        if (i == cut) {
          // Fills the register with the gates so far; the later read then has to add to it without
          // listing a qubit twice.
          circuit.qubits();
          program.qubits();
        }
        circuit << QGate(H, {uses[i]}, {});
        program << QGate(H, {uses[i]}, {});
      }
      EXPECT_EQ(circuit.qubits(), expected);
      EXPECT_EQ(program.qubits(), expected);
    }
  }
}

TEST(CircuitControl, ControlsEveryGateAndRefusesRepeats) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(CZ, {0, 1}, {});
  c.control_in_place({2});
  EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{2}));
  // The qubits of the control records come before those of the gates.
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{2, 0, 1}));
  for (const auto& gate : c.gate_operations()) EXPECT_EQ(gate.control_qubits(), (std::vector<size_t>{2}));
  try {
    // Refused because qubit 2 already controls the circuit. Qubit 0, tried below, is refused
    // because a gate acts on it.
    c.control_in_place({2});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "You have set an illegal control qubit 2.");
  }
  EXPECT_THROW(c.control_in_place({0}), std::runtime_error);
}

TEST(CircuitControl, RefusedCallLeavesCircuitUnchanged) {
  QCircuit c;
  c << QGate(H, {0}, {});
  c.control_in_place({5});
  c << QGate(X, {1}, {});
  // Holds one segment over the first node with control 5. The calls below must leave it like this.
  const auto before = c.m_control_segments;
  // 3 is fine, 1 is used by a gate: nothing of the call may stay behind.
  EXPECT_THROW(c.control_in_place({3, 1}), std::runtime_error);
  EXPECT_EQ(c.m_control_segments, before);
  // A qubit given twice within one call is refused as well, though neither 6 is in use before it.
  EXPECT_THROW(c.control_in_place({6, 6}), std::runtime_error);
  EXPECT_EQ(c.m_control_segments, before);
}

TEST(CircuitControl, EmptyCircuitSegmentControlsNothing) {
  QCircuit c;
  // Records a segment over zero nodes. The circuit still reports the control, but a gate appended
  // afterwards lies outside the segment and stays uncontrolled.
  c.control_in_place({3});
  EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{3}));
  c << QGate(H, {0}, {});
  const auto gates = c.gate_operations();
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_TRUE(gates[0].control_qubits().empty());
}

TEST(CircuitControl, LaterGatesOutsideEarlierSegment) {
  QCircuit c;
  c << QGate(H, {0}, {});
  c.control_in_place({5});
  c << QGate(X, {1}, {});
  // The segment covers the one node that existed when the control was added, so the X behind it is
  // free of control 5.
  auto gates = c.gate_operations();
  EXPECT_EQ(gates[0].control_qubits(), (std::vector<size_t>{5}));
  EXPECT_TRUE(gates[1].control_qubits().empty());
  // A second control opens a segment over all nodes and joins the first one.
  c.control_in_place({6});
  // Each pair holds a number of nodes counted from the front and their controls. The first node
  // lies in both segments, yet must receive 6 once and not twice.
  EXPECT_EQ(c.m_control_segments,
            (std::vector<QCircuit::ControlSegment>{{1, {5, 6}}, {2, {6}}}));
  gates = c.gate_operations();
  EXPECT_EQ(gates[0].control_qubits(), (std::vector<size_t>{5, 6}));
  EXPECT_EQ(gates[1].control_qubits(), (std::vector<size_t>{6}));
}

TEST(CircuitControl, NestedCircuitUnderTwoSegmentsGetsEachControlOnce) {
  QCircuit inner;
  inner << QGate(H, {0}, {});
  QCircuit c;
  c << inner;
  c.control_in_place({5});
  c << QGate(X, {1}, {});
  // The nested circuit lies in the segments of length 1 and 2, and both name qubit 6.
  c.control_in_place({6});
  const auto gates = c.gate_operations();
  ASSERT_EQ(gates.size(), 2u);
  EXPECT_EQ(gates[0].control_qubits(), (std::vector<size_t>{5, 6}));
  EXPECT_EQ(gates[1].control_qubits(), (std::vector<size_t>{6}));
}

TEST(CircuitControl, CopyingFormsLeaveTheOriginal) {
  QCircuit c;
  c << QGate(H, {0}, {});
  // The forms without in_place work on a copy and return it, so the records of `c` have to stay
  // empty.
  QCircuit controlled = c.control({1});
  QCircuit daggered = c.dagger();
  EXPECT_TRUE(c.m_control_segments.empty());
  EXPECT_TRUE(c.m_dagger_segments.empty());
  EXPECT_EQ(controlled.control_qubits(), (std::vector<size_t>{1}));
  EXPECT_EQ(daggered.m_dagger_segments, (Segments{{1, true}}));
  // The in-place form returns the circuit itself, which allows calls to be chained.
  QCircuit& same = c.add_control_in_place({2});
  EXPECT_EQ(&same, &c);
  c.clear_control();
  EXPECT_TRUE(c.control_qubits().empty());
}

TEST(CircuitControl, OnlyTwoKeepsGatesThatBecomeTwoQubit) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(CZ, {0, 1}, {});
  c.control_in_place({2});
  // The filter looks at gates after the controls are added: H on 0 with control 2 makes two qubits
  // and is kept, CZ with control 2 makes three and is dropped.
  const auto gates = c.gate_operations(true);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].name(), "H");
}

TEST(CircuitDagger, ReversesAndFlagsThenRestores) {
  QCircuit c;
  c << A() << B() << C();
  // The nodes are reversed at once, while the adjoint of the gates is just recorded, as a run of
  // three nodes with the value true.
  c.dagger_in_place();
  EXPECT_EQ(stored(c), "Y X H");
  EXPECT_EQ(c.m_dagger_segments, (Segments{{3, true}}));
  EXPECT_EQ(summary(c.gate_operations()), "Y* X* H*");
  c.dagger_in_place();
  // The second adjoint reverses the list back and flips the value. The record stays, with false,
  // instead of being removed.
  EXPECT_EQ(c.m_dagger_segments, (Segments{{3, false}}));
  EXPECT_EQ(summary(c.gate_operations()), "H X Y");
}

TEST(CircuitDagger, AppendsAfterADagger) {
  QCircuit c;
  c << A() << B() << C();
  c.dagger_in_place();
  c << D() << E();
  // The two nodes appended since the last adjoint form a new run with true. Reversed, it comes
  // first, and the old run of three moves behind it with its value flipped to false.
  c.dagger_in_place();
  EXPECT_EQ(stored(c), "S Z H X Y");
  EXPECT_EQ(c.m_dagger_segments, (Segments{{2, true}, {3, false}}));
  // Number of nodes the segments account for, here 2 + 3. It is what tells the next adjoint which
  // nodes were appended since.
  EXPECT_EQ(c.m_dagger_covered, 5u);
  EXPECT_EQ(summary(c.gate_operations()), "S* Z* H X Y");
  c.dagger_in_place();
  EXPECT_EQ(summary(c.gate_operations()), "Y* X* H* Z S");
}

TEST(CircuitDagger, ThreeDaggersWithAppends) {
  QCircuit c;
  c << A() << B() << C();
  c.dagger_in_place();
  c << D();
  c.dagger_in_place();
  c << E() << F();
  c.dagger_in_place();
  EXPECT_EQ(stored(c), "T S Y X H Z");
  // Traced: three nodes give (3, true). With Z appended, the second adjoint gives (1, true), (3,
  // false). With S and T appended, the third puts (2, true) in front, reverses the other two runs
  // and flips both.
  EXPECT_EQ(c.m_dagger_segments, (Segments{{2, true}, {3, true}, {1, false}}));
  EXPECT_EQ(summary(c.gate_operations()), "T* S* Y* X* H* Z");
}

TEST(CircuitDagger, SetDaggerAlwaysDaggers) {
  QCircuit c;
  c << A() << B();
  // On a circuit the argument does not switch the adjoint off: false takes the adjoint as well.
  // QGate::set_dagger, by contrast, sets the flag to the value it is given.
  c.set_dagger(false);
  EXPECT_EQ(summary(c.gate_operations()), "X* H*");
}

TEST(CircuitDagger, IsDaggerFollowsPositions) {
  QCircuit c;
  c << A() << B() << C();
  c.dagger_in_place();
  c << D() << E();
  c.dagger_in_place();  // (2, true), (3, false)
  for (size_t i : {0u, 1u}) EXPECT_TRUE(c.is_dagger(i)) << i;
  // Positions 2 to 4 fall into the run with false, 5 and 100 lie behind the last node.
  for (size_t i : {2u, 3u, 4u, 5u, 100u}) EXPECT_FALSE(c.is_dagger(i)) << i;

  QCircuit d;
  d << A() << B() << C();
  d.dagger_in_place();
  d.dagger_in_place();  // (3, false)
  d << D() << E();
  d.dagger_in_place();  // (2, true), (3, true)
  d << F();
  d.dagger_in_place();  // (1, true), (3, false), (2, false)
  EXPECT_EQ(d.m_dagger_segments, (Segments{{1, true}, {3, false}, {2, false}}));
  EXPECT_TRUE(d.is_dagger(0));
  for (size_t i = 1; i < 6; ++i) EXPECT_FALSE(d.is_dagger(i)) << i;
  // Positions inside a later daggered run are daggered too.
  QCircuit e;
  // Sets nodes and records by hand. The run lengths must add up to the number of nodes, 3 + 2 = 5,
  // and so must the covered count.
  e.m_nodes = {A(), B(), C(), D(), E()};
  e.m_dagger_segments = {{3, false}, {2, true}};
  e.m_dagger_covered = 5;
  EXPECT_FALSE(e.is_dagger(2));
  EXPECT_TRUE(e.is_dagger(3));
  EXPECT_TRUE(e.is_dagger(4));
  EXPECT_EQ(summary(e.gate_operations()), "H X Y Z* S*");
}

TEST(CircuitDagger, PartialControlsStayOnTheirGates) {
  QCircuit c;
  c << A() << B();
  c.control_in_place({6});
  c << C();
  c.dagger_in_place();
  // The control moved into the gates it covered; no record is left pointing
  // at the wrong end of the reversed list.
  EXPECT_TRUE(c.m_control_segments.empty());
  const auto gates = c.gate_operations();
  EXPECT_EQ(summary(gates), "Y* X* H*");
  EXPECT_TRUE(gates[0].control_qubits().empty());
  EXPECT_EQ(gates[1].control_qubits(), (std::vector<size_t>{6}));
  EXPECT_EQ(gates[2].control_qubits(), (std::vector<size_t>{6}));
  // The control is still in use although its record is gone, so the check must look into the gates
  // too.
  EXPECT_THROW(c.control_in_place({6}), std::runtime_error);
}

TEST(CircuitDagger, WholeControlsStayRecorded) {
  QCircuit c;
  c << A() << B();
  c.control_in_place({6});
  c.dagger_in_place();
  // A segment over all nodes still fits after the reversal, so the control can stay a record.
  EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{6}));
  for (const auto& gate : c.gate_operations()) EXPECT_EQ(gate.control_qubits(), (std::vector<size_t>{6}));
}

TEST(CircuitClear, DropsNodesAndRecordsButKeepsCache) {
  QCircuit c;
  c << A() << B() << C();
  c.dagger_in_place();
  c.control_in_place({7});
  // Read after the adjoint and the control: 7 comes first, then the gates in their reversed order.
  const auto qubits = c.qubits();
  c.clear();
  EXPECT_TRUE(c.m_nodes.empty());
  EXPECT_TRUE(c.m_dagger_segments.empty());
  EXPECT_TRUE(c.m_control_segments.empty());
  EXPECT_EQ(c.m_dagger_covered, 0u);
  // The cache still reports the removed gates' qubits until the next append.
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{2, 1, 0}));
  // The copy taken before clear() contains control 7. The list read after it does not, since that
  // qubit came from a record and not from the cache.
  EXPECT_EQ(qubits, (std::vector<size_t>{7, 2, 1, 0}));
  // Fewer nodes than before must dagger and flatten cleanly.
  c << D();
  // Works because clear() also set the covered count to 0. A leftover 3 would claim more nodes
  // than the single one present.
  c.dagger_in_place();
  EXPECT_EQ(summary(c.gate_operations()), "Z*");
}

TEST(CircuitClear, InconsistentRecordsAreRefused) {
  QCircuit c;
  c << A();
  // Claims three nodes while the circuit has one. Reading the gates or reversing them by this
  // record would run past the end, so both calls have to throw.
  c.m_dagger_segments = {{3, true}};
  c.m_dagger_covered = 3;
  // Keeps whatever the failing calls write to stderr out of the test output; the captured text is
  // dropped at the end.
  testing::internal::CaptureStderr();
  EXPECT_THROW(c.gate_operations(), std::runtime_error);
  EXPECT_THROW(c.dagger_in_place(), std::runtime_error);
  testing::internal::GetCapturedStderr();
}

TEST(CircuitAppend, CircuitAppendedToItselfIsACopy) {
  QCircuit c;
  c << A();
  // The circuit is both source and destination, so its content must be copied before the new node
  // goes in. The nested copy therefore holds one node, and not itself.
  c << c;
  ASSERT_EQ(c.m_nodes.size(), 2u);
  EXPECT_EQ(std::get<QCircuit>(c.m_nodes[1]).m_nodes.size(), 1u);
  EXPECT_EQ(summary(c.gate_operations()), "H H");
}

// Every mix of records at two levels, read gate by gate: a level without a
// record reads as no controls and no adjoint, one with records as they say.
TEST(CircuitVisit, RecordsAtEachLevelResolveGateByGate) {
  // Writes a gate as its name, a star if daggered and a c with the index for each control, so
  // "X*c6" is a daggered X controlled by qubit 6.
  const auto read = [](const QCircuit& c) {
    std::string text;
    c.for_each_gate([&](const QGate& g) {
      if (!text.empty()) text += ' ';
      text += g.name();
      if (g.is_dagger()) text += '*';
      for (size_t q : g.control_qubits()) text += "c" + std::to_string(q);
    });
    return text;
  };
  // Says which records the nested and the enclosing circuit carry, and the text the walk must then
  // give.
  struct Case {
    const char* name;
    bool inner_dagger, inner_control, outer_dagger, outer_control;
    const char* expected;
  };
  // In the last row the inner adjoint and the outer one cancel, so H and X return to their first
  // order without a star. S and T see just the outer adjoint, and swap places. Controls add up
  // from the inside out, 6 before 7.
  const Case cases[] = {
      {"no records", false, false, false, false, "S H X T"},
      {"outer adjoint", false, false, true, false, "T* X* H* S*"},
      {"outer control", false, false, false, true, "Sc7 Hc7 Xc7 Tc7"},
      {"inner adjoint", true, false, false, false, "S X* H* T"},
      {"inner control, outer adjoint", false, true, true, false, "T* X*c6 H*c6 S*"},
      {"inner adjoint, outer control", true, false, false, true, "Sc7 X*c7 H*c7 Tc7"},
      {"both at both levels", true, true, true, true, "T*c7 Hc6c7 Xc6c7 S*c7"},
  };
  for (const Case& c : cases) {
    QCircuit inner;
    inner << QGate(H, {0}, {}) << QGate(X, {1}, {});
    if (c.inner_control) inner.add_control_in_place({6});
    if (c.inner_dagger) inner.dagger_in_place();
    QCircuit outer;
    // The nested circuit sits between two gates, so a record of the inner level that leaks to its
    // neighbours shows up on S or T.
    outer << QGate(S, {2}, {}) << inner << QGate(T, {3}, {});
    if (c.outer_control) outer.add_control_in_place({7});
    if (c.outer_dagger) outer.dagger_in_place();
    EXPECT_EQ(read(outer), c.expected) << c.name;
  }
}
