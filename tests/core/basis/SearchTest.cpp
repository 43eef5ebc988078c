/*
 * Checks the search that finds, for a gate kind, a chain of rewriting rules into a wanted basis,
 * and the translation built on it. The first tests call basic_search on the standard library or on
 * small hand-made ones and look at chain lengths, output gates and error texts. The later ones
 * send gates with matrices through BasicTranslationPass, decompose and Transpiler and compare
 * operators up to phase. A gate with a control passes through handle_control before the search,
 * because the search looks kinds up, not control lists.
 */
#include <gtest/gtest.h>

#include "BasisTestSupport.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;
using namespace basis_test;

namespace {

// Applies the chain found for the gate and lists the kinds it produces, in output order.
std::vector<GateType> chain_kinds(const TranslationTable& table, const QGate& gate) {
  std::vector<GateType> kinds;
  for (const QGate& g : apply_chain(table, gate)) kinds.push_back(g.gate_type());
  return kinds;
}

// Returns the message of whatever standard exception the search throws. A search that does not
// throw gives a text that matches none of the expected messages, so the comparison at the caller
// fails.
std::string search_error(const EquivalenceLibrary& library, std::unordered_set<GateType> kinds,
                         std::vector<GateType> basic) {
  try {
    library.basic_search(kinds, basic);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(BasisSearch, WorkedExamples) {
  const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
  // The first argument holds the kinds to translate, the second the basis. U3 and CNOT are in the
  // basis already and get no entry, which leaves H alone in the table.
  auto h_table = library.basic_search({H, U3, CNOT}, {CNOT, U3});
  EXPECT_EQ(h_table.size(), 1u);
  // Length of the chain in rule steps, not in gates: H becomes RZ and X1, and both kinds need
  // further steps before they end as U3. The five steps yield three gates.
  EXPECT_EQ(h_table.at(H).size(), 5u);  // H 3, X1 31, RX 28, RZ 17, U1 22
  const auto h_out = apply_chain(h_table, QGate(H, {0}, {}));
  ASSERT_EQ(h_out.size(), 3u);
  // The first gate is the RZ(π/2) of H carried over as the last angle of a U3. The second is X1, a
  // quarter turn about x, written as a U3 with theta π/2 and phi -π/2.
  EXPECT_DOUBLE_EQ(h_out[0].m_parameters[2], kPi / 2);
  EXPECT_DOUBLE_EQ(h_out[1].m_parameters[0], kPi / 2);
  EXPECT_DOUBLE_EQ(h_out[1].m_parameters[1], -kPi / 2);

  auto cx_table = library.basic_search({CNOT}, {CZ, RZ, X1});
  // One step is enough here, yet it expands into seven gates.
  EXPECT_EQ(cx_table.at(CNOT).size(), 1u);
  EXPECT_EQ(apply_chain(cx_table, QGate(CNOT, {0, 1}, {})).size(), 7u);

  auto u3_table = library.basic_search({U3}, {CZ, RZ, X1});
  EXPECT_EQ(u3_table.at(U3).size(), 2u);  // U3 1, RX 14
  EXPECT_EQ(chain_kinds(u3_table, QGate(U3, {0}, {0.3, 0.2, 0.1})),
            (std::vector<GateType>{RZ, X1, RZ, X1, RZ}));

  auto crz_table = library.basic_search({CRZ}, {CNOT, U1, U3});
  // Built as a controlled RZ and then relabelled, so the control stays in the control list, the
  // form in which the CRZ rule reads it.
  QGate crz(RZ, {1}, {0}, {0.8});
  crz.m_gate_type = CRZ;
  const auto crz_out = apply_chain(crz_table, crz);
  EXPECT_EQ(chain_kinds(crz_table, crz), (std::vector<GateType>{U1, CNOT, U1, CNOT}));
  // Half of the input angle 0.8; the rule splits the rotation into two halves around the CNOT
  // gates.
  EXPECT_DOUBLE_EQ(crz_out[0].m_parameters[0], 0.4);

  // These kinds can all be written with CNOT and RZ up to a phase. For the kinds in the loop below
  // the library has rules, but none of its chains ends inside this basis.
  EXPECT_NO_THROW(library.basic_search({CRZ, RZZ, Z, S, T}, {CNOT, RZ}));
  for (GateType kind : {H, X, RX, RY, U1, U3, CZ})
    EXPECT_EQ(search_error(library, {kind}, {CNOT, RZ}), "Cannot convert to the current basic gates");
  // A different text from the one above: it names a kind for which the library has no rule to
  // start from.
  EXPECT_EQ(search_error(library, {MS}, {CNOT, U3}), "gate typeMS cannot convert to the current basic gates");
  // The number has no entry in a map that is read with at(). The text is that of libstdc++, so
  // another standard library may word it differently.
  EXPECT_EQ(search_error(library, {static_cast<GateType>(45)}, {CNOT, U3}), "map::at");
  // Nothing to translate, or kinds that are all in the basis, is a success with an empty table.
  EXPECT_TRUE(library.basic_search({}, {CNOT}).empty());
  EXPECT_TRUE(library.basic_search({CNOT, U3}, {CNOT, U3}).empty());
}

TEST(BasisSearch, RepeatedStepsKeepTheLastOccurrence) {
  const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
  // RX occurs twice in this chain. Step 14 turns it into RZ and X1, the X1 step brings RX back,
  // and step 28 then leads it to U3. If the later RX step were dropped as a repeat, RX gates would
  // be left over.
  auto table = library.basic_search({RYY}, {CZ, RPHI, RZ});
  // RYY 52, RX 14, CNOT 58, X1 31, RX 28, U3 11
  ASSERT_EQ(table.at(RYY).size(), 6u);
  // Descending targets with an idle qubit between them, so the operator check also covers the
  // qubit order along the whole chain.
  const QGate ryy(RYY, {2, 0}, {0.9});
  const auto out = apply_chain(table, ryy);
  for (const QGate& g : out) EXPECT_TRUE(g.gate_type() == CZ || g.gate_type() == RPHI || g.gate_type() == RZ);
  EXPECT_LE(phase_distance(product(out, 3), input_operator(ryy, 3)), 1e-9);
}

TEST(BasisSearch, CyclesTiesAndIndependentCopies) {
  EquivalenceLibrary cycle;
  // The two rules feed each other and never reach CNOT; the search has to end with an error
  // instead of going round.
  cycle.add_equivalence(RZ, {U1}, translate_rz_to_u1);
  cycle.add_equivalence(U1, {RZ}, translate_rz_to_u1);
  EXPECT_EQ(search_error(cycle, {RZ}, {CNOT}), "Cannot convert to the current basic gates");

  EquivalenceLibrary empty;
  EXPECT_EQ(search_error(empty, {H}, {CNOT}), "gate typeH cannot convert to the current basic gates");
  // Kinds in the basis need no rule, so even an empty library succeeds.
  EXPECT_TRUE(empty.basic_search({CNOT}, {CNOT}).empty());

  // Equal scores: registration order decides.
  EquivalenceLibrary first_u1, first_rz;
  first_u1.add_equivalence(T, {U1}, translate_t_to_u1);
  first_u1.add_equivalence(T, {RZ}, translate_t_to_RZ);
  first_rz.add_equivalence(T, {RZ}, translate_t_to_RZ);
  first_rz.add_equivalence(T, {U1}, translate_t_to_u1);
  EXPECT_EQ(chain_kinds(first_u1.basic_search({T}, {U1, RZ}), QGate(T, {0}, {})), (std::vector<GateType>{U1}));
  EXPECT_EQ(chain_kinds(first_rz.basic_search({T}, {U1, RZ}), QGate(T, {0}, {})), (std::vector<GateType>{RZ}));

  EquivalenceLibrary a = EquivalenceLibrary::get_std_library();
  EquivalenceLibrary b = EquivalenceLibrary::get_std_library();
  // The added rule is not run here; it just has to show up in `a` and leave `b` as it was.
  a.add_equivalence(MS, {CNOT}, translate_swap_to_cx);
  EXPECT_EQ(a.m_rules.size(), b.m_rules.size() + 1);
  EXPECT_EQ(b.m_rules.at(GateKindSet{U3}).size(), 3u);
  // Sets of kinds serve as lookup keys, so hash and equality must both ignore the order of
  // insertion. A subset is a different key.
  EXPECT_TRUE(Hasher{}(GateKindSet{X, CZ}) == Hasher{}(GateKindSet{CZ, X}));
  EXPECT_TRUE(LibraryNodeEqual{}(GateKindSet{X, CZ}, GateKindSet{CZ, X}));
  EXPECT_FALSE(LibraryNodeEqual{}(GateKindSet{X, CZ}, GateKindSet{X}));
}

// Angles for a kind's parameters, drawn from `engine`.
std::vector<double> random_parameters(GateType kind, std::mt19937_64& engine) {
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  int count = 0;
  // A kind missing from this switch gets no parameters, so a new kind with angles has to be added
  // here as well as to the lists below.
  switch (kind) {
    case P: case RX: case RY: case RZ: case U1: case CP: case RXX: case RYY: case RZZ: case RZX: count = 1; break;
    case RPHI: case U2: count = 2; break;
    case U3: count = 3; break;
    case U4: case CU: count = 4; break;
    default: break;
  }
  std::vector<double> p;
  for (int i = 0; i < count; ++i) p.push_back(angle(engine));
  return p;
}

const std::vector<GateType> kOneQubitKinds = {I, X, Y, Z, X1, Y1, Z1, H, T, S, P, RX, RY, RZ, RPHI, U1, U2, U3, U4};
const std::vector<GateType> kTwoQubitKinds = {CNOT, CZ, CU, CP, RXX, RYY, RZZ, RZX, ISWAP, SQISWAP, SWAP};

// Every kind with a matrix, alone or with one control, plain or daggered,
// both qubit orders, into each named basis.
TEST(BasisTranslation, EveryKindIntoEveryBasis) {
  const BasicTranslationPass pass("default", 1);
  const std::vector<std::vector<GateType>> bases = {
      {CNOT, U3}, {CNOT, U1, U3}, {CZ, RZ, X1}, {CZ, RPHI, RZ}, {CZ, U4}};
  std::mt19937_64 engine(21);
  // Shares one engine among all inputs, so the order in which gates are built decides their
  // angles.
  auto params = [&](GateType kind) { return random_parameters(kind, engine); };
  // Built once before the loops, so all bases and both adjoint settings see the same gates and a
  // failure can be compared across them.
  std::vector<QGate> inputs;
  for (auto [a, b] : {std::pair<size_t, size_t>{0, 1}, {1, 0}}) {
    for (GateType kind : kOneQubitKinds) {
      inputs.push_back(QGate(kind, {a}, params(kind)));
      inputs.push_back(QGate(kind, {b}, {a}, params(kind)));
    }
    for (GateType kind : kTwoQubitKinds) inputs.push_back(QGate(kind, {a, b}, params(kind)));
    inputs.push_back(QOracle({a, b}, reference::random_unitary(4, 100 + a)));
  }
  for (const auto& basis : bases) {
    for (bool dagger : {false, true}) {
      // Taken by value: the adjoint flag is set on a copy and the list stays plain for the next
      // round.
      for (QGate input : inputs) {
        input.set_dagger(dagger);
        // Read from the gate before handle_control rewrites it, so a mistake made there shows up
        // in the comparison as well.
        const reference::Matrix expected = input_operator(input, 2);
        QGate handled = input;
        pass.handle_control(handled);
        SCOPED_TRACE(input.name() + " kind " + std::to_string(handled.gate_type()) + " dagger " +
                     std::to_string(dagger) + " basis size " + std::to_string(basis.size()));
        const auto table = pass.m_equivalence_library.basic_search({handled.gate_type()}, basis);
        const auto out = apply_chain(table, handled);
        for (const QGate& g : out)
          EXPECT_NE(std::find(basis.begin(), basis.end(), g.gate_type()), basis.end()) << g.name();
        EXPECT_LE(phase_distance(product(out, 2), expected), 1e-9);
      }
    }
  }
}

// Controls added to every kind with a matrix (identities included, as idle
// markers in a controlled circuit), plain or daggered, through each entry a
// user calls: the program and circuit decompositions and the device-free
// transpiler.
TEST(BasisTranslation, EveryKindWithAddedControlsIntoEveryBasis) {
  // The public entries take the basis as names, while the check compares kinds; both lists of a
  // row must describe the same basis.
  struct Basis {
    std::vector<std::string> names;
    std::vector<GateType> kinds;
  };
  const std::vector<Basis> bases = {{{"CNOT", "U3"}, {CNOT, U3}},
                                    {{"CNOT", "U1", "U3"}, {CNOT, U1, U3}},
                                    {{"CZ", "RZ", "X1"}, {CZ, RZ, X1}},
                                    {{"CZ", "RPHI", "RZ"}, {CZ, RPHI, RZ}},
                                    {{"CZ", "U4"}, {CZ, U4}}};
  constexpr size_t n = 4;
  std::mt19937_64 engine(34);
  // Controls on both sides of the targets, in a listed order that is not sorted.
  const std::vector<std::vector<size_t>> added = {{2}, {3, 0}};
  std::vector<QGate> inputs;
  for (const auto& controls : added) {
    // Keeps targets and controls apart: with control 2 the targets are 0 and 1 and qubit 3 stays
    // idle, with controls 3 and 0 they are 2 and 1, which uses all four qubits.
    const size_t a = controls.size() == 1 ? 0 : 2, b = 1;
    for (GateType kind : kOneQubitKinds) inputs.push_back(QGate(kind, {a}, random_parameters(kind, engine)).control(controls));
    for (GateType kind : kTwoQubitKinds)
      inputs.push_back(QGate(kind, {a, b}, random_parameters(kind, engine)).control(controls));
    inputs.push_back(QOracle({b, a}, reference::random_unitary(4, 200 + a)).control(controls));
  }
  // Checks one output: all kinds must belong to the basis and the product must equal the expected
  // operator. `road` tells in the trace which entry produced it.
  auto check = [&](const std::string& road, const std::vector<QGate>& out, const std::vector<GateType>& kinds,
                   const reference::Matrix& expected) {
    SCOPED_TRACE(road);
    for (const QGate& g : out)
      EXPECT_NE(std::find(kinds.begin(), kinds.end(), g.gate_type()), kinds.end()) << g.name();
    EXPECT_LE(phase_distance(product(out, n), expected), 1e-8);
  };
  for (const Basis& basis : bases) {
    for (bool dagger : {false, true}) {
      for (QGate input : inputs) {
        input.set_dagger(dagger);
        SCOPED_TRACE(input.name() + " with " + std::to_string(input.control_qubits().size()) + " controls, dagger " +
                     std::to_string(dagger) + ", basis " + basis.names.front() + " " + basis.names.back());
        const reference::Matrix expected = input_operator(input, n);
        QCircuit circuit;
        circuit << input;
        QProg prog;
        prog << input;
        // The argument false asks for the whole gate list; true would leave just the gates on two
        // qubits.
        check("program", decompose(prog, basis.names).gate_operations(false), basis.kinds, expected);
        check("circuit", decompose(circuit, basis.names).gate_operations(false), basis.kinds, expected);
        check("transpiler", Transpiler().transpile(prog, {}, {}, 1, basis.names).gate_operations(false), basis.kinds,
              expected);
      }
    }
  }
}

TEST(BasisTranslation, Refusals) {
  const BasicTranslationPass pass("default", 1);
  EXPECT_EQ(search_error(pass.m_equivalence_library, {H}, {CNOT, RZ}), "Cannot convert to the current basic gates");
  for (std::vector<GateType> basis : {std::vector<GateType>{CNOT, U3}, {CZ, RZ, X1}, {CZ, U4}})
    EXPECT_EQ(search_error(pass.m_equivalence_library, {MS}, basis),
              "gate typeMS cannot convert to the current basic gates");
  // One control can be folded into a controlled kind, two cannot, so the pass refuses the gate
  // rather than passing it on.
  QGate two_controls(X, {2}, {0, 1}, {});
  try {
    pass.handle_control(two_controls);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BasicTranslationPass only supports one and two qubit gates.");
  }
}

TEST(BasisTranslation, HandleControlTable) {
  const BasicTranslationPass pass("default", 1);
  QGate cx(X, {1}, {0}, {});
  pass.handle_control(cx);
  EXPECT_EQ(cx.gate_type(), CNOT);
  // For CNOT the control moves into the target list, ahead of the target, and the control list is
  // emptied.
  EXPECT_EQ(cx.target_qubits(), (std::vector<size_t>{0, 1}));
  EXPECT_TRUE(cx.control_qubits().empty());
  QGate cp(P, {1}, {0}, {0.4});
  cp.set_dagger(true);
  pass.handle_control(cp);
  EXPECT_EQ(cp.gate_type(), CP);
  // The adjoint stays a flag and the angle is not negated. Doing both would apply the adjoint
  // twice.
  EXPECT_TRUE(cp.is_dagger());
  EXPECT_DOUBLE_EQ(cp.m_parameters[0], 0.4);
  QGate cu(U4, {1}, {0}, {0.1, 0.2, 0.3, 0.4});
  pass.handle_control(cu);
  EXPECT_EQ(cu.gate_type(), CU);
  EXPECT_EQ(cu.m_parameters, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  QGate cy(Y, {1}, {0}, {});
  pass.handle_control(cy);
  // Unlike CNOT, this controlled kind keeps its control in the control list and one qubit as
  // target.
  EXPECT_EQ(static_cast<int>(cy.gate_type()), 38);
  EXPECT_EQ(cy.control_qubits(), (std::vector<size_t>{0}));
  // These two kinds have no controlled counterpart here and come back with their kind unchanged.
  for (GateType kind : {P0, P1}) {
    QGate kept(kind, {1}, {0}, {});
    pass.handle_control(kept);
    EXPECT_EQ(kept.gate_type(), kind);
  }
  // A controlled identity is the identity on its target, whatever its controls.
  for (const std::vector<size_t>& controls : {std::vector<size_t>{0}, {0, 2}, {3, 0, 2}}) {
    QGate idle(I, {1}, controls, {});
    // Sets the flag for the list of two controls alone, so both flag values are seen to survive.
    idle.set_dagger(controls.size() == 2);
    pass.handle_control(idle);
    EXPECT_EQ(idle.gate_type(), I);
    EXPECT_EQ(idle.target_qubits(), (std::vector<size_t>{1}));
    EXPECT_TRUE(idle.control_qubits().empty());
    EXPECT_EQ(idle.is_dagger(), controls.size() == 2);
  }
  // Three targets and no control: the gate comes back with its kind unchanged instead of being
  // refused.
  QGate toffoli(TOFFOLI, {0, 1, 2}, {});
  pass.handle_control(toffoli);
  EXPECT_EQ(toffoli.gate_type(), TOFFOLI);
  const GateType from[] = {Y, X1, Y1, Z1, H, T, S, RX, RY, RZ, RPHI, U1, U2, U3};
  // Pairs with `from` by position, so both arrays must keep the same order. The numbers skip 45: S
  // gives 44 and RX, next in line, gives 46.
  const int to[] = {38, 39, 40, 41, 42, 43, 44, 46, 47, 48, 49, 50, 51, 52};
  for (size_t i = 0; i < std::size(from); ++i) {
    // All kinds get three angles, also those that take fewer; what is compared is the mapping from
    // kind to kind.
    QGate g(from[i], {1}, {0}, {0.1, 0.2, 0.3});
    pass.handle_control(g);
    EXPECT_EQ(static_cast<int>(g.gate_type()), to[i]);
  }
}
