/*
 * Tests the helpers that build controlled matrices, reorder target bits, enumerate bit strings and
 * convert between lists and matrices. Controlled matrices are checked against the reference
 * embedding, after reference_controlled has translated the builder's target order into the
 * reference's. The conversions and enumerations are checked against short literal results,
 * including empty and ill-sized input.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "reference/DenseReference.h"

using namespace Korvo3;
using namespace Korvo3::GateUnitaryMatrixUtils;
using reference::cd;
using reference::Matrix;
using Qubits = std::vector<size_t>;
using Values = std::vector<cd>;

namespace {

// The reference embeds with bit k on targets[k]; the builder puts U's bit k on
// the k-th smallest target. Both are renumbered to ranks among all qubits.
Matrix reference_controlled(const Matrix& u, Qubits controls, Qubits targets) {
  Qubits all = controls;
  all.insert(all.end(), targets.begin(), targets.end());
  std::sort(all.begin(), all.end());
  auto rank = [&](size_t q) { return size_t(std::lower_bound(all.begin(), all.end(), q) - all.begin()); };
  // Sorting before ranking gives bit k the k-th smallest target. For controls {4, 1} and targets
  // {3, 0} the sorted list is {0, 1, 3, 4}, so the targets become {0, 2} and the controls {3, 1}.
  std::sort(targets.begin(), targets.end());
  for (auto& q : targets) q = rank(q);
  for (auto& q : controls) q = rank(q);
  return reference::embed(u, targets, controls, all.size());
}

}  // namespace

// The plain form has its control on the high bit and its target on the low bit; the inverse form
// exchanges these roles.
TEST(ControlledUnitary, TwoQubitForms) {
  const Matrix x = reference::pauli('X');
  EXPECT_EQ(Matrix(get_controlled_unitary(x)), Matrix(GateUnitaryMatrix::CNOT()));
  EXPECT_EQ(Matrix(get_controlled_unitary(x)), reference::embed(x, {0}, {1}, 2));
  EXPECT_EQ(Matrix(get_inverse_controlled_unitary(x)), reference::embed(x, {1}, {0}, 2));
}

TEST(ControlledUnitary, MultiControlledAgainstEmbedding) {
  struct Case {
    Qubits controls, targets;
  };
  // The cases place controls below, above and among the targets, leave them out once, and list
  // targets out of order, up to three targets or three controls.
  for (const Case& c : std::vector<Case>{{{0}, {2}}, {{2}, {0}}, {{0, 1}, {2}}, {{}, {5, 2}}, {{4, 1}, {3, 0}},
                                          {{6}, {2, 9, 4}}, {{3, 0, 7}, {5}}}) {
    // The side is 2 to the number of targets, so three targets get an 8 by 8 matrix. The seed
    // depends on that number only, which keeps runs repeatable.
    const Matrix u = reference::random_unitary(Eigen::Index(1) << c.targets.size(), 40 + c.targets.size());
    const Matrix built = get_multi_controlled_unitary(u, c.controls, c.targets);
    EXPECT_LT((built - reference_controlled(u, c.controls, c.targets)).norm(), 1e-14)
        << ::testing::PrintToString(c.controls) << " " << ::testing::PrintToString(c.targets);
  }
  Matrix toffoli = Matrix::Identity(8, 8);
  // With controls 0 and 1 set, flipping qubit 2 exchanges index 3 (011) with index 7 (111).
  toffoli.row(3).swap(toffoli.row(7));
  EXPECT_EQ(get_multi_controlled_unitary(reference::pauli('X'), {0, 1}, {2}), toffoli);
}

TEST(ControlledUnitary, RefusesMatricesThatDoNotFit) {
  // Checks the message but not the exception type: anything derived from std::exception is
  // accepted if its text matches.
  auto expect_text = [](auto call, const std::string& text) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  expect_text([] { get_multi_controlled_unitary(Matrix::Zero(2, 3), {0}, {1}); }, "matrix U not square");
  // Two targets need a 4 by 4 matrix, so a 2 by 2 one is refused.
  EXPECT_THROW(get_multi_controlled_unitary(Matrix::Identity(2, 2), {0}, {1, 2}), std::invalid_argument);
  expect_text([] { get_multi_controlled_unitary(Matrix::Identity(2, 2), {3}, {3}); },
              "You have set same control and target qubit 3");
  EXPECT_THROW(order_by_ascending_targets(Matrix::Identity(4, 4), {0}), std::invalid_argument);
}

TEST(ControlledUnitary, OrderByAscendingTargetsMovesBitKToTheKthListedTarget) {
  const Matrix u = reference::random_unitary(8, 9);
  const Qubits targets{7, 2, 4};
  // Ranks of 7, 2, 4 among themselves: 2, 0, 1.
  EXPECT_LT((order_by_ascending_targets(u, targets) - reference::embed(u, {2, 0, 1}, 3)).norm(), 1e-14);
  // Targets already ascending leave the matrix exactly as it was; gaps between them make no
  // difference.
  EXPECT_EQ(order_by_ascending_targets(u, {1, 3, 8}), u);
}

TEST(BinarySeries, CountsOverTheFreePositions) {
  // Each '0' is a free position and other characters stay fixed. The rightmost free position
  // changes fastest, so "1010" first varies its last character and then its second.
  EXPECT_EQ(generateBinarySeries("1010"), (std::vector<std::string>{"1010", "1011", "1110", "1111"}));
  EXPECT_EQ(generateBinarySeries("00"), (std::vector<std::string>{"00", "01", "10", "11"}));
  // 'x' is not '0', so nothing is free and the input is the single result.
  EXPECT_EQ(generateBinarySeries("1x1"), std::vector<std::string>{"1x1"});
  std::vector<std::string> out{"keep"};
  // Results are appended after what out already holds. The last listed position changes fastest:
  // with {2, 0} the character at 0 flips first, giving "100" before "001".
  generateCombinations("000", {2, 0}, 0, out);
  EXPECT_EQ(out, (std::vector<std::string>{"keep", "000", "100", "001", "101"}));
  // Position 5 lies outside the two characters; in the next call the start index 2 lies beyond a
  // list of one position.
  EXPECT_THROW(generateCombinations("00", {5}, 0, out), std::invalid_argument);
  EXPECT_THROW(generateCombinations("00", {0}, 2, out), std::invalid_argument);
}

TEST(VectorLayouts, RowMajorListsAndColumnStacking) {
  const Values v{1, 2, 3, 4};
  Matrix m(2, 2);
  m << 1, 2, 3, 4;
  EXPECT_EQ(vector_to_matrix(v), m);
  EXPECT_EQ(matrix_to_vector_row_major(m), v);
  // The same values in row-major storage must give the same list, so the conversion has to follow
  // row and column and not the order in memory.
  const Eigen::Matrix<cd, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> row_major = m;
  EXPECT_EQ(matrix_to_vector_row_major(row_major), v);
  // Reads the list as rows (1, 2) and (3, 4) and writes it out column by column.
  EXPECT_EQ(vectorize_matrix(v), (Values{1, 3, 2, 4}));
  // Five entries still yield five: the first four are treated as a 2 by 2 matrix and the last slot
  // is 0.
  EXPECT_EQ(vectorize_matrix(Values{1, 2, 3, 4, 5}), (Values{1, 3, 2, 4, 0}));
  EXPECT_TRUE(vectorize_matrix({}).empty());
  EXPECT_EQ(vector_to_matrix({}).size(), 0);
  // Three entries fill no square matrix.
  EXPECT_THROW(vector_to_matrix(Values{1, 2, 3}), std::invalid_argument);
}
