/*
 * Runs small programs with known outcomes on the CPU machine and compares its probabilities,
 * counts and final amplitudes with closed forms, dense reference matrices or a plain walk of the
 * same operations. Programs whose measurements all come last are sampled from one simulation,
 * while a noise node or a gate after a measurement makes the machine walk every shot, and the
 * tests tell the two apart through is_optimize_measure(). Random outcomes are judged by binomial
 * bounds, so the engines are seeded just before such runs. Later tests cover evolve(), which works
 * on the machine's current state and leaves the stored result alone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Core/Noise/StandardChannels.h"
#include "ExecutionTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace execution_test;

namespace {

using reference::error_text;

QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

// The Hadamard splits qubit 0 and each CNOT passes its value one qubit further, so ghz(3) ends
// with weight one half on 000 and on 111 and nothing elsewhere.
QProg ghz(size_t n) {
  QProg p;
  p << QGate(H, {0}, {});
  for (size_t q = 1; q < n; ++q) p << QGate(CNOT, {q - 1, q}, {});
  return p;
}

// A random measurement-free program of `gates` gates of every kind.
QProg random_program(size_t n, size_t gates, uint64_t seed) {
  // The generator holds its own engine, so the program depends on n and seed and not on
  // seed_engines(). n must be at least 3, because a TOFFOLI draw reads three distinct qubits.
  RandomGates source(n, seed);
  QProg p;
  for (size_t g = 0; g < gates; ++g) p << source.next();
  return p;
}

Vector final_state(const CPUQVM<double>& vm) { return to_vector(vm.result().m_state_vector); }

}  // namespace

// ---------------------------------------------------------------- state mode

TEST(CPUMachine, BellAndGhzProbabilitiesAreExactInStateMode) {
  CPUQVM<double> vm;
  vm.run(ghz(2), 1, NoiseModel());
  const auto bell = vm.result().get_prob_dict({});
  ASSERT_EQ(bell.size(), 4u);
  EXPECT_NEAR(bell.at("00"), 0.5, 1e-14);
  EXPECT_NEAR(bell.at("11"), 0.5, 1e-14);
  EXPECT_NEAR(bell.at("01") + bell.at("10"), 0.0, 1e-14);
  // One shot was requested, but a program without measurements reports zero shots and no counts;
  // its outcome is read from the state instead.
  EXPECT_EQ(vm.result().m_shots, 0u);
  EXPECT_TRUE(vm.result().m_counts.empty());

  vm.run(ghz(3), 1, NoiseModel());
  const auto list = vm.result().get_prob_list({});
  ASSERT_EQ(list.size(), 8u);
  for (size_t j = 0; j < 8; ++j) EXPECT_NEAR(list[j], (j == 0 || j == 7) ? 0.5 : 0.0, 1e-14) << j;
  EXPECT_EQ(vm.result().m_qubits, (std::vector<size_t>{0, 1, 2}));
}

TEST(CPUMachine, SinglePrecisionMachineGivesTheSameProbabilities) {
  CPUQVM<float> vm;
  vm.run(ghz(3), 1, NoiseModel());
  // Qubit 1 is summed out, leaving four entries: index 0 is both listed qubits at 0 and index 3
  // both at 1. The tolerance is wider than in the double test because amplitudes are floats.
  const auto list = vm.result().get_prob_list({0, 2});
  EXPECT_NEAR(list[0], 0.5, 1e-6);
  EXPECT_NEAR(list[3], 0.5, 1e-6);
}

// ---------------------------------------------------------------- counts

TEST(CPUMachine, BellAndGhzCountsStayWithinBinomialBounds) {
  struct Case {
    size_t n;
    std::vector<size_t> cbits;  // qubit q is measured into cbits[q]
    std::string all_ones;
  };
  // The last two cases map qubits to classical bits out of order, and {4, 0, 2} also leaves gaps.
  // Keys hold one character per measured bit, so that case still reads "111" and not a
  // five-character string.
  for (const Case& c : {Case{2, {0, 1}, "11"}, Case{3, {4, 0, 2}, "111"}, Case{3, {1, 0, 2}, "111"}}) {
    seed_engines(c.n * 100 + c.cbits[0]);
    QProg p = ghz(c.n);
    for (size_t q = 0; q < c.n; ++q) p << measure(q, c.cbits[q]);
    CPUQVM<double> vm;
    const size_t shots = 10000;
    vm.run(p, shots, NoiseModel());
    const QResult r = vm.result();
    EXPECT_EQ(r.m_shots, shots);
    EXPECT_EQ(r.m_counts.size(), 2u);
    // The two counts must add up to all 10000 shots, so a single shot under another key fails
    // here, which the binomial check alone would let pass.
    EXPECT_EQ(count_of(r, std::string(c.n, '0')) + count_of(r, c.all_ones), shots);
    // With 10000 shots at one half the mean is 5000 and sigma 50, so counts from 4749 to 5251 are
    // accepted.
    EXPECT_TRUE(within_binomial(count_of(r, c.all_ones), shots, 0.5));
    EXPECT_TRUE(vm.is_optimize_measure());  // sampled from one simulation
  }
}

TEST(CPUMachine, SeededRunsRepeatExactly) {
  QProg p = random_program(4, 30, 3);
  for (size_t q = 0; q < 4; ++q) p << measure(q, q);
  CPUQVM<double> vm;
  seed_engines(99);
  vm.run(p, 2000, NoiseModel());
  const auto first = vm.result().m_counts;
  // Reseeding puts the engines back where the first run found them; without it the second run
  // would continue the random stream and give other counts.
  seed_engines(99);
  vm.run(p, 2000, NoiseModel());
  EXPECT_EQ(vm.result().m_counts, first);
}

// ---------------------------------------------------------------- shot by shot

TEST(CPUMachine, MidCircuitMeasurementCollapsesEachShot) {
  // m = measured q0 (bit 2); the CNOT copies it to q1 (bit 0), X flips q0 (bit 1):
  // keys "m !m m" over bits 2, 1, 0.
  QProg p;
  p << QGate(H, {0}, {}) << measure(0, 2) << QGate(CNOT, {0, 1}, {}) << QGate(X, {0}, {}) << measure(1, 0)
    << measure(0, 1);
  seed_engines(7);
  CPUQVM<double> vm;
  const size_t shots = 2000;
  vm.run(p, shots, NoiseModel());
  const QResult r = vm.result();
  EXPECT_FALSE(vm.is_optimize_measure());
  EXPECT_EQ(r.m_shots, shots);
  // A shot with m = 1 reads 1, 0, 1 and one with m = 0 reads 0, 1, 0, so no other key may appear.
  EXPECT_EQ(count_of(r, "101") + count_of(r, "010"), shots);
  EXPECT_TRUE(within_binomial(count_of(r, "101"), shots, 0.5));
  // The final state is the last shot's collapsed state.
  const bool last_one = r.m_cbits.at(2);
  // Qubit 0 is the lowest bit of the state index. With m = 1 the X leaves q0 at 0 and q1 at 1,
  // which is index 2; with m = 0 it is q0 that ends at 1, which is index 1.
  EXPECT_LT((final_state(vm) - basis_state(2, last_one ? 2 : 1)).norm(), 1e-12);
}

TEST(CPUMachine, SampledAndShotByShotRunsAgreeInDistribution) {
  const size_t n = 4, shots = 8000;
  const QProg body = random_program(n, 40, 21);
  CPUQVM<double> exact;
  exact.run(body, 1, NoiseModel());
  const std::vector<size_t> cbits{2, 0, 3, 1};  // qubit q into bit cbits[q]
  // This list is the inverse of cbits and must change with it: qubit 1 goes to bit 0, qubit 3 to
  // bit 1, qubit 0 to bit 2 and qubit 2 to bit 3. That makes probabilities[j] the expected share
  // of the key that spells j in binary.
  const auto probabilities = exact.result().get_prob_list({1, 3, 0, 2});  // bit j of the key is qubit list[j]

  QProg sampled = body;
  for (size_t q = 0; q < n; ++q) sampled << measure(q, cbits[q]);
  QProg per_shot = sampled;
  per_shot << QGate(I, {0}, {});  // a gate after a measurement forces the per-shot path

  for (const QProg* program : {&sampled, &per_shot}) {
    seed_engines(program == &sampled ? 1 : 2);
    CPUQVM<double> vm;
    vm.run(*program, shots, NoiseModel());
    EXPECT_EQ(vm.is_optimize_measure(), program == &sampled);
    const QResult r = vm.result();
    EXPECT_EQ(total_counts(r), shots);
    // All 16 keys are checked, including those never seen, which count_of reports as 0.
    for (uint64_t j = 0; j < 16; ++j)
      EXPECT_TRUE(within_binomial(count_of(r, Utils::convert_uinteger_to_binary(j, 4)), shots, probabilities[j]))
          << j << " " << (program == &sampled ? "sampled" : "per shot");
  }
}

TEST(CPUMachine, NoiseNodeSendsTheRunShotByShot) {
  QProg p;
  p << QGate(H, {1}, {}) << Karus({0}, pauli_x_error(0.25).one_qubit_karus_matrices()) << measure(0, 0)
    << measure(1, 1);
  seed_engines(31);
  CPUQVM<double> vm;
  const size_t shots = 4000;
  EXPECT_NO_THROW(vm.run(p, shots, NoiseModel()));
  EXPECT_FALSE(vm.is_optimize_measure());
  const QResult r = vm.result();
  EXPECT_EQ(r.m_shots, shots);
  // Bit 0 is the rightmost character, so "01" and "11" are the shots where the X error flipped q0:
  // 1000 of 4000 expected, with about 137 allowed either way. The next line does the same for q1,
  // which the Hadamard alone decides.
  EXPECT_TRUE(within_binomial(count_of(r, "01") + count_of(r, "11"), shots, 0.25));
  EXPECT_TRUE(within_binomial(count_of(r, "10") + count_of(r, "11"), shots, 0.5));
}

// ---------------------------------------------------------------- shots 0, repeated runs, models

TEST(CPUMachine, ZeroShots) {
  QProg terminal = ghz(2);
  terminal << measure(0, 0);
  CPUQVM<double> vm;
  vm.run(terminal, 0, NoiseModel());
  EXPECT_EQ(vm.result().m_shots, 0u);
  EXPECT_TRUE(vm.result().m_counts.empty());
  // Zero shots of a program with only final measurements still simulate it once, so the two-qubit
  // state of four amplitudes is there.
  EXPECT_EQ(vm.result().m_state_vector.size(), 4u);

  QProg mid = terminal;
  // The X after the measurement turns this into a shot-by-shot program.
  mid << QGate(X, {0}, {});
  CPUQVM<double> fresh;
  fresh.run(mid, 0, NoiseModel());
  EXPECT_TRUE(fresh.result().m_state_vector.empty());
  // No shot walks the program, so no final state: the previous run's state
  // would read as this program's outcomes.
  vm.run(mid, 0, NoiseModel());
  EXPECT_TRUE(vm.result().m_state_vector.empty());
  EXPECT_TRUE(vm.result().get_prob_dict({}).empty());
  NoiseModel noisy;
  noisy.add_rozudav_error(depolarizing_error(0.1), H, {0});
  // This run puts a state back into the machine, so that the noisy run with zero shots has
  // something to clear.
  vm.run(terminal, 1, NoiseModel());
  vm.run(terminal, 0, noisy);
  EXPECT_TRUE(vm.result().m_state_vector.empty());
}

TEST(CPUMachine, EachRunStartsAFreshResult) {
  QProg p = ghz(2);
  p << measure(0, 3) << measure(1, 1);
  CPUQVM<double> vm;
  vm.run(p, 100, NoiseModel());
  QProg q;
  q << QGate(X, {0}, {}) << measure(0, 0);
  // The second program uses fewer qubits and classical bits than the first. Anything left over
  // would show as wider keys, extra counts or qubit 1 in the list.
  vm.run(q, 10, NoiseModel());
  EXPECT_EQ(vm.result().m_counts, (std::unordered_map<std::string, size_t>{{"1", 10}}));
  EXPECT_EQ(vm.result().m_shots, 10u);
  EXPECT_EQ(vm.result().m_qubits, (std::vector<size_t>{0}));
}

TEST(CPUMachine, HeldInitialStateStartsEveryShot) {
  const Vector psi = reference::random_state(3, 4);
  const QProg p = random_program(3, 20, 8);
  CPUQVM<double> vm;
  vm.init_state(to_list(psi));
  vm.run(p, 1, NoiseModel());
  EXPECT_LT((final_state(vm) - apply_expanded(p.gate_operations(), psi)).norm(), 1e-10);

  CPUQVM<double> small;
  // Four amplitudes describe two qubits while the program needs three. The mismatch is reported by
  // run(), since init_state() itself is called outside the checked lambda.
  small.init_state(to_list(reference::random_state(2, 1)));
  EXPECT_EQ(error_text([&] { small.run(p, 1, NoiseModel()); }), "init_state qubits num error.");
}

// ---------------------------------------------------------------- evolve

TEST(CPUMachineEvolve, AppliesTheCircuitToTheCurrentState) {
  const size_t n = 4;
  const QProg p = random_program(n, 15, 5);
  CPUQVM<double> vm;
  vm.run(p, 1, NoiseModel());
  const Vector after_run = final_state(vm);

  circuit_test::RandomCircuitBuilder builder(n, 12);
  const circuit_test::Built b = builder.build(2, 6);
  auto& returned = vm.evolve(b.circuit);
  // evolve() returns a reference to the machine's own state, not a copy, so a later evolve() or
  // run() can change what the caller holds.
  EXPECT_EQ(&returned, &vm.current_state());
  EXPECT_LT((to_vector(returned) - b.op * after_run).norm(), 1e-10);
  EXPECT_LT((final_state(vm) - after_run).norm(), 1e-15);  // the result is not touched
}

TEST(CPUMachineEvolve, InitialStateFormOverwritesFirst) {
  const size_t n = 4;
  CPUQVM<double> vm;
  // This run sizes the machine to four qubits. Its amplitudes must leave no trace in the output
  // below, which is compared with the circuit applied to phi alone.
  vm.run(random_program(n, 5, 1), 1, NoiseModel());
  circuit_test::RandomCircuitBuilder builder(n, 13);
  const circuit_test::Built b = builder.build(2, 6);
  const Vector phi = reference::random_state(n, 6);
  const auto& out = vm.evolve(b.circuit, to_list(phi));
  EXPECT_LT((to_vector(out) - b.op * phi).norm(), 1e-10);

  CPUQVM<float> single;
  single.run(random_program(n, 5, 1), 1, NoiseModel());
  std::vector<std::complex<float>> phi_float;
  for (Eigen::Index i = 0; i < phi.size(); ++i) phi_float.emplace_back(float(phi(i).real()), float(phi(i).imag()));
  EXPECT_LT((to_vector(single.evolve(b.circuit, phi_float)) - b.op * phi).norm(), 1e-5);
}

TEST(CPUMachineEvolve, InitialStateOfTheWrongLengthIsRefused) {
  CPUQVM<double> vm;
  vm.run(ghz(3), 1, NoiseModel());
  // A copy is needed here: a reference would follow the machine's state and the comparison below
  // could never fail.
  const std::vector<cd> before = vm.current_state();
  QCircuit c;
  c << QGate(X, {0}, {});
  // Three qubits hold 8 amplitudes. 4 and 16 are valid sizes for other registers and 9 is one too
  // many, so neither a power-of-two test nor a minimum length would be enough.
  for (size_t length : {4u, 9u, 16u}) {
    EXPECT_THROW(vm.evolve(c, std::vector<cd>(length, cd(0.25))), std::invalid_argument) << length;
    EXPECT_EQ(vm.current_state(), before);
  }
  CPUQVM<double> never_run;
  // Two amplitudes would suit the one-qubit circuit, yet the call is refused because no run has
  // given this machine a state of that size.
  EXPECT_THROW(never_run.evolve(c, std::vector<cd>(2, cd(1))), std::invalid_argument);
}

TEST(CPUMachineEvolve, LargeInitialStatesAreCopiedInParallel) {
  // Above 512 amplitudes the copy runs on several threads; the result must
  // not depend on it.
  const size_t n = 11;
  CPUQVM<double> vm;
  // An empty program over 11 qubits gives the machine 2048 amplitudes, well above the threshold.
  vm.run(QProg(n), 1, NoiseModel());
  ASSERT_EQ(vm.current_state().size(), size_t{1} << n);
  const Vector phi = reference::random_state(n, 3);
  QCircuit c;
  // A gate on the highest qubit pairs amplitude i with i + 1024, so an error in either half of the
  // copied state reaches the output.
  c << QGate(H, {10}, {});
  const Vector expected = reference::apply(circuit_test::independent_matrix(QGate(H, {0}, {})), {10}, {}, phi);
  EXPECT_LT((to_vector(vm.evolve(c, to_list(phi))) - expected).norm(), 1e-12);
}

// ---------------------------------------------------------------- large programs, threads

namespace {

// Layers of one-qubit gates and two-qubit gates on random pairs over 20
// qubits, measured at the end when `measured`.
QProg large_program(uint64_t seed, bool measured) {
  const size_t n = 20;
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  const GateType one[] = {H, RX, RY, RZ, U3, S, T};
  const GateType two[] = {CNOT, CZ, RXX, ISWAP, CU, RZX};
  QProg p;
  for (int layer = 0; layer < 4; ++layer) {
    // Three angles are passed whatever gate is drawn, including kinds such as H that have no
    // parameter.
    for (size_t q = 0; q < n; ++q) p << QGate(one[engine() % 7], {q}, {angle(engine), angle(engine), angle(engine)});
    std::vector<size_t> order(n);
    for (size_t q = 0; q < n; ++q) order[q] = q;
    std::shuffle(order.begin(), order.end(), engine);
    // Neighbours in the shuffled order form ten disjoint pairs, so a layer holds 20 one-qubit and
    // 10 two-qubit gates, 120 gates over the four layers.
    for (size_t k = 0; k + 1 < n; k += 2)
      p << QGate(two[engine() % 6], {order[k], order[k + 1]},
                 {angle(engine), angle(engine), angle(engine), angle(engine)});
  }
  // Bits are assigned in reverse, qubit 0 to bit 19 and qubit 19 to bit 0.
  if (measured)
    for (size_t q = 0; q < n; ++q) p << measure(q, n - 1 - q);
  return p;
}

}  // namespace

TEST(CPUMachineLargePrograms, TwentyQubitsGiveTheStateOfAPlainWalk) {
  struct Case { bool measured, toffoli; };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "measured " << c.measured << ", toffoli " << c.toffoli);
    QProg p = large_program(77, c.measured);
    // A three-qubit gate cannot join a block: such a program runs as it is.
    if (c.toffoli) p << create_gate("TOFFOLI", {3, 11, 19}, {});
    const bool measured = c.measured;
    ASSERT_EQ(p.qubits_num(), 20u);
    CPUQVM<double> vm;
    vm.run(p, 100, NoiseModel());
    EXPECT_EQ(vm.result().m_shots, measured ? 100u : 0u);

    // The reference walks the same operations on a bare state, outside the machine. The register
    // must be sized and initialised before the walk starts.
    RozudavState<QStateCPU<double>> plain;
    plain.state().set_qubits_num(20);
    plain.state().init_state();
    plain.reset_traversal_for_run();  // terminal measurements are only recorded
    plain.pre_process_operations(p.operations());
    plain.process_operations(p.operations(), false);
    const auto expected = plain.state().get_state_vector();
    const auto& actual = vm.result().m_state_vector;
    ASSERT_EQ(actual.size(), expected.size());
    double worst = 0;
    // Amplitudes are compared one by one, so even a global phase difference fails, though it would
    // not change any probability.
    for (size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
    EXPECT_LT(worst, 1e-10);
  }
}

TEST(CPUMachineThreads, ConcurrentMachinesDoNotDisturbEachOther) {
  // As the unitary of a circuit does it: one machine per column, each a
  // one-shot noiseless run from a basis state, all at once.
  const size_t n = 3;
  const QProg p = random_program(n, 25, 14);
  const auto gates = p.gate_operations();
  // All slots exist before the first thread starts, so each thread writes its own element and the
  // vector never reallocates under them.
  std::vector<Vector> columns(size_t{1} << n);
  std::vector<std::thread> threads;
  // col is captured by value because the loop changes it while threads run; p and columns are
  // shared by reference and must outlive the joins below.
  for (size_t col = 0; col < columns.size(); ++col)
    threads.emplace_back([&, col] {
      CPUQVM<double> vm;
      vm.init_state(to_list(basis_state(n, col)));
      vm.run(p, 1, NoiseModel());
      columns[col] = to_vector(vm.result().m_state_vector);
    });
  for (auto& t : threads) t.join();
  for (size_t col = 0; col < columns.size(); ++col)
    EXPECT_LT((columns[col] - apply_expanded(gates, basis_state(n, col))).norm(), 1e-10) << col;
}
