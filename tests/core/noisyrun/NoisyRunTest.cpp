// Noisy runs of the CPU machine against exact output distributions from the
// density-matrix reference.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "Core/Noise/StandardChannels.h"
#include "NoisyRunSupport.h"

using namespace noisy_test;

namespace {

// Checks the sampled counts of noisy machine runs against distributions worked out without
// sampling. A table of cases pairs a program and a noise model with its exact distribution, and
// several tests walk that table: in double precision, in single precision, and twice under one
// seed. The remaining tests build their own programs to probe where errors land, random circuits,
// a large register, zero shots, untouched inputs, a misfitting error and concurrent runs. Engines
// are seeded before the sampled runs that are compared with a distribution. Throughout, bit c of
// an outcome index is classical bit c.
QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

// Measures qubits 0..k-1 into classical bits 0..k-1.
QProg& measure_all(QProg& p, size_t k) {
  for (size_t q = 0; q < k; ++q) p << measure(q, q);
  return p;
}

// Gives the list 0..k-1, so that a distribution read through it has qubit q at bit q of the index,
// the same layout measure_all gives the counts.
std::vector<size_t> first_qubits(size_t k) {
  std::vector<size_t> out(k);
  for (size_t q = 0; q < k; ++q) out[q] = q;
  return out;
}

const Matrix X_ = reference::pauli('X');

// The program, the model and the reference are functions, so each test builds fresh objects and no
// run can pass state to the next through them. The vector from exact needs an entry per outcome of
// the read bits, 2 for one qubit and 4 for two, and must sum to 1.
struct NoisyCase {
  const char* name;
  size_t qubits;  // all measured, qubit q into bit q
  std::function<QProg()> program;
  std::function<NoiseModel()> model;
  // The exact distribution of the read bits.
  std::function<std::vector<double>()> exact;
};

// The row is the true outcome and the column the reported one: a true 0 is reported as 1 with
// probability 0.1, a true 1 as 0 with probability 0.2.
const ReadOut kReadOut = {{0.9, 0.1}, {0.2, 0.8}};

std::vector<NoisyCase> noisy_cases() {
  return {
      {"bit flip on X, Pauli map", 1, [] { QProg p; p << QGate(X, {0}, {}); return measure_all(p, 1); },
       [] { NoiseModel m; m.add_all_qubit_rozudav_error(pauli_x_error(0.3), X); return m; },
       [] { return Density(1).gate(X_, {0}).channel(bit_flip(0.3), {0}).distribution({0}); }},
      {"bit flip on X, Kraus operators", 1, [] { QProg p; p << QGate(X, {0}, {}); return measure_all(p, 1); },
       [] {
         // The same channel as the case above, handed over as Kraus matrices instead of a Pauli
         // map. Both forms must give 0.3 for reading 0 and 0.7 for reading 1.
         NoiseModel m;
         m.add_all_qubit_rozudav_error(RozudavError(flatten(bit_flip(0.3))), X);
         return m;
       },
       [] { return Density(1).gate(X_, {0}).channel(bit_flip(0.3), {0}).distribution({0}); }},
      {"depolarizing on H of qubit 0 only", 2,
       [] {
         // The two H gates on qubit 1 cancel, so it must read 0 in every shot. An error meant for
         // qubit 0 that reached qubit 1 would show up as outcomes 2 and 3, whose exact probability
         // is zero.
         QProg p;
         p << QGate(H, {0}, {}) << QGate(H, {1}, {}) << QGate(H, {0}, {}) << QGate(H, {1}, {});
         return measure_all(p, 2);
       },
       [] { NoiseModel m; m.add_rozudav_error(depolarizing_error(0.6), H, {0}); return m; },
       [] {
         Density d(2);
         d.gate(hadamard(), {0}).channel(depolarizing(0.6), {0}).gate(hadamard(), {1});
         d.gate(hadamard(), {0}).channel(depolarizing(0.6), {0}).gate(hadamard(), {1});
         return d.distribution({0, 1});
       }},
      {"depolarizing on H as four Kraus operators, then CNOT", 2,
       [] {
         QProg p;
         p << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}) << QGate(H, {0}, {});
         return measure_all(p, 2);
       },
       [] {
         NoiseModel m;
         m.add_all_qubit_rozudav_error(RozudavError(depolarizing_error(0.5).one_qubit_karus_matrices()), H);
         return m;
       },
       [] {
         Density d(2);
         // The reference takes the target first and then the controls, while the CNOT gate lists
         // its control first; both lines describe control 0 and target 1. The CNOT carries no
         // channel, since the model names H alone.
         d.gate(hadamard(), {0}).channel(depolarizing(0.5), {0}).gate(X_, {1}, {0});
         d.gate(hadamard(), {0}).channel(depolarizing(0.5), {0});
         return d.distribution({0, 1});
       }},
      {"amplitude damping after X, a rate per qubit", 2,
       [] { QProg p; p << QGate(X, {0}, {}) << QGate(X, {1}, {}); return measure_all(p, 2); },
       [] {
         NoiseModel m;
         // Both qubits stand at 1 before the damping, so they read 1 with 0.7 and 0.4. The joint
         // distribution is {0.18, 0.42, 0.12, 0.28}, and swapped rates would exchange the two
         // middle entries.
         m.add_rozudav_error(amplitude_damping_error(0.3), X, {0});
         m.add_rozudav_error(amplitude_damping_error(0.6), X, {1});
         return m;
       },
       [] {
         return Density(2)
             .gate(X_, {0}).channel(amplitude_damping(0.3), {0})
             .gate(X_, {1}).channel(amplitude_damping(0.6), {1})
             .distribution({0, 1});
       }},
      {"amplitude damping of a superposition", 1,
       [] { QProg p; p << QGate(RY, {0}, {2.2}); return measure_all(p, 1); },
       [] { NoiseModel m; m.add_all_qubit_rozudav_error(amplitude_damping_error(0.45), RY); return m; },
       [] {
         // RY(2.2) gives 1 with probability sin²(1.1), about 0.794. The damping keeps 0.55 of
         // that, so 1 is read with about 0.437.
         return Density(1).gate(reference::rotation(reference::pauli('Y'), 2.2), {0})
             .channel(amplitude_damping(0.45), {0}).distribution({0});
       }},
      {"decoherence after X decays towards 0", 1, [] { QProg p; p << QGate(X, {0}, {}); return measure_all(p, 1); },
       [] { NoiseModel m; m.add_all_qubit_rozudav_error(decoherence_error(2.0, 1.5, 1.0), X); return m; },
       // Only the relaxation shows in the populations.
       [] { return Density(1).gate(X_, {0}).channel(amplitude_damping(1 - std::exp(-0.5)), {0}).distribution({0}); }},
      {"two-qubit Kraus error on CNOT listed high qubit first", 2,
       [] {
         QProg p;
         p << QGate(X, {0}, {}) << QGate(X, {1}, {}) << QGate(CNOT, {1, 0}, {});
         return measure_all(p, 2);
       },
       [] {
         // Damping on the first listed qubit (bit 0 of the matrix index) only.
         std::vector<Matrix> pair;
         // The right factor of kron acts on bit 0 of the matrix index, which belongs to the first
         // qubit the gate lists, here qubit 1.
         for (const auto& k : amplitude_damping(0.4)) pair.push_back(reference::kron(Matrix::Identity(2, 2), k));
         NoiseModel m;
         // The error is added for the pair {0, 1} but the gate lists {1, 0}: the pair must match
         // in either order, and the matrix must follow the gate's order. After the CNOT qubit 0 is
         // 0 and qubit 1 is 1, so damping qubit 1 gives {0.4, 0, 0.6, 0}; damping qubit 0 instead
         // would change nothing.
         m.add_rozudav_error(RozudavError(flatten(pair)), CNOT, {0, 1});
         return m;
       },
       [] {
         return Density(2).gate(X_, {0}).gate(X_, {1}).gate(X_, {0}, {1})
             .channel(amplitude_damping(0.4), {1}).distribution({0, 1});
       }},
      {"two-qubit Pauli map on CNOT", 2,
       [] { QProg p; p << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}); return measure_all(p, 2); },
       [] {
         NoiseModel m;
         m.add_all_qubit_rozudav_error(RozudavError(PauliMap{{"XI", 0.25}, {"IX", 0.15}, {"II", 0.6}}), CNOT);
         return m;
       },
       [] {
         // The first letter of a Pauli string belongs to the first listed qubit, hence to the
         // right factor of kron: "XI" becomes kron(I, X). Either X makes the two equal bits of the
         // Bell state differ, so the result is {0.3, 0.2, 0.2, 0.3}.
         const std::vector<Matrix> map = {std::sqrt(0.25) * reference::kron(Matrix::Identity(2, 2), X_),
                                          std::sqrt(0.15) * reference::kron(X_, Matrix::Identity(2, 2)),
                                          std::sqrt(0.6) * Matrix::Identity(4, 4)};
         return Density(2).gate(hadamard(), {0}).gate(X_, {1}, {0}).channel(map, {0, 1}).distribution({0, 1});
       }},
      {"one-qubit errors on CNOT act on both qubits", 2,
       [] { QProg p; p << QGate(X, {0}, {}) << QGate(CNOT, {0, 1}, {}); return measure_all(p, 2); },
       [] {
         // The order of the additions matters. From 1, a flip of 0.2 and then damping of 0.5
         // leaves 0.8 * 0.5 = 0.4 for reading 1, while damping first would leave 0.5. The
         // reference applies its channels in the same order, each on both qubits.
         NoiseModel m;
         m.add_rozudav_error(pauli_x_error(0.2), CNOT, {0, 1});
         m.add_rozudav_error(amplitude_damping_error(0.5), CNOT, {1, 0});
         return m;
       },
       [] {
         Density d(2);
         d.gate(X_, {0}).gate(X_, {1}, {0});
         d.channel(bit_flip(0.2), {0}).channel(bit_flip(0.2), {1});
         d.channel(amplitude_damping(0.5), {0}).channel(amplitude_damping(0.5), {1});
         return d.distribution({0, 1});
       }},
      {"read-out errors, one qubit with its own matrix", 2,
       [] { QProg p; p << QGate(H, {0}, {}) << QGate(X, {1}, {}); return measure_all(p, 2); },
       [] {
         // Qubit 1's own matrix replaces the one for all qubits and is not combined with it. Qubit
         // 1 holds 1 and is reported as 1 with 0.7; qubit 0 is reported as 0 with 0.5 * 0.9 + 0.5
         // * 0.2 = 0.55.
         NoiseModel m;
         m.add_all_qubit_read_out_error(kReadOut);
         m.add_read_out_error({{0.95, 0.05}, {0.3, 0.7}}, 1);
         return m;
       },
       [] {
         return Density(2).gate(hadamard(), {0}).gate(X_, {1}).distribution({0, 1}, {kReadOut, {{0.95, 0.05}, {0.3, 0.7}}});
       }},
      {"read-out errors on top of gate errors", 1,
       [] { QProg p; p << QGate(X, {0}, {}); return measure_all(p, 1); },
       [] {
         // The gate error acts on the state and the read-out error on its report. The state is 0
         // with 0.25 and 1 with 0.75, so 0 is reported with 0.25 * 0.9 + 0.75 * 0.2 = 0.375.
         NoiseModel m;
         m.add_all_qubit_rozudav_error(pauli_x_error(0.25), X);
         m.add_read_out_error(kReadOut, 0);
         return m;
       },
       [] { return Density(1).gate(X_, {0}).channel(bit_flip(0.25), {0}).distribution({0}, {kReadOut}); }},
      {"a controlled X gets the error of its target", 2,
       [] { QProg p; p << QGate(X, {0}, {}) << QGate(X, {1}, {0}, {}); return measure_all(p, 2); },
       [] { NoiseModel m; m.add_rozudav_error(pauli_x_error(0.3), X, {1}); return m; },
       [] { return Density(2).gate(X_, {0}).gate(X_, {1}, {0}).channel(bit_flip(0.3), {1}).distribution({0, 1}); }},
      {"a noise node of the program passes through the insertion", 2,
       [] {
         QProg p;
         // The channel is a node of the program itself and sits before the X, so qubit 0 ends at 0
         // with 0.25. The model only adds a read-out matrix for qubit 1, and the node must keep
         // its place and effect.
         p << QGate(H, {1}, {}) << Karus({0}, flatten(bit_flip(0.25))) << QGate(X, {0}, {});
         return measure_all(p, 2);
       },
       [] { NoiseModel m; m.add_read_out_error(kReadOut, 1); return m; },
       [] {
         return Density(2).gate(hadamard(), {1}).channel(bit_flip(0.25), {0}).gate(X_, {0})
             .distribution({0, 1}, {{{1, 0}, {0, 1}}, kReadOut});
       }},
      {"a gate after a measurement, with noise", 1,
       [] {
         QProg p;
         p << QGate(H, {0}, {}) << measure(0, 1) << QGate(X, {0}, {}) << measure(0, 0);
         return p;
       },
       [] { NoiseModel m; m.add_all_qubit_rozudav_error(amplitude_damping_error(0.5), X); return m; },
       // Bit 1 reads H|0>; bit 0 the collapsed qubit flipped by X, then damped.
       [] {
         const double damped = 0.5;  // P(0 after damping | 1 before)
         // Index 0 and 1 have bit 1 at 0: the X raises the qubit to 1 and the damping splits it
         // into 0.25 and 0.25. With bit 1 at 1 the X returns the qubit to 0, which damping leaves
         // alone, so index 2 takes the whole 0.5.
         return std::vector<double>{0.5 * damped, 0.5 * (1 - damped), 0.5, 0.0};
       }},
  };
}

}  // namespace

TEST(NoisyRun, DistributionsMatchTheDensityMatrixReference) {
  const size_t shots = 4000;
  uint64_t seed = 100;
  for (const auto& c : noisy_cases()) {
    SCOPED_TRACE(c.name);
    seed_engines(++seed);
    CPUQVM<double> vm;
    vm.run(c.program(), shots, c.model());
    const std::vector<double> exact = c.exact();
    double total = 0;
    for (double p : exact) total += p;
    // A reference that does not sum to 1 would make the comparison of counts meaningless, so the
    // test stops here instead of going on.
    ASSERT_NEAR(total, 1.0, 1e-12);
    EXPECT_TRUE(matches(vm.result(), exact, shots));
    // Shot by shot but where read-out errors alone meet measurements that
    // could all be deferred without noise.
    CPUQVM<double> noiseless;
    // A single shot without noise is enough to learn whether the program alone lets its
    // measurements be deferred. This decides the expected flag for cases whose model holds
    // read-out errors only, such as the one with a noise node in the program.
    noiseless.run(c.program(), 1, NoiseModel());
    const NoiseModel model = c.model();
    const bool read_out_alone = model.m_single_gate_errors.empty() && model.m_double_gate_errors.empty();
    EXPECT_EQ(vm.is_optimize_measure(), read_out_alone && noiseless.is_optimize_measure());
  }
}

TEST(NoisyRun, SinglePrecisionMachineAgrees) {
  const size_t shots = 4000;
  uint64_t seed = 300;
  for (const auto& c : noisy_cases()) {
    SCOPED_TRACE(c.name);
    seed_engines(++seed);
    CPUQVM<float> vm;
    vm.run(c.program(), shots, c.model());
    EXPECT_TRUE(matches(vm.result(), c.exact(), shots));
  }
}

// Both repeats reseed with 77 and use a new machine, so the count maps must be equal entry by
// entry, not just close. Any draw taken from outside the seeded engines could break this.
TEST(NoisyRun, SeededRunsRepeatExactly) {
  for (const auto& c : noisy_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::unordered_map<std::string, size_t>> counts;
    for (int repeat = 0; repeat < 2; ++repeat) {
      seed_engines(77);
      CPUQVM<double> vm;
      vm.run(c.program(), 500, c.model());
      counts.push_back(vm.result().m_counts);
    }
    EXPECT_EQ(counts[0], counts[1]);
  }
}

// The accumulation cases of the model, seen through runs: every qubit reads
// 1 unless the X flips that reach it flip it an odd number of times.
TEST(NoisyRun, ErrorsApplyWhereTheyWereAddedAndNowhereElse) {
  struct Addition {
    double p;
    GateType type;
    std::vector<size_t> qubits;  // empty: every qubit or pair
  };
  struct Case {
    const char* name;
    std::vector<Addition> additions;
    std::vector<std::vector<double>> flips;  // per qubit, the flips that reach it
  };
  // The program: X on qubits 0..3, then CZ on (0,1), (2,3), (1,2), (3,0).
  const std::vector<Case> cases = {
      {"X for all, then X on qubit 3", {{0.1, X, {}}, {0.2, X, {3}}}, {{0.1}, {0.1}, {0.1}, {0.1, 0.2}}},
      {"X on qubit 3, then X for all", {{0.2, X, {3}}, {0.1, X, {}}}, {{0.1}, {0.1}, {0.1}, {0.2, 0.1}}},
      {"X on qubit 1, then X on qubit 2", {{0.1, X, {1}}, {0.2, X, {2}}}, {{}, {0.1}, {0.2}, {}}},
      {"CZ on (0,1), then CZ on (2,3)", {{0.1, CZ, {0, 1}}, {0.2, CZ, {3, 2}}}, {{0.1}, {0.1}, {0.2}, {0.2}}},
      {"CZ for all pairs twice", {{0.1, CZ, {}}, {0.05, CZ, {}}},
       {{0.1, 0.05, 0.1, 0.05}, {0.1, 0.05, 0.1, 0.05}, {0.1, 0.05, 0.1, 0.05}, {0.1, 0.05, 0.1, 0.05}}},
      {"CZ on pairs of [0,1,2], then for all pairs", {{0.1, CZ, {0, 1, 2}}, {0.05, CZ, {}}},
       // (0,1): both; (2,3): all-pairs only; (1,2): both; (3,0): all-pairs only.
       {{0.1, 0.05, 0.05}, {0.1, 0.05, 0.1, 0.05}, {0.05, 0.1, 0.05}, {0.05, 0.05}}},
      {"a kind the program does not use", {{0.3, Y, {}}, {0.3, CNOT, {}}}, {{}, {}, {}, {}}},
  };
  const size_t shots = 4000;
  uint64_t seed = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    for (const auto& a : c.additions) {
      // An empty list stands for the call that covers every qubit or pair. Additions go in as
      // listed, since several cases differ only in whether the general or the specific error came
      // first.
      if (a.qubits.empty()) model.add_all_qubit_rozudav_error(pauli_x_error(a.p), a.type);
      else model.add_rozudav_error(pauli_x_error(a.p), a.type, a.qubits);
    }
    QProg p;
    for (size_t q = 0; q < 4; ++q) p << QGate(X, {q}, {});
    // CZ changes only phases of basis states, so an X flip before or between these gates still
    // reaches the measurement as one flip. Each qubit is in two of the four pairs, which is why an
    // error on all pairs adds two flips per qubit.
    p << QGate(CZ, {0, 1}, {}) << QGate(CZ, {2, 3}, {}) << QGate(CZ, {1, 2}, {}) << QGate(CZ, {3, 0}, {});
    measure_all(p, 4);

    // Flips on distinct qubits are independent draws, so the joint
    // distribution is the product of the per-qubit ones.
    std::vector<double> reads_one(4);
    for (size_t q = 0; q < 4; ++q) {
      double flipped = 0;
      // Keeps the probability of an odd number of flips: either the count was odd and this flip
      // stays away, or it was even and this flip happens. For {0.1, 0.2} it goes 0.1, then 0.1 *
      // 0.8 + 0.2 * 0.9 = 0.26, so the qubit reads 1 with 0.74.
      for (double f : c.flips[q]) flipped = flipped * (1 - f) + f * (1 - flipped);
      reads_one[q] = 1 - flipped;
    }
    std::vector<double> exact(16, 1.0);
    for (size_t j = 0; j < 16; ++j)
      for (size_t q = 0; q < 4; ++q) exact[j] *= ((j >> q) & 1u) ? reads_one[q] : 1 - reads_one[q];

    seed_engines(++seed);
    CPUQVM<double> vm;
    vm.run(p, shots, model);
    EXPECT_TRUE(matches(vm.result(), exact, shots));
  }
}

// Random small programs under errors on several kinds, each inserted where
// the rules say, against the density matrix of the same noisy program.
TEST(NoisyRun, RandomProgramsMatchTheReference) {
  const size_t n = 3, shots = 4000;
  const std::vector<GateType> one = {H, X, S, T, RY, RZ, Y};
  const std::vector<GateType> two = {CNOT, CZ, SWAP};
  NoiseModel model;
  // The channels applied to the density matrix in the loop below restate these errors by hand. A
  // change of rate, kind or qubits here needs the same change there.
  model.add_all_qubit_rozudav_error(depolarizing_error(0.15), std::vector<GateType>{H, S, T});
  model.add_rozudav_error(amplitude_damping_error(0.3), RY, {1, 2});
  model.add_rozudav_error(pauli_y_error(0.2), X, {0});
  model.add_all_qubit_rozudav_error(RozudavError(PauliMap{{"XZ", 0.1}, {"YI", 0.1}, {"II", 0.8}}), CNOT);
  model.add_rozudav_error(amplitude_damping_error(0.2), CZ, {0, 2});
  model.add_all_qubit_read_out_error({{0.97, 0.03}, {0.1, 0.9}});

  // The Kraus form of the CNOT's Pauli map, with the first letter in the right factor: "XZ" is
  // kron(Z, X) and "YI" is kron(I, Y).
  const std::vector<Matrix> cnot_error = {std::sqrt(0.1) * reference::kron(reference::pauli('Z'), X_),
                                          std::sqrt(0.1) * reference::kron(Matrix::Identity(2, 2), reference::pauli('Y')),
                                          std::sqrt(0.8) * Matrix::Identity(4, 4)};
  for (uint64_t program_seed = 1; program_seed <= 4; ++program_seed) {
    SCOPED_TRACE(program_seed);
    // This engine only builds the program; the machine's draws are seeded separately further down,
    // so the number of draws spent here does not move the sampling.
    std::mt19937_64 engine(program_seed);
    // Returns 0 to bound - 1. The bound must be at least 1, as 0 would wrap around in the unsigned
    // subtraction.
    auto pick = [&](size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(engine); };
    QProg p;
    Density d(n);
    for (int g = 0; g < 10; ++g) {
      std::vector<size_t> qubits = {0, 1, 2};
      // The shuffle makes the first two entries distinct, so they can serve as target and control
      // or as the two qubits of a pair.
      std::shuffle(qubits.begin(), qubits.end(), engine);
      if (pick(3) != 0) {
        const GateType type = one[pick(one.size())];
        const double angle = std::uniform_real_distribution<double>(-3, 3)(engine);
        const QGate gate(type, {qubits[0]}, {angle});
        const bool controlled = pick(4) == 0;
        const QGate placed = controlled ? gate.control({qubits[1]}) : gate;
        p << placed;
        apply_gate(d, placed);
        // The error is chosen by the target alone: a controlled gate carries the error of its
        // uncontrolled kind, and the control qubit gets none.
        const size_t t = qubits[0];
        if (type == H || type == S || type == T) d.channel(depolarizing(0.15), {t});
        if (type == RY && t != 0) d.channel(amplitude_damping(0.3), {t});
        if (type == X && t == 0) d.channel({std::sqrt(0.8) * Matrix::Identity(2, 2), std::sqrt(0.2) * reference::pauli('Y')}, {t});
      } else {
        const GateType type = two[pick(two.size())];
        const QGate gate(type, {qubits[0], qubits[1]}, {});
        p << gate;
        apply_gate(d, gate);
        if (type == CNOT) d.channel(cnot_error, {qubits[0], qubits[1]});
        // The CZ error was added for {0, 2}, and the random gate may list that pair either way
        // round, so both orders count.
        const bool pair02 = (qubits[0] == 0 && qubits[1] == 2) || (qubits[0] == 2 && qubits[1] == 0);
        if (type == CZ && pair02) d.channel(amplitude_damping(0.2), {0}).channel(amplitude_damping(0.2), {2});
      }
    }
    measure_all(p, n);
    const ReadOut r = {{0.97, 0.03}, {0.1, 0.9}};
    const std::vector<double> exact = d.distribution(first_qubits(n), {r, r, r});

    seed_engines(900 + program_seed);
    CPUQVM<double> vm;
    vm.run(p, shots, model);
    EXPECT_TRUE(matches(vm.result(), exact, shots));
  }
}

TEST(NoisyRun, LargeProgramsKeepTheirErrors) {
  // Above 17 qubits the noiseless path works on fused blocks; a noisy run
  // must still see the gates its errors belong to.
  const size_t n = 18, shots = 300;
  QProg p;
  // The two H gates cancel, so bit 1 must stay 0, while the X on qubit 17 is undone with
  // probability 0.3 and bit 0 then reads 0. That gives {0.3, 0.7, 0, 0}. Qubit 17 is the highest
  // one used and brings the register to 18.
  p << QGate(H, {3}, {}) << QGate(H, {3}, {}) << QGate(X, {n - 1}, {}) << measure(n - 1, 0) << measure(3, 1);
  ASSERT_EQ(p.qubits_num(), n);
  NoiseModel model;
  model.add_rozudav_error(pauli_x_error(0.3), X, {17});
  seed_engines(4242);
  CPUQVM<double> vm;
  vm.run(p, shots, model);
  EXPECT_TRUE(matches(vm.result(), {0.3, 0.7, 0.0, 0.0}, shots));
}

// The model has read-out errors alone, for which the deferred road is otherwise expected, yet with
// no shots the flag must stay false and counts and state vector must stay empty.
TEST(NoisyRun, ZeroShotsSimulateNothing) {
  NoiseModel model;
  model.add_all_qubit_read_out_error(kReadOut);
  QProg p;
  p << QGate(X, {0}, {}) << measure(0, 0);
  CPUQVM<double> vm;
  vm.run(p, 0, model);
  EXPECT_EQ(vm.result().m_shots, 0u);
  EXPECT_TRUE(vm.result().m_counts.empty());
  EXPECT_TRUE(vm.result().m_state_vector.empty());
  EXPECT_FALSE(vm.is_optimize_measure());
}

TEST(NoisyRun, TheCallersProgramAndModelAreUnchanged) {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(pauli_x_error(0.5), X);
  model.add_all_qubit_read_out_error(kReadOut);
  QProg p;
  p << QGate(X, {0}, {}) << measure(0, 0);
  const size_t nodes = p.m_nodes.size();
  CPUQVM<double> vm;
  vm.run(p, 10, model);
  EXPECT_EQ(p.m_nodes.size(), nodes);
  // Node 1 is the measurement. It must still hold the identity matrix, which shows that the
  // model's read-out matrix was not written into the caller's program.
  EXPECT_EQ(std::get<QMeasure>(p.m_nodes[1]).get_read_out_probs(), (ReadOut{{1, 0}, {0, 1}}));
  EXPECT_EQ(model.m_single_gate_errors.size(), 1u);
  EXPECT_EQ(model.m_read_out_errors.size(), 1u);
}

TEST(NoisyRun, ARunEndsOnAnErrorThatDoesNotFitItsGate) {
  NoiseModel model;
  // A 4 by 4 operator needs two qubits, but X has one. The model accepts the addition and the
  // mismatch surfaces only in the run, which must throw and leave no shots counted.
  model.add_all_qubit_rozudav_error(RozudavError(flatten({Matrix::Identity(4, 4)})), X);
  QProg p;
  p << QGate(X, {0}, {}) << measure(0, 0);
  CPUQVM<double> vm;
  EXPECT_EQ(error_text([&] { vm.run(p, 5, model); }), "error_ops and qubits error.");
  EXPECT_EQ(vm.result().m_shots, 0u);
}

TEST(NoisyRun, ConcurrentNoisyRunsDoNotShareTheirNoisyPrograms) {
  // One machine per thread, each with its own model: the insertion of one
  // run must never leak into the other.
  const size_t shots = 3000;
  const std::vector<double> flips = {0.1, 0.4};
  std::vector<QResult> results(flips.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < flips.size(); ++i) {
    // The index is captured by value because the loop moves on while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined before the test reads it.
    threads.emplace_back([&, i] {
      // Seeding happens inside the thread that runs the machine, with a different seed for each
      // thread.
      seed_engines(1000 + i);
      NoiseModel model;
      model.add_all_qubit_rozudav_error(pauli_x_error(flips[i]), X);
      QProg p;
      for (int k = 0; k < 5; ++k) p << QGate(X, {0}, {}) << QGate(X, {0}, {});
      p << QGate(X, {0}, {}) << measure(0, 0);
      CPUQVM<double> vm;
      vm.run(p, shots, model);
      // Each thread writes only its own slot, and the vector has its full size before any thread
      // starts, so the slots do not move.
      results[i] = vm.result();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < flips.size(); ++i) {
    double flipped = 0;
    // Ten X gates in the loop and one after it make eleven, each with its own flip. Without noise
    // the qubit reads 1, so an odd number of flips gives 0: about 0.457 for a rate of 0.1 and
    // almost exactly 0.5 for 0.4.
    for (int k = 0; k < 11; ++k) flipped = flipped * (1 - flips[i]) + flips[i] * (1 - flipped);
    EXPECT_TRUE(matches(results[i], {flipped, 1 - flipped}, shots)) << flips[i];
  }
}
