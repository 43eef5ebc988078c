/*
 * Finds the read-out matrix for a qubit and turns its first two rows into probabilities of reading
 * zero, refusing rows that cannot be normalised.
 */
#include "Core/Noise/internal/ReadOut.h"

#include <climits>
#include <cmath>

namespace Korvo3::internal {

const ReadOutMatrix* model_read_out(const NoiseModel& model, uint64_t qubit) {
  const auto& read_out = model.m_read_out_errors;
  auto found = read_out.end();
  // A larger index would change value in the cast, so it goes straight to the entry under -1.
  if (qubit <= static_cast<uint64_t>(INT_MAX)) found = read_out.find(static_cast<int>(qubit));
  if (found == read_out.end()) found = read_out.find(-1);
  return found == read_out.end() ? nullptr : &found->second;
}

bool read_zero_probabilities(const ReadOutMatrix& matrix, std::array<double, 2>& zero) {
  if (matrix.size() < 2) return false;
  for (size_t r = 0; r < 2; ++r) {
    double sum = 0.0;
    for (double w : matrix[r]) {
      if (!std::isfinite(w) || w < 0.0) return false;
      sum += w;
    }
    // A one-entry row has only outcome zero.
    if (matrix[r].size() < 2) {
      zero[r] = 1.0;
      continue;
    }
    if (!(sum > 0.0)) return false;
    zero[r] = matrix[r][0] / sum;
  }
  return true;
}

}  // namespace Korvo3::internal
