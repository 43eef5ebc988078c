// Careless and hostile input: each case names the exception type and a piece
// of its text, and the object it was given stays as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include <Eigen/Dense>

#include "Operators/DenseMatrixFwd.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3;
using Qubits = std::vector<size_t>;

namespace {

// With a 64-bit size_t this is 18446744073709551615, the number the texts below expect. Adding one
// wraps it to 0, so a check written as index + 1 > limit would let it pass.
const size_t huge = static_cast<size_t>(-1);  // a negative int turned into size_t
// The first index that is refused; limit - 1 is the last legal one. Its value, 2147483647, still
// fits an int, which the remap case relies on.
const size_t limit = kRegisterLimit;
// Every ordered comparison with NaN is false, so a plain range check cannot be counted on to stop
// it.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The standard exception types that run_cases tells apart.
enum class Kind { OutOfRange, InvalidArgument, Runtime, Length };

struct Case {
  std::string label;
  std::function<void()> call;
  Kind kind;
  // Looked for anywhere in what(), so a case may give only the telling part of a message.
  std::string fragment;
};

// Runs each call and checks the type and text of what it throws. The four caught types do not
// derive from one another, so the order of the handlers does not matter. A wrong type among them,
// or no exception, is recorded and the loop goes on; any other type, such as std::bad_alloc,
// leaves the function, and the remaining cases do not run.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.kind, Kind::OutOfRange) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.kind, Kind::InvalidArgument) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    } catch (const std::length_error& e) {
      EXPECT_EQ(c.kind, Kind::Length) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.kind, Kind::Runtime) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

QCircuit bell() {
  QCircuit c;
  c << QGate(H, Qubits{0}, {}) << QGate(CNOT, Qubits{0, 1}, {});
  return c;
}

}  // namespace

TEST(HostileIndices, RefusedWhereTheyEnter) {
  QProg program;
  program << bell();
  // The program's text serves as a snapshot, to be compared once the refused calls are over.
  const std::string before = program.elvanir();
  QCircuit circuit = bell();
  // The circuit's remap sees -1 as a negative number and answers with invalid_argument, while a
  // size_t parameter sees the same -1 as a huge index and answers with out_of_range. Only the two
  // remap cases touch the objects above; the others build temporaries.
  run_cases({
      {"gate target", [] { QGate(H, Qubits{huge}, {}); }, Kind::OutOfRange, "qubit index 18446744073709551615"},
      {"gate at the limit", [] { QGate(X, Qubits{limit}, {}); }, Kind::OutOfRange, "beyond the register limit"},
      {"gate control", [] { QGate(X, Qubits{0}, Qubits{huge}, {}); }, Kind::OutOfRange, "control qubit index"},
      {"added control", [] { QGate(X, Qubits{0}, {}).add_control(huge); }, Kind::OutOfRange, "control qubit index"},
      {"create_gate", [] { create_gate("CNOT", {0, huge}, {}); }, Kind::OutOfRange, "create_gate: gate CNOT"},
      {"oracle", [] { QOracle({huge}, Eigen::Matrix2cd::Identity()); }, Kind::OutOfRange, "QOracle"},
      {"measured qubit", [] { QMeasure(Qubit(huge), CBit(0)); }, Kind::OutOfRange, "QMeasure: qubit index"},
      {"classical bit", [] { QMeasure(Qubit(0), CBit(huge)); }, Kind::OutOfRange, "classical bit index"},
      {"noise node", [] { Karus({huge}, {{1, 0, 0, 1}}); }, Kind::OutOfRange, "Karus: qubit index"},
      {"remap to the limit", [&] { program.remap({0, static_cast<int>(limit)}, {}); }, Kind::OutOfRange,
       "new index 2147483647"},
      {"circuit remap negative", [&] { circuit.remap({-1, 0}); }, Kind::InvalidArgument, "negative"},
  });
  EXPECT_EQ(program.elvanir(), before);
  EXPECT_EQ(circuit.gate_operations().size(), 2u);
}

TEST(HostileIndices, RunRefusesAnUnaddressableStateBeforeSizingAnything) {
  QProg program;
  // The index is below the register limit, so the gate itself is accepted and the refusal is left
  // to run. A state spanning qubits 0 to 1000000000 would have 2^1000000001 amplitudes.
  program << QGate(H, Qubits{1000000000}, {});
  CPUQVM<double> machine;
  run_cases({{"huge qubit", [&] { machine.run(program, 1, NoiseModel()); }, Kind::Length, "cannot be addressed"}});
  // The refusal must come before the result is filled in.
  EXPECT_TRUE(machine.result().m_qubits.empty());
}

TEST(HostileNumbers, NonFiniteValuesAreRefusedWhereTheyEnter) {
  PauliOperator op("X");
  const std::string before = op.to_string_without_I(false);
  // The bad value is not always the first one: U3 has it in its second angle and the Hamiltonian
  // in the imaginary part, so each parameter and both parts need checking. The term given as "X0
  // Z1" is reported with a space after each factor, which is why the expected text has one before
  // the closing quote.
  run_cases({
      {"RX angle", [] { QGate(RX, Qubits{0}, {not_a_number}); }, Kind::InvalidArgument, "QGate RX parameter"},
      {"U3 angle", [] { QGate(U3, Qubits{0}, {0.1, inf, 0.2}); }, Kind::InvalidArgument, "QGate U3 parameter"},
      {"RZZ angle", [] { QGate(RZZ, Qubits{0, 1}, {-inf}); }, Kind::InvalidArgument, "QGate RZZ parameter"},
      {"create_gate", [] { create_gate("RX", {0}, {not_a_number}); }, Kind::InvalidArgument, "create_gate: gate RX"},
      {"power", [] { QGate(X, Qubits{0}, {}).power(not_a_number); }, Kind::InvalidArgument, "QGate::power: gate X"},
      {"oracle", [] { QOracle({0}, Eigen::Matrix2cd::Constant({not_a_number, 0})); }, Kind::InvalidArgument, "QOracle"},
      {"term coefficient", [] { PauliOperator(std::unordered_map<std::string, std::complex<double>>{{"X0 Z1", {not_a_number, 0}}}); }, Kind::InvalidArgument,
       "the term \"X0 Z1 \" has the coefficient"},
      {"hamiltonian", [] { Hamiltonian(std::unordered_map<std::string, std::complex<double>>{{"Z0", {0, inf}}}); }, Kind::InvalidArgument, "not a finite number"},
      {"scalar", [&] { op *= std::complex<double>(not_a_number, 0); }, Kind::InvalidArgument, "the scalar"},
      {"matrix", [] { PauliOperator(RealDenseMatrix(Eigen::MatrixXd::Constant(2, 2, not_a_number))); }, Kind::InvalidArgument,
       "the matrix holds a number that is not finite"},
  });
  // Only the scalar case touches op. Had the check come after the multiplication, NaN would
  // already be in its coefficient.
  EXPECT_EQ(op.to_string_without_I(false), before);
}

TEST(HostileGates, KindsAndQubitCountsAreCheckedWhereTheGateIsMade) {
  // Controls that belong to the kind count as targets here, so CNOT takes 2 and TOFFOLI 3. H on
  // two qubits is refused rather than applied to each.
  run_cases({
      {"unknown kind", [] { QGate(static_cast<GateType>(45), Qubits{0}, {}); }, Kind::InvalidArgument,
       "QGate: 45 is not a gate kind"},
      {"CNOT on one", [] { QGate(CNOT, Qubits{0}, {}); }, Kind::InvalidArgument,
       "QGate: gate CNOT takes 2 target qubit(s), got 1"},
      {"H on two", [] { QGate(H, Qubits{0, 1}, {}); }, Kind::InvalidArgument, "gate H takes 1 target qubit(s), got 2"},
      {"TOFFOLI on two", [] { QGate(TOFFOLI, Qubits{0, 1}, {}); }, Kind::InvalidArgument, "takes 3 target"},
  });
}

TEST(HostileOptions, PrecisionsADoubleCannotUseAreRefused) {
  QCircuit rotation;
  rotation << QGate(RX, Qubits{0}, {0.5});
  QProg program;
  program << rotation << QMeasure(Qubit(0), CBit(0));
  const std::string before = program.elvanir();
  // The options are shared by the whole program, and drawn_with writes to them. They are copied
  // here and put back after the cases, or later output would be drawn with a refused precision.
  const auto saved = KorvoOptions::cout_options;
  std::ostringstream out;
  // Sets the shared precision first and streams second, so the refusal has to come from the
  // drawing itself.
  auto drawn_with = [&](int32_t precision, const auto& what) {
    KorvoOptions::cout_options["precision"] = precision;
    out << what;
  };
  // The bound 1074 is the number of decimals needed to write the smallest positive double,
  // 2^-1074, exactly. The cases take values just past it, far past it and below zero.
  run_cases({
      {"circuit elvanir", [&] { rotation.elvanir(huge); }, Kind::InvalidArgument,
       "QCircuit::elvanir: a precision of 18446744073709551615 decimals is outside 0 .. 1074"},
      {"program elvanir", [&] { program.elvanir(kMaxDecimals + 1); }, Kind::InvalidArgument,
       "QProg::elvanir: a precision of 1075 decimals"},
      {"gate ir_str", [] { QGate(RX, Qubits{0}, {0.5}).ir_str(huge); }, Kind::InvalidArgument, "QGate::ir_str"},
      {"drawn circuit", [&] { drawn_with(-1, rotation); }, Kind::InvalidArgument,
       "cout_options[\"precision\"]: a precision of -1 decimals"},
      {"drawn program", [&] { drawn_with(std::numeric_limits<int32_t>::max(), program); }, Kind::InvalidArgument,
       "a precision of 2147483647 decimals"},
  });
  KorvoOptions::cout_options = saved;
  // Nothing may be written before the precision is checked, not even the start of a drawing.
  EXPECT_TRUE(out.str().empty());
  EXPECT_EQ(program.elvanir(), before);
  // The bound itself is still accepted: 0.5 is written out with zeros behind it.
  EXPECT_NE(rotation.elvanir(kMaxDecimals).find("RX q[0],(0.5000"), std::string::npos);
}

TEST(HostileRegisters, DeclaredRegistersCostNoMemoryUntilListed) {
  const size_t largest = kRegisterLimit;
  // A list of this many 8-byte indices would take about 16 GiB, so the size must be kept as a
  // number alone.
  QProg program(largest);
  EXPECT_EQ(program.qubits_num(), largest);
  // The last legal index lies inside the declared register, so the count stays as it was.
  program << QGate(H, Qubits{largest - 1}, {});
  EXPECT_EQ(program.qubits_num(), largest);
  EXPECT_TRUE(program.m_register.m_qubits.empty());
  QCircuit circuit(largest);
  circuit << QGate(X, Qubits{7}, {});
  EXPECT_EQ(circuit.m_register.m_size, largest);
  EXPECT_TRUE(circuit.m_register.m_qubits.empty());
  // As a size the limit is allowed, though as an index it is not; one more is refused.
  EXPECT_THROW(QProg(largest + 1), std::invalid_argument);

  // Small declared registers list as before: declared qubits, then the others used.
  QProg small(3);
  // Qubit 1 is already declared, so only 5 is added behind 0, 1, 2.
  small << QGate(H, Qubits{5}, {}) << QGate(X, Qubits{1}, {});
  EXPECT_EQ(small.qubits(), (Qubits{0, 1, 2, 5}));
  // New indices are matched to the listed qubits by position: 0 becomes 4, 1 becomes 3, 2 stays
  // and 5 becomes 0. The list keeps that order and is not sorted again.
  small.remap({4, 3, 2, 0}, {});
  EXPECT_EQ(small.qubits(), (Qubits{4, 3, 2, 0}));
}

TEST(HostileSchedules, NegativeOffsetsAndDurationsAreRefused) {
  QProg program;
  program << QGate(RPHI, Qubits{0}, {0.5, 0.0}) << QMeasure(Qubit(0), CBit(0));
  const int64_t time_before = program.m_schedule_time;
  ChipBackend backend;
  backend.m_single_gate_duration = 30;
  backend.m_cz_duration = 60;
  // Each copy differs from the valid backend in one field, so a refusal can only be due to that
  // field.
  ChipBackend negative_cz = backend;
  negative_cz.m_cz_duration = -60;
  ChipBackend negative_single = backend;
  negative_single.m_single_gate_duration = -1;
  // The program holds no CZ gate, yet a negative CZ duration is refused: the durations are checked
  // whether or not they are used.
  run_cases({
      {"offset", [&] { program.to_instruction(backend, -5, false); }, Kind::InvalidArgument,
       "to_instruction: the qubit offset -5 is negative"},
      {"CZ", [&] { program.to_instruction(negative_cz, 0, false); }, Kind::InvalidArgument,
       "the CZ duration -60 is negative"},
      {"single", [&] { program.to_instruction(negative_single, 0, true); }, Kind::InvalidArgument,
       "the single gate duration -1 is negative"},
  });
  // A refused conversion must not move the program's clock; the valid call after it shows that the
  // program can still be converted.
  EXPECT_EQ(program.m_schedule_time, time_before);
  EXPECT_NE(program.to_instruction(backend, 2, false).find("2"), std::string::npos);
}

TEST(HostileSchedules, PairsGivenHighQubitFirstGrowTheClocksSafely) {
  // Each pair's first qubit is beyond every clock kept so far: reading both
  // clocks grows the list between the two reads.
  QProg program;
  // The first two pairs share no qubit, so both start at 0 and end at 60. The third needs qubit 6
  // from one and 3 from the other, so it starts at 60 and ends at 120, the time given with the
  // empty measurement.
  program << QGate(CZ, Qubits{3, 0}, {}) << QGate(CZ, Qubits{9, 6}, {}) << QGate(CZ, Qubits{6, 3}, {});
  ChipBackend backend;
  backend.m_cz_duration = 60;
  for (bool grouped : {false, true}) {
    EXPECT_EQ(program.to_instruction(backend, 0, grouped),
              R"([{"CZ":[3,0,0]},{"CZ":[9,6,0]},{"CZ":[6,3,60]},{"Measure":[[],120]}])")
        << grouped;
  }
}
