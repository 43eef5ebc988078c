#pragma once
// Turns at writing a large buffer's pages, taken by the threads and processes
// that share a memory cgroup with a limit.
//
// The kernel charges a page to the cgroup when it is first written, and a
// process sees another's pages only once they are: where every writer reads
// what is left and then writes, writers that read at once all find the same
// room, and together take more than it holds (three processes of four
// threads each, in a cgroup of 700 MB, were killed in most rounds). A turn
// makes the reading and the writing of one stretch one step among all of
// them: its reading sees every stretch written before it.

#include <cstddef>
#include <mutex>

namespace Korvo3 {

// Where what is left is at least this, a stretch is written without a turn:
// it would take more than 30 writers at once, each writing a stretch of
// kConfirmedStretch, to outrun it, and a turn makes the writers of a whole
// machine wait for each other.
inline constexpr size_t kRoomWithoutTurns = size_t{1} << 30;

// Held while it lives: this process's turn (against its other threads) and,
// on every level of its memory cgroups that sets a limit, outermost first,
// the turn of every process under that level (a POSIX lock on a file named
// after the level, in /dev/shm or else /tmp, which the kernel lets go when
// the process ends and a forked child does not inherit). A level whose file
// cannot be made takes no turn. Where no level sets a limit, nothing is
// taken.
class WritersTurn {
 public:
  WritersTurn();
  ~WritersTurn();
  WritersTurn(const WritersTurn&) = delete;
  WritersTurn& operator=(const WritersTurn&) = delete;
  // Whether a level of this process's memory cgroups sets a limit (and its
  // file could be made): where none does, a turn takes nothing.
  static bool limited();
  // Whether a limited level was found (a turn was taken).
  bool taken() const { return m_lock.owns_lock(); }

 private:
  std::unique_lock<std::mutex> m_lock;
  const void* m_files = nullptr;
};

}  // namespace Korvo3
