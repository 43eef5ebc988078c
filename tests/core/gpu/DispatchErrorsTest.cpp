// What exec_gate refuses, and that a refused gate leaves the state as it was.

#include <gtest/gtest.h>

#include <functional>

#include "Core/RozudavMachine/GPUSimulator/internal/DeviceState.h"
#include "GpuTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace gpu_test;
using Korvo3::GateType;

namespace {

// A side of n gives n * n entries, so side 2 suits one target, 4 two targets and 8 three.
std::vector<cd> identity(size_t side) { return row_major(Matrix::Identity(Eigen::Index(side), Eigen::Index(side))); }

// The state spans three devices in uneven chunks, so a refusal has to hold on each of them. It has
// 32 amplitudes, which makes 0 to 4 the valid qubits.
class Refusals : public EmulatedDevices {
 protected:
  // The base set-up runs first because laying out records on a device that does not exist raises.
  void SetUp() override {
    EmulatedDevices::SetUp();
    // The chunks must add to a power of two: 11 + 13 + 8 = 32, five qubits, the size of psi.
    device.lay_out_records(chunks({11, 13, 8}));
    device.write_state(psi);
  }

  // The comparison is exact, without a tolerance, since a refused gate may not touch an amplitude
  // at all.
  void expect_unchanged() { EXPECT_EQ(read_state(device), psi); }

  DeviceQPU device;
  // As a member initializer this is built before SetUp runs, so it is ready for write_state there.
  const std::vector<cd> psi = random_state(5, 3);
};

TEST_F(Refusals, IdentityAndBarrierLaunchNothing) {
  for (GateType type : {GateType::I, GateType::BARRIER}) {
    // Taken anew for each kind, so the check is on the difference and not on launches counted
    // earlier.
    const uint64_t launches = QCuda::emulation::launch_count();
    std::vector<cd> matrix = identity(2);
    // Targets stand last in the qubit list: with one target, {1, 3} means control 1 and target 3.
    device.exec_gate(type, matrix, {1, 3}, 1, true);
    EXPECT_EQ(QCuda::emulation::launch_count(), launches);
    expect_unchanged();
  }
  // The X gate is the counter-check: it shows that the launch counter does move for a gate that
  // has work, so the equalities above mean something.
  std::vector<cd> x = {0, 1, 1, 0};
  const uint64_t launches = QCuda::emulation::launch_count();
  device.exec_gate(GateType::X, x, {2}, 1, false);
  EXPECT_EQ(QCuda::emulation::launch_count(), launches + 3);  // one per device
}

TEST_F(Refusals, KindsWithoutAFunctorAreNoGateType) {
  // The cast brings in the raw value 12, which has to be refused in the same way as the named
  // kinds.
  for (GateType type : {GateType::TOFFOLI, GateType::Measure, GateType::GATE_UNDEFINED, GateType::ECHO,
                        GateType::IDLE, GateType::GATE_NOP, static_cast<GateType>(12)}) {
    SCOPED_TRACE(int(type));
    std::vector<cd> matrix = identity(2);
    reference::expect_error<std::runtime_error>([&] { device.exec_gate(type, matrix, {0}, 1, false); }, "gate type");
    reference::expect_error<std::runtime_error>([&] { device.exec_gate(type, matrix, {0}, {1}, false); },
                                                "gate type");
    expect_unchanged();
  }
}

TEST_F(Refusals, KindOutsideThePerDeviceTableIsNamed) {
  // The functor is a valid one from the first device's table, so the kind passed beside it is the
  // only thing left to refuse.
  auto fun = device.device_states()[0]->gate_funs.at(GateType::X);
  std::vector<cd> matrix = identity(2);
  reference::expect_error<std::runtime_error>(
      [&] { device.exec_gate(fun, GateType::TOFFOLI, matrix, {0}, 1, false, 16, 0); }, "Error: gate type: 37");
  expect_unchanged();
}

// The exception type is part of the contract: an index outside the state gives std::out_of_range,
// while repeated qubits, wrong counts and short matrices give std::invalid_argument.
TEST_F(Refusals, BadQubitsAndMatricesRaiseBeforeAnyLaunch) {
  struct Case {
    const char* what;
    // Holding the call in a function delays it until the loop can run it inside EXPECT_THROW.
    std::function<void()> call;
    bool out_of_range;
  };
  // The lambdas below capture these by reference, so they must stay alive until the loop has
  // finished. A one-target matrix needs four entries and short2 has three.
  std::vector<cd> u2 = identity(2), u4 = identity(4), u8 = identity(8), short2 = {1, 0, 0};
  // In the form with a target count, controls come first: {9, 0} with one target is control 9 on
  // target 0, and {3, 3} makes qubit 3 both. The cases that spell out std::vector select the form
  // with separate target and control lists.
  const std::vector<Case> cases = {
      {"qubit beyond the state", [&] { device.exec_gate(GateType::H, u2, {5}, 1, false); }, true},
      {"control beyond the state", [&] { device.exec_gate(GateType::X, u2, {9, 0}, 1, false); }, true},
      {"huge qubit", [&] { device.exec_gate(GateType::RX, u2, {size_t{1} << 40}, 1, false); }, true},
      {"oracle target beyond", [&] { device.exec_gate(GateType::ORACLE, u4, {0, 7}, 2, false); }, true},
      {"controlled oracle control beyond",
       [&] { device.exec_gate(GateType::ORACLE, u2, std::vector<size_t>{0}, std::vector<size_t>{64}, false); }, true},
      {"repeated target", [&] { device.exec_gate(GateType::CNOT, u4, {2, 2}, 2, false); }, false},
      {"control repeats target", [&] { device.exec_gate(GateType::RY, u2, {3, 3}, 1, false); }, false},
      {"repeated oracle target", [&] { device.exec_gate(GateType::ORACLE, u8, {1, 4, 1}, 3, false); }, false},
      {"controlled oracle control is a target",
       [&] { device.exec_gate(GateType::ORACLE, u4, std::vector<size_t>{0, 1}, std::vector<size_t>{1}, false); },
       false},
      {"fewer qubits than targets", [&] { device.exec_gate(GateType::SWAP, u4, {1}, 2, false); }, false},
      {"no target", [&] { device.exec_gate(GateType::ORACLE, u2, {}, 0, false); }, false},
      {"two-target kind on one", [&] { device.exec_gate(GateType::CZ, u2, {0, 1}, 1, false); }, false},
      {"one-target kind on two", [&] { device.exec_gate(GateType::H, u4, {0, 1}, 2, false); }, false},
      {"short matrix", [&] { device.exec_gate(GateType::U3, short2, {0}, 1, false); }, false},
      {"one-target matrix on two", [&] { device.exec_gate(GateType::RXX, u2, {0, 1}, 2, false); }, false},
      {"oracle matrix too small", [&] { device.exec_gate(GateType::ORACLE, u4, {0, 1, 2}, 3, false); }, false},
      {"controlled oracle matrix too small",
       [&] { device.exec_gate(GateType::ORACLE, u2, std::vector<size_t>{0, 1}, std::vector<size_t>{2}, false); },
       false},
      {"phase matrix too small", [&] { device.exec_gate(GateType::CP, u2, {0, 1}, 2, false); }, false},
  };
  // Read once before all the cases, so a launch by any of them shows up in the check after the
  // loop.
  const uint64_t launches = QCuda::emulation::launch_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither exception class derives from the other, so a refusal of the wrong sort fails here.
    if (c.out_of_range)
      EXPECT_THROW(c.call(), std::out_of_range);
    else
      EXPECT_THROW(c.call(), std::invalid_argument);
    expect_unchanged();
  }
  EXPECT_EQ(QCuda::emulation::launch_count(), launches);
  std::vector<cd> x;  // X reads no matrix, so none is needed
  // Qubit 4 is the highest valid one. The call must not raise, as an escaping exception would fail
  // the test.
  device.exec_gate(GateType::X, x, {4}, 1, false);
}

// A failing runtime call must surface as std::runtime_error with the runtime's own text. Errors
// are cleared before the state is read, so that the read itself does not run into the injected
// failure.
TEST_F(Refusals, FailingRuntimeCallsRaiseTheRuntimesText) {
  std::vector<cd> matrix = identity(2);
  QCuda::emulation::inject_error(QCuda::emulation::Call::set_device, 35);
  reference::expect_error<std::runtime_error>([&] { device.exec_gate(GateType::H, matrix, {0}, 1, false); },
                                              "CUDA driver version is insufficient for CUDA runtime version");
  QCuda::emulation::clear_errors();
  expect_unchanged();
  QCuda::emulation::inject_error(QCuda::emulation::Call::copy, 1);
  reference::expect_error<std::runtime_error>([&] { device.exec_gate(GateType::X, matrix, {0}, 1, false); },
                                              "invalid argument");
  QCuda::emulation::clear_errors();
  expect_unchanged();
  // The identity launches nothing and still meets this error, so exec_gate synchronizes the
  // streams for it too. The runtime has no text for code 700 and falls back to a general one.
  QCuda::emulation::inject_error(QCuda::emulation::Call::stream_synchronize, 700);
  reference::expect_error<std::runtime_error>([&] { device.exec_gate(GateType::I, matrix, {0}, 1, false); },
                                              "unrecognized error code");
  QCuda::emulation::clear_errors();
}

TEST_F(EmulatedDevices, WithoutRecordsAGateDoesNothing) {
  DeviceQPU device;
  std::vector<cd> matrix = identity(2);
  device.exec_gate(GateType::H, matrix, {0}, 1, false);
  // With records laid out, this kind would be refused. Without any, the call returns before it
  // checks the kind or the qubit.
  device.exec_gate(GateType::TOFFOLI, matrix, {7}, 1, false);
  EXPECT_TRUE(read_state(device).empty());
  EXPECT_EQ(QCuda::emulation::launch_count(), 0u);
}

TEST_F(EmulatedDevices, FreeingTheRecordsDestroysTheirStreams) {
  {
    // The inner scope ends the device's life before the last count, which covers the destructor.
    DeviceQPU device;
    device.lay_out_records(chunks({4, 4}));
    EXPECT_EQ(QCuda::emulation::live_streams(), 2u);
    // A new layout has to free the old records: the count would be 3 if the first two streams
    // stayed alive.
    device.lay_out_records(chunks({16}));
    EXPECT_EQ(QCuda::emulation::live_streams(), 1u);
  }
  EXPECT_EQ(QCuda::emulation::live_streams(), 0u);
}

// There is no fixture here, so the test resets the emulation itself, both before it starts and at
// the end.
TEST(EmulatedRuntime, ReportsNoDeviceUntilConfigured) {
  QCuda::emulation::reset();
  // Starting from -1 shows that the call really wrote the zero.
  int count = -1;
  EXPECT_EQ(QCuda::runtime::get_device_count(count), 0);
  EXPECT_EQ(count, 0);
  QCuda::emulation::inject_error(QCuda::emulation::Call::device_count, 100);
  EXPECT_EQ(QCuda::runtime::get_device_count(count), 100);
  EXPECT_STREQ(QCuda::runtime::error_string(100), "no CUDA-capable device is detected");
  // Each pair is the free and then the total bytes of one device.
  QCuda::emulation::configure({{1000, 2000}, {3000, 4000}});
  ASSERT_EQ(QCuda::runtime::get_device_count(count), 0);
  EXPECT_EQ(count, 2);
  // With two devices the valid indices are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(QCuda::runtime::set_device(2), 101);
  // The memory query and the peer access calls below act on the current device, so they depend on
  // this line.
  ASSERT_EQ(QCuda::runtime::set_device(1), 0);
  size_t free_bytes = 0, total_bytes = 0;
  ASSERT_EQ(QCuda::runtime::mem_get_info(free_bytes, total_bytes), 0);
  EXPECT_EQ(free_bytes, 3000u);
  EXPECT_EQ(total_bytes, 4000u);
  // The order matters: each call is made twice, and the second must report that access is already
  // on (704) or already off (705).
  EXPECT_EQ(QCuda::runtime::enable_peer_access(0), 0);
  EXPECT_TRUE(QCuda::emulation::peer_access_enabled(1, 0));
  EXPECT_EQ(QCuda::runtime::enable_peer_access(0), 704);
  EXPECT_EQ(QCuda::runtime::disable_peer_access(0), 0);
  EXPECT_EQ(QCuda::runtime::disable_peer_access(0), 705);
  EXPECT_STREQ(QCuda::runtime::error_string(704), "peer access is already enabled");
  EXPECT_STREQ(QCuda::runtime::error_string(705), "peer access has not been enabled");
  QCuda::emulation::reset();
}

}  // namespace
