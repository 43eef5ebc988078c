/*
 * Makes a cgroup folder named by process id, limits it, and moves the calling process in by
 * writing its id. The unified flag found in make picks cgroup v2 or v1 file names for the later
 * limit and peak calls.
 */
#include "MemoryTestGroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <utility>
#include <vector>

#include "Core/Threads/internal/CgroupLevels.h"
#include "core/engine/ChildProcess.h"

namespace engine_test {
namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  // The kernel's refusal shows only once the buffered text is written, so flush before testing the
  // stream.
  file.flush();
  return bool(file);
}

}  // namespace

std::optional<TestGroup> TestGroup::make(size_t limit) {
  const std::vector<Korvo3::parallel::CgroupLevel> levels = Korvo3::parallel::cgroup_levels("memory");
  if (levels.empty()) return std::nullopt;
  TestGroup group;
  group.m_unified = levels.front().unified;
  group.m_folder = levels.front().folder + "/korvo_limit_test_" + std::to_string(getpid());
  // A leftover folder under a reused process id would make mkdir fail.
  if (rmdir(group.m_folder.c_str()) != 0 && errno != ENOENT) return std::nullopt;
  if (mkdir(group.m_folder.c_str(), 0755) != 0) return std::nullopt;
  // Set before the limit, so a refused limit still gets the folder removed.
  group.m_made = true;
  if (!group.set_limit(limit)) return std::nullopt;
  return group;
}

TestGroup::TestGroup(TestGroup&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_unified(other.m_unified), m_made(other.m_made) {
  // The moved-from local in make is destroyed on return and must not remove the folder.
  other.m_made = false;
}

TestGroup::~TestGroup() {
  if (m_made) rmdir(m_folder.c_str());
}

bool TestGroup::set_limit(size_t bytes) const {
  return write_text(m_folder + (m_unified ? "/memory.max" : "/memory.limit_in_bytes"), std::to_string(bytes));
}

bool TestGroup::enter() const {
  settle_allocator();
  if (!write_text(m_folder + "/cgroup.procs", std::to_string(getpid()))) return false;
  read_limits_afresh();
  return true;
}

std::optional<size_t> TestGroup::peak() const {
  std::ifstream file(m_folder + (m_unified ? "/memory.peak" : "/memory.max_usage_in_bytes"));
  size_t bytes = 0;
  if (!(file >> bytes)) return std::nullopt;
  return bytes;
}

}  // namespace engine_test
