// read_small_file reads a kernel file whole, up to a limit, into room that
// grows with what the file holds: at every size around the room's steps and
// around the limit, it returns the file's bytes exactly, or false past the
// limit or for an empty file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Core/Threads/internal/WholeFile.h"

namespace {

std::string text_of_size(size_t size) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 26) % 26);
  return text;
}

TEST(SmallFile, ReadsWholeFilesUpToTheLimitAtEverySize) {
  const std::string path = ::testing::TempDir() + "korvo_small_file_" + std::to_string(getpid());
  struct Case {
    size_t size, limit;
    bool read;
  };
  const std::vector<Case> cases = {
      {0, 100000, false},     {1, 100000, true},      {8191, 100000, true},  {8192, 100000, true},
      {8193, 100000, true},   {16384, 100000, true},  {16385, 100000, true}, {99999, 100000, true},
      {100000, 100000, true}, {100001, 100000, false}, {300000, 100000, false}, {10, 10, true},
      {11, 10, false},        {8192, 8192, true},     {8193, 8192, false},   {8191, 8192, true},
  };
  for (const Case& c : cases) {
    const std::string text = text_of_size(c.size);
    {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << text;
    }
    std::string out = "left over";
    const bool read = Korvo3::parallel::read_small_file(path.c_str(), out, c.limit);
    EXPECT_EQ(read, c.read) << c.size << " bytes under a limit of " << c.limit;
    EXPECT_EQ(out, c.read ? text : std::string()) << c.size << " bytes under a limit of " << c.limit;
  }
  std::remove(path.c_str());
}

}  // namespace
