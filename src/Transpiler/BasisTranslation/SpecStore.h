#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "RuleSupport.h"

namespace Korvo3 {

// Gate specs kept in order, in blocks of a fixed size: the translations a
// check worked out, held until they are written, without the copies of a
// growing array; blocks already written can be let go.
class SpecStore {
 public:
  void push_back(const rules::GateSpec& spec) {
    if (m_size == m_blocks.size() * kBlock) m_blocks.push_back(std::make_unique<rules::GateSpec[]>(kBlock));
    m_blocks[m_size / kBlock][m_size % kBlock] = spec;
    ++m_size;
  }
  size_t size() const { return m_size; }
  const rules::GateSpec& operator[](size_t k) const { return m_blocks[k / kBlock][k % kBlock]; }
  // Frees the blocks that hold nothing at or after `k`.
  void release_before(size_t k) {
    for (size_t b = m_released; b < k / kBlock; ++b) m_blocks[b].reset();
    if (k / kBlock > m_released) m_released = k / kBlock;
  }

 private:
  static constexpr size_t kBlock = 4096;
  std::vector<std::unique_ptr<rules::GateSpec[]>> m_blocks;
  size_t m_size = 0;
  size_t m_released = 0;
};

}  // namespace Korvo3
