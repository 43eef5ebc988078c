#include "RozudavInformation/RozudavChannel.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

namespace Korvo3::RozudavInformation {
namespace {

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
    std::cerr << "Warrning: RozudavChannel | is_equal_with | This function is just for compare inner data of same "
                 "type RozudavChannel. Returned false.\n";
    return false;
  }
  if (m_representation == KRAUS)
    return m_left.size() == other.m_left.size() && m_right.size() == other.m_right.size() &&
           same_lists(m_left, other.m_left) && same_lists(m_right, other.m_right);
  return same_matrix(*this, other);
}

void RozudavChannel::take_dimensions_of(const RozudavChannel& other) {
  m_data.resize(0, 0);
  m_kind = UNCLASSIFIED;
  m_left.clear();
  m_right.clear();
  m_output_dim = other.m_output_dim;
  m_input_dim = other.m_input_dim;
}

void RozudavChannel::copy_matrix_of(const RozudavChannel& other) {
  m_data = other.m_data;
  m_kind = other.m_kind;
}

void RozudavChannel::refuse_representation(const char* position_line) {
  throw std::runtime_error(std::string("\nError: ") + position_line +
                           "\t<Requestment>Supported RozudavChannel representation are Choi, Kraus, Chi, SuperOp, "
                           "PTM.\n\t<Problem> The input other is not in these.\n");
}

size_t RozudavChannel::input_qubits() const {
  size_t n = 1;
  while (n < 31 && (size_t{1} << n) < m_input_dim) ++n;
  if ((size_t{1} << n) != m_input_dim)
    throw std::invalid_argument("the Pauli-basis forms need an input dimension of 2^n, n >= 1, not " +
                                std::to_string(m_input_dim));
  return n;
}

}  // namespace Korvo3::RozudavInformation
