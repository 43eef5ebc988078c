/*
 * Checks that fusion and block collection leave programs with mid-circuit measurements unchanged
 * in effect. Random programs are run before and after each rewrite with the same seed, then
 * measured outcomes and final amplitudes are compared.
 */
#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "FusionTestSupport.h"

using namespace fusion_test;

namespace {

struct Outcome {
  std::vector<bool> outcomes;
  std::vector<cd> state;
};

// Walks the program on the engine with projective measurements drawn from a
// seeded engine, so equal programs give equal outcomes.
Outcome run(const QProg& program, size_t n, uint64_t seed) {
  // Must come before the first measurement, so that each run starts from the same point in the
  // random sequence.
  Korvo3::internal::reseed_random_generator(seed);
  QStateCPU<double> state;
  state.init_state(n, {});
  Outcome result;
  for (const QProgNode& node : program.operations()) {
    if (const auto* measure = std::get_if<QMeasure>(&node)) {
      result.outcomes.push_back(state.apply_measure(measure->get_qubit()));
    } else if (const auto* gate = std::get_if<QGate>(&node)) {
      const GateType type = gate->gate_type();
      // BARRIER, ECHO and IDLE do not act on the amplitudes, so they are skipped.
      if (type != BARRIER && type != ECHO && type != IDLE) engine_apply(state, *gate);
    }
  }
  result.state = state.get_state_vector();
  return result;
}

}  // namespace

TEST(MeasuredPrograms, MidCircuitMeasurementsKeepTheirEffect) {
  for (uint64_t seed = 1; seed <= 25; ++seed) {
    const size_t n = 8;
    GateSource source(seed * 6151, n, 2);
    QProg program;
    for (size_t q = 0; q < n; ++q) program << QGate(H, {q}, {});
    for (int part = 0; part < 5; ++part) {
      for (const QGate& gate : source.gates(source.pick(5, 25))) program << gate;
      program << QMeasure(Qubit(source.qubit()), CBit(part));
      if (source.chance(0.3)) program << QGate(BARRIER, source.distinct(3), {});
    }
    for (const QGate& gate : source.gates(10)) program << gate;

    // fusion() rewrites in place and needs a copy; collect_nq_blocks returns its result, so the
    // original stays usable as the reference.
    QProg fused = program;
    fused.fusion();
    QProg blocked = program.collect_nq_blocks(4);
    const Outcome expected = run(program, n, seed);
    for (const auto& [name, candidate] : {std::pair{"fusion", &fused}, std::pair{"blocks", &blocked}}) {
      const Outcome actual = run(*candidate, n, seed);
      // Different outcomes mean different collapsed states, so comparing amplitudes would tell
      // nothing more.
      ASSERT_EQ(actual.outcomes, expected.outcomes) << name << " " << seed;
      double worst = 0;
      for (size_t i = 0; i < expected.state.size(); ++i)
        worst = std::max(worst, std::abs(actual.state[i] - expected.state[i]));
      // Amplitudes are compared directly, so even a changed global phase fails.
      EXPECT_LT(worst, 1e-9) << name << " " << seed;
    }
  }
}
