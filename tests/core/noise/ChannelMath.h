#pragma once
// Density-matrix arithmetic for checking noise channels, independent of the
// library: Kraus lists are read row-major and act as rho -> sum K rho K^dagger.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/Noise/NoiseUtils.h"
#include "reference/DenseReference.h"

namespace channel {

using reference::cd;
using reference::Matrix;

Eigen::Index side_of(size_t entries);

Matrix to_eigen(const Korvo3::KarusMatrix& flat);

Korvo3::KarusMatrix flatten(const Matrix& m);

std::vector<Matrix> to_eigen(const Korvo3::KarusMatrices& list);

Matrix apply_kraus(const std::vector<Matrix>& kraus, const Matrix& rho);

Matrix apply_kraus(const Korvo3::KarusMatrices& kraus, const Matrix& rho);

// Column-stacking superoperator: vec(K rho K^dagger) = (conj(K) (x) K) vec(rho).
// Two Kraus lists are one channel exactly when their superoperators agree.
Matrix superop(const std::vector<Matrix>& kraus);

Matrix superop(const Korvo3::KarusMatrices& kraus);

// Superoperator of an arbitrary linear map on d x d matrices.
Matrix superop_of(const std::function<Matrix(const Matrix&)>& map, Eigen::Index d);

Matrix completeness(const Korvo3::KarusMatrices& kraus);

Matrix random_density(Eigen::Index d, uint64_t seed);

// The Pauli string `key` with letter j on qubit j (bit j of the index).
Matrix pauli_string(const std::string& key);

// rho -> sum_k w_k / (sum w) P_k rho P_k.
Matrix apply_map(const Korvo3::PauliMap& map, const Matrix& rho);

::testing::AssertionResult near(const Matrix& a, const Matrix& b, double tolerance = 1e-12);

// Runs `action`, expecting an exception of type E whose text is exactly `text`.
template <typename E = std::runtime_error, typename F>
::testing::AssertionResult throws_with(F&& action, const std::string& text) {
  try {
    action();
  } catch (const E& e) {
    if (text == e.what()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message \"" << e.what() << "\", expected \"" << text << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "wrong exception type, message \"" << e.what() << "\"";
  }
  return ::testing::AssertionFailure() << "nothing thrown, expected \"" << text << "\"";
}

}  // namespace channel
