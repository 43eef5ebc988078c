#pragma once
// The kernel's text files (/proc, cgroup files) report their size as 0 and
// may need several reads, so they are read to the end rather than by size.

#include <string>

namespace Korvo3::parallel {

// The file's whole text in `out`; false where it cannot be opened or is empty.
bool read_whole_file(const char* path, std::string& out);

}  // namespace Korvo3::parallel
