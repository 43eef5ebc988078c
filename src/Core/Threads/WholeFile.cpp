#include "Core/Threads/internal/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // One byte past the limit tells a file that holds more. The room grows
    // with what the file turns out to hold: a listing of a few KiB read
    // under a limit of megabytes must not write them all, in the middle of
    // a step whose memory was counted, each time it is read.
    constexpr size_t kFirstRoom = 8192;
    out.resize(std::min(limit + 1, kFirstRoom));
    size_t got = 0;
    while (true) {
      if (got == out.size()) {
        if (out.size() > limit) break;
        out.resize(std::min(limit + 1, 2 * out.size()));
      }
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

KeptFile::KeptFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat about;
  if (fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) m_fd = fd;
  else close(fd);
}

KeptFile::~KeptFile() {
  if (m_fd >= 0) close(m_fd);
}

KeptFile::KeptFile(KeptFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

KeptFile& KeptFile::operator=(KeptFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

std::optional<size_t> KeptFile::read_start(char* buffer, size_t size) const {
  if (m_fd < 0) return std::nullopt;
  for (;;) {
    const ssize_t got = pread(m_fd, buffer, size, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace Korvo3::parallel
