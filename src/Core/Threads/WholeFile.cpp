#include "Core/Threads/internal/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Korvo3::parallel {

bool read_whole_file(const char* path, std::string& out) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return false;
  out.clear();
  char buffer[8192];
  size_t got = 0;
  do {
    got = std::fread(buffer, 1, sizeof buffer, file);
    out.append(buffer, got);
  } while (got == sizeof buffer);
  std::fclose(file);
  return !out.empty();
}

bool read_small_file(const char* path, std::string& out, size_t limit) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat about;
  bool fits = fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
  out.clear();
  if (fits) {
    // One byte past the limit tells a file that holds more.
    out.resize(limit + 1);
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t read_now = read(fd, out.data() + got, out.size() - got);
      if (read_now > 0) {
        got += static_cast<size_t>(read_now);
      } else if (read_now == 0) {
        break;
      } else if (errno != EINTR) {
        fits = false;
        break;
      }
    }
    out.resize(got);
    fits = fits && got > 0 && got <= limit;
  }
  close(fd);
  if (!fits) out.clear();
  return fits;
}

}  // namespace Korvo3::parallel
