#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Utils {

#ifdef MADV_POPULATE_WRITE
inline constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
inline constexpr int kPopulateWrite = 23;  // the kernel's value, which older C libraries do not name
#endif

// Maps the pages of a reserved vector's unused capacity a block at a time,
// just ahead of where it is being written: one call maps a block's pages,
// where writing each node would fault them in one at a time. Only what is
// about to be written is mapped, so an over-estimated reserve stays unused
// address space. Where the system cannot, the writes fault as usual.
template <class T>
class WriteAhead {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;

  explicit WriteAhead(const std::vector<T>& nodes) : m_nodes(nodes) {}

  // Before writing the node at nodes.size().
  void before_write() {
    if (m_nodes.size() < m_mapped_until && m_nodes.data() == m_data) return;
    map_next();
  }

 private:
  void map_next() {
    static constexpr std::size_t kBlockNodes = kBlockBytes / sizeof(T) + 1;
    m_data = m_nodes.data();
    m_mapped_until = std::min(m_nodes.size() + kBlockNodes, m_nodes.capacity());
#if defined(__linux__)
    static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(m_data + m_nodes.size()) & ~(kPage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(m_data + m_mapped_until) & ~(kPage - 1);
    // Kernels without it refuse it, and nothing is done.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
#endif
  }

  const std::vector<T>& m_nodes;
  const T* m_data = nullptr;
  std::size_t m_mapped_until = 0;
};

}  // namespace Utils
