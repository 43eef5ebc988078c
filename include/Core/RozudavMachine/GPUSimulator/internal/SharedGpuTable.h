#pragma once
// The table through which every process of a machine shares its GPUs: a
// System V shared-memory segment of 184 bytes, laid out byte by byte.

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct SharedGpuTable {
  int32_t free_count;     // entries of gpu_table that are free
  uint8_t initialised;    // 1 once the creator has filled the table
  uint8_t padding[3];
  uint64_t user_count;    // attachments counted in and not yet out
  pthread_mutex_t mutex;  // process-shared and robust; guards everything but the padding
  int32_t gpu_table[32];  // i while GPU i is free, -1 while claimed or absent
};

static_assert(offsetof(SharedGpuTable, free_count) == 0);
static_assert(offsetof(SharedGpuTable, initialised) == 4);
static_assert(offsetof(SharedGpuTable, user_count) == 8);
static_assert(offsetof(SharedGpuTable, mutex) == 16);
static_assert(offsetof(SharedGpuTable, gpu_table) == 56);
static_assert(sizeof(SharedGpuTable) == 184);

// A process's record of its attachment.
struct ShareDescriptor {
  int32_t key = 0;
  int32_t shm_id = 0;
  SharedGpuTable* address = nullptr;
};

namespace QCuda::table {

inline constexpr size_t kTableEntries = 32;

// h = h * 33 + c (mod 2^16) over "GPU_USED".
constexpr int32_t key_of(const char* text) {
  uint32_t h = 0;
  for (; *text; ++text) h = (h * 33 + static_cast<unsigned char>(*text)) % 65536;
  return static_cast<int32_t>(h);
}

inline constexpr int32_t kProductionKey = key_of("GPU_USED");
static_assert(kProductionKey == 41596);

// The key in use: the production key in the nvcc build. The host build
// defaults to a key of its own per process (fixed at first use, so children
// made by fork share it), which a test may replace; it never touches the
// machine's real table.
int32_t current_key();
// C++-only, host build: the key of later attachments.
void set_key_for_testing(int32_t key);

}  // namespace QCuda::table
