#pragma once
// From the chain's block order (leftmost position = high bit) to request
// order (first requested qubit = bit 0), shared by the probability and the
// state-vector read-outs.

#include <cstdint>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"

namespace Korvo3::chain_order {

// Y[i] = X[c] for the c whose bit k-1-ranks[j] equals bit j of i, for every j.
template <class Value>
std::vector<Value> to_request_order(const std::vector<Value>& block_ordered, const std::vector<size_t>& ranks) {
  const size_t k = ranks.size();
  std::vector<uint64_t> bit_of(k);
  for (size_t j = 0; j < k; ++j) bit_of[j] = uint64_t{1} << (k - 1 - ranks[j]);
  std::vector<Value> result(block_ordered.size());
  const uint64_t count = result.size();
  parallel::for_range(count, parallel::full_team(count), [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t i = begin; i < end; ++i) {
      uint64_t c = 0;
      for (size_t j = 0; j < k; ++j)
        if ((i >> j) & 1u) c |= bit_of[j];
      result[i] = block_ordered[c];
    }
  });
  return result;
}

}  // namespace Korvo3::chain_order
