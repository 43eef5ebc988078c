// The roads of a noisy measured expectation value against exact parities
// from a density-matrix reference, for every kind of error and for read-out
// errors, and against each other: per term, the count of shots that read an
// odd parity is held to its binomial distribution by a chi-square sum.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <string>

#include "Core/Noise/StandardChannels.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Operators/internal/ExpectationValue.h"
#include "core/engine/ChildProcess.h"
#include "core/noisyrun/NoisyRunSupport.h"
#include "reference/Sanitizers.h"

using namespace Korvo3;
using internal::NoisyRoad;
using noisy_test::Density;
using noisy_test::Matrix;
using noisy_test::ReadOut;

namespace {

constexpr double kHalfPi = 1.5707963267948966;

Matrix unflatten(const KarusMatrix& flat) {
  const auto d = static_cast<Eigen::Index>(std::lround(std::sqrt(double(flat.size()))));
  Matrix m(d, d);
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) m(r, c) = flat[size_t(r * d + c)];
  return m;
}

// A gate and the model's errors after it, as the model's own walk over its
// lists gives them, each error's Kraus operators on the gate's targets.
void noisy_gate(Density& d, const QGate& g, const NoiseModel& model) {
  std::vector<size_t> qubits = g.qubits();
  std::sort(qubits.begin(), qubits.end());
  d.gate(g.matrix(true), qubits);
  const std::vector<size_t> targets = g.target_qubits();
  if (!model.check(g.gate_type(), targets)) return;
  for (const RozudavError& error : model.get_rozudav_error(g.gate_type(), targets)) {
    std::vector<Matrix> kraus;
    const Karus node = error.error_karus(targets);
    for (const KarusMatrix& k : node.karus_matrices()) kraus.push_back(unflatten(k));
    d.channel(kraus, targets);
  }
}

ReadOut read_out_of(const NoiseModel& model, size_t q) {
  auto found = model.m_read_out_errors.find(int(q));
  if (found == model.m_read_out_errors.end()) found = model.m_read_out_errors.find(-1);
  return found == model.m_read_out_errors.end() ? ReadOut{{1, 0}, {0, 1}} : found->second;
}

// Per term of `letters` (one letter per qubit, I for none): the exact
// probability that its read bits hold an odd number of ones.
std::vector<double> exact_odd(const QProg& prog, const NoiseModel& model, const std::vector<std::string>& letters) {
  const size_t n = letters.front().size();
  std::vector<double> odd;
  for (const std::string& term : letters) {
    Density d(n);
    for (const QGate& g : prog.gate_operations(false)) noisy_gate(d, g, model);
    std::vector<size_t> qubits;
    std::vector<ReadOut> read_outs;
    for (size_t q = 0; q < n; ++q) {
      if (term[q] == 'I') continue;
      if (term[q] == 'X') noisy_gate(d, QGate(H, {q}, {}), model);
      if (term[q] == 'Y') noisy_gate(d, QGate(RX, {q}, {kHalfPi}), model);
      qubits.push_back(q);
      read_outs.push_back(read_out_of(model, q));
    }
    const std::vector<double> distribution = d.distribution(qubits, read_outs);
    double p = 0.0;
    for (size_t j = 0; j < distribution.size(); ++j)
      if (std::popcount(j) % 2) p += distribution[j];
    odd.push_back(std::clamp(p, 0.0, 1.0));
  }
  return odd;
}

PauliOperator operator_of(const std::vector<std::string>& letters) {
  std::vector<std::string> texts;
  for (const std::string& term : letters) {
    std::string text;
    for (size_t q = 0; q < term.size(); ++q)
      if (term[q] != 'I') text += (text.empty() ? "" : " ") + std::string(1, term[q]) + std::to_string(q);
    texts.push_back(text);
  }
  return PauliOperator(texts, std::vector<std::complex<double>>(texts.size(), 1.0));
}

// The operator's terms in its own order, as letter strings.
std::vector<std::string> letters_in_order(const PauliOperator& op, size_t n) {
  std::vector<std::string> out;
  for (const auto& [id, term] : op.terms()) {
    std::string letters(n, 'I');
    for (const auto& [q, letter] : term.get_paulis()) letters[q] = letter.is_X() ? 'X' : letter.is_Y() ? 'Y' : 'Z';
    out.push_back(letters);
  }
  return out;
}

// A chi-square sum of `terms` degrees of freedom beyond this has a chance
// far below one in a million.
double chi_square_bound(size_t terms) { return double(terms) + 7.0 * std::sqrt(2.0 * double(terms)) + 10.0; }

::testing::AssertionResult fits(const std::vector<uint64_t>& counts, const std::vector<double>& odd, size_t shots) {
  double chi = 0.0;
  for (size_t t = 0; t < odd.size(); ++t) {
    const double mean = double(shots) * odd[t];
    const double variance = mean * (1.0 - odd[t]);
    if (variance < 1e-9) {
      if (std::abs(double(counts[t]) - mean) > 0.5) return ::testing::AssertionFailure() << "term " << t << " is sure";
      continue;
    }
    chi += (double(counts[t]) - mean) * (double(counts[t]) - mean) / variance;
  }
  if (chi <= chi_square_bound(odd.size())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "chi-square " << chi << " over " << odd.size() << " terms";
}

// Two samples of the same shots: the difference of their counts.
::testing::AssertionResult alike(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, size_t shots) {
  double chi = 0.0;
  for (size_t t = 0; t < a.size(); ++t) {
    const double p = double(a[t] + b[t]) / (2.0 * double(shots));
    const double variance = 2.0 * double(shots) * p * (1.0 - p);
    if (variance < 1e-9) continue;
    chi += (double(a[t]) - double(b[t])) * (double(a[t]) - double(b[t])) / variance;
  }
  if (chi <= chi_square_bound(a.size())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "chi-square " << chi << " over " << a.size() << " terms";
}

// Four qubits through most kinds of gate: named pairs (whose matrices read
// their first qubit high), a dagger, controls, a three-target gate.
QProg program() {
  QProg p;
  const double angles[] = {0.7, 2.1, -1.3, 0.4};
  for (size_t q = 0; q < 4; ++q) p << QGate(RY, {q}, {angles[q]});
  p << QGate(CNOT, {0, 1}, {}) << QGate(H, {2}, {}) << QGate(CZ, {2, 3}, {});
  p << QGate(S, {1}, {}).dagger() << QGate(RX, {3}, {0.9}) << QGate(SWAP, {1, 3}, {});
  p << QGate(RY, {2}, {1.1}).control({0}) << QGate(TOFFOLI, {0, 1, 2}, {}) << QGate(CNOT, {3, 2}, {});
  p << QGate(U3, {0}, {0.3, 0.5, -0.8}) << QGate(RZ, {1}, {0.6});
  for (size_t q = 0; q < 4; ++q) p << QMeasure(Qubit(q), CBit(q));
  return p;
}

const std::vector<std::string> kTerms = {"ZIII", "IZZI", "XIII", "IYIZ", "XYZI", "IIXX", "YZIY", "ZZZZ"};

struct Case {
  const char* name;
  std::function<void(NoiseModel&)> add;
};

RozudavError two_qubit_map() { return RozudavError(PauliMap{{"II", 0.7}, {"XZ", 0.1}, {"YY", 0.15}, {"ZI", 0.05}}); }

// sqrt(0.6) I and sqrt(0.4) times a rotation: fixed branches given as operators.
RozudavError unitary_mixture() {
  const double c = std::cos(0.4), s = std::sin(0.4);
  const double a = std::sqrt(0.6), b = std::sqrt(0.4);
  return RozudavError(KarusMatrices{{a, 0, 0, a}, {b * c, -b * s, b * s, b * c}});
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"depolarizing, one-qubit errors on pairs",
       [](NoiseModel& m) {
         m.add_all_qubit_rozudav_error(depolarizing_error(0.1), RY);
         m.add_all_qubit_rozudav_error(depolarizing_error(0.15), std::vector<GateType>{CNOT, CZ, SWAP});
       }},
      {"Pauli flips, basis changes noisy",
       [](NoiseModel& m) {
         m.add_rozudav_error(pauli_x_error(0.2), H, {0, 2});
         m.add_all_qubit_rozudav_error(pauli_y_error(0.1), RY);
         m.add_all_qubit_rozudav_error(pauli_z_error(0.3), RX);
       }},
      {"amplitude damping, weighed on the state",
       [](NoiseModel& m) {
         m.add_all_qubit_rozudav_error(amplitude_damping_error(0.3), RY);
         m.add_all_qubit_rozudav_error(amplitude_damping_error(0.2), CNOT);
         m.add_rozudav_error(amplitude_damping_error(0.4), H, {});
       }},
      {"phase damping and decoherence",
       [](NoiseModel& m) {
         m.add_all_qubit_rozudav_error(phase_damping_error(0.4), RX);
         m.add_all_qubit_rozudav_error(decoherence_error(5.0, 3.0, 1.0), std::vector<GateType>{RY, U3});
         m.add_all_qubit_rozudav_error(phase_damping_error(0.2), SWAP);
       }},
      {"two-qubit errors, as a map and as operators",
       [](NoiseModel& m) {
         m.add_all_qubit_rozudav_error(two_qubit_map(), CNOT);
         RozudavError damping = amplitude_damping_error(0.25);
         m.add_all_qubit_rozudav_error(damping.tensor(amplitude_damping_error(0.6)), CZ);
       }},
      {"operators that are a mixture of unitaries, errors added twice",
       [](NoiseModel& m) {
         m.add_all_qubit_rozudav_error(unitary_mixture(), RY);
         m.add_rozudav_error(unitary_mixture(), RY, {1});
         m.add_all_qubit_rozudav_error(unitary_mixture(), CNOT);
       }},
      {"read-out errors, one for all and one of a qubit's own",
       [](NoiseModel& m) {
         m.add_all_qubit_rozudav_error(depolarizing_error(0.05), RY);
         m.add_all_qubit_read_out_error({{0.9, 0.1}, {0.25, 0.75}});
         m.add_read_out_error({{0.8, 0.2}, {0.05, 0.95}}, 2);
       }},
      {"read-out errors alone",
       [](NoiseModel& m) { m.add_all_qubit_read_out_error({{0.85, 0.15}, {0.3, 0.7}}); }},
  };
  return all;
}

}  // namespace

TEST(NoisyRoads, EveryRoadFollowsTheDensityMatrixReference) {
  const QProg prog = program();
  const PauliOperator op = operator_of(kTerms);
  const std::vector<std::string> letters = letters_in_order(op, 4);
  const size_t shots = 20000;
  uint64_t seed = 1000;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    c.add(model);
    const std::vector<double> odd = exact_odd(prog, model, letters);
    for (NoisyRoad road : {NoisyRoad::density_matrix, NoisyRoad::trajectories, NoisyRoad::automatic}) {
      noisy_test::seed_engines(++seed);
      EXPECT_TRUE(fits(internal::noisy_odd_counts(prog, op, shots, model, road), odd, shots)) << int(road);
    }
  }
}

TEST(NoisyRoads, TheShotByShotRunAndTheNewRoadsDrawAlike) {
  const QProg prog = program();
  const PauliOperator op = operator_of(kTerms);
  const std::vector<std::string> letters = letters_in_order(op, 4);
  // The shot-by-shot run is many times slower instrumented.
  const size_t shots = reference::kUnderSanitizers ? 1000 : 3000;
  uint64_t seed = 2000;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    c.add(model);
    noisy_test::seed_engines(++seed);
    const std::vector<uint64_t> old = internal::noisy_odd_counts(prog, op, shots, model, NoisyRoad::shot_by_shot);
    EXPECT_TRUE(fits(old, exact_odd(prog, model, letters), shots));
    for (NoisyRoad road : {NoisyRoad::density_matrix, NoisyRoad::trajectories}) {
      noisy_test::seed_engines(++seed);
      EXPECT_TRUE(alike(old, internal::noisy_odd_counts(prog, op, shots, model, road), shots)) << int(road);
    }
  }
}

TEST(NoisyRoads, SeededCountsRepeatWhateverTheTeam) {
  // Ten qubits and enough shots that the trajectories open a team where the
  // machine has one; the counts are drawn on the calling thread alone.
  QProg prog;
  for (size_t q = 0; q < 10; ++q) prog << QGate(RY, {q}, {0.3 + 0.2 * double(q)});
  for (size_t q = 0; q + 1 < 10; ++q) prog << QGate(CNOT, {q, q + 1}, {});
  for (size_t q = 0; q < 10; ++q) prog << QMeasure(Qubit(q), CBit(q));
  const PauliOperator op(std::vector<std::string>{"Z0 Z1", "Z5", "X9", "Y3 Z4"},
                         std::vector<std::complex<double>>(4, 1.0));
  const parallel::TeamRules saved = parallel::team_rules();
  parallel::set_team_rules({false, false});
  for (const Case& c : {cases()[0], cases()[2]}) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    c.add(model);
    std::vector<std::vector<uint64_t>> runs;
    for (int threads : {1, 4, 4}) {
      const parallel::TeamCap cap(threads);
      omp_set_num_threads(threads);
      noisy_test::seed_engines(77);
      runs.push_back(internal::noisy_odd_counts(prog, op, 400, model, NoisyRoad::trajectories));
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[1], runs[2]);
  }
  parallel::set_team_rules(saved);
}

TEST(NoisyRoads, HugeShotCountsFollowTheirBinomials) {
  // Counts drawn per term and per branch walked, not per shot: 2^53 to
  // 2^64 - 1 shots take the time of a few, and each term's count keeps the
  // binomial's spread (the standard library's draw, past 2^53, drifted by
  // tens of its deviations and near 2^62 did not return). Fixed branches
  // are drawn shot by shot where an error sits, so that road is left out but
  // for read-out errors alone, whose shots all take one path.
  const QProg prog = program();
  const PauliOperator op = operator_of(kTerms);
  const std::vector<std::string> letters = letters_in_order(op, 4);
  const struct {
    size_t which;
    NoisyRoad road;
  } runs[] = {{0, NoisyRoad::density_matrix}, {0, NoisyRoad::automatic}, {2, NoisyRoad::density_matrix},
              {2, NoisyRoad::trajectories}, {3, NoisyRoad::trajectories}, {7, NoisyRoad::automatic},
              {7, NoisyRoad::trajectories}};
  uint64_t seed = 5000;
  for (const auto& run : runs) {
    const Case& c = cases()[run.which];
    SCOPED_TRACE(c.name);
    NoiseModel model;
    c.add(model);
    const std::vector<double> odd = exact_odd(prog, model, letters);
    for (size_t shots : {size_t{1} << 53, size_t{1} << 62, size_t{1} << 63, SIZE_MAX}) {
      noisy_test::seed_engines(++seed);
      EXPECT_TRUE(fits(internal::noisy_odd_counts(prog, op, shots, model, run.road), odd, shots))
          << int(run.road) << " " << shots;
    }
  }
}

TEST(NoisyRoads, ListsThatDoNotKeepTheTraceStayWithTheShotByShotRun) {
  // One operator that is not unitary: the shot-by-shot run applies it as it
  // is, which only it reads so.
  NoiseModel model;
  model.add_all_qubit_rozudav_error(RozudavError(KarusMatrices{{1.0, 0, 0, 0.5}}), RY);
  const PauliOperator op = operator_of({"ZIII"});
  EXPECT_THROW(internal::noisy_odd_counts(program(), op, 10, model, NoisyRoad::density_matrix), std::invalid_argument);
  EXPECT_THROW(internal::noisy_odd_counts(program(), op, 10, model, NoisyRoad::trajectories), std::invalid_argument);
  noisy_test::seed_engines(5);
  const auto automatic = internal::noisy_odd_counts(program(), op, 2000, model, NoisyRoad::automatic);
  noisy_test::seed_engines(6);
  const auto old = internal::noisy_odd_counts(program(), op, 2000, model, NoisyRoad::shot_by_shot);
  EXPECT_TRUE(alike(automatic, old, 2000));
}

TEST(NoisyRoads, TrajectoriesRunEachPathTakenOnceHoweverManyShots) {
  // One error site on qubit 0, two branches: each term's shots end in at
  // most two final states, at 1,000 shots as at 200,000.
  QProg prog;
  for (size_t q = 0; q < 4; ++q) prog << QGate(RY, {q}, {0.4 + 0.3 * double(q)});
  prog << QGate(CNOT, {1, 2}, {}) << QGate(H, {3}, {});
  for (size_t q = 0; q < 4; ++q) prog << QMeasure(Qubit(q), CBit(q));
  const PauliOperator op = operator_of(kTerms);
  const std::vector<std::string> letters = letters_in_order(op, 4);
  const struct {
    const char* name;
    RozudavError error;
  } errors[] = {{"amplitude damping, weighed on the state", amplitude_damping_error(0.3)},
                {"phase damping, weighed on the state", phase_damping_error(0.4)},
                {"a bit flip, fixed", pauli_x_error(0.2)}};
  uint64_t seed = 3000;
  for (const auto& e : errors) {
    SCOPED_TRACE(e.name);
    NoiseModel model;
    model.add_rozudav_error(e.error, RY, {0});
    const std::vector<double> odd = exact_odd(prog, model, letters);
    for (size_t shots : {size_t{1000}, size_t{200000}}) {
      noisy_test::seed_engines(++seed);
      uint64_t paths = 0;
      const auto counts = internal::noisy_odd_counts(prog, op, shots, model, NoisyRoad::trajectories, &paths);
      EXPECT_TRUE(fits(counts, odd, shots)) << shots;
      EXPECT_GE(paths, kTerms.size()) << shots;
      EXPECT_LE(paths, 2 * kTerms.size()) << shots;
    }
  }
}

constexpr size_t kMiB = size_t{1} << 20;

TEST(NoisyRoads, FixedBranchesHoldBoundedMemoryWhateverTheShots) {
  // Three qubits through 28 error sites of depolarizing 0.9: almost every
  // shot draws a sequence of branches of its own, some 19 of them. Kept all
  // at once, the draws of 200,000 shots a term take a few hundred MB; the
  // road holds a bounded batch of them and finishes within a cap of 96 MB.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "an address-space cap under the sanitizer runtime";
  QProg prog;
  for (int layer = 0; layer < 4; ++layer) {
    for (size_t q = 0; q < 3; ++q) prog << QGate(RY, {q}, {0.3 + 0.1 * double(layer % 7) + 0.2 * double(q)});
    prog << QGate(CNOT, {0, 1}, {}) << QGate(CNOT, {1, 2}, {});
  }
  for (size_t q = 0; q < 3; ++q) prog << QMeasure(Qubit(q), CBit(q));
  NoiseModel model;
  model.add_all_qubit_rozudav_error(depolarizing_error(0.9), RY);
  model.add_all_qubit_rozudav_error(depolarizing_error(0.9), CNOT);
  const std::vector<std::string> letters = {"ZZI", "XIZ"};
  const PauliOperator op = operator_of(letters);
  const std::vector<double> odd = exact_odd(prog, model, letters_in_order(op, 3));
  const size_t shots = 200000;
  const std::string ended = engine_test::run_in_child(
      [&] {
        if (!engine_test::cap_address_space(96 * kMiB)) return false;
        noisy_test::seed_engines(5000);
        uint64_t paths = 0;
        const auto counts = internal::noisy_odd_counts(prog, op, shots, model, NoisyRoad::trajectories, &paths);
        // Most shots made a final state of their own.
        return bool(fits(counts, odd, shots)) && paths > shots;
      },
      300);
  EXPECT_EQ(ended, "passed");
}

// A density matrix of 30 qubits or more has more bytes than a size_t counts:
// the road asked for is refused, not sized as nothing.
TEST(NoisyRoads, TheDensityRoadIsRefusedBeyondWhatMemoryCanCount) {
  for (const size_t n : {size_t{30}, size_t{31}}) {
    SCOPED_TRACE(n);
    QProg prog;
    for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {0.2});
    for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(q));
    NoiseModel model;
    model.add_all_qubit_rozudav_error(depolarizing_error(0.05), RY);
    const PauliOperator op(std::vector<std::string>{"Z0"}, std::vector<std::complex<double>>(1, 1.0));
    const std::string ended = engine_test::run_in_child(
        [&] {
          if (!engine_test::cap_address_space(size_t{2048} * kMiB)) return false;
          try {
            internal::noisy_odd_counts(prog, op, 10, model, NoisyRoad::density_matrix);
          } catch (const std::invalid_argument&) {
            return true;
          }
          return false;
        },
        60);
    EXPECT_EQ(ended, "passed");
  }
}

TEST(NoisyRoads, TheDensityRoadRunsWhereTheMemoryHoldsIt) {
  // Twelve qubits: a density matrix of 256 MB, which many shots make
  // cheaper than the trajectories. It runs where half of the memory left
  // holds it, and not under a cap that leaves less.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "an address-space cap under the sanitizer runtime";
  const size_t n = 12;
  QProg prog;
  for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {0.2 + 0.1 * double(q)});
  for (size_t q = 0; q + 1 < n; ++q) prog << QGate(CNOT, {q, q + 1}, {});
  for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(q));
  NoiseModel model;
  model.add_all_qubit_rozudav_error(depolarizing_error(0.05), RY);
  model.add_all_qubit_rozudav_error(depolarizing_error(0.05), CNOT);
  const PauliOperator op(std::vector<std::string>{"Z0 Z1", "Z11"}, std::vector<std::complex<double>>(2, 1.0));
  // A cap of 1.5 GiB leaves room for the matrix; 300 MB does not.
  for (const size_t more : {size_t{1536} * kMiB, size_t{300} * kMiB}) {
    SCOPED_TRACE(more);
    const bool density = more > 512 * kMiB;
    const std::string ended = engine_test::run_in_child(
        [&] {
          if (!engine_test::cap_address_space(more)) return false;
          noisy_test::seed_engines(6000);
          uint64_t paths = 0;
          internal::noisy_odd_counts(prog, op, 20000, model, NoisyRoad::automatic, &paths);
          return density == (paths == 0);
        },
        300);
    EXPECT_EQ(ended, "passed");
  }
}

TEST(NoisyRoads, StatesKeptOrMadeAgainGiveTheSameCounts) {
  // Branches weighed on the state at three sites of 23 qubits (a state of
  // 128 MB), and three terms with changes of basis. Under an address-space
  // cap of 400 MiB the road's room (half of what is left) holds one kept
  // state at most, and a state not kept is made again from the nearest kept
  // one on its path; without the cap it keeps them. The same seed draws the
  // same counts either way.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "an address-space cap under the sanitizer runtime";
  const size_t n = 23;
  QProg prog;
  prog << QGate(RY, {0}, {1.2}) << QGate(RY, {1}, {kHalfPi}) << QGate(CNOT, {0, 2}, {}) << QGate(RY, {2}, {0.7});
  for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(q));
  NoiseModel model;
  model.add_all_qubit_rozudav_error(amplitude_damping_error(0.3), RY);
  const PauliOperator op(std::vector<std::string>{"Z0", "X1", "Y2 Z0"}, std::vector<std::complex<double>>(3, 1.0));
  const std::string ended = engine_test::run_in_child(
      [&] {
        noisy_test::seed_engines(7000);
        uint64_t roomy_paths = 0, tight_paths = 0;
        const auto roomy = internal::noisy_odd_counts(prog, op, 3000, model, NoisyRoad::trajectories, &roomy_paths);
        if (!engine_test::cap_address_space(400 * kMiB)) return false;
        noisy_test::seed_engines(7000);
        const auto tight = internal::noisy_odd_counts(prog, op, 3000, model, NoisyRoad::trajectories, &tight_paths);
        return roomy == tight && roomy_paths == tight_paths && roomy_paths > 3;
      },
      600);
  EXPECT_EQ(ended, "passed");
}

TEST(NoisyRoads, BranchesWeighedOnTheStateRunWithoutRoomToKeepStates) {
  // 23 qubits: a state of 128 MB, kept only where the memory left allows it,
  // else made again from the nearest state kept on the path. RY(theta) on
  // qubit 0 damped by g0: Z0 reads odd with
  // sin^2(theta / 2) (1 - g0). RY(pi / 2) on qubit 1 makes |+>, damped by g1
  // its coherence is sqrt(1 - g1): X1 reads odd with (1 - sqrt(1 - g1)) / 2.
  const size_t n = 23;
  const double theta = 1.2, g0 = 0.3, g1 = 0.2;
  QProg prog;
  prog << QGate(RY, {0}, {theta}) << QGate(RY, {1}, {kHalfPi});
  for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(q));
  NoiseModel model;
  model.add_rozudav_error(amplitude_damping_error(g0), RY, {0});
  model.add_rozudav_error(amplitude_damping_error(g1), RY, {1});
  const PauliOperator op(std::vector<std::string>{"Z0", "X1"}, std::vector<std::complex<double>>(2, 1.0));
  std::vector<double> odd;
  for (const std::string& term : letters_in_order(op, n)) {
    const double s = std::sin(theta / 2);
    odd.push_back(term[0] == 'Z' ? s * s * (1.0 - g0) : (1.0 - std::sqrt(1.0 - g1)) / 2.0);
  }
  noisy_test::seed_engines(4000);
  uint64_t paths = 0;
  const size_t shots = 4000;
  const auto counts = internal::noisy_odd_counts(prog, op, shots, model, NoisyRoad::trajectories, &paths);
  EXPECT_TRUE(fits(counts, odd, shots));
  EXPECT_LE(paths, 8u);
}
