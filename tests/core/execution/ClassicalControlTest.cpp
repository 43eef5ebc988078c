// Programs record classical control flow but no machine executes it: every
// run that meets a dynamic program refuses it before any work, naming it,
// and the same program without the flag runs as the plain program it is.

#include <functional>
#include <sstream>
#include <unordered_map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "Core/RozudavMachine/MPSQVM/RozudavStateMPS.h"
#include "ExecutionTestSupport.h"
#include "Operators/ExpectationValue.h"
#include "Operators/internal/ExpectationValue.h"
#include "core/gpu/GpuTestSupport.h"

namespace execution_test {
namespace {

struct Conditioned {
  QProg program;    // H q0; MEASURE q0 -> c0; {X q1 if c0 == 1}; MEASURE q1 -> c1
  std::string name;  // the conditioned program's
};

// `dynamic` sets the nested program's flag; `depth` wraps it in that many
// plain nested programs.
Conditioned conditioned_flip(bool dynamic, int depth = 0) {
  QProg branch;
  branch << QGate(X, {1}, {});
  branch.m_is_dynamic = dynamic;
  QIfChecker checker;
  checker.m_operand = {CBit(0)};
  checker.m_branches = {{1, 0}};
  branch.m_checker = checker;
  const std::string name = branch.m_name;
  QProg nested = branch;
  for (int level = 0; level < depth; ++level) {
    QProg outer;
    outer << QGate(I, {1}, {}) << nested;
    nested = outer;
  }
  QProg program;
  program << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(0)) << nested << QMeasure(Qubit(1), CBit(1));
  return {program, name};
}

PauliOperator z1() { return PauliOperator(std::unordered_map<std::string, std::complex<double>>{{"Z1", 1.0}}); }

NoiseModel flips_after_h() {
  NoiseModel model;
  model.add_rozudav_error(pauli_x_error(0.1), H, {});
  return model;
}

// Each way a machine runs a program, noiseless and noisy, with shots and
// with probabilities (0 shots).
std::vector<std::pair<std::string, std::function<void(const QProg&)>>> runs() {
  std::vector<std::pair<std::string, std::function<void(const QProg&)>>> list;
  for (const bool noisy : {false, true}) {
    const std::string tag = noisy ? " noisy" : "";
    for (const size_t shots : {size_t{0}, size_t{200}}) {
      const std::string shot_tag = " " + std::to_string(shots) + " shots" + tag;
      list.push_back({"CPU double" + shot_tag, [=](const QProg& p) {
                        CPUQVM<double> machine;
                        machine.run(p, shots, noisy ? flips_after_h() : NoiseModel());
                      }});
      list.push_back({"CPU float" + shot_tag, [=](const QProg& p) {
                        CPUQVM<float> machine;
                        machine.run(p, shots, noisy ? flips_after_h() : NoiseModel());
                      }});
      list.push_back({"GPU" + shot_tag, [=](const QProg& p) {
                        GPUQVM machine;
                        machine.run(p, shots, noisy ? flips_after_h() : NoiseModel());
                      }});
    }
    for (const char* backend : {"CPU", "GPU"})
      list.push_back({std::string("expectation ") + backend + tag, [=](const QProg& p) {
                        expval_pauli_operator(p, z1(), 200,
                                              noisy ? flips_after_h() : NoiseModel(), 1, backend);
                      }});
  }
  list.push_back({"noisy expectation, shot by shot", [](const QProg& p) {
                    internal::noisy_odd_counts(p, z1(), 200, flips_after_h(),
                                               internal::NoisyRoad::shot_by_shot, nullptr);
                  }});
  list.push_back({"MPS walk", [](const QProg& p) {
                    RozudavState<QStateMPS> chain;
                    chain.state().init_state(0, 0, 2);
                    chain.process_operations(p.m_nodes, false);
                  }});
  list.push_back({"MPS walk of the program", [](const QProg& p) {
                    RozudavState<QStateMPS> chain;
                    chain.state().init_state(0, 0, 2);
                    chain.process_program(p);
                  }});
  list.push_back({"CPU state walk", [](const QProg& p) {
                    RozudavState<QStateCPU<double>> walker;
                    walker.state().set_qubits_num(2);
                    walker.state().init_state();
                    walker.process_operations(p.operations(), false);
                  }});
  return list;
}

class ClassicalControl : public gpu_test::EmulatedDevices {};

TEST_F(ClassicalControl, EveryMachineRefusesADynamicProgramNamingIt) {
  for (const int depth : {0, 3}) {
    const Conditioned c = conditioned_flip(true, depth);
    for (const auto& [label, run] : runs()) {
      try {
        run(c.program);
        ADD_FAILURE() << label << ", depth " << depth << ": no error";
      } catch (const std::invalid_argument& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("the program " + c.name + " is dynamic"), std::string::npos) << label << ": " << text;
        EXPECT_NE(text.find("classical control flow is not executed"), std::string::npos) << label << ": " << text;
      }
    }
  }
}

// A program whose own flag is set is refused as well, whether run or walked.
TEST_F(ClassicalControl, ATopLevelDynamicProgramIsRefused) {
  QProg program;
  program << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  program.m_is_dynamic = true;
  for (const auto& [label, run] : runs()) {
    if (label == "MPS walk" || label == "CPU state walk") continue;  // they walk its nodes, not the program
    EXPECT_THROW(run(program), std::invalid_argument) << label;
  }
}

// Without the flag the nested program is an ordinary part of the program: X
// acts whatever c0 holds, so c1 reads 1 in every shot, on every machine.
TEST_F(ClassicalControl, TheSameProgramWithoutTheFlagRuns) {
  const QProg plain = conditioned_flip(false, 3).program;
  for (const auto& [label, run] : runs()) EXPECT_NO_THROW(run(plain)) << label;

  seed_engines(5);
  CPUQVM<double> cpu;
  cpu.run(plain, 400, NoiseModel());
  GPUQVM gpu;
  gpu.run(plain, 400, NoiseModel());
  for (const QResult& result : {cpu.result(), gpu.result()}) {
    EXPECT_EQ(count_of(result, "10") + count_of(result, "11"), 400u);
    EXPECT_TRUE(within_binomial(count_of(result, "11"), 400, 0.5));
  }
  EXPECT_NEAR(expval_pauli_operator(plain, z1(), 1, NoiseModel(), 1, "CPU"), -1.0, 1e-12);
  RozudavState<QStateMPS> chain;
  chain.state().init_state(0, 0, 2);
  chain.process_program(plain);
  EXPECT_NEAR(chain.state().get_expectation_value({1}, QStateMPS::matrix_list{0, 0, 0, 1}), 1.0, 1e-12);
}

// Building, copying, drawing and transpiling keep such a program.
TEST(ClassicalControlRecords, ProgramsKeepTheirDynamicPrograms) {
  const Conditioned c = conditioned_flip(true);
  const QProg copy = c.program;
  const auto& nested = std::get<QProg>(copy.m_nodes[2]);
  EXPECT_TRUE(nested.m_is_dynamic);
  EXPECT_EQ(nested.m_name, c.name);
  EXPECT_EQ(std::get<QIfChecker>(nested.m_checker).m_branches.at(1), 0u);
  EXPECT_EQ(copy.operations().size(), 4u);  // the dynamic program stays one node
  std::ostringstream drawn;
  EXPECT_NO_THROW(drawn << copy);
  EXPECT_FALSE(drawn.str().empty());
}

// ElvanIR read back holds no classical condition, so a text of the nested
// program would flip q1 in every shot (10 and 11) where the program flips
// it only after c0 reads 1 (00 and 11): the writer refuses it, at any depth,
// as the machines do; without the flag the text reads back to a program
// that runs as the one written.
TEST(ClassicalControlRecords, ElvanIRRefusesADynamicProgramAtAnyDepth) {
  const auto expect_refused = [](const std::function<void()>& write, const std::string& name,
                                 const std::string& label) {
    try {
      write();
      ADD_FAILURE() << label << ": no error";
    } catch (const std::invalid_argument& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("the program " + name + " is dynamic"), std::string::npos) << label << ": " << text;
      EXPECT_NE(text.find("ElvanIR text carries no classical control flow"), std::string::npos)
          << label << ": " << text;
    }
  };
  for (const int nesting : {1, 2, 5, 10, 50}) {
    const std::string label = "nested " + std::to_string(nesting) + " deep";
    const Conditioned c = conditioned_flip(true, nesting - 1);
    expect_refused([&] { (void)c.program.elvanir(8); }, c.name, label + ", elvanir");
    expect_refused(
        [&] {
          size_t max_qubit = 0, max_cbit = 0;
          (void)c.program.ir_str(max_qubit, max_cbit, 8);
        },
        c.name, label + ", ir_str");
    EXPECT_THROW(CPUQVM<double>().run(c.program, 10, NoiseModel()), std::invalid_argument) << label;

    const QProg plain = conditioned_flip(false, nesting - 1).program;
    const QProg read_back(plain.elvanir(8), false);
    seed_engines(nesting);
    CPUQVM<double> machine;
    machine.run(read_back, 400, NoiseModel());
    EXPECT_EQ(count_of(machine.result(), "10") + count_of(machine.result(), "11"), 400u) << label;
  }
  QProg top;
  top << QGate(X, {0}, {});
  top.m_is_dynamic = true;
  expect_refused([&] { (void)top.elvanir(8); }, top.m_name, "a dynamic program itself");
}

}  // namespace
}  // namespace execution_test
