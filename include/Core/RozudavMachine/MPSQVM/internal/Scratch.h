#pragma once
// Buffers a thread keeps between the chain's steps, so that a gate or a noise
// node on sites that keep their shapes allocates nothing. Those grown past
// kKeptScratchEntries complex entries are let go after use: one large bond
// must not hold its memory for the rest of the thread's life. Includes Eigen:
// keep it out of widely used headers.

#include <cstddef>
#include <vector>

#include "Core/RozudavMachine/MPSQVM/MPSTensor.h"

namespace Korvo3::internal {

inline constexpr Eigen::Index kKeptScratchEntries = 4096;

template <class Matrix>
void release_if_large(Matrix& m) {
  if (m.size() > kKeptScratchEntries) Matrix().swap(m);
}

inline void release_if_large(std::vector<MPSMatrix>& matrices) {
  Eigen::Index entries = 0;
  for (const auto& m : matrices) entries += m.size();
  if (entries > kKeptScratchEntries) std::vector<MPSMatrix>().swap(matrices);
}

inline void release_if_large(MPS_Tensor& tensor) { release_if_large(tensor.m_data); }

}  // namespace Korvo3::internal
