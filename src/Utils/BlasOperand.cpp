#include "Utils/internal/BlasOperand.h"
#include "Utils/internal/HugePages.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/StepCover.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/WrittenInStretches.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <optional>

namespace Utils::lapack {

namespace {

constexpr std::size_t kVectorLoad = 64;

std::atomic<bool> g_placed_before_unmapped_pages{false};

std::size_t page_size() {
  static const std::size_t size = std::size_t(sysconf(_SC_PAGESIZE));
  return size;
}

// The readable pages that hold `bytes` and `slack` ending on a page.
std::size_t readable_pages(std::size_t bytes, std::size_t slack) {
  const std::size_t page = page_size();
  return (bytes + slack + page - 1) / page * page;
}

}  // namespace

std::size_t slack_bytes(Eigen::Index rows, std::size_t scalar_bytes) {
  return std::size_t(rows) * scalar_bytes + kVectorLoad;
}

void place_operands_before_unmapped_pages_for_tests(bool on) { g_placed_before_unmapped_pages.store(on); }

namespace operand_memory {

namespace {

void* allocate_unmeasured(std::size_t bytes, std::size_t slack, bool& placed) {
  placed = g_placed_before_unmapped_pages.load(std::memory_order_relaxed);
  if (!placed) {
    void* const data = ::operator new(bytes + slack, std::align_val_t{kVectorLoad});
    advise_huge_pages(data, bytes + slack);
    return data;
  }
  const std::size_t readable = readable_pages(bytes, slack);
  void* const mapped = mmap(nullptr, readable + page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  // Kept mapped, without access: no other mapping can take its place.
  char* const unmapped = static_cast<char*>(mapped) + readable;
  mprotect(unmapped, page_size(), PROT_NONE);
  return unmapped - slack - bytes;
}

}  // namespace

// Past a memory cgroup's limit the process would be killed, not refused:
// asked first, and written in checked stretches, where other processes see it.
void* allocate(std::size_t bytes, std::size_t slack, bool& placed) {
  namespace korvo = Korvo3;
  constexpr const char* kSubject = "a matrix of the library's LAPACK and BLAS calls";
  const std::size_t total = bytes + slack;
  // Inside a step that was granted its operands (StepCover.h), the step's
  // grant holds them, and their pages, until the step ends.
  if (total >= korvo::kMeasuredAllocation && korvo::parallel::draw_on_step_cover(total)) {
    try {
      return allocate_unmeasured(bytes, slack, placed);
    } catch (const std::bad_alloc&) {
      throw korvo::refused(kSubject, korvo::byte_size(total), korvo::kMoreThanCanBeAllocated);
    }
  }
  korvo::parallel::MemoryAnswer answer = korvo::ask_memory(total);
  if (!answer) throw korvo::refused(kSubject, korvo::byte_size(total), korvo::more_than_left(*answer.left_short));
  void* data = nullptr;
  try {
    data = allocate_unmeasured(bytes, slack, placed);
  } catch (const std::bad_alloc&) {
    throw korvo::refused(kSubject, korvo::byte_size(total), korvo::kMoreThanCanBeAllocated);
  }
  if (total < korvo::kMeasuredAllocation) return data;
  const int team = korvo::parallel::team(korvo::parallel::Work::copy, total / 16);
  std::optional<std::size_t> left;
  try {
    left = korvo::write_pages_in_stretches(data, total, answer.grant, team);
  } catch (...) {  // a cancelled call
    release(data, bytes, slack, placed);
    throw;
  }
  if (left) {
    release(data, bytes, slack, placed);
    throw korvo::refused(kSubject, korvo::byte_size(total), korvo::more_than_left(*left));
  }
  return data;
}

void release(void* data, std::size_t bytes, std::size_t slack, bool placed) noexcept {
  if (!placed) {
    ::operator delete(data, std::align_val_t{kVectorLoad});
    return;
  }
  char* const unmapped = static_cast<char*>(data) + bytes + slack;
  munmap(unmapped - readable_pages(bytes, slack), readable_pages(bytes, slack) + page_size());
}

}  // namespace operand_memory

}  // namespace Utils::lapack
