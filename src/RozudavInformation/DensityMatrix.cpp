#include "RozudavInformation/DensityMatrix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "CircuitOperator.h"
#include "Core/Cancellation.h"
#include "QubitCounts.h"
#include "RozudavInformation/StateVector.h"
#include "Utils/internal/HermitianEigen.h"

namespace Korvo3::RozudavInformation {
namespace {

using Complex = std::complex<double>;

// A dim x dim zero matrix, dim a power of two; failing, the error names the
// size.
Eigen::MatrixXcd zero_square(size_t dim) {
  // `dim` need not be a power of two (rows padded later); a refusal names
  // the qubits as allocated() names them.
  if (std::has_single_bit(dim)) return written_zeros("DensityMatrix", "the density matrix", size_t(std::countr_zero(dim)), 2);
  return measured_zero(Eigen::Index(dim), Eigen::Index(dim), [&] {
    return qubits_subject("DensityMatrix", "the density matrix", size_t(std::bit_width(dim)));
  });
}

Eigen::MatrixXcd zero_state(size_t dim) {
  Eigen::MatrixXcd rho = zero_square(dim);
  rho(0, 0) = 1;
  return rho;
}

void refuse_outside(size_t row, size_t col, size_t dim) {
  if (row >= dim || col >= dim)
    throw std::invalid_argument("DensityMatrix: element (" + std::to_string(row) + ", " + std::to_string(col) +
                                ") lies outside the " + std::to_string(dim) + " x " + std::to_string(dim) +
                                " matrix of the listed qubits");
}

bool within(Complex x, Complex y) {
  return std::abs(x.real() - y.real()) < 1e-4 && std::abs(x.imag() - y.imag()) < 1e-4;
}

Eigen::MatrixXcd from_rows(const DensityMatrix::Rows& rows, size_t dim) {
  Eigen::MatrixXcd elements = zero_square(dim);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      refuse_outside(r, c, dim);
      elements(Eigen::Index(r), Eigen::Index(c)) = rows[r][c];
    }
  return elements;
}

}  // namespace

DensityMatrix::DensityMatrix() : SquareMatrix(zero_state(2), SQUARE), State({0}, Q2Q1Q0) {}

DensityMatrix::DensityMatrix(Eigen::MatrixXcd elements, const State& like)
    : SquareMatrix(std::move(elements), SQUARE), State(like.qubits(), like.system_type()) {}

DensityMatrix::DensityMatrix(std::vector<size_t> qubits, SystemType system_type)
    : SquareMatrix(zero_state(dimension_of(qubits.size(), "DensityMatrix")), SQUARE),
      State(std::move(qubits), system_type) {}

DensityMatrix::DensityMatrix(const State& state) : State(state.qubits(), state.system_type()) {
  const int type = state.get_state_type();
  if (type == 0) {
    const auto* density = dynamic_cast<const DensityMatrix*>(&state);
    m_data = measured_copy(density != nullptr ? density->dense() : state.get_state_data().dense(), [&] {
      return qubits_subject("DensityMatrix", "a copy of the density matrix", state.qubits().size());
    });
  } else if (type == 1) {
    // The state's own column where it is a StateVector: no copy of it.
    const auto* vector = dynamic_cast<const StateVector*>(&state);
    m_data = vector != nullptr ? outer_product_measured("DensityMatrix", vector->dense())
                               : outer_product_measured("DensityMatrix", state.get_state_data().dense());
  } else {
    throw std::runtime_error(
        "\nError: \t<Code Pos> : DensityMatrix DensityMatrix::DensityMatrix\n\t<Problem>:Failed convert.\n");
  }
  m_kind = SQUARE;
}

DensityMatrix::DensityMatrix(std::vector<size_t> qubits, const ElementMap& elements, SystemType system_type)
    : State(std::move(qubits), system_type) {
  const size_t dim = dimension_of(m_qubits.size(), "DensityMatrix");
  m_data = zero_square(dim);
  for (const auto& [row, columns] : elements)
    for (const auto& [col, value] : columns) {
      refuse_outside(row, col, dim);
      m_data(Eigen::Index(row), Eigen::Index(col)) = value;
    }
  m_kind = SQUARE;
  validate();
}

DensityMatrix::DensityMatrix(std::vector<size_t> qubits, const Rows& rows, SystemType system_type)
    : State(std::move(qubits), system_type) {
  m_data = from_rows(rows, dimension_of(m_qubits.size(), "DensityMatrix"));
  m_kind = SQUARE;
  validate();
}

DensityMatrix::DensityMatrix(const Rows& rows) {
  size_t length = rows.size();
  for (const auto& row : rows) length = std::max(length, row.size());
  if (length == 0) throw std::invalid_argument("DensityMatrix: no elements given");
  assign_padded(from_rows(rows, length));
}

DensityMatrix::DensityMatrix(Eigen::MatrixXcd matrix) {
  if (matrix.size() == 0) throw std::invalid_argument("DensityMatrix: no elements given");
  assign_padded(std::move(matrix));
}

// |0...0><0...0| is a state by construction: no decomposition to check it,
// which at a dozen qubits would take minutes before the call could return.
DensityMatrix::DensityMatrix(size_t qbit_total)
    : SquareMatrix(zero_state(dimension_of(qbit_total, "DensityMatrix")), SQUARE),
      State(descending_qubits(qbit_total), Q2Q1Q0) {}

void DensityMatrix::assign_padded(Eigen::MatrixXcd elements) {
  const size_t n = qubits_covering(size_t(std::max(elements.rows(), elements.cols())), "DensityMatrix");
  const Eigen::Index dim = Eigen::Index(size_t{1} << n);
  if (elements.rows() == dim && elements.cols() == dim) {
    m_data = std::move(elements);
  } else {
    m_data = zero_square(size_t(dim));
    m_data.topLeftCorner(elements.rows(), elements.cols()) = elements;
  }
  cancellation::checkpoint();  // between passes over the whole matrix
  m_kind = SQUARE;
  m_qubits = descending_qubits(n);
  m_system_type = Q2Q1Q0;
  validate();
}

void DensityMatrix::validate() {
  if (!is_valid())
    throw std::runtime_error(
        "\nError:\n\t<Code Pos> DensityMatrix  DensityMatrix::DensityMatrix\n\t<Problem> The density matrix is "
        "invalid\n");
}

void DensityMatrix::repair_dim() {
  const size_t n = m_qubits.size();
  if (std::sqrt(static_cast<double>(dim())) > static_cast<double>(n)) return;
  const size_t full = dimension_of(n, "DensityMatrix::repair_dim");
  if (full >= row_total() && full >= col_total()) {
    Eigen::MatrixXcd grown = zero_square(full);
    grown.topLeftCorner(m_data.rows(), m_data.cols()) = m_data;
    m_data = std::move(grown);
  }
}

bool DensityMatrix::is_equal_with(const DensityMatrix& other) const {
  if (m_qubits != other.m_qubits || m_kind != other.m_kind || row_total() != other.row_total() ||
      col_total() != other.col_total())
    return false;
  for (Eigen::Index k = 0; k < m_data.size(); ++k)
    if (!within(m_data.data()[k], other.m_data.data()[k])) return false;
  return true;
}

Complex DensityMatrix::purity() const { return m_data.cwiseProduct(m_data.transpose()).sum(); }

namespace {

// U rho U^dagger = (U (U rho)^dagger)^dagger: two passes of the engine over
// the columns, without forming U, with the gates prepared once for both,
// and the adjoints taken in place (Eigen's adjointInPlace makes a copy; its
// transposeInPlace of a square matrix does not). A failure may leave `rho`
// partly changed.
void adjoint_in_place(Eigen::MatrixXcd& rho) {
  rho.transposeInPlace();
  rho = rho.conjugate();
}

void conjugate_by_circuit(const QCircuit& circuit, Eigen::MatrixXcd& rho) {
  const CircuitOnColumns on_columns(circuit, size_t(rho.rows()), size_t(rho.cols()));
  on_columns.apply(rho);
  adjoint_in_place(rho);
  on_columns.apply(rho);
  adjoint_in_place(rho);
}

}  // namespace

void DensityMatrix::require_evolvable(const QCircuit& circuit, const char* caller) const {
  if (row_total() != col_total())
    throw std::runtime_error(std::string(caller) + ": the density matrix is " + std::to_string(row_total()) + "x" +
                             std::to_string(col_total()) + ", not square");
  require_circuit_spans_state(circuit, dim(), caller, "density matrix");
}

DensityMatrix DensityMatrix::evolve(const QCircuit& circuit) const {
  require_evolvable(circuit, "DensityMatrix::update_by_evolve");
  Eigen::MatrixXcd evolved =
      written_matrix("DensityMatrix::evolve", "a copy of the density matrix", size_t(std::countr_zero(dim())), 2);
  evolved = m_data;
  conjugate_by_circuit(circuit, evolved);
  // The state's qubits and system beside the evolved elements: a copy of
  // the whole would copy the matrix a second time.
  return DensityMatrix(std::move(evolved), *this);
}

DensityMatrix& DensityMatrix::update_by_evolve(const QCircuit& circuit) {
  require_evolvable(circuit, "DensityMatrix::update_by_evolve");
  // Evolved in a copy, one more matrix at most: a failure part way leaves
  // this one as it was.
  Eigen::MatrixXcd evolved = written_matrix("DensityMatrix::update_by_evolve", "a copy of the density matrix",
                                            size_t(std::countr_zero(dim())), 2);
  evolved = m_data;
  conjugate_by_circuit(circuit, evolved);
  m_data = std::move(evolved);
  m_kind = SQUARE;
  return *this;
}

DensityMatrix DensityMatrix::tensor_product_on_left(const DensityMatrix& other) const {
  const std::set<size_t> mine(m_qubits.begin(), m_qubits.end());
  for (size_t q : other.m_qubits)
    if (mine.count(q))
      throw std::runtime_error(
          "\nError.\n\t<Code Pos>DensityMatrix DensityMatrix::tensor_product_on_left\n\t<Request>Self and other "
          "should be different system,which don't have same qubits.\n\t<Problem>Here,they have some same "
          "qubits.\n");
  // The qubits and system of this one beside the product: a copy of the
  // whole would copy its matrix for nothing.
  Matrix product = Matrix::tensor_product_on_left(other);
  DensityMatrix result(Eigen::MatrixXcd(), *this);
  static_cast<Matrix&>(result) = std::move(product);
  result.m_kind = SQUARE;
  result.m_qubits.insert(result.m_qubits.end(), other.m_qubits.begin(), other.m_qubits.end());
  return result;
}

// FNV-1a over 64-bit words: a change of one word always changes the result,
// and of several leaves it alike by a chance of one in 2^64. A pass over
// the elements costs a small part of one step of the decomposition.
uint64_t DensityMatrix::fingerprint() const {
  constexpr uint64_t kPrime = 0x100000001b3;
  uint64_t hash = 0xcbf29ce484222325;
  const auto add = [&hash](uint64_t word) { hash = (hash ^ word) * kPrime; };
  add(uint64_t(m_data.rows()));
  add(uint64_t(m_data.cols()));
  add(uint64_t(m_kind));
  // A checkpoint between two runs of 2^20 elements (a gigabyte at 13
  // qubits), none inside one: the runs' loop stays as tight as a plain one.
  constexpr Eigen::Index kRun = Eigen::Index{1} << 20;
  const Complex* const data = m_data.data();
  for (Eigen::Index first = 0; first < m_data.size(); first += kRun) {
    if (first != 0) cancellation::checkpoint();
    const Eigen::Index last = std::min(m_data.size(), first + kRun);
    for (Eigen::Index k = first; k < last; ++k) {
      add(std::bit_cast<uint64_t>(data[k].real()));
      add(std::bit_cast<uint64_t>(data[k].imag()));
    }
  }
  return hash;
}

bool DensityMatrix::is_valid() const {
  const uint64_t print = fingerprint();
  if (print != 0 && m_valid_fingerprint.load() == print) return true;
  if (!is_hermitian()) return false;
  cancellation::checkpoint();
  const Complex trace = m_data.trace();
  if (!(std::abs(trace.real() - 1) < 1e-4 && std::abs(trace.imag()) < 1e-4)) return false;
  if (!(Utils::hermitian_eigen(m_data, nullptr, kEigenSolverFailure).values.array() >= -1e-4).all()) return false;
  m_valid_fingerprint.store(print);
  return true;
}

std::vector<Complex> DensityMatrix::to_statevector() const {
  if (!is_hermitian())
    throw std::runtime_error(
        "\nError:\n\t<Code Pos> DensityMatrix DensityMatrix::to_statevector\n\t<Problem> Not a valid density matrix "
        "(non-hermitian).\n");
  cancellation::checkpoint();
  // A pure state has one eigenvalue at 1 and the rest at 0: only a vector
  // of a value at 1 can be the answer.
  const auto at_one = [](const Eigen::VectorXd& values) {
    std::vector<Eigen::Index> picked;
    for (Eigen::Index k = 0; k < values.size(); ++k)
      if (within(values(k), 1)) picked.push_back(k);
    return picked;
  };
  const Utils::HermitianEigen solved = Utils::hermitian_eigen(
      m_data, at_one,
      "\nError:\n\t<Code Pos> DensityMatrix DensityMatrix::to_statevector\n\t<Problem> "
      "Eigen::ComplexEigenSolver<Eigen::MatrixXcd> failed solving..\n");
  const Eigen::VectorXd& values = solved.values;
  Eigen::Index one = -1;
  for (Eigen::Index k = 0; k < values.size(); ++k) {
    if (within(values(k), 0)) continue;
    if (!within(values(k), 1) || one >= 0) return {};
    one = k;
  }
  if (one < 0) return {};
  // The only value at 1, so the only column picked.
  const Eigen::VectorXcd vector = solved.vectors.col(0);
  return std::vector<Complex>(vector.data(), vector.data() + vector.size());
}

DensityMatrix::CMatrix DensityMatrix::get_state_data() const { return CMatrix(m_data, m_kind); }

DensityMatrix::CMatrix DensityMatrix::get_density_matrix() const { return CMatrix(m_data, m_kind); }

}  // namespace Korvo3::RozudavInformation
