#pragma once
// The kernel's text files (/proc, cgroup files) report their size as 0 and
// may need several reads, so they are read to the end rather than by size.

#include <cstddef>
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

}  // namespace Korvo3::parallel
