/*
 * Reads a file into a string in 8192-byte blocks until a short read; an empty result returns
 * false, and a failed open leaves out unchanged.
 */
#include "Core/RozudavMachine/CPUQVM/internal/WholeFile.h"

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

}  // namespace Korvo3::parallel
