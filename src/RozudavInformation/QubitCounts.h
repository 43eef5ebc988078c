#pragma once
// Dimensions from qubit counts and back, refusing sizes no matrix can have.

#include <bit>
#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Utils/internal/AllocationRefused.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/RunsBetweenCheckpoints.h"

namespace Korvo3::RozudavInformation {

// Beyond this many qubits a dense state cannot be indexed, let alone stored.
inline constexpr size_t kMaxQubits = 58;

inline size_t dimension_of(size_t qubit_count, const char* caller) {
  if (qubit_count > kMaxQubits)
    throw std::invalid_argument(std::string(caller) + ": " + std::to_string(qubit_count) +
                                " qubits are more than a dense matrix can index");
  return size_t{1} << qubit_count;
}

// The smallest n with 2^n >= length.
inline size_t qubits_covering(size_t length, const char* caller) {
  size_t n = 0;
  while (n <= kMaxQubits && (size_t{1} << n) < length) ++n;
  if (n > kMaxQubits)
    throw std::invalid_argument(std::string(caller) + ": a length of " + std::to_string(length) +
                                " cannot be padded to a power of two");
  return n;
}

// The fewest qubits whose basis states include `index`, read from its bit
// width: the length index + 1 wraps to 0 for the largest index.
inline size_t qubits_indexing(size_t index, const char* caller) {
  const size_t n = size_t(std::bit_width(index));
  if (n > kMaxQubits)
    throw std::invalid_argument(std::string(caller) + ": amplitude index " + std::to_string(index) + " needs " +
                                std::to_string(n) + " qubits, more than a dense matrix can index");
  return n;
}

// n-1, ..., 1, 0
inline std::vector<size_t> descending_qubits(size_t n) {
  std::vector<size_t> qubits(n);
  for (size_t k = 0; k < n; ++k) qubits[k] = n - 1 - k;
  return qubits;
}

// What a refusal of a buffer on qubits names: "<caller>: <what> of <n>
// qubits".
inline std::string qubits_subject(const char* caller, const char* what, size_t qubit_count) {
  return std::string(caller) + ": " + what + " of " + std::to_string(qubit_count) +
         (qubit_count == 1 ? " qubit" : " qubits");
}

// The result of `make`, which copies an object whose copy asks the memory
// account itself (Matrix's copy): a refusal is named as written_matrix()
// names it, the reason kept.
template <class Make>
auto copied_as(const char* caller, const char* what, size_t qubit_count, size_t dimensions, Make make) {
  try {
    return make();
  } catch (const AllocationRefused& refusal) {
    throw refused(qubits_subject(caller, what, qubit_count), power_of_two_bytes(qubit_count * dimensions + 4),
                  refusal.reason().empty() ? kMoreThanCanBeAllocated : refusal.reason());
  }
}

// 2^(qubit_count * dimensions) complex doubles on `qubit_count` qubits, a
// 2^qubit_count x 2^(qubit_count * (dimensions - 1)) matrix made by
// measured_matrix (sizes no index can reach refused before trying): its
// elements unset, its pages written in checked stretches, where other
// processes see them.
inline Eigen::MatrixXcd written_matrix(const char* caller, const char* what, size_t qubit_count, size_t dimensions) {
  const auto subject = [&] { return qubits_subject(caller, what, qubit_count); };
  if (qubit_count * dimensions + 4 >= 63)
    throw refused(subject(), power_of_two_bytes(qubit_count * dimensions + 4), kMoreThanCanBeAllocated);
  const Eigen::Index rows = Eigen::Index{1} << qubit_count;
  return measured_matrix(rows, Eigen::Index{1} << (qubit_count * (dimensions - 1)), subject);
}

// written_matrix's zeros.
inline Eigen::MatrixXcd written_zeros(const char* caller, const char* what, size_t qubit_count, size_t dimensions) {
  Eigen::MatrixXcd matrix = written_matrix(caller, what, qubit_count, dimensions);
  cancellation::zero_between_checkpoints(matrix);
  return matrix;
}

// The `rows` x `rows` outer product of `column` with itself (a state's
// density matrix), made as measured_for_writer makes a matrix, the product
// its writer: one matrix, no copy.
inline Eigen::MatrixXcd outer_product_measured(const char* caller, const Eigen::MatrixXcd& column) {
  const size_t rows = size_t(column.rows());
  const auto subject = [&] {
    return std::string(caller) + ": the density matrix of a state of " + std::to_string(rows) + " amplitudes";
  };
  if (rows > (size_t{1} << 29)) throw refused(subject(), "more than 2^62 bytes", kMoreThanCanBeAllocated);
  GrantedMatrix<Eigen::MatrixXcd> product = measured_for_writer(column.rows(), column.rows(), FirstWriter::team, subject);
  parallel::team_product(product.matrix, column, column.adjoint());
  return std::move(product.matrix);
}

}  // namespace Korvo3::RozudavInformation
