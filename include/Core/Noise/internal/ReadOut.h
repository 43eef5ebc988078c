#pragma once
// How a read-out matrix reports a measured bit, shared by the runs that draw
// it shot by shot and those that draw every shot's report at once.

#include <array>
#include <cstdint>
#include <vector>

#include "Core/Noise/NoiseModel.h"

namespace Korvo3::internal {

using ReadOutMatrix = std::vector<std::vector<double>>;

// The model's matrix for a measurement of `qubit`: its own entry, else the
// one for every qubit; nothing where the model has neither.
const ReadOutMatrix* model_read_out(const NoiseModel& model, uint64_t qubit);

// P(report 0 | true r) for r = 0, 1, as the shot-by-shot draw reports: row r's
// first weight over its sum, 1 for a row of fewer than two weights. False
// where that draw refuses the matrix (fewer than two rows, a weight negative
// or not finite, a row of two or more weights without a positive one).
bool read_zero_probabilities(const ReadOutMatrix& matrix, std::array<double, 2>& zero);

}  // namespace Korvo3::internal
