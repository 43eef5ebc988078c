#include "RozudavInformation/StateVector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "CircuitOperator.h"
#include "Utils/internal/PowerOfTwoScale.h"
#include "Utils/internal/RunsBetweenCheckpoints.h"
#include "QubitCounts.h"

namespace Korvo3::RozudavInformation {
namespace {

using Complex = std::complex<double>;

// Amplitudes a pass goes through between two checkpoints (1 MiB).
constexpr Eigen::Index kRun = Eigen::Index{1} << 16;

// `rows` zero amplitudes, a power of two; failing, the error names the size.
// Their pages are written in checked stretches, where other processes under
// the same memory cgroup see them (WrittenInStretches.h).
template <class Dense = Eigen::MatrixXcd>
Dense zero_amplitudes(size_t rows) {
  const size_t n = size_t(std::countr_zero(rows));
  const auto subject = [=] { return qubits_subject("StateVector", "the state", n); };
  if (n + 4 >= 63) throw refused(subject(), power_of_two_bytes(n + 4), kMoreThanCanBeAllocated);
  Dense zeros = measured_matrix<Dense>(Eigen::Index(rows), 1, subject);
  cancellation::zero_between_checkpoints(zeros);
  return zeros;
}

Eigen::MatrixXcd zero_state(size_t rows) {
  Eigen::MatrixXcd column = zero_amplitudes(rows);
  column(0, 0) = 1;
  return column;
}

size_t rows_for_list(const std::vector<size_t>& qubits) { return dimension_of(qubits.size(), "StateVector"); }

void refuse_misfit(size_t index, size_t rows) {
  if (index >= rows)
    throw std::invalid_argument("StateVector: amplitude index " + std::to_string(index) + " does not fit the " +
                                std::to_string(rows) + " rows of the listed qubits");
}

}  // namespace

StateVector::StateVector() : Matrix(zero_state(2), COLUMN_VECTOR), State({0}, Q2Q1Q0) {}

StateVector::StateVector(Eigen::MatrixXcd amplitudes, const State& like)
    : Matrix(std::move(amplitudes), COLUMN_VECTOR), State(like.qubits(), like.system_type()) {}

StateVector::StateVector(size_t qbit_total)
    : Matrix(zero_state(dimension_of(qbit_total, "StateVector")), COLUMN_VECTOR),
      State(descending_qubits(qbit_total), Q2Q1Q0) {}

StateVector::StateVector(std::vector<size_t> qubits, SystemType system_type)
    : Matrix(zero_state(rows_for_list(qubits)), COLUMN_VECTOR), State(std::move(qubits), system_type) {}

StateVector::StateVector(std::vector<size_t> qubits, std::vector<Complex> data, SystemType system_type) {
  const size_t rows = rows_for_list(qubits);
  if (!data.empty()) refuse_misfit(data.size() - 1, rows);
  m_data = zero_amplitudes(rows);
  for (size_t i = 0; i < data.size(); ++i) m_data(Eigen::Index(i), 0) = data[i];
  m_kind = COLUMN_VECTOR;
  m_qubits = std::move(qubits);
  m_system_type = system_type;
}

StateVector::StateVector(std::vector<size_t> qubits, std::map<size_t, Complex> data, SystemType system_type) {
  const size_t rows = rows_for_list(qubits);
  if (!data.empty()) refuse_misfit(data.rbegin()->first, rows);
  m_data = zero_amplitudes(rows);
  for (const auto& [index, value] : data) m_data(Eigen::Index(index), 0) = value;
  m_kind = COLUMN_VECTOR;
  m_qubits = std::move(qubits);
  m_system_type = system_type;
}

StateVector::StateVector(std::map<size_t, Complex> data) {
  if (data.empty()) throw std::invalid_argument("StateVector: no amplitudes given");
  const size_t n = qubits_indexing(data.rbegin()->first, "StateVector");
  Eigen::MatrixXcd amplitudes = zero_amplitudes(size_t{1} << n);
  for (const auto& [index, value] : data) amplitudes(Eigen::Index(index), 0) = value;
  assign_amplitudes(std::move(amplitudes));
}

StateVector::StateVector(std::vector<Complex> data)
    : StateVector(Eigen::Map<const Eigen::VectorXcd>(data.data(), Eigen::Index(data.size()))) {}

StateVector::StateVector(Eigen::VectorXcd data)
    : StateVector(Eigen::Map<const Eigen::VectorXcd>(data.data(), data.size())) {}

// The amplitudes go into the state's own column, padded with zeros: the one
// buffer the state adds, asked of the memory account first. Copied a run at
// a time (a call may end between runs: the column is not yet anyone's).
StateVector::StateVector(const Eigen::Map<const Eigen::VectorXcd>& data) {
  if (data.size() == 0) throw std::invalid_argument("StateVector: no amplitudes given");
  const size_t n = qubits_covering(size_t(data.size()), "StateVector");
  Eigen::MatrixXcd column = written_matrix("StateVector", "the state", n, 1);
  cancellation::runs_between_checkpoints(column.rows(), kRun, [&](Eigen::Index first, Eigen::Index last) {
    const Eigen::Index given = std::clamp(data.size(), first, last);
    column.middleRows(first, given - first) = data.segment(first, given - first);
    column.middleRows(given, last - given).setZero();
  });
  assign_amplitudes(std::move(column));
}

void StateVector::assign_amplitudes(Eigen::MatrixXcd column) {
  // A zero vector has no direction: normalising it would give NaN amplitudes.
  // Compared part by part: the squares of tiny amplitudes vanish.
  if (Utils::largest_part_between_checkpoints(column) == 0)
    throw std::invalid_argument("StateVector: every amplitude is 0");
  const size_t n = qubits_covering(size_t(column.rows()), "StateVector");
  m_data = std::move(column);
  m_kind = COLUMN_VECTOR;
  m_qubits = descending_qubits(n);
  m_system_type = Q2Q1Q0;
  update_by_normalize();
}

Complex StateVector::purity() const {
  if (dim() == 0)
    report_warning(
        "Warring.\n\t<Code Pos>StateVector StateVector::purity\n\t<Problem>Here,size()<1 . The state vector is "
        "{}.\n\t<Result> Returned (0,0).\n");
  Complex sum = 0;
  for (size_t i = 0; i < dim(); ++i) sum += std::norm(at(i, 0));
  return sum * sum;
}

bool StateVector::is_equal_with(const StateVector& other) const {
  if (m_qubits != other.m_qubits || m_kind != other.m_kind || row_total() != other.row_total() ||
      col_total() != other.col_total())
    return false;
  for (Eigen::Index k = 0; k < m_data.size(); ++k) {
    const Complex x = m_data.data()[k], y = other.m_data.data()[k];
    if (!(std::abs(x.real() - y.real()) < 1e-4 && std::abs(x.imag() - y.imag()) < 1e-4)) return false;
  }
  return true;
}

StateVector StateVector::tensor_on_left(const StateVector& other) const {
  const std::set<size_t> mine(m_qubits.begin(), m_qubits.end());
  for (size_t q : other.m_qubits)
    if (mine.count(q))
      throw std::runtime_error(
          "\nError.\n\t<Code Pos>StateVector StateVector::tensor_on_left\n\t<Request>Self and other should be "
          "different system,which don't have same qubits.\n\t<Problem>Here,they have some same qubits.\n");
  // The qubits and system of this one beside the product: a copy of the
  // whole would copy its amplitudes for nothing.
  Matrix product = tensor_product_on_left(other);
  StateVector result(Eigen::MatrixXcd(), *this);
  static_cast<Matrix&>(result) = std::move(product);
  result.m_kind = COLUMN_VECTOR;
  result.m_qubits.insert(result.m_qubits.end(), other.m_qubits.begin(), other.m_qubits.end());
  return result;
}

StateVector& StateVector::update_by_evolve(const QCircuit& circuit) {
  if (row_total() != dim() || col_total() != 1)
    throw std::runtime_error("StateVector::update_by_evolve: the state holds a " + std::to_string(row_total()) + "x" +
                             std::to_string(col_total()) + " matrix, not a column of amplitudes");
  require_circuit_spans_state(circuit, dim(), "StateVector::update_by_evolve", "state");
  // U psi through the engine, without forming U: the same operator. One
  // column is one block, evolved in the engine's own copy and written back
  // whole: a failure leaves the amplitudes as they were.
  try {
    apply_circuit_to_columns(circuit, m_data);
  } catch (const AllocationRefused& e) {
    // The engine names its own state; the caller asked for an evolve.
    const size_t n = size_t(std::countr_zero(dim()));
    throw refused("StateVector::update_by_evolve: the engine's copy of the state of " + std::to_string(n) +
                      (n == 1 ? " qubit" : " qubits"),
                  power_of_two_bytes(n + 4), e.reason().empty() ? kMoreThanCanBeAllocated : e.reason());
  }
  m_kind = COLUMN_VECTOR;
  return *this;
}

StateVector StateVector::evolve(const QCircuit& circuit) const {
  StateVector copy = copied_as("StateVector::evolve", "a copy of the state", size_t(std::countr_zero(dim())), 1,
                               [&] { return StateVector(*this); });
  copy.update_by_evolve(circuit);
  return copy;
}

bool StateVector::is_valid() const {
  const Complex norm = L2();
  return std::abs(norm.real() - 1) < 1e-4 && std::abs(norm.imag()) < 1e-4;
}

StateVector& StateVector::update_by_normalize() {
  if (row_total() == 0) return *this;
  // Brought to the scale of 1 first, so that the norm of huge or tiny
  // amplitudes neither overflows nor vanishes.
  // In place: a state's copy would be a buffer no one asked for. A run at a
  // time: a state made from a large array is normalised inside a call that
  // Ctrl-C ends, before it is anyone's. A caller's own state that a call
  // ends here is left part scaled (the Python modules normalise none).
  const int exponent = Utils::power_of_two_exponent(Utils::largest_part_between_checkpoints(m_data));
  cancellation::runs_between_checkpoints(m_data.rows(), kRun, [&](Eigen::Index first, Eigen::Index last) {
    auto run = m_data.middleRows(first, last - first);
    run = Utils::power_of_two_scaling(run, -exponent);
  });
  const Complex norm = L2();
  cancellation::runs_between_checkpoints(m_data.rows(), kRun, [&](Eigen::Index first, Eigen::Index last) {
    m_data.middleRows(first, last - first) /= norm;
  });
  return *this;
}

StateVector StateVector::normalize() const {
  StateVector copy = *this;
  copy.update_by_normalize();
  return copy;
}

void StateVector::repair_dim() {
  const size_t n = m_qubits.size();
  if (std::log2(static_cast<double>(dim())) > static_cast<double>(n)) {
    report_warning(
        "Warring.\n\t<Code Pos>StateVector StateVector::repair_dim\n\t<Problem>Here,matrix dim greater than "
        "std::pow(qbit'num)..\n\t<Result> Do nothing.\n");
    return;
  }
  const size_t full = dimension_of(n, "StateVector::repair_dim");
  if (full >= row_total() && col_total() <= 1) {
    Eigen::MatrixXcd grown = zero_amplitudes(full);
    grown.topLeftCorner(m_data.rows(), m_data.cols()) = m_data;
    m_data = std::move(grown);
  }
}

StateVector::CMatrix StateVector::get_state_data() const { return CMatrix(m_data, m_kind); }

StateVector::CMatrix StateVector::get_density_matrix() const {
  return CMatrix(outer_product_measured("StateVector::get_density_matrix", m_data), SQUARE);
}

}  // namespace Korvo3::RozudavInformation
