// Probabilities, amplitudes by index text, state vectors, density matrices
// and expectation values on small chains with known answers.

#include <functional>

#include "Core/RozudavMachine/MPSQVM/MPSIndexText.h"
#include "MpsTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace mps_test {
namespace {

// Checks the chain's read-outs against answers that can be worked out by hand, on basis states,
// Bell pairs and a few random states. The helpers prepare a chain from all zeros, and the tests
// then query it through probabilities, index texts, state vectors, density matrices and
// expectation values. Much of what is pinned down is bit order, which differs between calls: some
// put the first listed qubit on the low bit, some on the high bit, and the density matrix follows
// the chain. Several cases move qubits along the chain first, since results must refer to qubit
// numbers and not to positions.
const List kX{0, 1, 1, 0};
const List kH{M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
// Exchanges indices 2 and 3, so the qubit on the high bit is the control; for apply_double_gate
// that is the first one passed.
const List kCnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};

QStateMPS with_x(size_t n, size_t q) {
  QStateMPS s = zero_chain(n);
  s.apply_single_gate(q, kX, false, X);
  return s;
}

// Leaves a and b in (|00> + |11>) / sqrt(2) and the other qubits in |0>. The Hadamard must come
// first and act on the control, otherwise the CNOT finds a control of 0 and entangles nothing.
QStateMPS bell(size_t n = 2, size_t a = 0, size_t b = 1) {
  QStateMPS s = zero_chain(n);
  s.apply_single_gate(a, kH, false, H);
  s.apply_double_gate(a, b, kCnot, false, CNOT);
  return s;
}

std::vector<double> probabilities(const QStateMPS& s, const std::vector<size_t>& qubits) {
  std::vector<double> p;
  s.pmeasure(qubits, p);
  return p;
}

void expect_list_near(const std::vector<double>& got, const std::vector<double>& expected) {
  // A size mismatch leaves this helper before the loop could index past the shorter list, but the
  // calling test goes on.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
}

void expect_matrix_near(const MPSMatrix& got, const Matrix& expected) {
  EXPECT_LT((Matrix(got) - expected).norm(), 1e-12) << got;
}

TEST(MpsProbabilities, EdgeCases) {
  expect_list_near(probabilities(zero_chain(3), {0}), {1, 0});
  expect_list_near(probabilities(zero_chain(3), {2, 0}), {1, 0, 0, 0});
  // The first listed qubit is the low bit: with qubit 0 at 1, {0, 1} gives index 1 and {1, 0}
  // gives index 2.
  expect_list_near(probabilities(with_x(2, 0), {0, 1}), {0, 1, 0, 0});
  expect_list_near(probabilities(with_x(2, 0), {1, 0}), {0, 0, 1, 0});
  const QStateMPS x2 = with_x(3, 2);
  const auto order = x2.qubit_at_position();
  expect_list_near(probabilities(x2, {0, 2}), {0, 0, 1, 0});
  // Reading distant qubits must not leave the chain reordered.
  EXPECT_EQ(x2.qubit_at_position(), order);
  // Qubit 1 lies between the pair and is summed out, leaving only the equal outcomes 0 and 3.
  expect_list_near(probabilities(bell(3, 0, 2), {0, 2}), {0.5, 0, 0, 0.5});
}

TEST(MpsProbabilities, AmplitudesByIndexText) {
  const QStateMPS x0 = with_x(2, 0);
  // The rightmost character is qubit 0, so "01" names the state with qubit 0 at 1, the same state
  // as decimal "1".
  EXPECT_EQ(x0.pmeasure_bin_index("01"), cd(1));
  EXPECT_EQ(x0.pmeasure_bin_index("10"), cd(0));
  EXPECT_EQ(x0.pmeasure_dec_index("1"), cd(1));
  EXPECT_EQ(x0.pmeasure_dec_index("3"), cd(0));
  // Two qubits have the states 0 to 3, so 5 reads as a number but names no state.
  EXPECT_THROW(x0.pmeasure_dec_index("5"), std::out_of_range);
  const auto subset = bell().pmeasure_bin_subset({"00", "01", "11"});
  ASSERT_EQ(subset.size(), 3u);
  EXPECT_NEAR(std::abs(subset[0] - M_SQRT1_2), 0, 1e-14);
  EXPECT_NEAR(std::abs(subset[1]), 0, 1e-14);
  EXPECT_NEAR(std::abs(subset[2] - M_SQRT1_2), 0, 1e-14);
  // A binary text needs one character per qubit, each 0 or 1. One bad entry makes a whole subset
  // call throw.
  reference::expect_error<std::runtime_error>([&] { x0.pmeasure_bin_index("011"); },
                                              "pmeasure_bin_index str size error");
  reference::expect_error<std::runtime_error>([&] { x0.pmeasure_bin_index("0a"); }, "pmeasure_bin_index str error");
  reference::expect_error<std::runtime_error>([&] { x0.pmeasure_bin_subset({"00", "111"}); },
                                              "pmeasure_bin_index str size error");
  QStateMPS one;
  one.init_state(1, {0.6, cd(0, 0.8)});
  one.init_state(0, 0, 1);
  // A single qubit has no bond to a neighbour, so its amplitude is the one entry of its matrix for
  // outcome 1, and exact equality can be asked for.
  EXPECT_EQ(one.pmeasure_bin_index("1"), one.gammas()[0].m_data[1](0, 0));
}

// Decimal index texts name basis states of 11 qubits; texts that cannot be
// read or name no state of the chain are in the table of refused inputs.
TEST(MpsProbabilities, DecimalIndexTextTable) {
  const size_t n = 11;
  // A random state gives the basis states different amplitudes, so a misread text shows as a wrong
  // value.
  const Vector psi = reference::random_state(n, 31);
  const QStateMPS s = chain_of(psi, n);
  // A leading 0 means base 8 and 0x base 16, a quote between digits is skipped, and an empty text
  // or a bare prefix reads as 0. Base 8 still takes the digits 8 and 9 at face value: "08" is 0 *
  // 8 + 8 = 8. The largest index here is 2047, the last of 2^11 states.
  const std::vector<std::pair<std::string, uint64_t>> table = {
      {"", 0},      {"0", 0},       {"+", 0},          {"+7", 7},          {"0x3", 3},       {"0X1f", 31},
      {"0x", 0},    {"010", 8},     {"08", 8},         {"09", 9},          {"1'024", 1024},  {"0x7'ff", 2047},
      {"2047", 2047}, {"03777", 2047}, {"000000000000000000000000000000000000000000001", 1},
  };
  for (const auto& [text, index] : table)
    EXPECT_NEAR(std::abs(s.pmeasure_dec_index(text) - psi(index)), 0, 1e-12) << "\"" << text << "\"";
  std::vector<std::string> texts;
  for (const auto& entry : table) texts.push_back(entry.first);
  const auto subset = s.pmeasure_dec_subset(texts);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_NEAR(std::abs(subset[i] - psi(table[i].second)), 0, 1e-12);
}

// The reader holds 128 bits: in each base the largest value that fits, 2^128 - 1, is accepted and
// a larger one refused. "028" again shows an 8 in base 8, as 2 * 8 + 8 = 24.
TEST(MpsProbabilities, IndexTextReader) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t low;
  };
  for (const Row& row : {Row{"010", true, 8}, Row{"08", true, 8}, Row{"0x1F", true, 31}, Row{"1'0", true, 10},
                         Row{"-1", false, 0}, Row{"", true, 0}, Row{"028", true, 16 | 8},
                         Row{"340282366920938463463374607431768211455", true, 0xffffffffu},
                         Row{"340282366920938463463374607431768211456", false, 0},
                         Row{"0xffffffffffffffffffffffffffffffff", true, 0xffffffffu},
                         Row{"0x1ffffffffffffffffffffffffffffffff", false, 0},
                         Row{"03777777777777777777777777777777777777777777", true, 0xffffffffu},
                         Row{"04000000000000000000000000000000000000000000", false, 0}}) {
    uintwide_t v;
    EXPECT_EQ(v.rd_string(row.text), row.ok) << row.text;
    // After a refusal the number itself is not looked at, so the rows with false carry a
    // placeholder 0.
    if (row.ok) {
      EXPECT_EQ(v.limb(0), row.low) << row.text;
    }
  }
  // The second argument is the width: 5 is padded to four characters, high bit first, an all-ones
  // value is cut to its low three bits, and width 0 gives an empty text.
  EXPECT_EQ(convert_integer_to_binary(uintwide_t(5), 4), "0101");
  EXPECT_EQ(convert_integer_to_binary(uintwide_t(-1), 3), "111");
  EXPECT_EQ(convert_integer_to_binary(uintwide_t(5), 0), "");
  uintwide_t big(-1);
  // The shift is longer than the 128-bit number itself.
  big >>= 200;
  EXPECT_EQ(big.limb(3), 0u);
}

TEST(MpsStateVector, EdgeCases) {
  List expected(8, 0);
  expected[0] = 1;
  EXPECT_EQ(zero_chain(3).get_state_vector(), expected);
  const QStateMPS x1 = with_x(3, 1);
  // Qubit 1 is bit 1 of the vector's index, hence entry 2.
  EXPECT_NEAR(std::abs(x1.get_state_vector()[2] - 1.0), 0, 1e-14);
  QStateMPS moved = with_x(3, 0);
  moved.apply_double_gate(0, 2, kCnot, false, CNOT);
  // Makes sure the gate really moved qubits; otherwise the next check would not cover a chain out
  // of natural order.
  EXPECT_NE(moved.position_of_qubit(), (std::vector<size_t>{0, 1, 2}));
  // Qubit 0 is 1 and flips qubit 2, so the state is 1 + 4 = 5 by qubit number, wherever the qubits
  // now sit.
  EXPECT_NEAR(std::abs(moved.get_state_vector()[5] - 1.0), 0, 1e-14);
}

TEST(MpsDensityMatrix, EdgeCases) {
  QStateMPS h = zero_chain(2);
  h.apply_single_gate(0, kH, false, H);
  expect_matrix_near(h.density_matrix({0}), Matrix::Constant(2, 2, 0.5));
  // Tracing out the partner removes the off-diagonal entries, unlike the lone superposed qubit
  // above, whose four entries are all 0.5.
  expect_matrix_near(bell().density_matrix({0}), diag({0.5, 0.5}));
  const QStateMPS x1 = with_x(2, 1);
  expect_matrix_near(x1.density_matrix({0, 1}), diag({0, 1, 0, 0}));
  // Listing the qubits the other way round changes nothing: qubit 0 comes first on the chain and
  // stays the high bit, so qubit 1 at 1 is index 1 both times.
  expect_matrix_near(x1.density_matrix({1, 0}), diag({0, 1, 0, 0}));

  // Qubit 2 moved between 0 and 1: the matrix still describes qubits 0 and 2.
  QStateMPS s = zero_chain(3);
  s.apply_single_gate(2, kX, false, X);
  s.change_qubits_location(2, 1);
  const auto order = s.qubit_at_position();
  expect_matrix_near(s.density_matrix({0, 2}), diag({0, 1, 0, 0}));
  EXPECT_EQ(s.qubit_at_position(), order);
}

TEST(MpsExpectation, EdgeCases) {
  for (size_t q = 0; q < 3; ++q) {
    // The Pauli here is Z: 1 for |0>, -1 for |1> and 0 for an equal superposition.
    EXPECT_NEAR(zero_chain(3).expectation_value_pauli({q}).real(), 1.0, 1e-14);
    EXPECT_NEAR(with_x(3, q).expectation_value_pauli({q}).real(), -1.0, 1e-14);
    QStateMPS h = zero_chain(3);
    h.apply_single_gate(q, kH, false, H);
    EXPECT_NEAR(h.expectation_value_pauli({q}).real(), 0.0, 1e-14);
  }
  EXPECT_NEAR(bell().expectation_value_pauli({0}).real(), 0.0, 1e-14);

  const QStateMPS h = bell(3, 1, 2);
  EXPECT_NEAR(h.get_expectation_value({1}, List{1, 0, 0, 1}), 1.0, 1e-14);
  EXPECT_NEAR(h.get_expectation_value({1}, List{1, 0, 0, 0}), 0.5, 1e-14);
  // Doubling the identity gives 4 and not 2: the value is the squared norm of the matrix applied
  // to the state, hence quadratic in the matrix.
  EXPECT_NEAR(h.get_expectation_value({1}, List{2, 0, 0, 2}), 4.0, 1e-13);

  // Bit k of the matrix index on the k-th listed qubit: index 2 is qubit 1 = 1.
  List projector_on_2(16, 0);
  projector_on_2[2 * 4 + 2] = 1;
  const QStateMPS x0 = with_x(2, 0);
  EXPECT_NEAR(x0.get_expectation_value({0, 1}, projector_on_2), 0.0, 1e-14);
  // With {1, 0} qubit 0 moves to bit 1, so the same state now has index 2 and meets the projector.
  EXPECT_NEAR(x0.get_expectation_value({1, 0}, projector_on_2), 1.0, 1e-14);
  // The executors' order: the first listed qubit is the high bit.
  MPSMatrix p2 = MPSMatrix::Zero(4, 4);
  p2(2, 2) = 1;
  EXPECT_NEAR(x0.double_expectation_value({0, 1}, p2), 1.0, 1e-14);

  // The number of qubits is what is refused: the list has the 64 entries an 8 by 8 matrix needs.
  reference::expect_error<std::runtime_error>([&] { x0.get_expectation_value({0, 1, 0}, List(64, 0)); },
                                              "get_expectation_value serves one or two qubits, got 3");
  reference::expect_error<std::runtime_error>([&] { x0.get_expectation_value({}, List(4, 0)); },
                                              "get_expectation_value serves one or two qubits, got 0");
  reference::expect_error<std::runtime_error>([&] { x0.get_expectation_value({1, 1}, List(16, 0)); },
                                              "double_expectation_value: qubit 1 is listed twice; the matrix needs "
                                              "two qubits");
  const Matrix m = reference::random_unitary(2, 4) * 1.3;
  // The list and matrix overloads must agree; for a unitary scaled by 1.3 both come to about 1.3 *
  // 1.3 = 1.69.
  EXPECT_DOUBLE_EQ(x0.get_expectation_value({0}, list_of(m)), x0.get_expectation_value({0}, mps_matrix(m)));
}

}  // namespace
}  // namespace mps_test
