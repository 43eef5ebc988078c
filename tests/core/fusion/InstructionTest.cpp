/*
 * Checks how QProg::to_instruction turns a program into the JSON instruction list of a chip and
 * stores its total length in m_schedule_time. The whole output string is compared, so field order,
 * number format and start times are fixed together. The durations come from the ChipBackend, the
 * next argument is added to qubit numbers, and the last one turns on grouping into layers. The
 * later tests cover refusals: unsupported nodes and gates, malformed gates, and values out of
 * range.
 */
#include <gtest/gtest.h>
#include "reference/MalformedGate.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavCircuit/ConditionChecker.h"
#include "Core/RozudavCircuit/QProg.h"

using namespace Korvo3;

namespace {

constexpr double kPi = 3.141592653589793;

// Expected start times in the tests follow from these defaults: an RPHI lasts 30, a CZ 60 and an
// ECHO 20.
ChipBackend chip(int32_t single = 30, int32_t cz = 60, int32_t echo = 20) {
  ChipBackend backend;
  backend.m_single_gate_duration = single;
  backend.m_cz_duration = cz;
  backend.m_echo_duration = echo;
  return backend;
}

// Parameters go in as theta, then phi, in radians; the written instruction has phi before theta,
// in degrees.
QGate rphi(size_t q, double theta, double phi) { return QGate(RPHI, {q}, {theta, phi}); }
QGate cz(size_t a, size_t b) { return QGate(CZ, {a, b}, {}); }

}  // namespace

TEST(Instruction, SingleRotationWithOffset) {
  QProg program;
  program << rphi(0, kPi / 2, kPi);
  // The fields are qubit, phi, theta and start time: qubit 0 plus offset 1 gives 1, and the
  // Measure starts at 30, when the rotation ends.
  EXPECT_EQ(program.to_instruction(chip(), 1, false), R"([{"RPhi":[1,180.0,90.0,0]},{"Measure":[[],30]}])");
  EXPECT_EQ(program.m_schedule_time, 30);
}

TEST(Instruction, DegreeConversion) {
  struct Case {
    double radians;
    const char* written;
  };
  // Angles wrap into the range from 0 up to, but not including, 360: -pi/2 becomes 270.0 and 3 pi,
  // which is 540 degrees, becomes 180.0. Zero must print without a sign, and -1e-20 must not print
  // as 360.0, which is what adding 360 to it would round to.
  const Case cases[] = {
      {-kPi / 2, "270.0"}, {2 * kPi, "0.0"}, {0.0, "0.0"}, {-0.0, "0.0"}, {kPi / 4, "45.0"},
      {-4 * kPi, "0.0"},   {3 * kPi, "180.0"}, {-1e-20, "0.0"},
  };
  for (const Case& c : cases) {
    QProg program;
    program << rphi(0, 0.0, c.radians);
    const std::string expected = std::string(R"([{"RPhi":[0,)") + c.written + R"(,0.0,0]},{"Measure":[[],30]}])";
    EXPECT_EQ(program.to_instruction(chip(), 0, false), expected) << c.radians;
  }
}

TEST(Instruction, DaggeredRotationIsTheOppositeRotation) {
  QProg program;
  program << rphi(0, kPi / 2, kPi).dagger();
  // The dagger negates theta, so 90 becomes -90 and wraps to 270.0; phi stays at 180.0.
  EXPECT_EQ(program.to_instruction(chip(), 0, false), R"([{"RPhi":[0,180.0,270.0,0]},{"Measure":[[],30]}])");
}

TEST(Instruction, LayerPlacement) {
  struct Case {
    const char* name;
    bool grouped;
    // Keys hold the smaller qubit first. In grouped mode, mapped pairs with different values
    // cannot share a layer, while an unmapped pair may join a mapped one.
    std::map<std::pair<size_t, size_t>, int> cz_map;
    std::vector<QGate> gates;
    std::string expected;
    int64_t total;
  };
  // Ungrouped, a gate starts when its own qubits are free: the CZ holds qubits 0 and 1 until 60,
  // so the rotation on qubit 2 starts at 0 and the one on qubit 0 at 60, for a total of 60 + 30 =
  // 90. Grouped, a rotation cannot share a CZ layer, so qubit 2 waits until 60 too. A BARRIER
  // makes its qubits wait for the latest of them, and an IDLE length of 99.9 is cut to 99.
  const std::vector<Case> cases = {
      {"ungrouped CZ and RPHI share a layer", false, {}, {cz(0, 1), rphi(2, 0, 0), rphi(0, 0, 0)},
       R"([{"CZ":[0,1,0]},{"RPhi":[2,0.0,0.0,0]},{"RPhi":[0,0.0,0.0,60]},{"Measure":[[],90]}])", 90},
      {"grouped RPHI skips the CZ layer", true, {}, {cz(0, 1), rphi(2, 0, 0), rphi(0, 0, 0)},
       R"([{"CZ":[0,1,0]},{"RPhi":[2,0.0,0.0,60]},{"RPhi":[0,0.0,0.0,60]},{"Measure":[[],90]}])", 90},
      {"grouped CZ values differ", true, {{{0, 1}, 1}, {{2, 3}, 2}}, {cz(0, 1), cz(2, 3)},
       R"([{"CZ":[0,1,0]},{"CZ":[2,3,60]},{"Measure":[[],120]}])", 120},
      {"grouped CZ values equal", true, {{{0, 1}, 1}, {{2, 3}, 1}}, {cz(0, 1), cz(2, 3)},
       R"([{"CZ":[0,1,0]},{"CZ":[2,3,0]},{"Measure":[[],60]}])", 60},
      {"grouped second pair unmapped", true, {{{0, 1}, 1}}, {cz(0, 1), cz(2, 3)},
       R"([{"CZ":[0,1,0]},{"CZ":[2,3,0]},{"Measure":[[],60]}])", 60},
      {"grouped CZ keeps out of an RPHI layer", true, {}, {rphi(0, 0, 0), cz(1, 2)},
       R"([{"RPhi":[0,0.0,0.0,0]},{"CZ":[1,2,30]},{"Measure":[[],90]}])", 90},
      {"grouped pair looked up smaller qubit first", true, {{{0, 1}, 1}, {{2, 3}, 2}}, {cz(1, 0), cz(3, 2)},
       R"([{"CZ":[1,0,0]},{"CZ":[3,2,60]},{"Measure":[[],120]}])", 120},
      {"barrier aligns clocks", false, {}, {rphi(0, 0, 0), QGate(BARRIER, {0, 1}, {}), rphi(1, 0, 0)},
       R"([{"RPhi":[0,0.0,0.0,0]},{"RPhi":[1,0.0,0.0,30]},{"Measure":[[],60]}])", 60},
      {"echo and idle lengths", false, {}, {QGate(ECHO, {0}, {}), QGate(IDLE, {2}, {99.9}), rphi(1, 0, 0)},
       R"([{"ECHO":[0,0]},{"IDLE":[2,0]},{"RPhi":[1,0.0,0.0,0]},{"Measure":[[],99]}])", 99},
      {"grouped echo joins a CZ layer", true, {}, {cz(0, 1), QGate(ECHO, {2}, {})},
       R"([{"CZ":[0,1,0]},{"ECHO":[2,0]},{"Measure":[[],60]}])", 60},
  };
  for (const Case& c : cases) {
    ChipBackend backend = chip();
    backend.m_cz_map = c.cz_map;
    QProg program;
    for (const QGate& gate : c.gates) program << gate;
    EXPECT_EQ(program.to_instruction(backend, 0, c.grouped), c.expected) << c.name;
    EXPECT_EQ(program.m_schedule_time, c.total) << c.name;
  }
}

TEST(Instruction, MeasurementsByClassicalBitHighestFirst) {
  QProg program;
  program << QMeasure(Qubit(3), CBit(0)) << QMeasure(Qubit(2), CBit(1));
  EXPECT_EQ(program.to_instruction(chip(), 0, false), R"([{"Measure":[[2,3],0]}])");
  QProg more;
  more << rphi(0, kPi, 0) << QMeasure(Qubit(0), CBit(2)) << QMeasure(Qubit(5), CBit(7)) << QMeasure(Qubit(1), CBit(4));
  // In descending order the classical bits are 7, 4, 2, which hold qubits 5, 1, 0; the offset 1
  // applies to measured qubits too and gives 6, 2, 1.
  EXPECT_EQ(more.to_instruction(chip(), 1, false), R"([{"RPhi":[1,0.0,180.0,0]},{"Measure":[[6,2,1],30]}])");
}

TEST(Instruction, NestedCircuitsAndProgramsAreExpanded) {
  QCircuit circuit;
  circuit << cz(0, 1);
  QProg inner;
  inner << rphi(2, kPi, 0) << QMeasure(Qubit(2), CBit(0));
  QProg program;
  program << circuit << inner;
  EXPECT_EQ(program.to_instruction(chip(), 0, false),
            R"([{"CZ":[0,1,0]},{"RPhi":[2,0.0,180.0,0]},{"Measure":[[2],60]}])");
}

TEST(Instruction, EmptyProgram) {
  QProg program;
  // A stale value, to show that the call resets the total even with nothing to schedule.
  program.m_schedule_time = 7;
  EXPECT_EQ(program.to_instruction(chip(), 0, true), R"([{"Measure":[[],0]}])");
  EXPECT_EQ(program.m_schedule_time, 0);
}

TEST(Instruction, RefusedProgramsKeepTheirScheduleTime) {
  struct Case {
    const char* name;
    QProg program;
    std::string message;
  };
  auto with = [](auto... nodes) {
    QProg p;
    (p << ... << nodes);
    return p;
  };
  // The gate inside is valid, so a refusal must come from the flag, whether this program is run
  // directly or nested.
  QProg dynamic = with(rphi(0, 0, 0));
  dynamic.m_is_dynamic = true;
  std::vector<Case> cases;
  cases.push_back({"H gate", with(rphi(0, 0, 0), QGate(H, {0}, {})),
                   "to_instruction: The prog contains QGate other than RPHI and CZ"});
  cases.push_back({"noise node", with(rphi(0, 0, 0), Karus({0}, {})),
                   "prog_to_instruction: The input prog contains operations other than QGate and QMeasure"});
  cases.push_back({"nested dynamic program", with(rphi(0, 0, 0), dynamic),
                   "prog_to_instruction: The input prog contains operations other than QGate and QMeasure"});
  cases.push_back({"dynamic program", dynamic,
                   "prog_to_instruction: The input prog contains operations other than QGate and QMeasure"});
  for (auto& c : cases) {
    // A marker that a scheduled rotation would replace with 30; finding 5 afterwards shows that a
    // refused call left the member alone.
    c.program.m_schedule_time = 5;
    try {
      c.program.to_instruction(chip(), 0, false);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_EQ(c.program.m_schedule_time, 5) << c.name;
  }
}

TEST(Instruction, MalformedChipGatesRaiseClearErrors) {
  struct Case {
    const char* name;
    QGate gate;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"IDLE without length", QGate(IDLE, {0}, {}), "to_instruction: IDLE needs 1 parameter(s), got 0"},
      {"RPHI with one parameter", QGate(RPHI, {0}, {1.0}), "to_instruction: RPHI needs 2 parameter(s), got 1"},
      {"RPHI not finite", reference::malformed_gate(RPHI, {0}, {}, {nan, 0.0}), "to_instruction: RPHI parameter 0 is not finite"},
      {"controlled RPHI", rphi(0, 1, 0).control(1), "to_instruction: a controlled RPHI gate is not a chip instruction"},
      {"CZ on one target", reference::malformed_gate(CZ, {0}), "to_instruction: CZ needs 2 target qubit(s), got 1"},
      {"CZ repeated qubit", QGate(CZ, {1, 1}, {}), "to_instruction: CZ on one qubit twice"},
  };
  for (const Case& c : cases) {
    QProg program;
    program << c.gate;
    try {
      program.to_instruction(chip(), 0, false);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), std::string(c.message)) << c.name;
    }
  }
  QProg negative_idle;
  negative_idle << QGate(IDLE, {0}, {-3.0});
  EXPECT_THROW(negative_idle.to_instruction(chip(), 0, false), std::out_of_range);
  QProg huge_idle;
  huge_idle << QGate(IDLE, {0}, {1e12});
  EXPECT_THROW(huge_idle.to_instruction(chip(), 0, false), std::out_of_range);
  QProg far_qubit;
  far_qubit << rphi(1, 0, 0);
  EXPECT_THROW(far_qubit.to_instruction(chip(), std::numeric_limits<int32_t>::max(), false), std::out_of_range);
  // Both rotations use qubit 0 and run one after the other, so the end time is twice the int32_t
  // maximum and no longer fits. The qubit above fails in the same way, as 1 plus the maximum
  // offset.
  QProg long_run;
  long_run << rphi(0, 0, 0) << rphi(0, 0, 0);
  EXPECT_THROW(long_run.to_instruction(chip(std::numeric_limits<int32_t>::max()), 0, false), std::out_of_range);
}
