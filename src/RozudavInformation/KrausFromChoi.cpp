#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "ChannelMath.h"
#include "RozudavInformation/Kraus.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/HermitianWithin.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/PowerOfTwoScale.h"
#include "Utils/internal/SvdStages.h"

namespace Korvo3::RozudavInformation {

using namespace channel_math;

namespace {

// Eigenvalues below this, relative to the largest, are rounding noise.
constexpr double kRelativeCut = 1e-12;
// A Choi eigenvalue below -kLimit times the scale means the map is not
// completely positive; parts further than kLimit times the scale from their
// mirrored conjugates make the matrix non-Hermitian. The scale is the
// matrix's largest part, so a map and any multiple of it are judged alike: a
// fixed floor would take every map of small parts for Hermitian and
// completely positive. A channel's Choi matrix has parts of at most 1, and
// its diagonal holds one of at least 1 / d_out: for it the limits stand
// between 1e-4 / d_out and 1e-4.
constexpr double kLimit = 1e-4;

std::string negative_limit_text(double scale) {
  return scale == 1 ? std::string("-1e-4") : fmt::format("{:.6g}", -kLimit * scale);
}

}  // namespace

void Kraus::from_choi(const RozudavChannel& other) { decompose_choi(other.dense(), other); }

void Kraus::from_superop(const RozudavChannel& other) {
  decompose_choi(choi_from_superop(other.dense(), m_input_dim, m_output_dim), other);
  m_data.resize(0, 0);
  m_kind = NOT_SQUARE;
}

void Kraus::from_chi(const RozudavChannel& other) {
  decompose_choi(RozudavInformation::from_pauli(input_qubits(), other).dense(), other);
  m_data.resize(0, 0);
  m_kind = NOT_SQUARE;
}

void Kraus::from_ptm(const RozudavChannel& other) {
  const CMatrix superop = RozudavInformation::from_pauli(input_qubits(), other);
  decompose_choi(choi_from_superop(superop.dense(), m_input_dim, m_output_dim), other);
  m_data.resize(0, 0);
  m_kind = NOT_SQUARE;
}

void Kraus::decompose_choi(const Eigen::MatrixXcd& choi, const RozudavChannel& source) {
  const Eigen::Index rows = Eigen::Index(m_output_dim), cols = Eigen::Index(m_input_dim);
  if (choi.rows() != rows * cols || choi.cols() != rows * cols)
    throw std::runtime_error(
        "Warrning: {Position:RozudavInformation > CSquareMatrix > Reshape > init }, {Problem: The input parameters "
        "are incorrect. > src_total must equal dst_total}");
  // Never empty, which Eigen's solvers could not take: take_dimensions_of
  // refused a source without an input or an output dimension.
  require_finite(choi, [&] { return conversion_from(source) + ": the Choi matrix"; });
  // Decomposed at the scale of 1 (an even power of two) and scaled back by
  // its square root, so that an eigenvalue or singular value beyond the
  // largest double still gives finite operators.
  const double scale = Utils::largest_part(choi);
  const int half_exponent = (Utils::power_of_two_exponent(scale) + 1) / 2;
  Eigen::MatrixXcd scaled = fresh_result(choi.rows(), choi.cols(), "Kraus: the scaled Choi matrix");
  scaled = Utils::power_of_two_scaling(choi, -2 * half_exponent);
  // Each operator made in one matrix, scaled where it stands.
  const auto operator_of = [&](const Eigen::VectorXcd& column, std::complex<double> weight) {
    Eigen::MatrixXcd op = Eigen::Map<const Eigen::MatrixXcd>(column.data(), rows, cols) * weight;
    op = Utils::power_of_two_scaling(op, half_exponent);
    return CMatrix(std::move(op), UNCLASSIFIED);
  };
  // The operators of a list, `count` of them, asked of the memory account
  // together before they are made, and published while they are: each is
  // small beside the room, the list need not be.
  const auto list_room = [&](size_t count) {
    const size_t bytes = count * matrix_bytes(rows, cols, sizeof(std::complex<double>));
    HeldAsk held = ask_held(bytes);
    if (!held.answer)
      throw refused("Kraus: " + std::to_string(count) + " operators of " + std::to_string(rows) + " x " +
                        std::to_string(cols) + " elements",
                    byte_size(bytes), more_than_left(*held.answer.left_short));
    return held;
  };
  std::vector<CMatrix> left, right;
  // Judged at the scale of the decomposition, where the limits neither
  // overflow nor fall below the smallest double; the zero map is Hermitian.
  const double scaled_limit = kLimit * std::ldexp(scale, -2 * half_exponent);
  if (scale == 0 || Utils::hermitian_within(scaled, scaled_limit)) {
    // The operators are the vectors of the values above the cut, largest
    // first; the rest are rounding noise, and their vectors are never formed.
    const auto above_cut = [](const Eigen::VectorXd& values) {
      const double cut = kRelativeCut * values.cwiseAbs().maxCoeff();
      std::vector<Eigen::Index> picked;
      for (Eigen::Index k = values.size(); k-- > 0;)
        if (values(k) > cut) picked.push_back(k);
      return picked;
    };
    const Utils::HermitianEigen solved = Utils::hermitian_eigen(scaled, above_cut, kEigenSolverFailure);
    const Eigen::VectorXd& values = solved.values;
    if (values.minCoeff() < -scaled_limit)
      throw std::runtime_error(fmt::format(
          "Kraus: the Choi matrix has the eigenvalue {:.6g} below {}: the map is not completely positive",
          std::ldexp(values.minCoeff(), 2 * half_exponent), negative_limit_text(scale)));
    const HeldAsk room = list_room(solved.picked.size());
    for (size_t j = 0; j < solved.picked.size(); ++j)
      left.push_back(operator_of(solved.vectors.col(Eigen::Index(j)), std::sqrt(values(solved.picked[j]))));
    if (left.empty()) left.push_back(CMatrix(Eigen::MatrixXcd::Zero(rows, cols), UNCLASSIFIED));
  } else {
    const Utils::SingularValueDecomposition svd = Utils::singular_value_decomposition(
        scaled, "Kraus: the singular value decomposition of the Choi matrix failed: an element is NaN or infinite, "
                "or too large in magnitude");
    const HeldAsk room = list_room(2 * size_t(svd.values.size()));
    for (Eigen::Index k = 0; k < svd.values.size(); ++k) {
      const std::complex<double> weight = std::sqrt(std::complex<double>(svd.values(k)));
      left.push_back(operator_of(svd.left.col(k), weight));
      right.push_back(operator_of(svd.right.col(k), weight));
    }
  }
  m_left = std::move(left);
  m_right = std::move(right);
}

}  // namespace Korvo3::RozudavInformation
