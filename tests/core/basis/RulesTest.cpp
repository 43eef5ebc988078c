/*
 * Checks the gate rewriting rules one by one, by multiplying out the gates a rule returns and
 * comparing the result with the operator of the gate it was given. One loop runs a table of rules
 * with random angles on several qubit orders. The tests after it pin what an operator comparison
 * cannot show: gate sequences, exact angles, shortcuts at special angles and refused input. Most
 * comparisons ignore a global phase, since a rule may change it. The last test ties the reference
 * matrices used here to those of the circuit model.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "BasisTestSupport.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"

using namespace Korvo3;
using namespace basis_test;

namespace {

// One row of the table: the rule, and what is needed to build a gate for it. The number of
// parameters says how many random angles are drawn.
struct RuleCase {
  const char* name;
  RuleFunction rule;
  GateType kind;          // the kind the circuit model knows (with a control when `controlled_as` is set)
  int parameters;
  GateType controlled_as; // GATE_UNDEFINED: a plain gate
};

// A rule may serve several kinds and then has a row for each: translate_cp_to_cx_p is run for CP,
// CT and CS, and must take the angle of the last two from the kind, as they carry no parameter.
const RuleCase kRuleCases[] = {
    {"h_to_u2", translate_h_to_u2, H, 0, GATE_UNDEFINED},
    {"u3_to_u4", translate_u3_to_u4, U3, 3, GATE_UNDEFINED},
    {"h_to_RZ_X1", translate_h_to_RZ_X1, H, 0, GATE_UNDEFINED},
    {"s_to_RZ", translate_s_to_RZ, S, 0, GATE_UNDEFINED},
    {"t_to_RZ", translate_t_to_RZ, T, 0, GATE_UNDEFINED},
    {"p_to_RZ", translate_p_to_RZ, P, 1, GATE_UNDEFINED},
    {"x_to_x1", translate_x_to_x1, X, 0, GATE_UNDEFINED},
    {"y_to_x1_rz", translate_y_to_x1_rz, Y, 0, GATE_UNDEFINED},
    {"z_to_rz", translate_z_to_rz, Z, 0, GATE_UNDEFINED},
    {"i_to_u1", translate_i_to_u1, I, 0, GATE_UNDEFINED},
    {"u3_to_rphi_rz", translate_u3_to_rphi_rz, U3, 3, GATE_UNDEFINED},
    {"y1_to_rz_x1", translate_y1_to_rz_x1, Y1, 0, GATE_UNDEFINED},
    {"z1_to_rz", translate_z1_to_rz, Z1, 0, GATE_UNDEFINED},
    {"rx_to_rz_x1", translate_rx_to_rz_x1, RX, 1, GATE_UNDEFINED},
    {"ry_to_rz_x1", translate_ry_to_rz_x1, RY, 1, GATE_UNDEFINED},
    {"rphi_to_u3", translate_rphi_to_u3, RPHI, 2, GATE_UNDEFINED},
    {"rz_to_u1", translate_rz_to_u1, RZ, 1, GATE_UNDEFINED},
    {"z_to_u1", translate_z_to_u1, Z, 0, GATE_UNDEFINED},
    {"t_to_u1", translate_t_to_u1, T, 0, GATE_UNDEFINED},
    {"p_to_u1", translate_p_to_u1, P, 1, GATE_UNDEFINED},
    {"s_to_u1", translate_s_to_u1, S, 0, GATE_UNDEFINED},
    {"u1_to_u3", translate_u1_to_u3, U1, 1, GATE_UNDEFINED},
    {"u2_to_u3", translate_u2_to_u3, U2, 2, GATE_UNDEFINED},
    {"u4_to_u3", translate_u4_to_u3, U4, 4, GATE_UNDEFINED},
    {"y_to_u3", translate_y_to_u3, Y, 0, GATE_UNDEFINED},
    {"ry_to_u3", translate_ry_to_u3, RY, 1, GATE_UNDEFINED},
    {"x_to_u3", translate_x_to_u3, X, 0, GATE_UNDEFINED},
    {"rx_to_u3", translate_rx_to_u3, RX, 1, GATE_UNDEFINED},
    {"x_to_rx", translate_x_to_rx, X, 0, GATE_UNDEFINED},
    {"x1_to_rx", translate_x1_to_rx, X1, 0, GATE_UNDEFINED},
    {"y_to_ry", translate_y_to_ry, Y, 0, GATE_UNDEFINED},
    {"h_to_rx_ry", translate_h_to_rx_ry, H, 0, GATE_UNDEFINED},
    {"u3_to_rx_rz", translate_u3_to_rx_rz, U3, 3, GATE_UNDEFINED},
    {"u3_to_x1_rz", translate_u3_to_x1_rz, U3, 3, GATE_UNDEFINED},
    {"u4_to_x1_rz", translate_u4_to_x1_rz, U4, 4, GATE_UNDEFINED},
    {"x1_to_rphi", translate_x1_to_rphi, X1, 0, GATE_UNDEFINED},
    {"ch", translate_ch_to_cx_h_p, H, 0, CH},
    {"cu1", translate_cu1_to_cx_u1, U1, 1, CU1},
    {"cu2", translate_cu2_to_cx_u1_u3, U2, 2, CU2},
    {"cu3", translate_cu3_to_cx_u1_u3, U3, 3, CU3},
    {"cu4", translate_cu4_to_cx_p_u3, CU, 4, GATE_UNDEFINED},
    {"cp", translate_cp_to_cx_p, CP, 1, GATE_UNDEFINED},
    {"ct", translate_cp_to_cx_p, T, 0, CT},
    {"cs", translate_cp_to_cx_p, S, 0, CS},
    {"cy", translate_cy_to_cx_p, Y, 0, CY},
    {"cz", translate_cz_to_cx_h, CZ, 0, GATE_UNDEFINED},
    {"crx", translate_crx_to_cx_u1_u3, RX, 1, CRX},
    {"cx1", translate_crx_to_cx_u1_u3, X1, 0, CX1},
    {"cry", translate_cry_to_cx_ry, RY, 1, CRY},
    {"cy1", translate_cry_to_cx_ry, Y1, 0, CY1},
    {"crz", translate_crz_to_cx_rz, RZ, 1, CRZ},
    {"cz1", translate_crz_to_cx_rz, Z1, 0, CZ1},
    {"crphi", translate_crphi_to_oracle, RPHI, 2, CRPHI},
    {"rxx", translate_rxx_to_cx_rz_h, RXX, 1, GATE_UNDEFINED},
    {"ryy", translate_ryy_to_cx_rx_rz, RYY, 1, GATE_UNDEFINED},
    {"rzx", translate_rzx_to_cx_rz_h, RZX, 1, GATE_UNDEFINED},
    {"rzz", translate_rzz_to_cx_rz, RZZ, 1, GATE_UNDEFINED},
    {"iswap", translate_iswap_to_cx_s_h, ISWAP, 0, GATE_UNDEFINED},
    {"sqiswap", translate_sqiswap_to_cz_rz_x1, SQISWAP, 0, GATE_UNDEFINED},
    {"swap", translate_swap_to_cx, SWAP, 0, GATE_UNDEFINED},
    {"cx_to_cz_rz_x1", translate_cx_to_cz_rz_x1, CNOT, 0, GATE_UNDEFINED},
    {"cx_to_cp_u3", translate_cx_to_cp_u3, CNOT, 0, GATE_UNDEFINED},
    {"cx_to_cz_h", translate_cx_to_cz_h, CNOT, 0, GATE_UNDEFINED},
};

// Relies on the numbering of GateType: kinds from 24 up are built with two targets and no control.
// A new kind inserted below that number would shift the bound.
bool two_qubit_kind(GateType kind) { return static_cast<int>(kind) >= 24; }

// Angles cover two full turns around zero, so rules also meet negative angles and angles beyond
// one turn. A count of 0 gives an empty list and draws nothing from the engine.
std::vector<double> random_parameters(int count, std::mt19937_64& engine) {
  std::uniform_real_distribution<double> angle(-2 * kPi, 2 * kPi);
  std::vector<double> p;
  for (int i = 0; i < count; ++i) p.push_back(angle(engine));
  return p;
}

}  // namespace

TEST(EquivalenceRules, EveryRuleEqualsItsGateUpToPhase) {
  // The fixed seed repeats the same angles from run to run. The engine is shared by all rows, so
  // adding a row changes the angles of the rows after it.
  std::mt19937_64 engine(7);
  // Ascending, descending, and a pair with an idle qubit between its members; a rule that mixes up
  // control and target, or assumes neighbours, fails on one of them.
  const std::pair<size_t, size_t> orders[] = {{0, 1}, {1, 0}, {2, 0}};
  for (const RuleCase& rule : kRuleCases) {
    for (auto [first, second] : orders) {
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(std::string(rule.name) + " on " + std::to_string(first) + "," + std::to_string(second));
        const std::vector<double> p = random_parameters(rule.parameters, engine);
        QGate input;
        size_t n = 3;
        // Three ways to build the input: two targets, one target with `first` as its control, or a
        // plain gate on `first`, for which `second` plays no part.
        if (two_qubit_kind(rule.kind)) {
          input = QGate(rule.kind, {first, second}, p);
        } else if (rule.controlled_as != GATE_UNDEFINED) {
          input = QGate(rule.kind, {second}, {first}, p);
        } else {
          input = QGate(rule.kind, {first}, p);
        }
        // Taken before the kind is overwritten below, because the reference is built from the base
        // kind and its control, such as H controlled by a qubit, and not from CH.
        const reference::Matrix expected = input_operator(input, n);
        QGate handed = input;
        // The rule sees the controlled kind while the control stays in the control list.
        if (rule.controlled_as != GATE_UNDEFINED) handed.m_gate_type = rule.controlled_as;
        const std::vector<QGate> output = rule.rule(handed);
        // The distance ignores a global phase: RZ(a) and U1(a), for example, differ by the factor
        // exp(-ia/2) and still count as equal.
        EXPECT_LE(phase_distance(product(output, n), expected), 1e-9);
        for (const QGate& gate : output) EXPECT_FALSE(gate.is_dagger());
        // The dagger flag is not read.
        QGate daggered = handed;
        daggered.set_dagger(true);
        // Compares the number of gates, not their angles. Since rules leave the flag alone,
        // whoever applies them has to take care of the adjoint.
        EXPECT_EQ(rule.rule(daggered).size(), output.size());
      }
    }
  }
}

TEST(EquivalenceRules, SqiswapUsesTwoCzAndOnlyRzX1) {
  // Targets in descending order, so that the check on the CZ gates below notices a rule that sorts
  // them.
  const std::vector<QGate> output = translate_sqiswap_to_cz_rz_x1(QGate(SQISWAP, {3, 1}, {}));
  int cz = 0;
  for (const QGate& gate : output) {
    EXPECT_TRUE(gate.gate_type() == CZ || gate.gate_type() == RZ || gate.gate_type() == X1);
    if (gate.gate_type() == CZ) {
      ++cz;
      EXPECT_EQ(gate.target_qubits(), (std::vector<size_t>{3, 1}));
    }
  }
  EXPECT_EQ(cz, 2);
}

// Pins the shortcuts rules take at special angles and the exact angles they write out. The
// operator test would accept longer sequences and angles that differ by a full turn.
TEST(EquivalenceRules, AngleCases) {
  auto kinds = [](const std::vector<QGate>& gates) {
    std::vector<GateType> k;
    for (const auto& g : gates) k.push_back(g.gate_type());
    return k;
  };
  EXPECT_TRUE(translate_rx_to_rz_x1(QGate(RX, {0}, {0.0})).empty());
  // A full turn is minus the identity, which is a pure phase, so it vanishes just like angle 0.
  EXPECT_TRUE(translate_rx_to_rz_x1(QGate(RX, {0}, {2 * kPi})).empty());
  EXPECT_TRUE(translate_ry_to_rz_x1(QGate(RY, {0}, {0.0})).empty());
  EXPECT_TRUE(translate_ry_to_rz_x1(QGate(RY, {0}, {-2 * kPi})).empty());
  // The tolerance around a quarter turn lies between these two cases: 1e-7 away still collapses to
  // a single X1, 2e-6 away takes the general five-gate form.
  EXPECT_EQ(kinds(translate_rx_to_rz_x1(QGate(RX, {0}, {kPi / 2 + 1e-7}))), (std::vector<GateType>{X1}));
  EXPECT_EQ(translate_rx_to_rz_x1(QGate(RX, {0}, {kPi / 2 + 2e-6})).size(), 5u);
  const auto minus_quarter = translate_rx_to_rz_x1(QGate(RX, {0}, {-kPi / 2}));
  ASSERT_EQ(kinds(minus_quarter), (std::vector<GateType>{RZ, X1, RZ}));
  // A quarter turn backwards is an X1 between two half turns about z, which flip the sense of the
  // x rotation.
  EXPECT_DOUBLE_EQ(minus_quarter[0].m_parameters[0], -kPi);
  const auto general = translate_rx_to_rz_x1(QGate(RX, {0}, {1.0}));
  // The closing angle is written as 5π/2 and not reduced to π/2, so a rule that began to normalise
  // it would fail here.
  EXPECT_DOUBLE_EQ(general.back().m_parameters[0], 5 * kPi / 2);
  // A half turn uses one X in the middle instead of two X1.
  EXPECT_EQ(kinds(translate_u3_to_x1_rz(QGate(U3, {0}, {kPi, 0, 0}))), (std::vector<GateType>{RZ, X, RZ}));
  const auto flat = translate_u3_to_rphi_rz(QGate(U3, {0}, {0, -1.0, 2.0}));
  ASSERT_EQ(flat.size(), 1u);
  // With theta 0 the two z angles merge into one RZ. They are normalised one at a time and the sum
  // is not wrapped again: 2.0 + (2π - 1.0) is about 7.283, more than a full turn.
  EXPECT_DOUBLE_EQ(flat[0].m_parameters[0], normalize_angle(2.0) + normalize_angle(-1.0));
  QGate ct(T, {1}, {0}, {});
  ct.m_gate_type = CT;
  const auto ct_out = translate_cp_to_cx_p(ct);
  // T is a phase of π/4, and the rule spreads half of it, π/8, over positions 0, 2 and 4 with
  // signs +, -, +.
  EXPECT_DOUBLE_EQ(ct_out[0].m_parameters[0], kPi / 8);
  EXPECT_DOUBLE_EQ(ct_out[2].m_parameters[0], -kPi / 8);
  EXPECT_DOUBLE_EQ(ct_out[4].m_parameters[0], kPi / 8);
  QGate cs(S, {1}, {0}, {});
  cs.m_gate_type = CS;
  // S is a phase of π/2, so its half is π/4.
  EXPECT_DOUBLE_EQ(translate_cp_to_cx_p(cs)[0].m_parameters[0], kPi / 4);
  EXPECT_DOUBLE_EQ(normalize_angle(-kPi / 2), 3 * kPi / 2);
}

TEST(EquivalenceRules, CrphiOracleFollowsTheControlWhenItIsTheHigherQubit) {
  QGate crphi(RPHI, {0}, {2}, {0.7, 0.3});
  // Taken while the gate is still an RPHI with a control, the form the reference can read.
  const reference::Matrix expected = input_operator(crphi, 3);
  crphi.m_gate_type = CRPHI;
  const auto out = translate_crphi_to_oracle(crphi);
  ASSERT_EQ(out.size(), 1u);
  // The order of the targets decides how the 4x4 matrix of the oracle is read, so list and matrix
  // have to change together. The product below checks the pair.
  EXPECT_EQ(out[0].target_qubits(), (std::vector<size_t>{0, 2}));
  EXPECT_LE(phase_distance(product(out, 3), expected), 1e-9);
}

// Rules check their input before rewriting: a wrong kind, too few parameters, a missing second
// qubit or an unexpected control gives std::invalid_argument. An oracle on too many qubits gives
// std::runtime_error instead.
TEST(EquivalenceRules, BadInputIsRefused) {
  EXPECT_THROW(translate_h_to_u2(QGate(X, {0}, {})), std::invalid_argument);
  EXPECT_THROW(translate_u3_to_rx_rz(QGate(U2, {0}, {0.1, 0.2})), std::invalid_argument);
  // The constructor accepts a U3 with one angle, so the count has to be checked by the rule,
  // before it reads the missing two.
  QGate short_u3(U3, {0}, {0.1});
  EXPECT_THROW(translate_u3_to_u4(short_u3), std::invalid_argument);
  EXPECT_THROW(translate_cz_to_cx_h(QGate(CZ, {0}, {})), std::invalid_argument);
  EXPECT_THROW(translate_h_to_u2(QGate(H, {0}, {1}, {})), std::invalid_argument);
  const reference::Matrix u8 = reference::random_unitary(8, 3);
  try {
    translate_oracle_to_cz_u4(QOracle({0, 1, 2}, u8));
    // FAIL leaves the test at once, so the check after the try block is skipped when nothing is
    // thrown.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "translate_oracle_to_cx_u4 only support two qubits oracle");
  }
  EXPECT_THROW(translate_oracle_to_cz_u4(QGate(X, {0}, {})), std::invalid_argument);
}

// Oracles of one or two qubits in all, controls counted: two-qubit ones on
// both qubit orders; one qubit in all gives one U4 with the phase kept.
TEST(EquivalenceRules, OracleOfOneOrTwoQubitsInAll) {
  const reference::Matrix u4 = reference::random_unitary(4, 11);
  const reference::Matrix u2 = reference::random_unitary(2, 4);
  // The last two have one target and one control, which makes two qubits in all, with the control
  // once below and once above the target.
  const std::vector<QGate> oracles = {QOracle({0, 1}, u4), QOracle({1, 0}, u4), QOracle({1}, u2).control({0}),
                                      QOracle({0}, u2).control({1})};
  for (const QGate& oracle : oracles)
    EXPECT_LE(phase_distance(product(translate_oracle_to_cz_u4(oracle), 2), input_operator(oracle, 2)), 1e-9);
  for (size_t q : {0u, 1u}) {
    const auto out = translate_oracle_to_cz_u4(QOracle({q}, u2));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].gate_type(), U4);
    // A plain matrix norm, so a lost phase fails here. It matters because a global phase turns
    // into a relative one as soon as the gate is controlled.
    EXPECT_LE((product(out, 2) - reference::embed(u2, {q}, 2)).norm(), 1e-12) << q;
  }
}

TEST(EquivalenceRules, ReferenceMatricesAgreeWithTheCircuitModel) {
  // Guards the test's own reference: a wrong convention here would hide faults.
  std::mt19937_64 engine(5);
  for (GateType kind : {I, X, Y, Z, X1, Y1, Z1, H, T, S, P, RX, RY, RZ, RPHI, U1, U2, U3, U4}) {
    // The count must match what the kind takes: 4 for U4, 3 for U3, 2 for U2 and RPHI, 1 for the
    // rotations and phases, 0 for the rest.
    const int count = kind == U4 ? 4 : kind == U3 ? 3 : (kind == U2 || kind == RPHI) ? 2
                      : (kind == P || kind == RX || kind == RY || kind == RZ || kind == U1) ? 1 : 0;
    const auto p = random_parameters(count, engine);
    // The phase counts here too, unlike in the rule test, so both sides must share the same phase
    // convention for every listed kind.
    EXPECT_LE((kind_matrix(kind, p) - QGate(kind, {0}, p).matrix(true)).norm(), 1e-12) << gate_type_name(kind);
  }
}
