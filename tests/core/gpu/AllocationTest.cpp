// State memory: chunk sizes from the memory snapshot, claiming GPUs in the
// shared table, reuse across initialisations, and read-back.

#include <gtest/gtest.h>

#include <algorithm>

#include "Core/RozudavMachine/GPUSimulator/internal/DeviceState.h"
#include "GpuTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace gpu_test;
using Korvo3::GateType;

namespace {

// Numbers the devices by their position in the list and gives both byte fields the same value, so
// each device appears entirely free.
std::vector<QCuda::device_status> snapshot(const std::vector<uint64_t>& free_bytes) {
  std::vector<QCuda::device_status> result;
  for (size_t i = 0; i < free_bytes.size(); ++i) result.push_back({static_cast<int32_t>(i), free_bytes[i], free_bytes[i]});
  return result;
}

std::vector<uint64_t> sizes_of(const std::vector<QCuda::chunk_plan>& plan) {
  std::vector<uint64_t> sizes;
  for (const auto& chunk : plan) sizes.push_back(chunk.size);
  return sizes;
}

TEST(ChunkPlan, SizesFollowTheSnapshot) {
  const uint64_t gib4 = uint64_t{4} << 30;
  const auto two_large = DeviceQPU::plan_chunks(snapshot({gib4, gib4}), kReserve, uint64_t{1} << 28);
  ASSERT_EQ(two_large.size(), 2u);
  EXPECT_EQ(two_large[0].device, 0);
  // An amplitude takes 16 bytes. The first device gives 4 GiB less the reserve, which is 248774656
  // amplitudes, and the second holds the remaining 19660800 of the 2^28.
  EXPECT_EQ(two_large[0].size, 248774656u);
  EXPECT_EQ(two_large[1].device, 1);
  EXPECT_EQ(two_large[1].size, 19660800u);

  // Exactly the reserve free: not taken, adds nothing.
  const auto skip_exact = DeviceQPU::plan_chunks(snapshot({kReserve, kReserve + 16 * 8}), kReserve, 8);
  ASSERT_EQ(skip_exact.size(), 1u);
  // The plan keeps the device's own number, 1, although it is the first entry; a position in the
  // plan is not a device number.
  EXPECT_EQ(skip_exact[0].device, 1);
  // Less than one amplitude above it: not taken either.
  const auto skip_short = DeviceQPU::plan_chunks(snapshot({kReserve + 15, kReserve + 16 * 8}), kReserve, 8);
  ASSERT_EQ(skip_short.size(), 1u);
  EXPECT_EQ(skip_short[0].device, 1);
  // A state that fits on the first device lies there whole.
  EXPECT_EQ(sizes_of(DeviceQPU::plan_chunks(snapshot({kReserve + 16 * 64, kReserve + 16 * 64}), kReserve, 64)),
            (std::vector<uint64_t>{64}));
  // Devices are filled in order: 21 + 21 = 42, and the third takes the other 22 of 64 although it
  // has room for 40.
  EXPECT_EQ(sizes_of(DeviceQPU::plan_chunks(snapshot({kReserve + 16 * 21, kReserve + 16 * 21, kReserve + 16 * 40}),
                                            kReserve, 64)),
            (std::vector<uint64_t>{21, 21, 22}));
  // Not enough, counting whole amplitudes per device: nothing is planned.
  EXPECT_TRUE(DeviceQPU::plan_chunks(snapshot({kReserve + 16 * 3, kReserve + 16 * 4}), kReserve, 8).empty());
  // The spare bytes, 8 + 120, would hold 8 amplitudes if pooled, but no amplitude can be split
  // between devices: the count is 0 + 7, one too few.
  EXPECT_TRUE(DeviceQPU::plan_chunks(snapshot({kReserve + 8, kReserve + 120}), kReserve, 8).empty());
  EXPECT_TRUE(DeviceQPU::plan_chunks({}, kReserve, 1).empty());
}

class Allocation : public EmulatedDevices {
 protected:
  // Rooms are counted in amplitudes, which keeps the expected chunk sizes readable. Call it before
  // the DeviceQPU of the test initialises its state, as the sizes are planned from this memory.
  void configure(const std::vector<uint64_t>& rooms) {
    std::vector<QCuda::emulation::DeviceMemory> devices;
    for (uint64_t room : rooms) devices.push_back(room_for(room));
    QCuda::emulation::configure(devices);
  }
};

TEST_F(Allocation, StateSpreadsOverTheDevicesByTheirFreeMemory) {
  configure({21, 21, 40, 100});
  DeviceQPU device;
  // Six qubits are 64 amplitudes, laid out as 21, 21 and 22, so the third chunk starts at offset
  // 42 and the fourth device is not needed.
  device.init_state(6, {});
  ASSERT_EQ(device.device_states().size(), 3u);
  EXPECT_EQ(device.device_states()[2]->size, 22u);
  EXPECT_EQ(device.device_states()[2]->offset, 42u);
  EXPECT_EQ(DeviceQPU::m_device_used, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(DeviceQPU::m_used->free_count, 1);
  // A claimed GPU's slot holds -1 and a free one holds its own number. Slot 4 lies beyond the four
  // devices and is -1 as well.
  EXPECT_EQ(DeviceQPU::m_used->gpu_table[0], -1);
  EXPECT_EQ(DeviceQPU::m_used->gpu_table[3], 3);
  EXPECT_EQ(DeviceQPU::m_used->gpu_table[4], -1);
  EXPECT_TRUE(QCuda::emulation::peer_access_enabled(0, 2));
  EXPECT_TRUE(QCuda::emulation::peer_access_enabled(2, 1));
  // With no amplitudes given, the state starts with 1 at index 0 and 0 elsewhere.
  std::vector<cd> zero(64, 0);
  zero[0] = 1;
  EXPECT_EQ(read_state(device), zero);
}

TEST_F(Allocation, ReadBackIsInGlobalOrderOnOneToFourDevices) {
  // Each list has room for the 512 amplitudes only when all its devices take part. The uneven
  // sizes, down to a single amplitude, put chunk borders at places that are not powers of two.
  for (const std::vector<uint64_t>& rooms :
       std::vector<std::vector<uint64_t>>{{512}, {300, 300}, {100, 200, 300}, {1, 100, 11, 400}}) {
    configure(rooms);
    // Declared inside the loop so that it is destroyed, and its GPUs given back, before the next
    // round configures other devices.
    DeviceQPU device;
    const std::vector<cd> psi = random_state(9, rooms.size());
    device.init_state(9, psi);
    EXPECT_EQ(device.device_states().size(), rooms.size());
    EXPECT_EQ(read_state(device), psi);
  }
}

TEST_F(Allocation, MemoryOutOfRangeClaimsNothing) {
  configure({10, 10});
  DeviceQPU device;
  // Five qubits need 32 amplitudes and there is room for 20. The failure must leave no GPU claimed
  // and the lock released, or the second attempt below could not succeed.
  reference::expect_error<std::runtime_error>([&] { device.init_state(5, {}); }, "memory out of range");
  EXPECT_TRUE(DeviceQPU::m_device_used.empty());
  EXPECT_EQ(DeviceQPU::m_used->free_count, 2);
  EXPECT_FALSE(DeviceQPU::locked);
  EXPECT_TRUE(device.device_states().empty());
  // The next initialisation tries again.
  device.init_state(4, {});
  EXPECT_EQ(device.device_states().size(), 2u);
}

TEST_F(Allocation, TheSameCountTwiceReusesEverything) {
  configure({40, 40});
  DeviceQPU device;
  device.init_state(6, random_state(6, 1));
  // The address of the first chunk is remembered to show that the second initialisation keeps the
  // allocation instead of making an equal one.
  const QCuda::amplitude* first_chunk = thrust::raw_pointer_cast(device.device_states()[0]->state.data());
  const size_t streams = QCuda::emulation::live_streams();
  // The reused memory still holds the random state, so it has to be overwritten and not merely
  // kept.
  device.init_state(6, {});
  EXPECT_EQ(thrust::raw_pointer_cast(device.device_states()[0]->state.data()), first_chunk);
  EXPECT_EQ(QCuda::emulation::live_streams(), streams);
  EXPECT_EQ(DeviceQPU::m_device_used, (std::vector<int32_t>{0, 1}));
  std::vector<cd> zero(64, 0);
  zero[0] = 1;
  EXPECT_EQ(read_state(device), zero);
}

// After a change of count the process's own GPUs are found again in a fresh
// snapshot, claimed once, and linked once.
TEST_F(Allocation, ChangingTheCountReusesTheProcesssGpus) {
  configure({40, 40, 60});
  DeviceQPU device;
  device.init_state(6, {});
  ASSERT_EQ(DeviceQPU::m_device_used, (std::vector<int32_t>{0, 1}));
  // 128 amplitudes need 40 + 40 + 48, so a third GPU joins the two already held.
  device.init_state(7, {});
  EXPECT_EQ(device.device_states().size(), 3u);
  EXPECT_EQ(DeviceQPU::m_device_used, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(device.device_status().size(), 3u);
  EXPECT_EQ(DeviceQPU::m_used->free_count, 0);
  device.init_state(5, {});
  EXPECT_EQ(device.device_states().size(), 1u);
  // 32 amplitudes fit in one chunk, yet the process keeps its claim on all three GPUs and their
  // links; a smaller state does not give them back.
  EXPECT_EQ(DeviceQPU::m_device_used.size(), 3u);
  EXPECT_EQ(DeviceQPU::m_used->free_count, 0);
  EXPECT_TRUE(QCuda::emulation::peer_access_enabled(2, 0));
}

TEST_F(Allocation, LastDeviceQpuGivesTheGpusBackAndTheTableGoes) {
  configure({40, 40});
  {
    // The nested scopes fix the order of destruction: second goes while first is alive, then first
    // goes as the last one, and only then are the GPUs released.
    DeviceQPU first;
    first.init_state(6, {});
    {
      DeviceQPU second;
      second.init_state(3, {});
      EXPECT_EQ(DeviceQPU::m_used->user_count, 1u);  // the process attached once
    }
    EXPECT_EQ(DeviceQPU::m_device_used.size(), 2u);  // still held for `first`
    EXPECT_TRUE(QCuda::emulation::peer_access_enabled(0, 1));
  }
  EXPECT_TRUE(DeviceQPU::m_device_used.empty());
  EXPECT_EQ(DeviceQPU::m_share, nullptr);
  EXPECT_FALSE(QCuda::emulation::peer_access_enabled(0, 1));
  EXPECT_EQ(QCuda::emulation::live_streams(), 0u);
  // Without a create flag, shmget fails when no segment has this key, so a negative result shows
  // that the shared table is gone.
  EXPECT_LT(shmget(QCuda::table::current_key(), 0, 0), 0);
}

TEST_F(Allocation, InitialAmplitudesSetTheCount) {
  DeviceQPU device;
  // The eight amplitudes win over the requested 7 qubits: 2^3 = 8 makes 3.
  device.init_state(7, {0.6, 0.8, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(device.qubit_num(), 3u);
  // Six entries are not a power of two. The count is rounded down to 2 qubits, so the first four
  // are used and the two 9.0 values are dropped.
  std::vector<cd> five_entries = {0.5, 0.5, 0.5, 0.5, 9.0, 9.0};
  device.init_state(0, five_entries);
  EXPECT_EQ(read_state(device), (std::vector<cd>{0.5, 0.5, 0.5, 0.5}));
}

TEST_F(Allocation, ZeroQubitsMakeOneAmplitude) {
  DeviceQPU device;
  device.init_state(0, {});
  EXPECT_EQ(read_state(device), (std::vector<cd>{1.0}));
  std::vector<cd> x = {0, 1, 1, 0};
  // With zero qubits even qubit 0 is out of range, so both the gate and the measurement must
  // refuse it.
  EXPECT_THROW(device.exec_gate(GateType::X, x, {0}, 1, false), std::out_of_range);
  reference::expect_error<std::runtime_error>([&] { device.qubit_measure(0); }, "qubit measure error.");
  std::vector<double> probabilities;
  // Over an empty list of qubits there is a single outcome, whose probability is the whole norm,
  // 1.
  device.probs_measure({}, probabilities);
  EXPECT_EQ(probabilities, (std::vector<double>{1.0}));
}

TEST_F(EmulatedDevices, WithoutDevicesNoGpuIsFound) {
  // After the reset there are no devices. Construction still succeeds, and the error appears only
  // when a state is initialised.
  QCuda::emulation::reset();
  DeviceQPU device;
  reference::expect_error<std::runtime_error>([&] { device.init_state(2, {}); }, "can't find gpu.");
  // A failing device count, unlike a count of zero, already stops the constructor and passes on
  // the CUDA runtime's own text.
  QCuda::emulation::inject_error(QCuda::emulation::Call::device_count, 35);
  reference::expect_error<std::runtime_error>([] { DeviceQPU failing; },
                                              "CUDA driver version is insufficient for CUDA runtime version");
}

}  // namespace
