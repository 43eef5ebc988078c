// A gate that is not unitary after a measurement: each shot reads its own
// branch normalised, so the final state of one walk no longer holds the
// shots' distribution, even where the gate touches no measured qubit. The
// counts of every machine are held to an enumeration of the branches of the
// per-shot rule (a measurement collapses and renormalises, a gate acts as
// given, a report is read through the measurement's matrix), written here on
// dense vectors; a unitary oracle in the same place keeps the run at once.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core/RozudavMachine/GPUQVM.h"
#include "NoisyRunSupport.h"
#include "core/gpu/GpuTestSupport.h"

using namespace noisy_test;

namespace {

using reference::Vector;

const ReadOut kExact = {{1, 0}, {0, 1}};
const ReadOut kWorked = {{0.9, 0.1}, {0.2, 0.8}};

// A gate as the machine takes it and as the enumeration applies it.
struct Step {
  std::optional<QGate> gate;  // else a measurement
  Matrix matrix;
  std::vector<size_t> targets, controls;
  size_t qubit = 0, cbit = 0;
  ReadOut own = kExact;
};

Step gate(const QGate& gate, const Matrix& matrix, std::vector<size_t> targets, std::vector<size_t> controls = {}) {
  return {gate, matrix, std::move(targets), std::move(controls)};
}

Step measure(size_t qubit, size_t cbit, const ReadOut& own = kExact) {
  Step s;
  s.qubit = qubit;
  s.cbit = cbit;
  s.own = own;
  return s;
}

Matrix diag(std::vector<cd> entries) {
  Matrix m = Matrix::Zero(Eigen::Index(entries.size()), Eigen::Index(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) m(Eigen::Index(i), Eigen::Index(i)) = entries[i];
  return m;
}

Step h(size_t q) { return gate(QGate(H, {q}, {}), hadamard(), {q}); }
Step cnot(size_t c, size_t t) { return gate(QGate(CNOT, {c, t}, {}), reference::pauli('X'), {t}, {c}); }
Step ry(size_t q, double theta) {
  return gate(QGate(RY, {q}, {theta}),
              mat2(std::cos(theta / 2), -std::sin(theta / 2), std::sin(theta / 2), std::cos(theta / 2)), {q});
}
Step oracle(std::vector<size_t> qubits, const Matrix& m) { return gate(QOracle(qubits, m), m, qubits); }

// The distribution of the classical bits (bit i of the index for bit i) by
// the per-shot rule, every branch enumerated; nothing where a branch of
// positive weight meets a measurement on a state of norm zero.
std::optional<std::vector<double>> per_shot(size_t n, size_t cbits, const std::vector<Step>& steps,
                                            const std::map<size_t, ReadOut>& model) {
  struct Branch {
    Vector psi;
    double weight;
    size_t bits;
  };
  Vector start = Vector::Zero(Eigen::Index(1) << n);
  start(0) = 1;
  std::vector<Branch> branches{{start, 1.0, 0}};
  for (const Step& s : steps) {
    if (s.gate) {
      for (Branch& b : branches) b.psi = reference::embed(s.matrix, s.targets, s.controls, n) * b.psi;
      continue;
    }
    const auto in_model = model.find(s.qubit);
    const ReadOut& read = in_model == model.end() ? s.own : in_model->second;
    std::vector<Branch> next;
    for (const Branch& b : branches) {
      const double norm = b.psi.squaredNorm();
      if (!(norm > 0)) return std::nullopt;
      for (size_t r = 0; r < 2; ++r) {
        Vector collapsed = b.psi;
        for (Eigen::Index i = 0; i < collapsed.size(); ++i)
          if (((size_t(i) >> s.qubit) & 1u) != r) collapsed(i) = 0;
        const double p = collapsed.squaredNorm() / norm;
        if (p == 0) continue;
        collapsed /= std::sqrt(collapsed.squaredNorm());
        for (size_t c = 0; c < 2; ++c)
          if (read[r][c] > 0)
            next.push_back({collapsed, b.weight * p * read[r][c], (b.bits & ~(size_t{1} << s.cbit)) | (c << s.cbit)});
      }
    }
    branches = std::move(next);
  }
  std::vector<double> distribution(size_t{1} << cbits, 0.0);
  for (const Branch& b : branches) distribution[b.bits] += b.weight;
  return distribution;
}

struct Row {
  const char* name;
  size_t qubits, cbits;
  std::vector<Step> steps;
  std::map<size_t, ReadOut> read_outs;  // the model's, by qubit
  bool at_once;
  bool refused;
};

std::vector<Step> bell_then(const Step& after_measure) {
  return {h(0), cnot(0, 1), measure(0, 0), after_measure, measure(1, 1)};
}

const Matrix kDamp = diag({1, 0.1});

std::vector<Row> rows() {
  const Matrix projector0 = diag({1, 0});
  return {
      {"diag(1, 0.1) on the copy of a measured qubit", 2, 2, bell_then(oracle({1}, kDamp)), {}, false, false},
      {"the same, read through the model's matrix on q1", 2, 2, bell_then(oracle({1}, kDamp)), {{1, kWorked}}, false,
       false},
      {"the same, read through the measurement's own matrix",
       2,
       2,
       {h(0), cnot(0, 1), measure(0, 0), oracle({1}, kDamp), measure(1, 1, kWorked)},
       {},
       false,
       false},
      {"the projector P0 on the copy: a branch of norm zero", 2, 2,
       bell_then(gate(QGate(P0, {1}, {}), projector0, {1})), {}, false, true},
      {"the same under the model's read-out", 2, 2, bell_then(gate(QGate(P0, {1}, {}), projector0, {1})),
       {{1, kWorked}}, false, true},
      {"a two-qubit oracle that is not unitary, after a measurement of a third qubit",
       3,
       3,
       {ry(0, 1.1), cnot(0, 1), h(2), measure(0, 0), oracle({2, 1}, diag({0.1, 0.3, 1, 0.5})), measure(1, 1),
        measure(2, 2)},
       {},
       false,
       false},
      {"a controlled P1 after a measurement",
       3,
       2,
       {ry(0, 2.0), cnot(0, 1), ry(2, 0.8), measure(0, 0),
        gate(QGate(P1, {2}, {1}, {}), diag({0, 1}), {2}, {1}), measure(2, 1)},
       {},
       false,
       false},
      // At once as before: a unitary oracle after the measurement, and a
      // damping before any, whose state every shot shares.
      {"a unitary oracle after a measurement", 2, 2, bell_then(oracle({1}, reference::random_unitary(2, 17))),
       {{1, kWorked}}, true, false},
      {"diag(1, 0.1) before every measurement", 2, 2,
       {h(0), cnot(0, 1), oracle({1}, kDamp), measure(0, 0), measure(1, 1)}, {{1, kWorked}}, true, false},
  };
}

QProg program_of(const Row& row) {
  QProg p;
  for (const Step& s : row.steps) {
    if (s.gate) {
      p << *s.gate;
      continue;
    }
    QMeasure m{Qubit(s.qubit), CBit(s.cbit)};
    if (s.own != kExact) m.set_read_out_error(s.own);
    p << m;
  }
  return p;
}

NoiseModel model_of(const Row& row) {
  NoiseModel m;
  for (const auto& [qubit, matrix] : row.read_outs) m.add_read_out_error(matrix, int(qubit));
  return m;
}

// Every outcome within eight binomial deviations of the reference (one
// count of slack), impossible outcomes never seen, every shot counted.
::testing::AssertionResult within_bound(const QResult& result, const std::vector<double>& exact, size_t cbits,
                                        size_t shots) {
  size_t total = 0;
  for (const auto& [key, count] : result.m_counts) total += count;
  if (total != shots || result.m_shots != shots) return ::testing::AssertionFailure() << total << " shots counted";
  for (size_t j = 0; j < exact.size(); ++j) {
    const auto found = result.m_counts.find(key_of(j, cbits));
    const double count = found == result.m_counts.end() ? 0.0 : double(found->second);
    const double p = exact[j];
    const double bound = p < 1e-12 ? 0.0 : 8.0 * std::sqrt(double(shots) * p * (1 - p)) + 1.0;
    if (std::abs(count - double(shots) * p) > bound)
      return ::testing::AssertionFailure() << key_of(j, cbits) << ": " << count << " counts, expected "
                                           << double(shots) * p << " +- " << bound;
  }
  return ::testing::AssertionSuccess();
}

class NonUnitaryAfterMeasure : public gpu_test::EmulatedDevices {};

template <class Machine>
void expect_every_row(uint64_t seed) {
  const size_t shots = 20000;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::optional<std::vector<double>> exact = per_shot(row.qubits, row.cbits, row.steps, row.read_outs);
    ASSERT_EQ(!exact, row.refused);
    seed_engines(++seed);
    Machine machine;
    const std::string failure = error_text([&] { machine.run(program_of(row), shots, model_of(row)); });
    EXPECT_EQ(machine.is_optimize_measure(), row.at_once);
    if (row.refused) {
      EXPECT_EQ(failure, "cannot measure a state whose norm is zero");
      continue;
    }
    ASSERT_EQ(failure, "no exception");
    EXPECT_TRUE(within_bound(machine.result(), *exact, row.cbits, shots));
  }
}

}  // namespace

// The rows that leave the fast road are ones it reads wrongly: the final
// state's distribution lies far outside the bound of the per-shot one.
TEST(NonUnitaryAfterMeasureReference, TheRowsTellTheRoadsApart) {
  for (const Row& row : rows()) {
    if (row.at_once || row.refused) continue;
    SCOPED_TRACE(row.name);
    std::vector<Step> deferred;
    for (const Step& s : row.steps)
      if (s.gate) deferred.push_back(s);
    for (const Step& s : row.steps)
      if (!s.gate) deferred.push_back(s);
    const std::vector<double> shots = *per_shot(row.qubits, row.cbits, row.steps, row.read_outs);
    const std::vector<double> at_once = *per_shot(row.qubits, row.cbits, deferred, row.read_outs);
    double furthest = 0;
    for (size_t j = 0; j < shots.size(); ++j) {
      const double deviation = std::sqrt(20000 * shots[j] * (1 - shots[j])) + 1;
      furthest = std::max(furthest, 20000 * std::abs(shots[j] - at_once[j]) / deviation);
    }
    EXPECT_GT(furthest, 16.0);
  }
  // The first rows as the per-shot rule gives them: q1 copies q0, and
  // diag(1, 0.1) keeps |0> and |1> once read normalised.
  const std::vector<Row> table = rows();
  const std::vector<double> plain = *per_shot(2, 2, table[0].steps, {});
  const std::vector<double> read = *per_shot(2, 2, table[1].steps, table[1].read_outs);
  for (size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(plain[j], (std::vector<double>{0.5, 0, 0, 0.5})[j], 1e-15);
    // 00, 01 (c0 = 1), 10 (c1 = 1), 11 by index: 9,000 / 2,000 / 1,000 / 8,000 of 20,000.
    EXPECT_NEAR(read[j], (std::vector<double>{0.45, 0.1, 0.05, 0.4})[j], 1e-15);
  }
}

TEST_F(NonUnitaryAfterMeasure, EveryMachineFollowsThePerShotRule) {
  {
    SCOPED_TRACE("CPU, double");
    expect_every_row<CPUQVM<double>>(9100);
  }
  {
    SCOPED_TRACE("CPU, single");
    expect_every_row<CPUQVM<float>>(9200);
  }
  {
    SCOPED_TRACE("GPU");
    expect_every_row<GPUQVM>(9300);
  }
}
