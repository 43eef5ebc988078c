// A noisy run started inside another on the same thread (a host's signal
// handler runs at the outer run's checkpoints) has a walker, program and
// model of its own: the outer run ends with its own model's errors, and
// neither run leaves anything behind on the thread.

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "Core/Cancellation.h"
#include "Core/Noise/StandardChannels.h"
#include "NoisyRunSupport.h"

using namespace noisy_test;

namespace {

size_t g_nested_runs = 0;
bool g_nested_counts_right = true;

// A different model and program, run from every checkpoint of the outer run.
bool nested_run() {
  const cancellation::Detached apart;
  NoiseModel model;
  model.add_rozudav_error(pauli_x_error(1.0), H, {1});
  QProg prog;
  prog << QGate(H, {1}, {}) << QGate(H, {1}, {}) << QMeasure(Qubit(1), CBit(0));
  CPUQVM<double> machine;
  machine.run(prog, 2, model);
  ++g_nested_runs;
  // X H X H |0> = X H X |+> = X H |+> = X |0>: a sure 1.
  const auto& counts = machine.result().m_counts;
  g_nested_counts_right = g_nested_counts_right && counts.size() == 1 && counts.count("1") == 1;
  return false;
}

}  // namespace

TEST(NestedNoisyRun, TheOuterRunKeepsItsOwnModel) {
  // Every X on qubit 0 is followed by a sure flip: twenty of them leave |0>.
  NoiseModel model;
  model.add_rozudav_error(pauli_x_error(1.0), X, {0});
  QProg prog;
  for (int k = 0; k < 20; ++k) prog << QGate(X, {0}, {});
  prog << QMeasure(Qubit(0), CBit(0));
  CPUQVM<double> machine;
  {
    const cancellation::Scope scope(&nested_run, 0);
    machine.run(prog, 50, model);
  }
  EXPECT_GT(g_nested_runs, 50u);
  EXPECT_TRUE(g_nested_counts_right);
  EXPECT_EQ(machine.result().m_counts, (std::unordered_map<std::string, size_t>{{"0", 50}}));
  // The thread's shared walker took no part.
  EXPECT_FALSE(NoiseCircuit::get_instance().m_model.is_enabled());
  EXPECT_TRUE(NoiseCircuit::get_instance().m_prog.m_nodes.empty());
}
