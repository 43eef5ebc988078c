// The shared GPU table across processes. Children are forked from a test
// process that has opened no OpenMP region; they report through their exit
// status and a byte on a pipe, and the table uses a key of this process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

#include "Core/RozudavMachine/GPUSimulator/internal/DeviceQPU.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPUEmulation.h"
#include "Core/RozudavMachine/GPUSimulator/internal/SharedGpuTable.h"
#include "reference/ErrorAssertions.h"

namespace {

// Drives the GPU table kept in a System V shared memory segment: forked children attach, claim
// GPUs and leave while the parent reads the same memory. The fixture clears any segment under the
// test key and sets up four emulated devices, which is where the expected count of 4 comes from.
// Where a test compares counts with children running, the parent attaches first, so it is one of
// the users and keeps the segment alive. Pipes order the two sides: the parent looks at the table
// only after the children have reported.
void remove_segment() {
  const int id = shmget(QCuda::table::current_key(), 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

bool segment_exists() { return shmget(QCuda::table::current_key(), 0, 0) >= 0; }

// One byte stands for one event, and a reader blocks until it arrives. It has to be made before
// spawn so that parent and child share both ends.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void send() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  bool receive() const {
    char c;
    return read(fds[0], &c, 1) == 1;
  }
};

// Runs `body` in a child; its result is the child's exit status.
pid_t spawn(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 98;
    }
    // _exit ends the child here without running the atexit handlers and static destructors it
    // inherited from the test runner.
    _exit(status);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool killed_by(int status, int signal_number) { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }

int32_t free_entries(const SharedGpuTable& table) {
  int32_t count = 0;
  // An entry is a free GPU's number or -1: the freshly filled table holds 0 to 3 and then -1,
  // which counts 4.
  for (int32_t entry : table.gpu_table) count += entry >= 0;
  return count;
}

// Attaches, takes the first `count` free GPUs and releases the table.
void claim(DeviceQPU& device, size_t count) {
  DeviceQPU::device_share();
  device.acquire_table();
  // The free list is read and claimed from under one hold of the lock; between two holds another
  // process could take the same GPU.
  device.device_status_init();
  // Stops early when fewer GPUs are free than asked for, so a claim of 2 may take 1 or none
  // without an error.
  for (size_t i = 0; i < count && i < device.device_status().size(); ++i)
    DeviceQPU::claim_device(device.device_status()[i].device);
  DeviceQPU::release_table();
}

class SharedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_segment();
    QCuda::emulation::configure(std::vector<QCuda::emulation::DeviceMemory>(4, {size_t{1} << 30, size_t{1} << 31}));
  }
  void TearDown() override {
    // Some tests never attach in this process or have already detached, so this call must also
    // work with no table attached.
    DeviceQPU::uninit();
    remove_segment();
    QCuda::emulation::reset();
  }
};

TEST(SharedTableLayout, KeyAndOffsets) {
  EXPECT_EQ(QCuda::table::kProductionKey, 41596);
  EXPECT_EQ(offsetof(SharedGpuTable, free_count), 0u);
  EXPECT_EQ(offsetof(SharedGpuTable, initialised), 4u);
  EXPECT_EQ(offsetof(SharedGpuTable, user_count), 8u);
  EXPECT_EQ(offsetof(SharedGpuTable, mutex), 16u);
  EXPECT_EQ(offsetof(SharedGpuTable, gpu_table), 56u);
  // The 56 bytes before the table and 32 entries of 4 bytes make 184.
  EXPECT_EQ(sizeof(SharedGpuTable), 184u);
  // remove_segment deletes whatever lies under the current key, so that must not be the production
  // table.
  EXPECT_NE(QCuda::table::current_key(), QCuda::table::kProductionKey);
}

TEST_F(SharedTable, TheCreatorFillsTheTableOnce) {
  DeviceQPU::device_share();
  const SharedGpuTable& table = *DeviceQPU::m_used;
  EXPECT_EQ(table.free_count, 4);
  EXPECT_EQ(table.initialised, 1);
  EXPECT_EQ(table.user_count, 1u);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(table.gpu_table[i], i < 4 ? i : -1);
}

TEST_F(SharedTable, ChildrenClaimAndGiveBack) {
  DeviceQPU::device_share();
  const SharedGpuTable& table = *DeviceQPU::m_used;
  Pipe claimed, go;
  std::vector<pid_t> children;
  for (size_t i = 0; i < 3; ++i) {
    children.push_back(spawn([&] {
      DeviceQPU device;
      claim(device, 1);
      if (DeviceQPU::m_device_used.size() != 1) return 1;
      claimed.send();
      if (!go.receive()) return 2;
      DeviceQPU::uninit();
      return 0;
    }));
  }
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(claimed.receive());
  EXPECT_EQ(table.free_count, 1);
  EXPECT_EQ(free_entries(table), 1);
  // Three children and the parent: each child counts as a user of its own although fork handed it
  // the parent's attachment.
  EXPECT_EQ(table.user_count, 4u);
  for (size_t i = 0; i < 3; ++i) go.send();
  for (pid_t child : children) EXPECT_TRUE(exited_with(wait_for(child), 0));
  EXPECT_EQ(table.free_count, 4);
  EXPECT_EQ(free_entries(table), 4);
  EXPECT_EQ(table.user_count, 1u);
}

TEST_F(SharedTable, FreeCountStaysWithinTheDeviceCountUnderContention) {
  DeviceQPU::device_share();
  std::vector<pid_t> children;
  for (size_t i = 0; i < 4; ++i) {
    children.push_back(spawn([] {
      for (int round = 0; round < 40; ++round) {
        DeviceQPU device;
        claim(device, 1 + round % 2);
        // Attaches a second time in the same process; the final user_count of 1 holds only if this
        // leaves no extra user behind.
        DeviceQPU::device_share();
        device.acquire_table();
        const SharedGpuTable& table = *DeviceQPU::m_used;
        // Read under the lock, since the count and the entries are two records of the same fact
        // and need agree only between updates.
        const bool sound = table.free_count >= 0 && table.free_count <= 4 && free_entries(table) == table.free_count;
        DeviceQPU::release_table();
        DeviceQPU::uninit();
        if (!sound) return 1;
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_TRUE(exited_with(wait_for(child), 0));
  EXPECT_EQ(DeviceQPU::m_used->free_count, 4);
  EXPECT_EQ(DeviceQPU::m_used->user_count, 1u);
}

TEST_F(SharedTable, TerminatedChildGivesItsGpusBackAndDiesByTheSignal) {
  DeviceQPU::device_share();
  const SharedGpuTable& table = *DeviceQPU::m_used;
  Pipe claimed;
  const pid_t child = spawn([&]() -> int {
    DeviceQPU device;
    claim(device, 2);
    claimed.send();
    // pause returns after a handled signal, hence the loop; the child must die by the signal,
    // never by returning.
    for (;;) pause();
  });
  ASSERT_TRUE(claimed.receive());
  EXPECT_EQ(table.free_count, 2);
  EXPECT_EQ(table.user_count, 2u);
  kill(child, SIGTERM);
  EXPECT_TRUE(killed_by(wait_for(child), SIGTERM));
  // The parent has cleaned nothing up, so these counts come from what the dying child did on
  // SIGTERM.
  EXPECT_EQ(table.free_count, 4);
  EXPECT_EQ(free_entries(table), 4);
  EXPECT_EQ(table.user_count, 1u);
}

volatile sig_atomic_t g_interrupts = 0;
void count_interrupt(int) { g_interrupts = g_interrupts + 1; }

// A process that handles SIGINT itself (Python raises KeyboardInterrupt)
// goes on after it, keeping its GPUs.
TEST_F(SharedTable, AnInterruptTheProcessHandlesLeavesItRunningWithItsGpus) {
  const pid_t child = spawn([&]() -> int {
    struct sigaction own {};
    own.sa_handler = &count_interrupt;
    sigemptyset(&own.sa_mask);
    sigaction(SIGINT, &own, nullptr);
    DeviceQPU device;
    claim(device, 2);
    raise(SIGINT);
    if (g_interrupts != 1) return 1;
    return DeviceQPU::m_used != nullptr && DeviceQPU::m_used->free_count == 2 ? 0 : 2;
  });
  EXPECT_TRUE(exited_with(wait_for(child), 0));
}

TEST_F(SharedTable, AKilledHolderOfTheMutexBlocksNobody) {
  DeviceQPU::device_share();
  Pipe holding;
  const pid_t child = spawn([&]() -> int {
    DeviceQPU device;
    DeviceQPU::device_share();
    device.acquire_table();  // and never releases it
    holding.send();
    for (;;) pause();
  });
  ASSERT_TRUE(holding.receive());
  // SIGKILL cannot be caught, so the child gets no chance to unlock, and the next acquire must
  // recover the lock from a dead owner.
  kill(child, SIGKILL);
  EXPECT_TRUE(killed_by(wait_for(child), SIGKILL));
  DeviceQPU device;
  device.acquire_table();
  EXPECT_TRUE(DeviceQPU::locked);
  EXPECT_EQ(DeviceQPU::m_used->free_count, 4);
  DeviceQPU::release_table();
}

TEST_F(SharedTable, TheSegmentGoesWithItsLastUser) {
  DeviceQPU::device_share();
  const pid_t child = spawn([] {
    DeviceQPU device;
    claim(device, 1);
    DeviceQPU::uninit();
    return 0;
  });
  EXPECT_TRUE(exited_with(wait_for(child), 0));
  EXPECT_TRUE(segment_exists());
  DeviceQPU::uninit();
  EXPECT_FALSE(segment_exists());
  EXPECT_EQ(DeviceQPU::m_share, nullptr);
}

TEST_F(SharedTable, ACrashStaysACrash) {
  const pid_t child = spawn([] {
    // A sanitizer's own handler would turn the crash into its report and
    // exit; the child starts from the kernel's default, as a program built
    // without one does, and whatever the library installs still stands.
    struct sigaction kernel_default {};
    kernel_default.sa_handler = SIG_DFL;
    sigemptyset(&kernel_default.sa_mask);
    sigaction(SIGSEGV, &kernel_default, nullptr);
    DeviceQPU device;
    claim(device, 1);
    raise(SIGSEGV);
    // Reached only if the signal was swallowed; the exit status 0 then fails the check for death
    // by SIGSEGV.
    return 0;
  });
  EXPECT_TRUE(killed_by(wait_for(child), SIGSEGV));
  const pid_t aborting = spawn([] {
    DeviceQPU device;
    claim(device, 1);
    ::abort();
    return 0;
  });
  EXPECT_TRUE(killed_by(wait_for(aborting), SIGABRT));
}

TEST_F(SharedTable, NoDeviceMeansNoGpuAndNoTableLeft) {
  QCuda::emulation::reset();
  DeviceQPU device;
  DeviceQPU::device_share();
  reference::expect_error<std::runtime_error>([&] { device.acquire_table(); }, "can't find gpu.");
  EXPECT_FALSE(DeviceQPU::locked);
  DeviceQPU::uninit();
  EXPECT_FALSE(segment_exists());
}

TEST_F(SharedTable, ACorruptedTableIsRefused) {
  DeviceQPU::device_share();
  DeviceQPU::m_used->free_count = 7;
  DeviceQPU device;
  reference::expect_error<std::runtime_error>([&] { device.acquire_table(); }, "the shared GPU table is corrupted");
  EXPECT_FALSE(DeviceQPU::locked);
  // Puts back the true count before TearDown detaches through the same table.
  DeviceQPU::m_used->free_count = 4;
}

}  // namespace
