/*
 * Holds what the channel representations share: comparison, and the steps a conversion from one to
 * another is built from. A converting object first takes the dimensions of its source, which also
 * empties its own data, then fills its matrix or its operator lists, and last has the result
 * checked for finite values. The error texts of these steps name both representations through
 * conversion_from. Comparison works on the stored numbers and converts nothing.
 */
#include "RozudavInformation/RozudavChannel.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "ChannelMath.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation {
namespace {

// The tolerance holds for the real and the imaginary part separately. The test is written as a
// negated "less than" so that a NaN on either side makes the matrices unequal.
bool same_matrix(const Matrix<std::complex<double>>& a, const Matrix<std::complex<double>>& b) {
  if (a.kind() != b.kind() || a.row_total() != b.row_total() || a.col_total() != b.col_total()) return false;
  const auto& x = a.dense();
  const auto& y = b.dense();
  for (Eigen::Index k = 0; k < x.size(); ++k) {
    const std::complex<double> u = x.data()[k], v = y.data()[k];
    if (!(std::abs(u.real() - v.real()) < 1e-4 && std::abs(u.imag() - v.imag()) < 1e-4)) return false;
  }
  return true;
}

bool same_lists(const std::vector<Matrix<std::complex<double>>>& a,
                const std::vector<Matrix<std::complex<double>>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (!same_matrix(a[k], b[k])) return false;
  return true;
}

}  // namespace

bool RozudavChannel::is_equal_with(const RozudavChannel& other) const {
  if (m_output_dim != other.m_output_dim || m_input_dim != other.m_input_dim) return false;
  if (m_representation != other.m_representation) {
    report_warning(
        "Warrning: RozudavChannel | is_equal_with | This function is just for compare inner data of same type "
        "RozudavChannel. Returned false.\n");
    return false;
  }
  // Operators are compared pairwise in list order, so the same Kraus operators listed in another
  // order count as different.
  if (m_representation == KRAUS)
    return m_left.size() == other.m_left.size() && m_right.size() == other.m_right.size() &&
           same_lists(m_left, other.m_left) && same_lists(m_right, other.m_right);
  return same_matrix(*this, other);
}

void RozudavChannel::take_dimensions_of(const RozudavChannel& other) {
  // An unknown representation is left to the caller's own refusal.
  const bool known = other.m_representation >= KRAUS && other.m_representation <= PTM_REPRESENTATION;
  // An empty channel is refused only when a conversion is due; one of the same representation
  // passes and is copied with its zero dimension. The throw comes before the first change to this
  // object.
  if (known && other.m_representation != m_representation && (other.m_input_dim == 0 || other.m_output_dim == 0))
    throw std::invalid_argument(conversion_from(other) + ": the channel is empty (input dimension " +
                                std::to_string(other.m_input_dim) + ", output dimension " +
                                std::to_string(other.m_output_dim) +
                                "); a channel needs operators of at least one row and one column");
  m_data.resize(0, 0);
  m_kind = UNCLASSIFIED;
  m_left.clear();
  m_right.clear();
  m_output_dim = other.m_output_dim;
  m_input_dim = other.m_input_dim;
}

// Call it after the data is filled. A copy within one representation is not checked, so its values
// stay as given. matrix_finite tells that the matrix was already found finite and spares a second
// pass over it; the operator lists are gone through either way.
void RozudavChannel::require_finite_conversion_from(const RozudavChannel& other, bool matrix_finite) const {
  if (other.m_representation == m_representation) return;
  if (!matrix_finite) channel_math::require_finite(m_data, [&] { return conversion_from(other) + ": the result"; });
  for (const auto* list : {&m_left, &m_right})
    for (size_t k = 0; k < list->size(); ++k)
      channel_math::require_finite((*list)[k].dense(), [&] {
        return conversion_from(other) + ": operator " + std::to_string(k) + " of the " +
               (list == &m_left ? "left" : "right") + " list";
      });
}

std::string RozudavChannel::conversion_from(const RozudavChannel& other) const {
  // Indexed by the representation code itself, so the names must keep the order of the enumeration
  // from KRAUS to PTM_REPRESENTATION. Codes outside that range are printed as numbers.
  static const char* const kNames[] = {"Kraus", "Choi", "SuperOp", "Chi", "PTM"};
  const auto name = [](int code) -> std::string {
    return code >= KRAUS && code <= PTM_REPRESENTATION ? kNames[code] : "representation " + std::to_string(code);
  };
  return "converting " + name(other.m_representation) + " to " + name(m_representation);
}

// Copies the matrix and its kind only: dimensions come from take_dimensions_of, and the operator
// lists stay as they are.
void RozudavChannel::copy_matrix_of(const RozudavChannel& other) {
  m_data = measured_copy(other.m_data, [&] {
    return "a copy of a channel's matrix of " + std::to_string(other.m_data.rows()) + " x " +
           std::to_string(other.m_data.cols()) + " elements";
  });
  m_kind = other.m_kind;
}

void RozudavChannel::refuse_representation(const char* position_line) {
  throw std::runtime_error(std::string("\nError: ") + position_line +
                           "\t<Requestment>Supported RozudavChannel representation are Choi, Kraus, Chi, SuperOp, "
                           "PTM.\n\t<Problem> The input other is not in these.\n");
}

// Finds the smallest n >= 1 with 2^n >= m_input_dim, stopping at 31, then demands equality.
// Dimension 4 gives 2; dimension 6 stops at n = 3 and is refused because 8 != 6; dimensions 0 and
// 1 are refused because n starts at 1.
size_t RozudavChannel::input_qubits() const {
  size_t n = 1;
  while (n < 31 && (size_t{1} << n) < m_input_dim) ++n;
  if ((size_t{1} << n) != m_input_dim)
    throw std::invalid_argument("the Pauli-basis forms need an input dimension of 2^n, n >= 1, not " +
                                std::to_string(m_input_dim));
  return n;
}

}  // namespace Korvo3::RozudavInformation
