/*
 * Tests the renumbering of qubits and classical bits in circuits, programs and plain node lists.
 * For circuits and programs, entry k of the list replaces the k-th smallest index in use, whereas
 * OperationHandler::remap uses the old index itself as the position in its table. Lists are
 * checked before nodes are rewritten, and a rewrite that fails part-way must leave the nodes as
 * they were. After a success the cached qubit list has to show the new numbers alone.
 */
#include <gtest/gtest.h>

#include "CircuitTestSupport.h"
#include "Core/RozudavCircuit/OperationHandler.h"

using namespace circuit_test;

namespace {

std::vector<std::vector<size_t>> gate_qubits(const std::vector<QGate>& gates) {
  std::vector<std::vector<size_t>> result;
  for (const auto& gate : gates) result.push_back(gate.qubits());
  return result;
}

// Requires both the exception type and its exact text. Another exception type is not caught here
// and reaches the test framework as a failure.
template <typename Call>
void expect_invalid(Call call, const std::string& text) {
  try {
    call();
    FAIL() << text;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The operator of `gates` after sending each qubit through `map`, as a
// permutation of the register: P^dagger U P.
Matrix permuted(const Matrix& op, const std::vector<size_t>& map, size_t n) {
  // Column `col` of p has its single 1 in the row where each set bit q has moved to bit map[q].
  // With map {1, 0}, column 1 (qubit 0 set) goes to row 2. The product then undoes the
  // renumbering, applies op and renumbers again.
  const Eigen::Index dim = Eigen::Index(1) << n;
  Matrix p = Matrix::Zero(dim, dim);
  for (Eigen::Index col = 0; col < dim; ++col) {
    Eigen::Index row = 0;
    for (size_t q = 0; q < n; ++q)
      if ((col >> q) & 1) row |= Eigen::Index(1) << map[q];
    p(row, col) = 1;
  }
  return p * op * p.adjoint();
}

}  // namespace

TEST(CircuitRemap, WorkedExamples) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(CZ, {0, 1}, {});
  QCircuit a = c;
  a.remap({3, 4});
  EXPECT_EQ(gate_qubits(a.gate_operations()), (std::vector<std::vector<size_t>>{{3}, {3, 4}}));
  QCircuit b = c;
  // Entries go by rank, not by order of appearance in a gate: 0 is the smallest used qubit and
  // becomes 4, and 1 becomes 3.
  b.remap({4, 3});
  EXPECT_EQ(gate_qubits(b.gate_operations()), (std::vector<std::vector<size_t>>{{4}, {4, 3}}));
  // Extra entries are ignored.
  QCircuit extra = c;
  extra.remap({7, 8, 9});
  EXPECT_EQ(extra.qubits(), (std::vector<size_t>{7, 8}));

  const auto before = c.m_nodes;
  // A size error also writes to stderr, so the output is captured to check the text there as well
  // as in the exception.
  testing::internal::CaptureStderr();
  try {
    c.remap({3});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "remap qubits size error.");
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("remap qubits size error."), std::string::npos);
  expect_invalid([&] { c.remap({3, 3}); }, "remap_qubits contains duplicate values.");
  expect_invalid([&] { c.remap({-1, 2}); }, "remap_qubits contains negative values.");
  // Three refused calls have gone before, and the gates still have their first numbers.
  EXPECT_EQ(gate_qubits(c.gate_operations()), (std::vector<std::vector<size_t>>{{0}, {0, 1}}));
}

TEST(CircuitRemap, SparseQubitsAndCacheRebuild) {
  QCircuit c;
  c << QGate(X, {3}, {}) << QGate(CZ, {5, 3}, {});
  // The used qubits are 3 and 5, so 3 becomes 0 and 5 becomes 1. CZ on {5, 3} turns into {1, 0}:
  // the order inside a gate is kept.
  c.remap({0, 1});
  EXPECT_EQ(gate_qubits(c.gate_operations()), (std::vector<std::vector<size_t>>{{0}, {1, 0}}));
  // Former numbers do not linger in the cache.
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(c.m_register.m_size, 2u);
}

TEST(CircuitRemap, ControlSegmentsAndNestedCircuits) {
  QCircuit inner;
  inner << QGate(H, {5}, {});
  inner.control_in_place({9});
  QCircuit c;
  c << QGate(X, {3}, {}) << inner;
  c.control_in_place({7});
  // Used qubits 3, 5, 7, 9 go to 0, 1, 2, 3.
  c.remap({0, 1, 2, 3});
  // Each level keeps its own control record, and both have to be rewritten from the one map built
  // for the whole circuit.
  EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{2}));
  const auto& nested = std::get<QCircuit>(c.m_nodes[1]);
  EXPECT_EQ(nested.control_qubits(), (std::vector<size_t>{3}));
  EXPECT_EQ(nested.qubits(), (std::vector<size_t>{3, 1}));
  const auto gates = c.gate_operations();
  // Controls are listed before targets, the inner one first: the nested H on 5 with controls 9 and
  // 7 becomes {3, 2, 1}.
  EXPECT_EQ(gate_qubits(gates), (std::vector<std::vector<size_t>>{{2, 0}, {3, 2, 1}}));
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{2, 0, 3, 1}));
}

TEST(CircuitRemap, QubitListedTwiceCountsOnce) {
  QCircuit c;
  c << QGate(H, {0}, {});
  c.control_in_place({1});
  c << QGate(X, {1}, {});  // outside the control record, on the control qubit
  EXPECT_EQ(c.qubits(), (std::vector<size_t>{1, 0, 1}));
  // The qubit list names 1 twice, but two entries are enough because ranks are taken over distinct
  // qubits: 0 becomes 5 and 1 becomes 6.
  c.remap({5, 6});
  EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{6}));
  EXPECT_EQ(gate_qubits(c.gate_operations()), (std::vector<std::vector<size_t>>{{6, 5}, {6}}));
}

TEST(CircuitRemap, RandomRoundTripsKeepThePermutedOperator) {
  constexpr size_t n = 5;
  for (uint64_t seed = 500; seed < 540; ++seed) {
    SCOPED_TRACE(seed);
    RandomCircuitBuilder builder(n, seed);
    Built b = builder.build(2, 6);
    auto used = b.circuit.qubits();
    // The list comes in order of use and may repeat a qubit. Sorting and removing duplicates gives
    // the ranks by which remap reads its entries.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // Reverse the used qubits among themselves.
    std::vector<int> targets(used.rbegin(), used.rend());
    // The full map starts as the identity, so unused qubits stay in place. With used qubits {0, 2,
    // 3} the targets are {3, 2, 0}: 0 and 3 swap and 2 stays.
    std::vector<size_t> map(n);
    for (size_t q = 0; q < n; ++q) map[q] = q;
    for (size_t k = 0; k < used.size(); ++k) map[used[k]] = size_t(targets[k]);

    QCircuit renumbered = b.circuit;
    renumbered.remap(targets);
    EXPECT_LT(distance(operator_of(renumbered.gate_operations(), n), permuted(b.op, map, n)), 1e-9);
    // Reversing again restores every gate.
    renumbered.remap(std::vector<int>(used.rbegin(), used.rend()));
    EXPECT_EQ(gate_qubits(renumbered.gate_operations()), gate_qubits(b.circuit.gate_operations()));
    auto again = renumbered.qubits();
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    EXPECT_EQ(again, used);
  }
}

TEST(HandlerRemap, FailureLeavesEveryNodeUnchanged) {
  std::vector<QProgNode> nodes = {QGate(X, {0}, {}), QGate(X, {1}, {}), QGate(X, {5}, {})};
  try {
    // The table is indexed by the qubit itself: 0 and 1 have entries, but 5 lies beyond the three.
    // The failure comes at the last node, after two that could already have been changed.
    OperationHandler::remap(nodes, {2, 3, 4}, {});
    FAIL();
  } catch (const std::out_of_range& e) {
    // This is the text of vector::at in libstdc++, so the expectation depends on that standard
    // library.
    EXPECT_STREQ(e.what(), "vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)");
  }
  EXPECT_EQ(std::get<QGate>(nodes[0]).target_qubits(), (std::vector<size_t>{0}));
  EXPECT_EQ(std::get<QGate>(nodes[1]).target_qubits(), (std::vector<size_t>{1}));

  std::vector<QProgNode> measured = {QMeasure(Qubit(0), CBit(4))};
  // Qubit 0 has an entry but bit 4 does not. The measurement must keep its qubit too, not end up
  // half rewritten.
  EXPECT_THROW(OperationHandler::remap(measured, {1}, {0, 1}), std::out_of_range);
  EXPECT_EQ(std::get<QMeasure>(measured[0]).get_qubit(), 0u);

  std::vector<QProgNode> mixed = {QGate(X, {1}, {0}, {}), Karus({0, 1}, {}), QMeasure(Qubit(1), CBit(0))};
  OperationHandler::remap(mixed, {1, 0}, {3});
  // The gate has control 0 and target 1, listed as {0, 1}, and both are looked up in the swapped
  // table.
  EXPECT_EQ(std::get<QGate>(mixed[0]).qubits(), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(std::get<Karus>(mixed[1]).qubits(), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(std::get<QMeasure>(mixed[2]).get_cbit().m_index, 3u);
}

TEST(ProgramRemap, SwapsQubitsEverywhere) {
  QCircuit circuit;
  circuit << QGate(H, {1}, {});
  QProg nested;
  nested << QGate(X, {0}, {}) << QMeasure(Qubit(0), CBit(1));
  QProg p;
  p << QGate(CNOT, {0, 1}, {}) << circuit << nested << Karus({1}, {}) << QMeasure(Qubit(1), CBit(0));
  // One swap has to reach the gate, the circuit, the nested program, the noise node and the
  // measurements alike, while the identity bit list leaves the bits alone.
  p.remap({1, 0}, {0, 1});
  EXPECT_EQ(gate_qubits(p.gate_operations()), (std::vector<std::vector<size_t>>{{1, 0}, {0}, {1}}));
  EXPECT_EQ(std::get<Karus>(p.m_nodes[3]).qubits(), (std::vector<size_t>{0}));
  EXPECT_EQ(std::get<QMeasure>(p.m_nodes[4]).get_qubit(), 0u);
  EXPECT_EQ(std::get<QMeasure>(std::get<QProg>(p.m_nodes[2]).m_nodes[1]).get_qubit(), 1u);
  // The list is rebuilt from the new numbers in order of use, and the CNOT now names 1 first.
  EXPECT_EQ(p.qubits(), (std::vector<size_t>{1, 0}));
}

TEST(ProgramRemap, ValidationMessages) {
  QProg p;
  p << QGate(CNOT, {0, 1}, {}) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  expect_invalid([&] { p.remap({0, 0}, {0, 1}); }, "remap_qubits contains duplicate values.");
  expect_invalid([&] { p.remap({-1, 0}, {0, 1}); }, "remap_qubits contains negative values.");
  expect_invalid([&] { p.remap({0, 1}, {1, 1}); }, "remap_cbits contains duplicate values.");
  expect_invalid([&] { p.remap({0, 1}, {-2, 1}); }, "remap_cbits contains negative values.");
  testing::internal::CaptureStderr();
  try {
    // Two qubits are in use, so one entry is too few. The bit list is valid here, which leaves the
    // qubit count as the sole cause; the next call reverses the roles.
    p.remap({0}, {0, 1});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "remap qubits size error.");
  }
  try {
    p.remap({0, 1}, {0});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "remap cbits size error.");
  }
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("remap qubits size error."), std::string::npos);
  EXPECT_NE(lines.find("remap cbits size error."), std::string::npos);
}

TEST(ProgramRemap, SparseBitsAndQubits) {
  QProg p;
  p << QGate(H, {3}, {}) << QGate(CZ, {3, 5}, {}) << QMeasure(Qubit(3), CBit(0)) << QMeasure(Qubit(5), CBit(5));
  // Qubits and bits are ranked separately: qubits 3 and 5 become 1 and 0, and bits 0 and 5 also
  // become 1 and 0.
  p.remap({1, 0}, {1, 0});
  EXPECT_EQ(gate_qubits(p.gate_operations()), (std::vector<std::vector<size_t>>{{1}, {1, 0}}));
  EXPECT_EQ(std::get<QMeasure>(p.m_nodes[2]).get_cbit().m_index, 1u);
  EXPECT_EQ(std::get<QMeasure>(p.m_nodes[3]).get_cbit().m_index, 0u);
  EXPECT_EQ(p.qubits(), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(p.qubits_num(), 2u);
  EXPECT_EQ(p.cbits(), (std::vector<size_t>{1, 0}));
  // And back again.
  p.remap({5, 3}, {5, 0});
  // Ranks now refer to the current numbers: qubit 0 becomes 5 and qubit 1 becomes 3, which
  // restores the first layout.
  EXPECT_EQ(gate_qubits(p.gate_operations()), (std::vector<std::vector<size_t>>{{3}, {3, 5}}));
  EXPECT_EQ(p.cbits(), (std::vector<size_t>{0, 5}));
  EXPECT_EQ(p.qubits_num(), 6u);
}

TEST(ProgramRemap, FailedRewriteLeavesProgramUnchanged) {
  QProg p;
  p << QGate(X, {0}, {}) << QGate(X, {1}, {});
  // Fills the qubit cache while the program uses just 0 and 1.
  p.qubits();
  // A node slipped in without going through the append keeps the cache stale
  // in the wrong way: the table cannot cover it and the rewrite must fail whole.
  p.m_nodes.push_back(QGate(X, {9}, {}));
  // The two entries pass the size check against the cached qubits, and the lookup of 9 then fails.
  // The empty bit list is enough because nothing is measured.
  EXPECT_THROW(p.remap({1, 0}, {}), std::out_of_range);
  EXPECT_EQ(std::get<QGate>(p.m_nodes[0]).target_qubits(), (std::vector<size_t>{0}));
  EXPECT_EQ(std::get<QGate>(p.m_nodes[1]).target_qubits(), (std::vector<size_t>{1}));
}
