#pragma once
// The walk over every (left term, right term) pair of an operator product:
// each pair's key made word by word in one buffer, the phase counted from the
// letters, as a product of two terms makes them. Shared by the product and
// its exact second pass, so both see the pairs in the same order.

#include <algorithm>
#include <bit>
#include <complex>
#include <span>
#include <vector>

#include "CoefficientArithmetic.h"
#include "Operators/PackedTerms.h"
#include "PauliPhases.h"

namespace Korvo3::HamiltonianPauli {

// emit(words, key_max, term_max, coef, left_coef, right_coef, phase): coef is
// the pair's rounded coefficient, phase the unit (1, i, -1 or -i) it carries
// beside right_coef * left_coef; phase is counted only when WithPhase.
template <bool WithPhase, typename Emit>
void each_pair_product(const PackedTerms& lefts, const PackedTerms& others, Emit&& emit) {
  struct Right {
    std::complex<double> coef;
    std::span<const uint64_t> words;  // significant ones
    uint32_t top;                     // highest letter's qubit
  };
  std::vector<Right> rights;
  rights.reserve(others.size());
  for (uint64_t id = 1; id < others.id_end(); ++id) {
    if (!others.live(id)) continue;
    const auto words = PackedTerms::significant(others.words(id));
    const uint32_t top =
        words.empty() ? 0 : uint32_t((words.size() - 1) * 32 + size_t(63 - std::countl_zero(words.back())) / 2);
    rights.push_back(Right{others.row(id).coef, words, top});
  }
  constexpr std::complex<double> one{1.0, 0.0};
  std::vector<uint64_t> pair(std::max(lefts.widest_key(), others.widest_key()));
  for (uint64_t left_id = 1; left_id < lefts.id_end(); ++left_id) {
    if (!lefts.live(left_id)) continue;
    const PackedTerms::Row& left = lefts.row(left_id);
    const auto left_words = lefts.words(left_id);
    for (const Right& right : rights) {
      std::complex<double> coef = coef_product(right.coef, left.coef);
      if (right.words.empty()) {
        emit(left_words, size_t(left.key_max), size_t(left.term_max), coef, left.coef, right.coef, one);
        continue;
      }
      const size_t count = std::max(left_words.size(), right.words.size());
      std::copy(left_words.begin(), left_words.end(), pair.begin());
      std::fill(pair.begin() + ptrdiff_t(left_words.size()), pair.begin() + ptrdiff_t(count), 0);
      std::complex<double> phase = one;
      if constexpr (WithPhase) phase = multiply_phases(one, {pair.data(), right.words.size()}, right.words);
      coef = multiply_phases(coef, {pair.data(), right.words.size()}, right.words);
      for (size_t w = 0; w < right.words.size(); ++w) pair[w] ^= right.words[w];
      emit(std::span<const uint64_t>(pair.data(), count), std::max<size_t>(left.key_max, right.top),
           std::max<size_t>(left.term_max, right.top), coef, left.coef, right.coef, phase);
    }
  }
}

}  // namespace Korvo3::HamiltonianPauli
