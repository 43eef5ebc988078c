// Processes of several threads under one memory cgroup, each thread making
// a buffer that grows with the qubits: a process sees another's memory only
// as it is written, so processes that ask at once are each granted the same
// room and, writing their buffers whole, together pass the limit, which kills
// them. Every buffer of the table is written a stretch at a time, each
// stretch measured where the rest still fits (in a turn of the cgroup's
// writers where its room is short), or, made inside the linear algebra, is
// asked in such a turn and published to the other processes: each call runs
// or is refused with its size, and no process is killed.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Operators/MatrixToPauli.h"
#include "Operators/OperatorMatrix.h"
#include "Operators/PauliEvolution.h"
#include "Operators/PauliOperator.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredStep.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/EngineTestSupport.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/Sanitizers.h"

namespace {

using namespace Korvo3;
using Complex = std::complex<double>;

// 4 threads in each of 3 processes, each thread making a buffer of 64 MiB
// (the probabilities' table 32 MiB) twice: 384-768 MiB at once, in a cgroup
// of 320 MB.
constexpr size_t kProcesses = 3, kThreads = 4, kCalls = 2, kRounds = 5;
constexpr size_t kLimit = 320'000'000;

using engine_test::first_qubits;
using engine_test::seeded_amplitudes;

// A call of the table, its inputs made by this process before it forks the
// children, which read them where they are: a child's memory account and
// its writers' turns find the cgroups it is in at its first request, which
// comes after it entered its group. A thread's call may throw only the
// sized refusal.
struct Row {
  const char* name;
  std::function<std::function<void()>()> prepare;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"an operator's matrix on 11 qubits",
       [] {
         auto op = std::make_shared<PauliOperator>(std::vector<std::string>{"X10"}, std::vector<Complex>{1.0});
         return [op] { transPauliOperatorToMatrix(*op); };
       }},
      {"the probabilities of all outcomes of 22 qubits",
       [] {
         auto state = std::make_shared<QStateCPU<double>>();
         state->set_qubits_num(22);
         state->init_state();
         return [state] {
           std::vector<double> probabilities;
           state->pmeasure(first_qubits(22), probabilities);
         };
       }},
      {"the CPU engine's matrix of a gate on 11 qubits",
       [] {
         auto matrix = std::make_shared<std::vector<Complex>>(seeded_amplitudes(size_t{1} << 22, 1));
         return [matrix] {
           QStateCPU<double> state;
           state.set_qubits_num(11);
           state.init_state();
           state.apply_gate(first_qubits(11), *matrix, false);
         };
       }},
      {"a tensor product of operators on 6 and 5 qubits",
       [] {
         auto a = std::make_shared<KarusMatrix>(seeded_amplitudes(size_t{1} << 12, 2));
         auto b = std::make_shared<KarusMatrix>(seeded_amplitudes(size_t{1} << 10, 3));
         return [a, b] { NoiseUtils::tensor(*a, *b); };
       }},
      {"a Pauli evolution's state of 22 qubits",
       [] {
         auto in = std::make_shared<std::vector<Complex>>(seeded_amplitudes(size_t{1} << 22, 4));
         auto op = std::make_shared<PauliOperator>(std::vector<std::string>{"X3"}, std::vector<Complex>{1.0});
         return [in, op] {
           std::vector<Complex> out;
           evolve_state_by_pauli_operator(*in, *op, out);
         };
       }},
      {"a copy of a noise node's operator on 11 qubits",
       [] {
         auto node = std::make_shared<Karus>(first_qubits(11), KarusMatrices{seeded_amplitudes(size_t{1} << 22, 5)});
         return [node] { const Karus copy = *node; };
       }},
      {"2^22 values transposed",
       [] {
         auto values = std::make_shared<std::vector<Complex>>(seeded_amplitudes(size_t{1} << 22, 6));
         return [values] { GateUnitaryMatrixUtils::vectorize_matrix(*values); };
       }},
      // Steps whose buffers are made inside Eigen and LAPACK over one grant,
      // which the other processes see before its pages are written.
      {"a step holding a matrix of 2^22 elements",
       [] {
         return [] {
           const size_t bytes = (size_t{1} << 22) * sizeof(Complex);
           measured_step("a step of the table", bytes, [] {
             Eigen::MatrixXcd held = Eigen::MatrixXcd::Constant(2048, 2048, Complex(0.5, 0.5));
             return held.sum();
           });
         };
       }},
      {"the listed Pauli strings of a matrix on 7 qubits",
       [] {
         auto matrix = std::make_shared<Eigen::MatrixXcd>(
             Eigen::Map<const Eigen::MatrixXcd>(seeded_amplitudes(size_t{1} << 14, 7).data(), 128, 128));
         return [matrix] { const HamiltonianPauli::BasicMatrixToPauli<Complex> lists(*matrix); };
       }},
      // Buffers made under one grant held while they are written: many
      // small operators copied, a table filled row by row.
      {"a copy of a noise node of 16384 operators on 4 qubits",
       [] {
         KarusMatrices operators;
         for (unsigned k = 0; k < 16384; ++k) operators.push_back(seeded_amplitudes(256, 100 + k));
         auto node = std::make_shared<Karus>(first_qubits(4), std::move(operators));
         return [node] { const Karus copy = *node; };
       }},
      {"a table of 1000000 noncollapsing shots of a chain",
       [] {
         return [] {
           QStateMPS chain;
           chain.init_state(0, 0, 4);
           chain.measure_all_noncollapsing(first_qubits(4), 1000000);
         };
       }},
      {"a state of 22 qubits",
       [] {
         return [] {
           QStateCPU<double> state;
           state.set_qubits_num(22);
           state.init_state();
         };
       }},
  };
  return table;
}

// A process of the row: its threads' calls each run or are refused with
// their size; false, and told, where any ended otherwise.
bool process(const std::function<void()>& call, const engine_test::TestGroup& group) {
  if (!group.enter()) return false;
  std::atomic<int> other{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (size_t c = 0; c < kCalls; ++c) try {
          call();
        } catch (const AllocationRefused& error) {
          const std::string text = error.what();
          if (text.find(" needs ") == std::string::npos || text.find(" bytes") == std::string::npos) {
            std::fprintf(stderr, "refused without its size: %s\n", text.c_str());
            ++other;
          }
        } catch (const std::exception& error) {
          std::fprintf(stderr, "%s\n", error.what());
          ++other;
        }
    });
  for (std::thread& thread : threads) thread.join();
  return other == 0;
}

class ProcessesSharingACgroup : public ::testing::TestWithParam<size_t> {};

TEST_P(ProcessesSharingACgroup, EachCallRunsOrIsRefusedAndNoProcessIsKilled) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const Row& row = rows().at(GetParam());
  const std::function<void()> call = row.prepare();
  for (size_t round = 0; round < kRounds; ++round) {
    // Made per round: the pages a child wrote stay charged to the group.
    const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(kLimit);
    if (!group) GTEST_SKIP() << "no memory cgroup can be made here";
    std::vector<pid_t> children;
    for (size_t p = 0; p < kProcesses; ++p)
      children.push_back(engine_test::start_child([&] { return process(call, *group); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    for (const pid_t child : children)
      EXPECT_EQ(engine_test::wait_for_child(child, deadline, 100), "passed") << row.name << ", round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProcessesSharingACgroup, ::testing::Range(size_t{0}, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (const char* c = rows().at(info.param).name; *c != 0; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
