// Structured inputs to the Shannon synthesis: controlled gates whatever the
// qubit of the control, block-diagonal, diagonal and multi-controlled
// matrices. Each is rebuilt gate by gate from the circuit and compared with
// the input, and its two-qubit count is held against the counts of two
// earlier forms of the synthesis: the cosine-sine split with an RY ladder at
// every level ("ladder"), and the block-ZXZ split that followed no structure
// below the top qubit ("zxz").

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "core/synthesis/SynthesisTestSupport.h"

namespace {

using namespace synthesis_test;
using Korvo3::QCircuit;
using Korvo3::QSD;
using Korvo3::QSDecomposition;
using reference::random_unitary;

// g on the target bit where every control bit is 1; the identity elsewhere.
Matrix controlled(size_t n, const std::vector<size_t>& controls, size_t target, const Matrix& g) {
  const Eigen::Index dim = Eigen::Index(1) << n, bit = Eigen::Index(1) << target;
  Matrix m = Matrix::Identity(dim, dim);
  for (Eigen::Index i = 0; i < dim; ++i) {
    bool on = (i & bit) == 0;
    for (size_t c : controls) on = on && ((i >> c) & 1);
    if (!on) continue;
    m(i, i) = g(0, 0), m(i | bit, i) = g(1, 0), m(i, i | bit) = g(0, 1), m(i | bit, i | bit) = g(1, 1);
  }
  return m;
}

// |0><0| ⊗ I + |1><1| ⊗ v with the control on bit `control`.
Matrix controlled_by_bit(size_t n, size_t control, const Matrix& v) {
  const Eigen::Index half = Eigen::Index(1) << (n - 1), low = (Eigen::Index(1) << control) - 1;
  const auto spread = [&](Eigen::Index i) { return ((i & ~low) << 1) | (Eigen::Index(1) << control) | (i & low); };
  Matrix m = Matrix::Identity(2 * half, 2 * half);
  for (Eigen::Index r = 0; r < half; ++r)
    for (Eigen::Index c = 0; c < half; ++c) m(spread(r), spread(c)) = v(r, c);
  return m;
}

std::vector<size_t> all_but(size_t n, size_t left_out) {
  std::vector<size_t> out;
  for (size_t q = 0; q < n; ++q)
    if (q != left_out) out.push_back(q);
  return out;
}

Matrix pauli_x() { return reference::pauli('X'); }

// A one-qubit unitary with no zero entry and no special angle.
Matrix generic_one_qubit() {
  const double a = 0.7, b = 0.3, c = 1.1;
  Matrix u(2, 2);
  u << std::cos(a), -std::polar(1.0, b) * std::sin(a), std::polar(1.0, c) * std::sin(a), std::polar(1.0, b + c) * std::cos(a);
  return u;
}

struct Case {
  std::string name;
  std::function<Matrix(size_t n)> make;
  // Two-qubit gates at 3, 4, 5 and 6 qubits: now, the ladder form, the zxz form.
  int now[4], ladder[4], zxz[4];
};

TEST(ShannonStructuredInputs, CountsNoHigherThanEarlierFormsAndExact) {
  Korvo3::internal::reseed_random_generator(777);
  const std::vector<Case> cases = {
      {"controlled by qubit 0", [](size_t n) { return controlled_by_bit(n, 0, random_unitary(Eigen::Index(1) << (n - 1), 10 + n)); },
       {9, 45, 205, 877}, {19, 88, 391, 1639}, {18, 95, 423, 1783}},
      {"controlled by qubit 1", [](size_t n) { return controlled_by_bit(n, 1, random_unitary(Eigen::Index(1) << (n - 1), 20 + n)); },
       {9, 45, 205, 877}, {19, 88, 390, 1639}, {18, 95, 422, 1782}},
      {"controlled by the top qubit", [](size_t n) { return controlled_by_bit(n, n - 1, random_unitary(Eigen::Index(1) << (n - 1), 30 + n)); },
       {9, 45, 205, 877}, {9, 47, 215, 919}, {9, 45, 205, 877}},
      {"block diagonal", [](size_t n) {
         const Eigen::Index half = Eigen::Index(1) << (n - 1);
         Matrix m = Matrix::Zero(2 * half, 2 * half);
         m.topLeftCorner(half, half) = random_unitary(half, 40 + n);
         m.bottomRightCorner(half, half) = random_unitary(half, 50 + n);
         return m;
       },
       {9, 45, 205, 877}, {9, 47, 215, 919}, {9, 45, 205, 877}},
      {"diagonal", [](size_t n) {
         Eigen::VectorXcd phases(Eigen::Index(1) << n);
         for (Eigen::Index i = 0; i < phases.size(); ++i) phases(i) = std::polar(1.0, 0.37 * double(i * i));
         return Matrix(phases.asDiagonal());
       },
       {6, 14, 30, 62}, {6, 14, 30, 62}, {6, 14, 30, 62}},
      {"X on qubit 0 controlled by all others", [](size_t n) { return controlled(n, all_but(n, 0), 0, pauli_x()); },
       {7, 24, 64, 160}, {7, 46, 215, 919}, {7, 44, 203, 877}},
      {"X on the top qubit controlled by all others (Toffoli, C3X)", [](size_t n) { return controlled(n, all_but(n, n - 1), n - 1, pauli_x()); },
       {7, 24, 64, 152}, {19, 98, 444, 1856}, {12, 32, 72, 152}},
      {"Z controlled by all others (CCZ)", [](size_t n) { return controlled(n, all_but(n, n - 1), n - 1, reference::pauli('Z')); },
       {6, 14, 30, 62}, {9, 47, 215, 919}, {9, 44, 202, 877}},
      {"U on qubit 0 controlled by all others", [](size_t n) { return controlled(n, all_but(n, 0), 0, generic_one_qubit()); },
       {8, 24, 64, 160}, {8, 24, 64, 160}, {8, 45, 203, 877}},
      {"U on qubit 1 controlled by all others", [](size_t n) { return controlled(n, all_but(n, 1), 1, generic_one_qubit()); },
       {8, 24, 64, 160}, {8, 25, 65, 161}, {8, 45, 205, 877}},
      {"U on the top qubit controlled by all others", [](size_t n) { return controlled(n, all_but(n, n - 1), n - 1, generic_one_qubit()); },
       {8, 24, 64, 152}, {20, 97, 444, 1856}, {16, 93, 423, 1783}},
      {"swap of qubits 0 and 1 controlled by the others (Fredkin)", [](size_t n) {
         const Matrix swap = controlled(2, {0}, 1, pauli_x()) * controlled(2, {1}, 0, pauli_x()) * controlled(2, {0}, 1, pauli_x());
         const Eigen::Index rest = Eigen::Index(1) << (n - 2);
         Matrix m = Matrix::Identity(4 * rest, 4 * rest);
         m.bottomRightCorner(4, 4) = swap;
         return m;
       },
       {8, -1, -1, -1}, {8, -1, -1, -1}, {8, -1, -1, -1}},
  };
  double worst = 0;
  for (const auto& c : cases)
    for (size_t n = 3; n <= 6; ++n) {
      const size_t k = n - 3;
      if (c.now[k] < 0) continue;
      const Matrix U = c.make(n);
      std::vector<size_t> qubits(n);
      for (size_t q = 0; q < n; ++q) qubits[q] = q;
      const QCircuit circuit = QSDecomposition().synthesize_qcircuit(U, qubits, QSD, true);
      int two_qubit = 0;
      for (const auto& gate : circuit.gate_operations(false)) two_qubit += gate.qubits_num() == 2;
      EXPECT_EQ(two_qubit, c.now[k]) << c.name << ", " << n << " qubits";
      EXPECT_LE(c.now[k], c.ladder[k]) << c.name << ", " << n << " qubits";
      EXPECT_LE(c.now[k], c.zxz[k]) << c.name << ", " << n << " qubits";
      const Matrix V = circuit_unitary_on(circuit, qubits);
      EXPECT_NEAR(std::abs((U.adjoint() * V).trace()) / double(U.rows()), 1.0, 1e-10) << c.name << ", " << n;
      EXPECT_LT(distance_with_phase(V, U), 1e-9) << c.name << ", " << n;
      worst = std::max(worst, distance_with_phase(V, U));
    }
  RecordProperty("worst_structured_distance", scientific(worst));
}

// v on every qubit but `free`, the identity on that one.
Matrix identity_on_bit(size_t n, size_t free, const Matrix& v) {
  const Eigen::Index half = Eigen::Index(1) << (n - 1), low = (Eigen::Index(1) << free) - 1;
  Matrix m = Matrix::Zero(2 * half, 2 * half);
  for (Eigen::Index on = 0; on < 2; ++on) {
    const auto spread = [&](Eigen::Index i) { return ((i & ~low) << 1) | (on << free) | (i & low); };
    for (Eigen::Index r = 0; r < half; ++r)
      for (Eigen::Index c = 0; c < half; ++c) m(spread(r), spread(c)) = v(r, c);
  }
  return m;
}

// |5i + 3 mod 2^n> from |i>, with a phase each.
Matrix phased_permutation(size_t n) {
  const Eigen::Index dim = Eigen::Index(1) << n;
  Matrix m = Matrix::Zero(dim, dim);
  for (Eigen::Index i = 0; i < dim; ++i) m((5 * i + 3) % dim, i) = std::polar(1.0, 0.37 * double(i * i));
  return m;
}

// Every position of the control and of the qubit left alone, permutations and
// Haar inputs: the two-qubit counts may not rise above those the synthesis
// gave when the plain route was always built in full beside the structured.
TEST(ShannonStructuredInputs, EveryPositionNoMoreGatesThanBothRoutesBuiltInFull) {
  Korvo3::internal::reseed_random_generator(778);
  struct Family {
    std::string name;
    std::function<Matrix(size_t n, size_t k)> make;
    bool every_qubit;
    int recorded[4];  // at 3, 4, 5 and 6 qubits
  };
  const std::vector<Family> families = {
      {"controlled by qubit k", [](size_t n, size_t k) { return controlled_by_bit(n, k, random_unitary(Eigen::Index(1) << (n - 1), 60 + 7 * n + k)); },
       true, {9, 45, 205, 877}},
      {"identity on qubit k", [](size_t n, size_t k) { return identity_on_bit(n, k, random_unitary(Eigen::Index(1) << (n - 1), 110 + 7 * n + k)); },
       true, {3, 19, 95, 423}},
      {"permutation with phases", [](size_t n, size_t) { return phased_permutation(n); }, false, {17, 95, 423, 1783}},
      // Structure below the split on the control: the plain route is still
      // weighed there.
      {"permutation with phases controlled by qubit k", [](size_t n, size_t k) { return controlled_by_bit(n, k, phased_permutation(n - 1)); },
       true, {8, 43, 204, 876}},
      {"Haar", [](size_t n, size_t) { return random_unitary(Eigen::Index(1) << n, 160 + n); }, false, {19, 95, 423, 1783}},
  };
  for (const auto& family : families)
    for (size_t n = 3; n <= 6; ++n)
      for (size_t k = 0; k < (family.every_qubit ? n : 1); ++k) {
        const Matrix U = family.make(n, k);
        std::vector<size_t> qubits(n);
        for (size_t q = 0; q < n; ++q) qubits[q] = q;
        const QCircuit circuit = QSDecomposition().synthesize_qcircuit(U, qubits, QSD, true);
        int two_qubit = 0;
        for (const auto& gate : circuit.gate_operations(false)) two_qubit += gate.qubits_num() == 2;
        const std::string where = family.name + ", k = " + std::to_string(k) + ", " + std::to_string(n) + " qubits";
        EXPECT_LE(two_qubit, family.recorded[n - 3]) << where;
        EXPECT_LT(distance_with_phase(circuit_unitary_on(circuit, qubits), U), 1e-9) << where;
      }
}

// The plain route takes its first split from the structured route where the
// two split the same matrix: one instance synthesising one matrix object
// refilled with other permutations, controlled ones and dense inputs among
// them (a split on a lower qubit keeps none for the plain route), gives each
// the gates, angles to the bit, that a fresh instance gives a fresh copy.
TEST(ShannonStructuredInputs, OneObjectRefilledGivesAFreshSynthesis) {
  Korvo3::internal::reseed_random_generator(780);
  std::mt19937_64 engine(781);
  std::uniform_real_distribution<double> phase(-M_PI, M_PI);
  const auto gates_of = [](const QCircuit& circuit) {
    std::vector<std::pair<std::vector<size_t>, std::vector<double>>> out;
    for (const auto& gate : circuit.gate_operations(false)) {
      std::vector<size_t> kind_and_qubits = gate.qubits();
      kind_and_qubits.push_back(size_t(gate.gate_type()));
      out.emplace_back(std::move(kind_and_qubits), gate.parameters());
    }
    return out;
  };
  const auto permutation = [&](Eigen::Index dim) {
    std::vector<Eigen::Index> image(static_cast<size_t>(dim));
    for (Eigen::Index i = 0; i < dim; ++i) image[size_t(i)] = i;
    std::shuffle(image.begin(), image.end(), engine);
    Matrix m = Matrix::Zero(dim, dim);
    for (Eigen::Index i = 0; i < dim; ++i) m(image[size_t(i)], i) = std::polar(1.0, phase(engine));
    return m;
  };
  for (size_t n = 3; n <= 5; ++n) {
    const Eigen::Index dim = Eigen::Index(1) << n;
    std::vector<size_t> qubits(n);
    for (size_t q = 0; q < n; ++q) qubits[q] = q;
    QSDecomposition reused;
    Matrix refilled(dim, dim);
    for (int k = 0; k < 12; ++k) {
      if (k % 4 == 3)
        refilled = random_unitary(dim, 300 + 10 * n + k);
      else if (k % 4 == 1)
        refilled = controlled_by_bit(n, size_t(k) % n, permutation(dim / 2));
      else
        refilled = permutation(dim);
      const Matrix copy = refilled;
      const QCircuit circuit = reused.synthesize_qcircuit(refilled, qubits, QSD, true);
      const auto got = gates_of(circuit);
      const auto fresh = gates_of(QSDecomposition().synthesize_qcircuit(copy, qubits, QSD, true));
      const std::string where = std::to_string(n) + " qubits, input " + std::to_string(k);
      ASSERT_EQ(got.size(), fresh.size()) << where;
      for (size_t g = 0; g < got.size(); ++g) {
        ASSERT_EQ(got[g].first, fresh[g].first) << where << ", gate " << g;
        ASSERT_EQ(got[g].second.size(), fresh[g].second.size()) << where << ", gate " << g;
        for (size_t a = 0; a < got[g].second.size(); ++a)
          ASSERT_EQ(std::bit_cast<uint64_t>(got[g].second[a]), std::bit_cast<uint64_t>(fresh[g].second[a]))
              << where << ", gate " << g;
      }
      EXPECT_LT(distance_with_phase(circuit_unitary_on(circuit, qubits), copy), 1e-9) << where;
    }
  }
}

// Two equal blocks demultiplex with no rotation: the ladder that would cross
// the qubit left alone is the identity and is left out, and the last block
// below ends exact. Such an input costs what its other qubits cost alone, and
// the circuit, though no gate is on that qubit, spans every qubit.
TEST(ShannonStructuredInputs, AQubitLeftAloneCostsNothing) {
  Korvo3::internal::reseed_random_generator(779);
  for (size_t n = 3; n <= 6; ++n)
    for (size_t k = 0; k < n; ++k) {
      const Matrix v = random_unitary(Eigen::Index(1) << (n - 1), 210 + 7 * n + k);
      const Matrix U = identity_on_bit(n, k, v);
      std::vector<size_t> qubits(n), others(n - 1);
      for (size_t q = 0; q < n; ++q) qubits[q] = q;
      for (size_t q = 0; q + 1 < n; ++q) others[q] = q;
      QCircuit circuit = QSDecomposition().synthesize_qcircuit(U, qubits, QSD, true);
      const QCircuit alone = QSDecomposition().synthesize_qcircuit(v, others, QSD, true);
      const std::string where = "k = " + std::to_string(k) + ", " + std::to_string(n) + " qubits";
      int two_qubit = 0, on_k = 0, two_qubit_alone = 0;
      for (const auto& gate : circuit.gate_operations(false)) {
        two_qubit += gate.qubits_num() == 2;
        const auto used = gate.qubits();
        on_k += std::find(used.begin(), used.end(), k) != used.end();
      }
      for (const auto& gate : alone.gate_operations(false)) two_qubit_alone += gate.qubits_num() == 2;
      EXPECT_EQ(on_k, 0) << where;
      EXPECT_EQ(two_qubit, two_qubit_alone) << where;
      EXPECT_LT(distance_with_phase(circuit_unitary_on(circuit, qubits), U), 1e-9) << where;
      const Matrix whole = circuit.matrix();
      ASSERT_EQ(whole.rows(), U.rows()) << where;
      EXPECT_LT(distance_with_phase(whole, U), 1e-9) << where;
    }
}

// The number a circuit's name or register name ends with.
long trailing_number(const std::string& name) {
  return std::stol(name.substr(name.find_last_not_of("0123456789") + 1));
}

// Where the plain route is weighed beside the structured one, it takes the
// circuit names and register numbers its circuits would take, whether it
// wins and is kept or is dropped: circuits made after a synthesis are named
// alike from release to release. The figures were read where the plain
// route was always built; each row's circuit is also held to its input.
TEST(ShannonStructuredInputs, CircuitsMadeAfterASynthesisKeepTheirNames) {
  struct Row {
    size_t n;
    uint64_t seed;
    int two_qubit;
    long names, registers;
  };
  const Row rows[] = {
      {3, 5, 19, 17, 22},      // no plain route weighed
      {3, 8, 18, 34, 44},      // the plain route shorter: kept
      {3, 1, 18, 34, 44},      // the plain route dropped
      {3, 10, 16, 32, 42},     // dropped
      {4, 23, 85, 122, 158},   // dropped, as below
      {4, 1, 94, 146, 188},
      {5, 1, 423, 594, 764},
  };
  for (const Row& row : rows) {
    const Eigen::Index dim = Eigen::Index(1) << row.n;
    std::mt19937_64 engine(row.seed);
    std::uniform_real_distribution<double> phase(-M_PI, M_PI);
    std::vector<Eigen::Index> image(static_cast<size_t>(dim));
    for (Eigen::Index i = 0; i < dim; ++i) image[size_t(i)] = i;
    std::shuffle(image.begin(), image.end(), engine);
    Matrix U = Matrix::Zero(dim, dim);
    for (Eigen::Index i = 0; i < dim; ++i) U(image[size_t(i)], i) = std::polar(1.0, phase(engine));
    std::vector<size_t> qubits(row.n);
    for (size_t q = 0; q < row.n; ++q) qubits[q] = q;
    const QCircuit before;
    const QCircuit circuit = QSDecomposition().synthesize_qcircuit(U, qubits, QSD, true);
    const QCircuit after;
    const std::string where = std::to_string(row.n) + " qubits, seed " + std::to_string(row.seed);
    int two_qubit = 0;
    for (const auto& gate : circuit.gate_operations(false)) two_qubit += gate.qubits_num() == 2;
    EXPECT_EQ(two_qubit, row.two_qubit) << where;
    EXPECT_EQ(trailing_number(after.m_name) - trailing_number(before.m_name) - 1, row.names) << where;
    EXPECT_EQ(trailing_number(after.m_register.m_name) - trailing_number(before.m_register.m_name) - 1, row.registers)
        << where;
    EXPECT_LT(distance_with_phase(circuit_unitary_on(circuit, qubits), U), 1e-9) << where;
  }
}

}  // namespace
