#include "RozudavInformation/Kraus.h"

#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "ChannelMath.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation {

using namespace channel_math;

namespace {

const char* const kDimensionMismatch =
    "\nError: \t<Code Pos> Kraus Kraus::push_back\n\t<Requestment> Dim of input should be same with existing "
    "Kraus.\n\t<Problem> Dim of input is different from existing Kraus.\n";

// The operators as the channel holds them: each copy asked of the memory
// account first, as a list of large operators takes several times the
// memory of one.
Eigen::MatrixXcd copied_elements(const Eigen::MatrixXcd& op, size_t k) {
  return measured_copy(op, [&] {
    return "Kraus: a copy of operator " + std::to_string(k) + " of " + std::to_string(op.rows()) + " x " +
           std::to_string(op.cols()) + " elements";
  });
}

Matrix<std::complex<double>> copied(const Eigen::MatrixXcd& op, size_t k) {
  return Matrix<std::complex<double>>(copied_elements(op, k));
}

Matrix<std::complex<double>> copied(const Matrix<std::complex<double>>& op, size_t k) {
  return Matrix<std::complex<double>>(copied_elements(op.dense(), k), op.kind());
}

template <class Operator>
std::vector<Matrix<std::complex<double>>> converted(const std::vector<Operator>& operators) {
  std::vector<Matrix<std::complex<double>>> copies;
  copies.reserve(operators.size());
  for (size_t k = 0; k < operators.size(); ++k) copies.push_back(copied(operators[k], k));
  return copies;
}

// An operator without rows or columns would make an empty channel, which no
// other representation holds: the default channel is the only empty one.
void refuse_empty_operator(const Matrix<std::complex<double>>& op) {
  if (op.row_total() == 0 || op.col_total() == 0)
    throw std::invalid_argument("Kraus: an operator of " + std::to_string(op.row_total()) + " x " +
                                std::to_string(op.col_total()) +
                                " has no elements; a channel needs operators of at least one row and one column");
}

}  // namespace

Kraus::Kraus() : RozudavChannel(KRAUS) {}

Kraus::Kraus(const Eigen::MatrixXcd& op) : Kraus(CMatrix(op)) {}

Kraus::Kraus(const CMatrix& op) : RozudavChannel(KRAUS) {
  std::vector<CMatrix> one;
  one.push_back(copied(op, 0));
  set_lists(std::move(one), {});
}

// The converted lists are handed to set_lists, not copied again.
Kraus::Kraus(const std::vector<Eigen::MatrixXcd>& left) : RozudavChannel(KRAUS) { set_lists(converted(left), {}); }

Kraus::Kraus(const std::vector<Eigen::MatrixXcd>& left, const std::vector<Eigen::MatrixXcd>& right)
    : RozudavChannel(KRAUS) {
  set_lists(converted(left), converted(right));
}

Kraus::Kraus(const std::vector<CMatrix>& left) : RozudavChannel(KRAUS) { set_lists(converted(left), {}); }

Kraus::Kraus(const std::vector<CMatrix>& left, const std::vector<CMatrix>& right) : RozudavChannel(KRAUS) {
  set_lists(converted(left), converted(right));
}

Kraus::Kraus(const RozudavChannel& other) : RozudavChannel(KRAUS) {
  take_dimensions_of(other);
  switch (other.representation()) {
    case KRAUS:
      m_left = converted(left_of(other));
      m_right = converted(right_of(other));
      break;
    case CHOI: from_choi(other); break;
    case SUPEROP: from_superop(other); break;
    case CHI: from_chi(other); break;
    case PTM_REPRESENTATION: from_ptm(other); break;
    default: refuse_representation("\t<Code Pos> Kraus Kraus::Kraus\n");
  }
  require_finite_conversion_from(other);
}

// All or nothing: a list is taken only when every operator has the first
// one's size and a right list pairs each left operator.
void Kraus::set_lists(std::vector<CMatrix> left, std::vector<CMatrix> right) {
  if (!right.empty() && right.size() != left.size())
    throw std::invalid_argument("Kraus: the right list holds " + std::to_string(right.size()) +
                                " operators for the " + std::to_string(left.size()) + " of the left list");
  if (left.empty()) return;
  const size_t rows = left.front().row_total(), cols = left.front().col_total();
  refuse_empty_operator(left.front());
  for (const auto* list : {&left, &right})
    for (const CMatrix& op : *list)
      if (op.row_total() != rows || op.col_total() != cols) throw std::runtime_error(kDimensionMismatch);
  m_left = std::move(left);
  m_right = std::move(right);
  m_output_dim = rows;
  m_input_dim = cols;
}

bool Kraus::push_back(const CMatrix& op, POS pos) {
  if (m_left.empty() && m_right.empty()) {
    refuse_empty_operator(op);
    m_output_dim = op.row_total();
    m_input_dim = op.col_total();
  } else if (op.row_total() != m_output_dim || op.col_total() != m_input_dim) {
    throw std::runtime_error(kDimensionMismatch);
  }
  (pos == LEFT ? m_left : m_right).push_back(copied(op, (pos == LEFT ? m_left : m_right).size()));
  return true;
}

bool Kraus::emplace_back(const CMatrix& op, POS pos) { return push_back(op, pos); }

bool Kraus::append(const Kraus& other) {
  if (other.m_output_dim != m_output_dim || other.m_input_dim != m_input_dim)
    throw std::runtime_error(kDimensionMismatch);
  // A one-list channel joined to a paired one is written out as pairs, so
  // that both keep their action (a length mismatch would drop the right list).
  const bool mine_paired = !m_right.empty() && m_right.size() == m_left.size();
  const bool theirs_paired = !other.m_right.empty() && other.m_right.size() == other.m_left.size();
  // Copied whole before either list changes: a refused copy leaves both.
  std::vector<CMatrix> left = converted(other.m_left);
  std::vector<CMatrix> right = theirs_paired ? converted(other.m_right) : std::vector<CMatrix>{};
  if (mine_paired && !theirs_paired) right = converted(other.m_left);
  std::vector<CMatrix> mine_as_right = theirs_paired && !mine_paired && m_right.empty() ? converted(m_left)
                                                                                       : std::vector<CMatrix>{};
  if (!mine_as_right.empty()) m_right = std::move(mine_as_right);
  m_left.reserve(m_left.size() + left.size());
  m_right.reserve(m_right.size() + right.size());
  m_left.insert(m_left.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
  m_right.insert(m_right.end(), std::make_move_iterator(right.begin()), std::make_move_iterator(right.end()));
  return true;
}

void Kraus::clear() {
  m_left.clear();
  m_right.clear();
  m_output_dim = 0;
  m_input_dim = 0;
}

std::string Kraus::to_string(bool rows_on_lines) const {
  const std::string nl = rows_on_lines ? "\n" : "", sep = rows_on_lines ? "\n" : " ";
  const auto wrap = [&](const std::string& label, const std::string& body) { return "[" + label + nl + body + "]" + nl; };
  std::string left, right;
  for (const CMatrix& op : m_left) left += op.to_string(rows_on_lines) + sep;
  for (size_t k = 0; k < m_right.size(); ++k)
    right += m_right[k].to_string(rows_on_lines) + (k + 1 < m_right.size() ? " " : "") + sep;
  return wrap("Kraus:", wrap("Kraus_left:", left) + wrap("Kraus_right:", right));
}

// sum_k A_k rho B_k^dagger, as (0 + X_0) + X_1 + ... of the products X_k
// made one after the other: one buffer holds A_k rho for each k in turn,
// and each tile of X_k is added to the sum as it is made, on the team.
DensityMatrix Kraus::evolve(const State& state) const {
  const InputDensity rho(state, m_input_dim,
                         "\nError: \t<Code Pos> Kraus Kraus::evolve\n\t<Requestment>The count of state's "
                         "qbits should be same with Chi's input dim.\n\t<Problem> Here, they are "
                         "different..\n");
  const std::vector<CMatrix>& paired = partners(m_left, m_right);
  const Eigen::Index d_out = Eigen::Index(m_output_dim);
  // The first product writes every element of each buffer (the image's
  // onto zeros): their pages are left to it where they may be.
  const auto buffer = [](Eigen::Index rows, Eigen::Index cols, FirstWriter writer, const char* what) {
    return measured_for_writer(rows, cols, writer, [&] {
      return std::string("Kraus::evolve: ") + what + " of " + std::to_string(rows) + " x " + std::to_string(cols) +
             " elements";
    });
  };
  if (m_left.empty()) {
    Dense zero = std::move(buffer(d_out, d_out, FirstWriter::none, "the evolved density matrix").matrix);
    zero.setZero();
    return density_on_output(std::move(zero), "Kraus::evolve");
  }
  GrantedMatrix<Dense> left_of_rho =
      buffer(d_out, rho.elements().cols(), FirstWriter::team, "an operator's product with the density matrix");
  GrantedMatrix<Dense> image = buffer(d_out, d_out, FirstWriter::team, "the evolved density matrix");
  for (size_t k = 0; k < m_left.size(); ++k) {
    product_by_columns_into(left_of_rho.matrix, m_left[k].dense(), rho.elements());
    left_of_rho.grant.release();
    add_product_by_columns(image.matrix, left_of_rho.matrix, paired[k].dense().adjoint(), k == 0);
    image.grant.release();
  }
  return density_on_output(std::move(image.matrix), "Kraus::evolve");
}

}  // namespace Korvo3::RozudavInformation
