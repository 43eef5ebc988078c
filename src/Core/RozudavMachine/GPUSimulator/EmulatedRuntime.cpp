// The runtime layer of the host build: devices that exist only in the
// process, sharing host memory. Answers follow the CUDA runtime's, status
// codes and texts included, so the simulator's error paths behave alike.

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "Core/ForkSafeMutex.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPUEmulation.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"

// Stream handles point to this type; the handle's address is what the set of live streams looks
// up.
struct CUstream_st {
  int device = 0;
};

namespace QCuda {
namespace {

// The underlying type is status_t, so these codes can be returned without a cast. The calls below
// never produce kMemoryAllocation or kInsufficientDriver themselves; those two appear only when
// injected.
enum Status : runtime::status_t {
  kInvalidValue = 1,
  kMemoryAllocation = 2,
  kInsufficientDriver = 35,
  kNoDevice = 100,
  kInvalidDevice = 101,
  kInvalidResourceHandle = 400,
  kPeerAccessUnsupported = 217,
  kPeerAccessAlreadyEnabled = 704,
  kPeerAccessNotEnabled = 705,
};

// The whole state of the emulated machine, shared by all threads; every access below is made under
// lock. Only the current device is kept outside it, per thread.
struct Emulation {
  Korvo3::ForkSafeMutex lock;
  std::vector<emulation::DeviceMemory> devices;
  bool peer_access_possible = true;
  // Ordered (device, peer) pairs: {0, 1} lets device 0 reach device 1 and says nothing of the
  // reverse.
  std::set<std::pair<int, int>> peer_links;
  // An injected status stays in force for each later call of its kind until it is replaced,
  // cleared or dropped by configure().
  std::map<emulation::Call, runtime::status_t> injected;
  // Owns the live streams. configure() leaves this set alone, so older handles can still be
  // destroyed afterwards.
  std::set<CUstream_st*> streams;
  uint64_t launches = 0;
  uint64_t generation = 0;  // bumped by configure(), so threads drop a stale current device
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
Emulation& emulated() {
  static Emulation instance;
  return instance;
}

struct CurrentDevice {
  int device = 0;
  uint64_t generation = 0;
};
thread_local CurrentDevice current;

// Call with the lock held, since it reads the generation. If a thread chose device 3 and
// configure() then ran, the generations differ and the thread falls back to device 0.
int current_device(const Emulation& e) {
  if (current.generation != e.generation) current = {0, e.generation};
  return current.device;
}

// The injected status of `call`, or success.
runtime::status_t injected(const Emulation& e, emulation::Call call) {
  const auto found = e.injected.find(call);
  return found == e.injected.end() ? runtime::kSuccess : found->second;
}

bool valid_device(const Emulation& e, int device) {
  return device >= 0 && static_cast<size_t>(device) < e.devices.size();
}

}  // namespace

namespace runtime {

status_t get_device_count(int& count) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  count = 0;
  // Success is zero, so any injected status converts to true and returns early, with count already
  // set to 0.
  if (status_t status = injected(e, emulation::Call::device_count)) return status;
  count = static_cast<int>(e.devices.size());
  return kSuccess;
}

status_t set_device(int device) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  if (status_t status = injected(e, emulation::Call::set_device)) return status;
  if (e.devices.empty()) return kNoDevice;
  if (!valid_device(e, device)) return kInvalidDevice;
  // Reached only after validation, so a failed call keeps the thread's previous device.
  current = {device, e.generation};
  return kSuccess;
}

status_t get_device(int& device) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  if (e.devices.empty()) return kNoDevice;
  device = current_device(e);
  return kSuccess;
}

status_t mem_get_info(size_t& free_bytes, size_t& total_bytes) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  if (status_t status = injected(e, emulation::Call::mem_get_info)) return status;
  if (e.devices.empty()) return kNoDevice;
  // The index is in range: the list is not empty, and a device chosen under this generation was
  // checked against this same list.
  const emulation::DeviceMemory& memory = e.devices[static_cast<size_t>(current_device(e))];
  free_bytes = memory.free_bytes;
  total_bytes = memory.total_bytes;
  return kSuccess;
}

status_t can_access_peer(int& can_access, int device, int peer) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  can_access = 0;
  if (!valid_device(e, device) || !valid_device(e, peer)) return kInvalidDevice;
  // A device is not its own peer, so equal ordinals give 0 with a success status.
  can_access = e.peer_access_possible && device != peer ? 1 : 0;
  return kSuccess;
}

status_t enable_peer_access(int peer) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  const int device = current_device(e);
  if (!valid_device(e, peer) || peer == device) return kInvalidDevice;
  if (!e.peer_access_possible) return kPeerAccessUnsupported;
  // insert reports false when the pair already exists, which makes a second enable an error and
  // not a silent repeat.
  if (!e.peer_links.insert({device, peer}).second) return kPeerAccessAlreadyEnabled;
  return kSuccess;
}

status_t disable_peer_access(int peer) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  if (e.peer_links.erase({current_device(e), peer}) == 0) return kPeerAccessNotEnabled;
  return kSuccess;
}

status_t stream_create(stream_t& stream) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  if (status_t status = injected(e, emulation::Call::stream_create)) return status;
  if (e.devices.empty()) return kNoDevice;
  stream = new CUstream_st{current_device(e)};
  e.streams.insert(stream);
  return kSuccess;
}

status_t stream_destroy(stream_t stream) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  // The handle is looked up by address before it is touched, so a null, unknown or already
  // destroyed stream gives an error without being dereferenced.
  if (e.streams.erase(stream) == 0) return kInvalidResourceHandle;
  delete stream;
  return kSuccess;
}

status_t stream_synchronize(stream_t stream) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  if (status_t status = injected(e, emulation::Call::stream_synchronize)) return status;
  // Copies have finished by the time they return, so there is nothing to wait for. A null stream
  // stands for the default stream and is accepted.
  if (stream != nullptr && e.streams.count(stream) == 0) return kInvalidResourceHandle;
  return kSuccess;
}

namespace {
status_t copy(void* destination, const void* source, size_t bytes) {
  Emulation& e = emulated();
  {
    // The lock covers only the injection lookup, so large copies on different threads do not block
    // each other.
    std::lock_guard guard(e.lock);
    if (status_t status = injected(e, emulation::Call::copy)) return status;
  }
  // The size is tested before the pointers, so an empty copy succeeds even with null ones.
  if (bytes == 0) return kSuccess;
  if (destination == nullptr || source == nullptr) return kInvalidValue;
  // Both sides are host memory and may overlap, which memmove allows and memcpy does not.
  std::memmove(destination, source, bytes);
  return kSuccess;
}
}  // namespace

status_t copy_to_device_async(void* device_destination, const void* host_source, size_t bytes, stream_t) {
  return copy(device_destination, host_source, bytes);
}

status_t copy_to_host_async(void* host_destination, const void* device_source, size_t bytes, stream_t) {
  return copy(host_destination, device_source, bytes);
}

const char* error_string(status_t status) {
  switch (status) {
    case kSuccess: return "no error";
    case kInvalidValue: return "invalid argument";
    case kMemoryAllocation: return "out of memory";
    case kInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case kNoDevice: return "no CUDA-capable device is detected";
    case kInvalidDevice: return "invalid device ordinal";
    case kPeerAccessUnsupported: return "peer access is not supported between these two devices";
    case kInvalidResourceHandle: return "invalid resource handle";
    case kPeerAccessAlreadyEnabled: return "peer access is already enabled";
    case kPeerAccessNotEnabled: return "peer access has not been enabled";
    default: return "unrecognized error code";
  }
}

}  // namespace runtime

namespace emulation {

// Replaces the machine and clears links, injected errors and the launch count, all under one lock
// so no call sees a half-changed setup.
void configure(const std::vector<DeviceMemory>& devices, bool peer_access_possible) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  e.devices = devices;
  e.peer_access_possible = peer_access_possible;
  e.peer_links.clear();
  e.injected.clear();
  e.launches = 0;
  // Other threads' current devices cannot be reset from here; the new generation makes each thread
  // discard its own at the next lookup.
  ++e.generation;
}

void reset() { configure({}); }

// Replaces any earlier status for the same call. Injecting success has the effect of clearing that
// one call.
void inject_error(Call call, runtime::status_t status) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  e.injected[call] = status;
}

void clear_errors() {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  e.injected.clear();
}

// The host build's launch_view calls this once per launch, not once per emulated thread.
void count_launch() {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  ++e.launches;
}

uint64_t launch_count() {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  return e.launches;
}

bool peer_access_enabled(int device, int peer) {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  return e.peer_links.count({device, peer}) != 0;
}

// Counts streams created and not yet destroyed, including those made before the last configure().
size_t live_streams() {
  Emulation& e = emulated();
  std::lock_guard guard(e.lock);
  return e.streams.size();
}

}  // namespace emulation
}  // namespace QCuda
