/*
 * Checks the table that maps gate names to the gates a collector appends. Names of native gates
 * are compared with what create_gate returns for the same operands, and aliases of composites with
 * the sequence built under their main name. The composites themselves are multiplied into matrices
 * and held against textbook ones. Further tests fix the sequence lengths, the treatment of surplus
 * operands, and the errors for lists that are too short. Each build uses a fresh collector whose
 * qubit total is set before any gate is added, except where several gates are collected together.
 */
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace compiler_test;
using KorvoCompiler::QProgNodeCollector;
using Korvo3::QGate;

const cd i1(0, 1);

// Adds one gate on qubits 0 to n-1 and returns its sequence. n may be larger than the gate needs,
// as the surplus qubits are ignored.
std::vector<QGate> built(const std::string& name, size_t n, const std::vector<double>& params = {}) {
  QProgNodeCollector c;
  c.set_qbit_total(n);
  std::vector<uint64_t> qubits(n);
  for (size_t q = 0; q < n; ++q) qubits[q] = q;
  c.add_qgate(name, qubits, params);
  return flattened(c.get_nodes());
}

// Parameters are compared exactly, with no tolerance, so both sides must compute an angle in the
// same way. The label names the alias that failed.
void expect_same_gate(const QGate& a, const QGate& b, const std::string& label) {
  EXPECT_EQ(a.gate_type(), b.gate_type()) << label;
  EXPECT_EQ(a.target_qubits(), b.target_qubits()) << label;
  EXPECT_EQ(a.control_qubits(), b.control_qubits()) << label;
  EXPECT_EQ(a.parameters(), b.parameters()) << label;
  EXPECT_EQ(a.is_dagger(), b.is_dagger()) << label;
}

TEST(CreatorTable, NativeKeysBuildWhatCreateGateBuilds) {
  const std::map<std::string, std::vector<std::string>> natives = {
      {"I", {"I", "i", "id", "U0", "u0"}}, {"H", {"H", "h"}}, {"X", {"X", "x"}}, {"Y", {"Y", "y"}},
      {"Z", {"Z", "z"}}, {"X1", {"X1", "x1"}}, {"Y1", {"Y1", "y1"}}, {"Z1", {"Z1", "z1"}}, {"S", {"S", "s"}},
      {"T", {"T", "t"}}, {"P", {"P", "p", "phase", "PHASE"}}, {"RX", {"RX", "rx"}}, {"RY", {"RY", "ry"}},
      {"RZ", {"RZ", "rz"}}, {"U1", {"U1", "u1"}}, {"U2", {"U2", "u2"}}, {"RPHI", {"RPHI", "RPhi"}},
      {"U3", {"U3", "u3"}}, {"U4", {"U4", "u4"}}, {"ECHO", {"ECHO"}}, {"IDLE", {"IDLE"}},
      {"CNOT", {"CNOT", "cnot", "CX", "cx"}}, {"CZ", {"CZ", "cz"}}, {"SWAP", {"SWAP", "swap"}},
      {"ISWAP", {"ISWAP", "iswap"}}, {"SQISWAP", {"SQISWAP"}}, {"CP", {"CP", "cp", "CU1", "cu1", "cphase", "CPHASE", "CR", "cr"}},
      {"RXX", {"RXX", "rxx"}}, {"RYY", {"RYY", "ryy"}}, {"RZZ", {"RZZ", "rzz"}}, {"RZX", {"RZX", "rzx"}},
      {"CU", {"CU", "cu"}}, {"CRX", {"CRX", "crx"}}, {"CRY", {"CRY", "cry"}}, {"CRZ", {"CRZ", "crz"}},
      {"TOFFOLI", {"TOFFOLI", "toffoli", "CCX", "ccx"}},
  };
  // One list of five distinct values serves all the gates, each taking its leading part. A creator
  // that picks the wrong position is therefore seen.
  const std::vector<double> params = {0.25, 0.5, 0.75, 1.0, 1.25};
  size_t keys = 0;
  for (const auto& [gate, names] : natives) {
    // The qubits are out of order on purpose of the check: with {2, 0, 1}, sorting or swapping
    // operands changes the result.
    const auto expected = Korvo3::create_gate(gate, {2, 0, 1}, params);
    for (const auto& name : names) {
      QProgNodeCollector c;
      c.set_qbit_total(3);
      c.add_qgate(name, {2, 0, 1}, params);
      ASSERT_EQ(c.get_nodes().size(), 1u) << name;
      expect_same_gate(std::get<QGate>(c.get_nodes()[0]), expected, name);
      ++keys;
    }
  }
  EXPECT_EQ(keys, 84u);  // the 75 native keys but SDG (below), and the nine aliases of CP, CRX, CRY and CRZ
  // The reference is P at -pi/2, since the creator builds that gate and not one of its own type.
  for (const char* sdg : {"SDG", "sdg", "Sdg"}) expect_same_gate(built(sdg, 1)[0], Korvo3::create_gate("P", {0}, {-M_PI / 2}), sdg);
}

TEST(CreatorTable, AliasesOfCompositesBuildTheSameGates) {
  // These 26 aliases and their 23 distinct sources, with the 84 native keys and three SDG
  // spellings above, make up the 136 names the collector holds.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"cu3", "CU3"}, {"cy", "CY"}, {"c3sqrtx", "C3SQRTX"}, {"c3x", "C3X"}, {"c4x", "C4X"},
      {"rccx", "RCCX"}, {"rc3x", "RC3X"}, {"tdg", "TDG"}, {"Tdg", "TDG"}, {"sx", "SX"}, {"SXdg", "SXDG"},
      {"sxdg", "SXDG"}, {"dcx", "DCX"}, {"cs", "CS"}, {"csdg", "CSDG"}, {"CSdg", "CSDG"}, {"ccz", "CCZ"},
      {"ecr", "ECR"}, {"r", "R"}, {"xx_minus_yy", "XXMinusYY"}, {"xx_plus_yy", "XXPlusYY"}, {"v", "V"},
      {"w", "W"}, {"ch", "CH"}, {"cswap", "CSWAP"}, {"csx", "CSX"},
  };
  for (const auto& [alias, source] : pairs) {
    // Five qubits and three parameters are enough for the largest entries, C4X and CU3; the others
    // ignore what they do not use.
    const auto a = built(alias, 5, {0.3, 0.7, 1.1});
    const auto b = built(source, 5, {0.3, 0.7, 1.1});
    // The lengths must agree before the loop, which indexes both lists by the size of the first.
    ASSERT_EQ(a.size(), b.size()) << alias;
    for (size_t k = 0; k < a.size(); ++k) expect_same_gate(a[k], b[k], alias);
  }
}

Matrix diag(std::vector<cd> entries) {
  Matrix m = Matrix::Zero(entries.size(), entries.size());
  for (size_t k = 0; k < entries.size(); ++k) m(k, k) = entries[k];
  return m;
}

// The list is read row by row and must hold n * n entries. For n = 4, row 1 column 3 comes from
// entry 7.
Matrix from_rows(Eigen::Index n, std::vector<cd> entries) {
  Matrix m(n, n);
  for (Eigen::Index r = 0; r < n; ++r)
    for (Eigen::Index c = 0; c < n; ++c) m(r, c) = entries[r * n + c];
  return m;
}

// Textbook matrices; bit k of an index belongs to the k-th listed qubit.
struct Textbook {
  Matrix h = (reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0);
  Matrix x = reference::pauli('X');
  Matrix y = reference::pauli('Y');
  // The square of this matrix is X: the diagonal gives 0.25 * (2i - 2i) = 0, the rest 0.25 * 2 *
  // (1 + i)(1 - i) = 1.
  Matrix sx = 0.5 * from_rows(2, {1.0 + i1, 1.0 - i1, 1.0 - i1, 1.0 + i1});
  // Indices 1 and 2 change places, which are the two states where the qubits differ.
  Matrix swap = from_rows(4, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1});
  // The top left entry is real, which fixes the global phase of the matrix.
  Matrix u3(double theta, double phi, double lambda) const {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    return from_rows(2, {c, -std::polar(s, lambda), std::polar(s, phi), std::polar(c, phi + lambda)});
  }
};

TEST(CreatorTable, CompositesRealiseTheirTextbookMatrices) {
  const Textbook tb;
  // The angles all differ and one is negative, so exchanged parameters or a lost sign change the
  // matrix.
  const double theta = 0.9, beta = 0.4, phi = 0.3, lambda = -1.2;
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  using reference::embed;
  // n is both the qubit count passed to the build and the size of the operator, so expected has
  // 2^n rows.
  struct Case {
    std::string name;
    size_t n;
    std::vector<double> params;
    Matrix expected;
  };
  // Columns are inputs and rows are outputs. For DCX, input 1 has just the first qubit set; the
  // CNOT from first to second gives 3, and the CNOT back clears the first bit, leaving 2. Hence
  // the 1 in row 2, column 1.
  const std::vector<Case> cases = {
      {"CS", 2, {}, diag({1, 1, 1, i1})},
      {"CSDG", 2, {}, diag({1, 1, 1, -i1})},
      {"SX", 1, {}, tb.sx},
      {"SXDG", 1, {}, tb.sx.adjoint()},
      {"DCX", 2, {}, from_rows(4, {1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0})},
      {"CCZ", 3, {}, diag({1, 1, 1, 1, 1, 1, 1, -1})},
      {"ECR", 2, {}, from_rows(4, {0, 1, 0, i1, 1, 0, -i1, 0, 0, i1, 0, 1, -i1, 0, 1, 0}) / std::sqrt(2.0)},
      {"R", 1, {theta, phi}, from_rows(2, {c, -i1 * std::polar(s, -phi), -i1 * std::polar(s, phi), c})},
      {"XXMinusYY", 2, {theta, beta},
       from_rows(4, {c, 0, 0, -i1 * std::polar(s, -beta), 0, 1, 0, 0, 0, 0, 1, 0, -i1 * std::polar(s, beta), 0, 0, c})},
      {"XXPlusYY", 2, {theta, beta},
       from_rows(4, {1, 0, 0, 0, 0, c, -i1 * std::polar(s, -beta), 0, 0, -i1 * std::polar(s, beta), c, 0, 0, 0, 0, 1})},
      {"CH", 2, {}, embed(tb.h, {1}, {0}, 2)},
      {"CSWAP", 3, {}, embed(tb.swap, {1, 2}, {0}, 3)},
      {"CSX", 2, {}, embed(tb.sx, {1}, {0}, 2)},
      {"CU3", 2, {theta, phi, lambda}, embed(tb.u3(theta, phi, lambda), {1}, {0}, 2)},
      {"CY", 2, {}, embed(tb.y, {1}, {0}, 2)},
      {"C3SQRTX", 4, {}, embed(tb.sx, {3}, {0, 1, 2}, 4)},
      {"C3X", 4, {}, embed(tb.x, {3}, {0, 1, 2}, 4)},
      {"C4X", 5, {}, embed(tb.x, {4}, {0, 1, 2, 3}, 5)},
      {"TDG", 1, {}, diag({1, std::polar(1.0, -M_PI / 4)})},
  };
  for (const auto& k : cases) {
    const Matrix actual = operator_of(built(k.name, k.n, k.params), k.n);
    // Just one phase common to the whole matrix is forgiven. A phase on the controlled half of CSX
    // or CH alone is relative and still fails.
    EXPECT_LT(distance_up_to_phase(actual, k.expected), 1e-12) << k.name;
  }
  // Relative-phase Toffolis agree with the Toffolis in moduli.
  const Matrix rccx = operator_of(built("RCCX", 3), 3);
  // Taking moduli entry by entry drops the relative phases, so this checks which basis states are
  // mapped to which, not the signs.
  EXPECT_LT((rccx.cwiseAbs() - embed(tb.x, {2}, {0, 1}, 3).cwiseAbs()).norm(), 1e-12);
  const Matrix rc3x = operator_of(built("RC3X", 4), 4);
  EXPECT_LT((rc3x.cwiseAbs() - embed(tb.x, {3}, {0, 1, 2}, 4).cwiseAbs()).norm(), 1e-12);
  // V is H after S-dagger; W undoes it.
  const Matrix v = operator_of(built("V", 1), 1);
  // No phase is divided out for V and W, so both must match exactly up to rounding.
  EXPECT_LT((v - tb.h * diag({1, -i1})).norm(), 1e-12);
  EXPECT_LT((operator_of(built("W", 1), 1) - v.adjoint()).norm(), 1e-12);
}

TEST(CreatorTable, SequenceLengthsAndShapes) {
  const std::vector<std::pair<std::string, size_t>> counts = {
      {"C4X", 95}, {"XXMinusYY", 18}, {"XXPlusYY", 18}, {"C3X", 31}, {"C3SQRTX", 27}, {"CH", 11},
      {"RCCX", 9}, {"RC3X", 18}, {"CU3", 6}, {"CS", 1}, {"CSDG", 1}, {"TDG", 1}, {"SX", 3}, {"V", 2}};
  // Each name is built on five qubits, so a count also shows that surplus qubits add no gates.
  for (const auto& [name, count] : counts) EXPECT_EQ(built(name, 5, {0.1, 0.2, 0.3}).size(), count) << name;
  QProgNodeCollector c;
  c.set_qbit_total(6);
  c.add_qgate("CS", {3, 5}, {});
  c.add_qgate("CSWAP", {0, 1, 2}, {});
  c.add_qgate("SX", {0, 5}, {});
  const auto gates = flattened(c.get_nodes());
  // One gate from CS, three from CSWAP and three from SX.
  ASSERT_EQ(gates.size(), 7u);
  EXPECT_EQ(gates[0].gate_type(), Korvo3::CP);
  EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{3, 5}));
  EXPECT_EQ(gates[0].parameters(), (std::vector<double>{M_PI / 2}));
  // CSWAP on {0, 1, 2} has a gate on 2 and 1 at either end and one controlled by 0 and 1 between
  // them.
  EXPECT_EQ(gates[1].target_qubits(), (std::vector<size_t>{2, 1}));
  EXPECT_EQ(gates[2].control_qubits(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(gates[3].target_qubits(), (std::vector<size_t>{2, 1}));
  // SX was given qubits 0 and 5, and its three gates all act on qubit 0.
  for (size_t k = 4; k < 7; ++k) EXPECT_EQ(gates[k].qubits(), (std::vector<size_t>{0}));
}

TEST(CreatorTable, ShortListsAreRefusedBeforeAnythingIsAppended) {
  const std::string prefix = "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate";
  // Rebuilds the message of the standard library's checked vector access, so the expected texts
  // are tied to libstdc++ wording. The index is the first missing position: two qubits for CCZ
  // fail at index 2 with size 2.
  auto range = [&](size_t index, size_t size) {
    return prefix + "vector::_M_range_check: __n (which is " + std::to_string(index) + ") >= this->size() (which is " +
           std::to_string(size) + ")";
  };
  struct Case {
    std::string name;
    std::vector<uint64_t> qubits;
    std::vector<double> params;
    std::string text;
  };
  // Two kinds of failure appear. Composites that read operands through checked access report an
  // index, as R does: 0 without parameters, 1 with a single one. SX and ECR pass their short list
  // on, so the message names the inner gate, P or RZX, and not the composite.
  const std::vector<Case> cases = {
      {"CCZ", {0, 1}, {}, range(2, 2)},
      {"CS", {4}, {}, range(1, 1)},
      {"DCX", {4}, {}, range(1, 1)},
      {"R", {0}, {0.5}, range(1, 1)},
      {"R", {0}, {}, range(0, 0)},
      {"CU3", {0, 1}, {0.1, 0.2}, range(2, 2)},
      {"XXMinusYY", {0}, {0.5}, range(1, 1)},
      {"C4X", {0, 1, 2}, {}, range(3, 3)},
      {"SX", {}, {}, prefix + "create_gate: gate P needs 1 qubit(s), got 0"},
      {"ECR", {0}, {}, prefix + "create_gate: gate RZX needs 2 qubit(s), got 1"},
      {"CNOT", {0}, {}, prefix + "create_gate: gate CNOT needs 2 qubit(s), got 1"},
  };
  for (const auto& k : cases) {
    QProgNodeCollector c;
    c.set_qbit_total(5);
    EXPECT_EQ(reference::error_text([&] { c.add_qgate(k.name, k.qubits, k.params); }), k.text) << k.name;
    // The list must stay empty, so a composite that fails leaves no leading part of its sequence
    // behind.
    EXPECT_TRUE(c.get_nodes().empty()) << k.name;
  }
}

}  // namespace
