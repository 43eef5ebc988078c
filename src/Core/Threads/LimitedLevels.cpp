#include "Core/Threads/internal/LimitedLevels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Core/Threads/internal/CgroupLevels.h"

namespace Korvo3::parallel {

namespace {

// A limit from here on limits nothing a machine holds (v1 writes 2^63 - 1
// rounded to pages where none is set).
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

bool sets_a_limit(const CgroupLevel& level) {
  const auto words = cgroup_file_words(level.folder + (level.unified ? "/memory.max" : "/memory.limit_in_bytes"));
  if (!words || words->size() != 1) return false;
  int64_t value = 0;
  return parse_whole_int(words->front(), value) && value >= 0 && uint64_t(value) < kNoLimit;
}

int level_file(const CgroupLevel& level, std::string_view kind) {
  struct stat folder {};
  if (stat(level.folder.c_str(), &folder) != 0) return -1;
  const std::string name = "/korvo3-memory-" + std::string(kind) + "-" + std::to_string(uint64_t(folder.st_dev)) +
                           "-" + std::to_string(uint64_t(folder.st_ino));
  for (const char* place : {"/dev/shm", "/tmp"}) {
    const std::string path = place + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    fchmod(fd, 0666);  // past the umask; refused where another user made it, who did the same
    return fd;
  }
  return -1;
}

}  // namespace

std::vector<int> limited_level_files(std::string_view kind) {
  std::vector<int> files;
  const std::vector<CgroupLevel> levels = cgroup_levels("memory");
  for (auto level = levels.rbegin(); level != levels.rend(); ++level)
    if (sets_a_limit(*level))
      if (const int fd = level_file(*level, kind); fd >= 0) files.push_back(fd);
  return files;
}

}  // namespace Korvo3::parallel
