#pragma once
// A memory cgroup made for a test below the test program's own, for the
// processes it moves in; removed at the end (every process in it has ended
// by then).

#include <cstddef>
#include <optional>
#include <string>

namespace engine_test {

class TestGroup {
 public:
  // Nothing where the hierarchy cannot be written or the limit cannot be set.
  static std::optional<TestGroup> make(size_t limit);
  TestGroup(TestGroup&& other) noexcept;
  TestGroup& operator=(TestGroup&&) = delete;
  ~TestGroup();

  bool set_limit(size_t bytes) const;
  // Moves the calling process in, its allocator settled (settle_allocator)
  // and its memory account reading the group's limit. The account finds its
  // cgroups when it is made: a child enters before anything asks it.
  bool enter() const;
  // The most its processes have held at once, in bytes: nothing where the
  // kernel keeps no such peak (memory.peak came with Linux 5.19).
  std::optional<size_t> peak() const;

 private:
  TestGroup() = default;
  std::string m_folder;
  bool m_unified = false;
  bool m_made = false;
};

}  // namespace engine_test
