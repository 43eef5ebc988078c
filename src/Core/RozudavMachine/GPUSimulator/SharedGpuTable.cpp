// The shared GPU table: attaching, taking and giving back GPUs, peer links,
// and the interrupt handler. Every process of the machine that runs the GPU
// back end meets the others here, so each value read from the segment is
// checked before use and the mutex is robust: a holder that died is
// recovered from, not waited for.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceQPU.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"
#include "Core/RozudavMachine/GPUSimulator/internal/SharedGpuTable.h"

namespace runtime = QCuda::runtime;
using QCuda::table::kTableEntries;

SharedGpuTable* DeviceQPU::m_used = nullptr;
ShareDescriptor* DeviceQPU::m_share = nullptr;
std::vector<int32_t> DeviceQPU::m_device_used;
bool DeviceQPU::locked = false;

namespace {

// DeviceQPU objects of this process holding the attachment.
size_t g_attach_references = 0;
// Peer links this process enabled, as (device, peer).
std::vector<std::pair<int32_t, int32_t>> g_links;
// A copy of m_device_used that the signal handler can read without touching
// the heap.
int32_t g_claimed[kTableEntries];
volatile sig_atomic_t g_claimed_count = 0;

void sync_claimed_copy() {
  g_claimed_count = 0;
  const size_t count = std::min(DeviceQPU::m_device_used.size(), kTableEntries);
  for (size_t i = 0; i < count; ++i) g_claimed[i] = DeviceQPU::m_device_used[i];
  g_claimed_count = static_cast<sig_atomic_t>(count);
}

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

#if defined(KORVO_GPU_EMULATED)
int32_t& test_key() {
  // Fixed at first use: children made by fork afterwards share the table.
  static int32_t key = 0x6b000000 | static_cast<int32_t>(getpid() & 0xffffff);
  return key;
}
#endif

void sleep_briefly(long nanoseconds) {
  timespec pause{0, nanoseconds};
  nanosleep(&pause, nullptr);
}

// free_count must equal the number of free entries, and an entry is either
// its own ordinal or -1.
bool table_consistent(const SharedGpuTable& table) {
  int32_t free_entries = 0;
  for (size_t i = 0; i < kTableEntries; ++i) {
    const int32_t entry = table.gpu_table[i];
    if (entry == static_cast<int32_t>(i))
      ++free_entries;
    else if (entry != -1)
      return false;
  }
  return table.free_count == free_entries;
}

void repair_free_count(SharedGpuTable& table) {
  int32_t free_entries = 0;
  for (size_t i = 0; i < kTableEntries; ++i) {
    if (table.gpu_table[i] != static_cast<int32_t>(i)) table.gpu_table[i] = -1;
    free_entries += table.gpu_table[i] >= 0;
  }
  table.free_count = free_entries;
}

// Try-locks with a short sleep between tries. A holder that died leaves the
// mutex to the next taker, who makes the table consistent again.
void lock_table(SharedGpuTable& table) {
  for (;;) {
    const int status = pthread_mutex_trylock(&table.mutex);
    if (status == 0) return;
    if (status == EOWNERDEAD) {
      repair_free_count(table);
      pthread_mutex_consistent(&table.mutex);
      return;
    }
    if (status != EBUSY) fail("the shared GPU table's mutex cannot be taken (error " + std::to_string(status) + ")");
    usleep(1);
  }
}

// A child made by fork starts unattached and without GPUs: the parent's
// attachment, claims and links stay the parent's.
void forget_attachment_in_child() {
  if (DeviceQPU::m_share != nullptr) {
    shmdt(DeviceQPU::m_share->address);
    delete DeviceQPU::m_share;
    DeviceQPU::m_share = nullptr;
  }
  DeviceQPU::m_used = nullptr;
  DeviceQPU::m_device_used.clear();
  DeviceQPU::locked = false;
  g_claimed_count = 0;
  g_attach_references = 0;
  g_links.clear();
}

// The handlers found at installation. A process that handles an interrupt
// itself (the Python interpreter turns SIGINT into KeyboardInterrupt) goes
// on after it, so its GPUs stay claimed until its machines give them back;
// only a signal that would end the process gives them back first.
struct sigaction g_previous_interrupt {};
struct sigaction g_previous_termination {};

void forward_or_abort(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& previous = signal_number == SIGINT ? g_previous_interrupt : g_previous_termination;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler == SIG_IGN) {
    return;
  } else if (previous.sa_handler != SIG_DFL) {
    previous.sa_handler(signal_number);
  } else {
    DeviceQPU::abort(signal_number);
  }
}

void install_interrupt_handlers() {
  static bool installed = false;
  if (installed) return;
  pthread_atfork(nullptr, nullptr, &forget_attachment_in_child);
  struct sigaction action {};
  action.sa_sigaction = &forward_or_abort;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &g_previous_interrupt);
  sigaction(SIGTERM, &action, &g_previous_termination);
  installed = true;
}

// The creator sets the mutex up and fills the table before marking it
// initialised; nobody else ever writes the mutex's bytes.
void set_up_new_table(SharedGpuTable& table) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&table.mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  pthread_mutex_lock(&table.mutex);
  int count = 0;
  if (runtime::get_device_count(count) != runtime::kSuccess) count = 0;
  count = std::clamp(count, 0, static_cast<int>(kTableEntries));
  for (size_t i = 0; i < kTableEntries; ++i) table.gpu_table[i] = static_cast<int>(i) < count ? static_cast<int32_t>(i) : -1;
  table.free_count = count;
  __atomic_store_n(&table.initialised, uint8_t{1}, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&table.mutex);
}

// Waits a few seconds at most for the creator to finish.
bool wait_until_initialised(const SharedGpuTable& table) {
  for (int tries = 0; tries < 5000; ++tries) {
    if (__atomic_load_n(&table.initialised, __ATOMIC_ACQUIRE) == 1) return true;
    sleep_briefly(1000000);
  }
  return false;
}

bool own_device(int32_t device) {
  return std::find(DeviceQPU::m_device_used.begin(), DeviceQPU::m_device_used.end(), device) !=
         DeviceQPU::m_device_used.end();
}

void report(const char* function, const std::string& message) {
  Korvo3::report_warning_line(__FILE__, __LINE__, function, message);
}

}  // namespace

namespace QCuda::table {

int32_t current_key() {
#if defined(KORVO_GPU_EMULATED)
  return test_key();
#else
  return kProductionKey;
#endif
}

void set_key_for_testing(int32_t key) {
#if defined(KORVO_GPU_EMULATED)
  test_key() = key;
#else
  (void)key;
#endif
}

}  // namespace QCuda::table

// ---------------------------------------------------------------- the object

int32_t DeviceQPU::device_count() {
  int count = 0;
  runtime::check(runtime::get_device_count(count));
  m_device_count = count;
  return m_device_count;
}

void DeviceQPU::release_attachment() noexcept {
  if (!m_attached) return;
  m_attached = false;
  if (g_attach_references > 0 && --g_attach_references > 0) return;
  try {
    device_unlink();
  } catch (const std::exception& e) {
    report("~DeviceQPU", e.what());
  }
  try {
    uninit();
  } catch (const std::exception& e) {
    report("~DeviceQPU", e.what());
  }
}

// ---------------------------------------------------------------- attaching

void DeviceQPU::device_share() {
  if (m_share != nullptr) {
    ++g_attach_references;
    return;
  }
  install_interrupt_handlers();
  auto share = std::make_unique<ShareDescriptor>();
  share->key = QCuda::table::current_key();
  bool created = false;
  int id = shmget(share->key, sizeof(SharedGpuTable), 0);
  if (id < 0) {
    id = shmget(share->key, sizeof(SharedGpuTable), IPC_CREAT | IPC_EXCL | 0666);
    if (id < 0 && errno == EEXIST) id = shmget(share->key, sizeof(SharedGpuTable), 0);  // lost a race to create it
    else created = id >= 0;
    if (id < 0) fail("shared memory error:shmget");
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    if (created) shmctl(id, IPC_RMID, nullptr);
    fail(created ? "shared memory error:shmat error" : "shared memory error:shmat");
  }
  auto* table = static_cast<SharedGpuTable*>(address);
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0 || info.shm_segsz != sizeof(SharedGpuTable)) {
    shmdt(address);
    fail("the shared GPU table has the wrong size");
  }
  if (created) {
    set_up_new_table(*table);  // the segment arrives zero-filled
  } else if (!wait_until_initialised(*table)) {
    shmdt(address);
    fail("the shared GPU table was never initialised");
  }
  lock_table(*table);
  ++table->user_count;
  pthread_mutex_unlock(&table->mutex);
  share->shm_id = id;
  share->address = table;
  m_share = share.release();
  m_used = table;
  locked = false;
  g_attach_references = 1;
}

void DeviceQPU::acquire_table() {
  if (m_share == nullptr || m_used == nullptr) fail("can't find gpu.");
  for (;;) {
    if (!locked) lock_table(*m_used);
    locked = true;
    if (!table_consistent(*m_used)) {
      release_table();
      fail("the shared GPU table is corrupted");
    }
    if (m_device_count < 1) {
      release_table();
      shmctl(m_share->shm_id, IPC_RMID, nullptr);
      fail("can't find gpu.");
    }
    if (m_used->free_count > 0 || !m_device_used.empty()) return;
    // Every GPU is held by other processes: wait for one to come back.
    release_table();
    usleep(1);
  }
}

void DeviceQPU::release_table() {
  if (!locked || m_used == nullptr) return;
  locked = false;
  pthread_mutex_unlock(&m_used->mutex);
}

void DeviceQPU::device_status_init() {
  m_device_status.clear();
  const int32_t count = std::min<int32_t>(m_device_count, static_cast<int32_t>(kTableEntries));
  for (int32_t device = 0; device < count; ++device) {
    if (m_used->gpu_table[device] != device && !own_device(device)) continue;
    runtime::check(runtime::set_device(device));
    QCuda::device_status status;
    status.device = device;
    size_t free_bytes = 0, total_bytes = 0;
    runtime::check(runtime::mem_get_info(free_bytes, total_bytes));
    status.free_bytes = free_bytes;
    status.total_bytes = total_bytes;
    m_device_status.push_back(status);
  }
}

void DeviceQPU::claim_device(int32_t device) {
  if (own_device(device)) return;
  if (device < 0 || device >= static_cast<int32_t>(kTableEntries) || m_used->gpu_table[device] != device)
    fail("GPU " + std::to_string(device) + " is not free in the shared GPU table");
  --m_used->free_count;
  m_used->gpu_table[device] = -1;
  m_device_used.push_back(device);
  sync_claimed_copy();
}

void DeviceQPU::uninit() {
  if (m_share == nullptr) return;
  SharedGpuTable& table = *m_used;
  if (!locked) lock_table(table);
  locked = true;
  for (int32_t device : m_device_used) {
    if (device >= 0 && device < static_cast<int32_t>(kTableEntries) && table.gpu_table[device] == -1) {
      table.gpu_table[device] = device;
      ++table.free_count;
    }
  }
  m_device_used.clear();
  sync_claimed_copy();
  if (table.user_count > 0) --table.user_count;
  const bool last = table.user_count == 0;
  release_table();
  if (last) shmctl(m_share->shm_id, IPC_RMID, nullptr);
  shmdt(m_share->address);
  delete m_share;
  m_share = nullptr;
  g_attach_references = 0;
}

// ---------------------------------------------------------------- peer access

void DeviceQPU::device_links() {
  auto linked = [](int32_t a, int32_t b) {
    return std::find(g_links.begin(), g_links.end(), std::make_pair(a, b)) != g_links.end();
  };
  auto enable = [&](int32_t from, int32_t to) {
    if (linked(from, to)) return;
    runtime::check(runtime::set_device(from));
    const runtime::status_t status = runtime::enable_peer_access(to);
    if (status == runtime::kSuccess)
      g_links.emplace_back(from, to);
    else if (status != 704)  // enabled already, by someone else: not ours to disable
      runtime::check(status);
  };
  for (size_t i = 0; i < m_device_used.size(); ++i) {
    for (size_t j = i + 1; j < m_device_used.size(); ++j) {
      const int32_t a = m_device_used[i], b = m_device_used[j];
      int can_access = 0;
      runtime::check(runtime::can_access_peer(can_access, a, b));
      if (!can_access) continue;
      enable(a, b);
      enable(b, a);
    }
  }
}

void DeviceQPU::device_unlink() {
  std::string first_error;
  for (const auto& [from, to] : g_links) {
    runtime::status_t status = runtime::set_device(from);
    if (status == runtime::kSuccess) status = runtime::disable_peer_access(to);
    if (status != runtime::kSuccess && first_error.empty()) first_error = runtime::error_string(status);
  }
  g_links.clear();
  if (!first_error.empty()) fail(first_error);
}

// ---------------------------------------------------------------- interrupts

// Runs in a signal handler: no allocation, no exception, no runtime call.
// The mutex is tried for about a second unless this process holds it.
void DeviceQPU::abort(int signal_number) {
  static volatile sig_atomic_t entered = 0;
  if (!entered && m_share != nullptr && m_used != nullptr) {
    entered = 1;
    SharedGpuTable* table = m_used;
    bool have = locked;
    for (int tries = 0; !have && tries < 100000; ++tries) {
      const int status = pthread_mutex_trylock(&table->mutex);
      if (status == 0) {
        have = true;
      } else if (status == EOWNERDEAD) {
        pthread_mutex_consistent(&table->mutex);
        have = true;
      } else {
        sleep_briefly(10000);
      }
    }
    bool last = false;
    if (have) {
      for (sig_atomic_t i = 0; i < g_claimed_count; ++i) {
        const int32_t device = g_claimed[i];
        if (device >= 0 && device < static_cast<int32_t>(kTableEntries) && table->gpu_table[device] == -1) {
          table->gpu_table[device] = device;
          ++table->free_count;
        }
      }
      g_claimed_count = 0;
      if (table->user_count > 0) --table->user_count;
      last = table->user_count == 0;
      pthread_mutex_unlock(&table->mutex);
    }
    if (last) shmctl(m_share->shm_id, IPC_RMID, nullptr);
    shmdt(table);
  }
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}
