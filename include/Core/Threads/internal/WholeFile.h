#pragma once
// The kernel's text files (/proc, cgroup files) report their size as 0 and
// may need several reads, so they are read to the end rather than by size.

#include <cstddef>
#include <optional>
#include <string>

namespace Korvo3::parallel {

// The file's whole text in `out`; false where it cannot be opened or is empty.
bool read_whole_file(const char* path, std::string& out);

// The text of a regular file of at most `limit` bytes in `out`; false where
// it cannot be opened, is anything but a regular file (a FIFO, a device), is
// empty or holds more. It is opened without blocking and no more than
// `limit` + 1 bytes are read, so a file put in the place of a kernel file can
// neither stall nor flood the reader.
bool read_small_file(const char* path, std::string& out, size_t limit);

// A kernel file kept open to be read again from its start: a reading then
// costs the kernel's text alone, not a path lookup, an open and a close.
// Reads from several threads at once are safe (each one positioned call).
// Only a regular file is kept, opened as read_small_file opens it.
class KeptFile {
 public:
  KeptFile() = default;
  explicit KeptFile(const std::string& path);
  ~KeptFile();
  KeptFile(KeptFile&& other) noexcept;
  KeptFile& operator=(KeptFile&& other) noexcept;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  bool is_open() const { return m_fd >= 0; }
  // Up to `size` bytes from the file's start into `buffer`: how many, or
  // nothing where it cannot be read (or is not open).
  std::optional<size_t> read_start(char* buffer, size_t size) const;

 private:
  int m_fd = -1;
};

}  // namespace Korvo3::parallel
