/*
 * Builds circuits, lets Unitary turn them into dense matrices and holds these against products of
 * reference matrices. Two routes are compared: the constructor that takes a circuit alone and
 * sizes the matrix by its highest qubit, and the one that takes an explicit qubit list, which sets
 * both size and bit order. With the list n-1..0 both number the basis alike, qubit k being bit k
 * of the index. The later tests cover refusals, with their types and texts, single columns evolved
 * on their own, and failures raised inside a run.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "RozudavInformation/Unitary.h"
#include "core/circuits/CircuitTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3;
using Korvo3::RozudavInformation::State;
using Korvo3::RozudavInformation::Unitary;
using reference::cd;
using Dense = Eigen::MatrixXcd;

namespace {

// Bounds the Frobenius norm of a whole difference matrix, so no single entry can be off by more
// than this either.
constexpr double kTolerance = 1e-10;

// For CNOT the first qubit is the control and the second the target: {3, 1} is held against X on 1
// controlled by 3 below.
QGate gate(GateType type, std::vector<size_t> qubits, std::vector<double> params = {}) {
  return QGate(type, std::move(qubits), params);
}

// Pads a circuit with an identity on qubit n-1 so its unitary spans n qubits.
QCircuit spanning(const QCircuit& circuit, size_t n) {
  QCircuit padded;
  // A circuit alone gives a matrix only as wide as its highest qubit, so one that never touches
  // qubit n-1 would come out smaller than the reference. n must be at least 1, as n - 1 wraps on
  // zero.
  padded << circuit << gate(I, {n - 1});
  return padded;
}

// For n = 4 this gives {3, 2, 1, 0}. The first entry is the most significant bit, so qubit k lands
// on bit k, as it does without a list.
std::vector<size_t> msb_first(size_t n) {
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = n - 1 - k;
  return order;
}

}  // namespace

TEST(QIUnitary, RandomNestedCircuitsMatchTheDenseReference) {
  constexpr size_t n = 4;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    circuit_test::RandomCircuitBuilder builder(n, seed);
    const circuit_test::Built built = builder.build(2, 6);
    // The subtraction below needs equal sizes, hence the padding. The constructor with a list
    // takes its size from the list, so it gets the circuit unpadded.
    QCircuit circuit = spanning(built.circuit, n);
    const Unitary simulated(circuit);
    EXPECT_EQ(simulated.kind(), Korvo3::RozudavInformation::SQUARE);
    EXPECT_LT((simulated.to_eigen() - built.op).norm(), kTolerance);
    // Compared without tolerance: both calls must give the same numbers entry by entry.
    EXPECT_EQ(circuit.matrix(), simulated.to_eigen());
    // Gate by gate on the list n-1..0 gives the same operator.
    const Unitary by_gates(msb_first(n), built.circuit, State::Q2Q1Q0);
    EXPECT_LT((by_gates.to_eigen() - built.op).norm(), kTolerance);
  }
}

// The oracles' qubits are out of order or apart from each other, so code that sorted them would
// permute rows and columns and miss the reference.
TEST(QIUnitary, UnsortedOracleAndControlledGates) {
  const Dense oracle = reference::random_unitary(8, 21);
  QCircuit circuit;
  circuit << QOracle({2, 0, 3}, oracle) << gate(CNOT, {3, 1}) << gate(RY, {0}, {0.3}).control({2, 1})
          << QOracle({1, 3}, reference::random_unitary(4, 22)).dagger();
  // Each later gate multiplies from the left, since the first gate of the circuit acts first on a
  // state. Swapping two of these lines gives another operator wherever the gates do not commute.
  Dense expected = reference::embed(oracle, {2, 0, 3}, 4);
  expected = reference::embed(reference::pauli('X'), {1}, {3}, 4) * expected;
  expected = reference::embed(reference::rotation(reference::pauli('Y'), 0.3), {0}, {2, 1}, 4) * expected;
  expected = reference::embed(Dense(reference::random_unitary(4, 22).adjoint()), {1, 3}, 4) * expected;
  EXPECT_LT((Unitary(circuit).to_eigen() - expected).norm(), kTolerance);
  EXPECT_LT((Unitary(msb_first(4), circuit, State::Q2Q1Q0).to_eigen() - expected).norm(), kTolerance);

  // Another qubit order: the list's first qubit is the most significant bit.
  QCircuit small;
  small << gate(H, {5}) << gate(CNOT, {5, 9});
  // Only the listed qubits count, so the matrix is 4 x 4 despite the label 9. Qubit 9 becomes bit
  // 1 and qubit 5 bit 0, which makes the CNOT from 5 to 9 one from 0 to 1 in the reference.
  const Dense on_labels = Unitary({9, 5}, small, State::Q2Q1Q0).to_eigen();
  const Dense bell = reference::embed(reference::pauli('X'), {1}, {0}, 2) *
                     reference::embed((reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0), {0}, 2);
  EXPECT_LT((on_labels - bell).norm(), kTolerance);
}

TEST(QIUnitary, EdgeCases) {
  const double h = 1 / std::sqrt(2.0);
  QCircuit hadamard;
  hadamard << gate(H, {0});
  Dense expected_h(2, 2);
  expected_h << h, h, h, -h;
  EXPECT_LT((Unitary(hadamard).to_eigen() - expected_h).norm(), 1e-14);

  // Qubits 0 and 1 are unused but still count: the highest index 2 gives a side of 2^3 = 8.
  QCircuit on_two;
  on_two << gate(X, {2});
  const Dense eight = Unitary(on_two).to_eigen();
  EXPECT_EQ(eight.rows(), 8);
  EXPECT_LT((eight - reference::embed(reference::pauli('X'), {2}, 3)).norm(), 1e-14);

  QCircuit x_and_i;
  x_and_i << gate(X, {0}) << gate(I, {1});
  // X on qubit 0 flips the lowest bit, so index 0 trades with 1 and 2 with 3.
  Dense swap_pairs = Dense::Zero(4, 4);
  swap_pairs(1, 0) = swap_pairs(0, 1) = swap_pairs(3, 2) = swap_pairs(2, 3) = 1;
  EXPECT_EQ(Unitary(x_and_i).to_eigen(), swap_pairs);

  // No gates and no list means no qubits: a side of 2^0 = 1, and a density matrix without rows.
  const Unitary empty{QCircuit()};
  EXPECT_EQ(empty.to_eigen(), Dense::Identity(1, 1));
  EXPECT_EQ(empty.get_state_type(), 2);
  EXPECT_EQ(empty.get_density_matrix().row_total(), 0u);
  EXPECT_EQ(empty.get_density_matrix().kind(), Korvo3::RozudavInformation::UNCLASSIFIED);
  EXPECT_EQ(Unitary(x_and_i).get_state_data().dense(), swap_pairs);
  EXPECT_EQ(Unitary(x_and_i).get_state_data().kind(), Korvo3::RozudavInformation::SQUARE);

  // Here the list alone sets the size, so an empty circuit gives the identity of side 8.
  std::vector<size_t> three = {2, 1, 0};
  Unitary u(three, QCircuit(), State::Q2Q1Q0);
  EXPECT_EQ(u.to_eigen(), Dense::Identity(8, 8));
  // Being its own inverse and having a 1 at (6, 7) fits a swap of the last two basis states.
  const auto toffoli = u.toffoli_matrix().dense();
  EXPECT_EQ(toffoli * toffoli, Dense::Identity(8, 8));
  EXPECT_EQ(toffoli(6, 7), cd(1));
  EXPECT_LT((u.matrix_from_gate(gate(H, {0})).dense() - expected_h).norm(), 1e-14);

  // A barrier on k qubits is the identity on them.
  QCircuit barrier;
  barrier << gate(BARRIER, {0, 1, 2}) << gate(X, {1});
  EXPECT_EQ(u.from_circuit(three, barrier, State::Q2Q1Q0).dense(), reference::embed(reference::pauli('X'), {1}, 3));
}

TEST(QIUnitary, ErrorTexts) {
  std::vector<size_t> none;
  std::vector<size_t> two = {1, 0};
  Unitary u(two, gate(X, {0}), State::Q2Q1Q0);
  // The gate is made as a valid X and its kind overwritten afterwards, so that from_gate is what
  // meets the unsupported kind. The expected texts print the enum values of the two kinds, 56 and
  // -2.
  QGate idle = gate(X, {0});
  idle.m_gate_type = IDLE;
  QGate nop = gate(X, {0});
  nop.m_gate_type = GATE_NOP;
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[&] { Unitary(none, gate(X, {0}), State::Q2Q1Q0); },
       "\nError: \t<Code Pos> : Unitary Unitary::Unitary\n\t<Requirement>: The input all_qbits_with_order.size() "
       "shuldn't be 0.\n\t<Problem>:Here, all_qbits_with_order.size() == 0.\n"},
      {[&] { Unitary(none, QCircuit(), State::Q2Q1Q0); },
       "\nError: \t<Code Pos> : Unitary Unitary::Unitary\n\t<Requirement>: The input all_qbits_with_order.size() "
       "shuldn't be 0.\n\t<Problem>:Here, all_qbits_with_order.size() == 0.\n"},
      {[&] { u.from_circuit(none, QCircuit(), State::Q2Q1Q0); },
       "\nError:\n\t<Code Pos>Unitary Unitary::from_circuit\n\t<Requstment>all_qbits_with_order.size() shuldn't be "
       "0\n\t<Problem>Here,all_qbits_with_order.size() == 0.\n"},
      {[&] { u.from_gate(two, gate(X, {2}), State::Q2Q1Q0); },
       "\nError:\n\t<Code Pos>Unitary Unitary::from_gate\n\t<Requstment>qgate's qbits must be in "
       "all_qbits_with_order.\n\t<Problem>Here,some qbits of qgate aren't in all_qbits_with_order..\n"},
      {[&] { u.from_gate(two, idle, State::Q2Q1Q0); },
       "\nError: \t<Code Pos> : Unitary Unitary::from_gate\n\t<Problem>:Don't support the GateType with enum val "
       ":56\n"},
      {[&] { u.from_gate(two, nop, State::Q2Q1Q0); },
       "\nError: \t<Code Pos> : Unitary Unitary::from_gate\n\t<Problem>:Don't support the GateType with enum val "
       ":-2\n"},
  };
  for (const auto& c : cases) reference::expect_error<std::runtime_error>(c.call, c.text);
  // A repeated qubit raises std::invalid_argument, which is not a std::runtime_error, so it cannot
  // join the table above.
  std::vector<size_t> repeated = {0, 0};
  EXPECT_THROW(u.from_gate(repeated, gate(X, {0}), State::Q2Q1Q0), std::invalid_argument);
}

TEST(QIUnitary, AMatrixTooLargeForMemoryNamesItsSize) {
  // 2^(2n) elements of 16 bytes: refused before allocating from 2^63 bytes.
  for (const auto& [qubit, size] : std::vector<std::pair<size_t, std::string>>{
           {29, "2^64 bytes (16 EiB)"}, {31, "2^68 bytes (256 EiB)"}, {40, "2^86 bytes (67108864 EiB)"}}) {
    // Qubit 29 makes 30 qubits: 2^60 elements of 2^4 bytes are 2^64 bytes, already one more than a
    // 64-bit size can hold. The text must therefore come from the exponent, not from a
    // multiplied-out byte count.
    QCircuit circuit;
    circuit << gate(X, {qubit});
    reference::expect_error<std::bad_alloc>(
        [&] { Unitary(circuit, State::Q2Q1Q0); },
        "Unitary: the matrix of " + std::to_string(qubit + 1) + " qubits needs " + size + ", more than can be allocated");
  }
}

TEST(QIUnitary, ColumnsAgreeWithOneRunPerBasisState) {
  circuit_test::RandomCircuitBuilder builder(3, 99);
  const QCircuit circuit = spanning(builder.build(2, 8).circuit, 3);
  const Dense u = Unitary(circuit).to_eigen();
  QProg program;
  program << circuit;
  for (int j = 0; j < 8; ++j) {
    // A single 1 at position j picks out column j of the matrix. The output starts empty and must
    // come back with all 8 amplitudes.
    std::vector<cd> input(8, 0.0), output;
    input[j] = 1;
    Unitary::evolve_cols(program, input, output);
    ASSERT_EQ(output.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_LT(std::abs(output[i] - u(i, j)), 1e-12);
  }
  std::vector<size_t> order = {2, 1, 0};
  // This is the highest index, not a count; the padding gate on qubit 2 makes sure it is reached.
  EXPECT_EQ(Unitary(order, circuit, State::Q2Q1Q0).get_circuit_max_qbit_idx(circuit), 2u);
}

TEST(QIUnitary, AFailingGateReachesTheCallerFromEveryPath) {
  // A gate controlled on its own target fails in the engine: in the one-machine
  // path (small) and in the path that splits the columns into blocks (9 qubits).
  for (size_t n : {2, 9}) {
    SCOPED_TRACE(n);
    QGate bad = gate(X, {0});
    // The control is written into the field directly, so the clash with target 0 is left for the
    // engine to find.
    bad.m_control_qubits = {0};
    QCircuit circuit;
    // The H on the last qubit sets the width, and with it the path taken.
    circuit << gate(H, {n - 1}) << bad;
    EXPECT_EQ(reference::error_text([&] { Unitary{circuit}; }), "Repeated qubit positions found.");
  }
  // A 9-qubit circuit through the blocks agrees with the reference too.
  QCircuit wide;
  // Angles from 0.1 to 0.9, each different, so that mixing up two qubits changes the matrix.
  for (size_t q = 0; q < 9; ++q) wide << gate(RY, {q}, {0.1 * double(q + 1)});
  wide << gate(CNOT, {8, 0}) << gate(CZ, {3, 5});
  Dense expected = Dense::Identity(512, 512);
  for (size_t q = 0; q < 9; ++q)
    expected = reference::embed(reference::rotation(reference::pauli('Y'), 0.1 * double(q + 1)), {q}, 9) * expected;
  expected = reference::embed(reference::pauli('X'), {0}, {8}, 9) * expected;
  expected = reference::embed(reference::pauli('Z'), {5}, {3}, 9) * expected;
  const int threads_before = omp_get_max_threads();
  EXPECT_LT((Unitary(wide).to_eigen() - expected).norm(), 1e-10);
  EXPECT_EQ(omp_get_max_threads(), threads_before);  // the workers' one-thread setting stays inside
}
