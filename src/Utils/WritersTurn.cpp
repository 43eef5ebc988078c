#include "Utils/internal/WritersTurn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Threads/internal/CgroupLevels.h"
#include "Core/Threads/internal/ForkGeneration.h"

namespace Korvo3 {

namespace {

// A limit from here on limits nothing a machine holds (v1 writes 2^63 - 1
// rounded to pages where none is set).
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

bool sets_a_limit(const parallel::CgroupLevel& level) {
  const auto words =
      parallel::cgroup_file_words(level.folder + (level.unified ? "/memory.max" : "/memory.limit_in_bytes"));
  if (!words || words->size() != 1) return false;
  int64_t value = 0;
  return parallel::parse_whole_int(words->front(), value) && value >= 0 && uint64_t(value) < kNoLimit;
}

// The file of a level's turns: named after the level's folder (its device
// and inode), readable and writable by every user, so that processes of
// other users under the same level take the same turns.
int turn_file(const parallel::CgroupLevel& level) {
  struct stat folder {};
  if (stat(level.folder.c_str(), &folder) != 0) return -1;
  const std::string name = "/korvo3-memory-turns-" + std::to_string(uint64_t(folder.st_dev)) + "-" +
                           std::to_string(uint64_t(folder.st_ino));
  for (const char* place : {"/dev/shm", "/tmp"}) {
    const std::string path = place + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    fchmod(fd, 0666);  // past the umask; refused where another user made it, who did the same
    return fd;
  }
  return -1;
}

// This process's turn and the files of its limited levels, outermost first.
// Made anew in a forked child (it holds neither the parent's lock nor its
// POSIX locks), never destroyed: a thread may take a turn while the process
// exits.
struct Turns {
  uint64_t generation;
  std::mutex threads;
  std::vector<int> files;
};

std::atomic<Turns*> g_turns{nullptr};

Turns* make_turns(uint64_t generation) {
  auto* made = new Turns{generation, {}, {}};
  const std::vector<parallel::CgroupLevel> levels = parallel::cgroup_levels("memory");
  for (auto level = levels.rbegin(); level != levels.rend(); ++level)
    if (sets_a_limit(*level))
      if (const int fd = turn_file(*level); fd >= 0) made->files.push_back(fd);
  return made;
}

Turns& turns() {
  const uint64_t generation = parallel::fork_generation();
  Turns* current = g_turns.load(std::memory_order_acquire);
  while (current == nullptr || current->generation != generation) {
    Turns* const made = make_turns(generation);
    if (g_turns.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
    // Another thread's, made at once, is as good (or older: looked at again).
    for (const int fd : made->files) close(fd);
    delete made;
  }
  return *current;
}

void lock_file(int fd, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  while (fcntl(fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &whole) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool WritersTurn::limited() { return !turns().files.empty(); }

WritersTurn::WritersTurn() {
  Turns& all = turns();
  if (all.files.empty()) return;
  m_lock = std::unique_lock<std::mutex>(all.threads);
  m_files = &all;
  for (const int fd : all.files) lock_file(fd, F_WRLCK);
}

WritersTurn::~WritersTurn() {
  if (!m_lock.owns_lock()) return;
  const auto& files = static_cast<const Turns*>(m_files)->files;
  for (auto fd = files.rbegin(); fd != files.rend(); ++fd) lock_file(*fd, F_UNLCK);
}

}  // namespace Korvo3
