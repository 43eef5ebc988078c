#include "Operators/MatrixToPauli.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Operators/PauliOperator.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredVector.h"

namespace Korvo3 {
namespace HamiltonianPauli {

void check_pauli_matrix_shape(Eigen::Index rows, Eigen::Index cols) {
  // A 1 x 1 matrix has no qubit to carry a letter, so it is refused with the
  // other shapes that are not an operator on qubits.
  if (rows * cols == 0 || rows != cols || (rows & (rows - 1)) != 0 || rows < 2) {
    throw std::runtime_error("The input matrix is not a 2^n-dimensional square matrix!");
  }
}

template <typename Scalar>
BasicMatrixToPauli<Scalar>::BasicMatrixToPauli(const MatrixType& matrix) {
  matrixDecompositionNew(matrix);
}

template <typename Scalar>
typename BasicMatrixToPauli<Scalar>::Array BasicMatrixToPauli<Scalar>::mat2array_d(const MatrixType& matrix) {
  Array array;
  array.reserve(size_t(matrix.size()));
  for (Eigen::Index row = 0; row < matrix.rows(); ++row)
    for (Eigen::Index col = 0; col < matrix.cols(); ++col) array.push_back(matrix(row, col));
  return array;
}

template <typename Scalar>
std::vector<int> BasicMatrixToPauli<Scalar>::ASCII2BIN(int a) {
  std::vector<int> digits;
  do {
    digits.push_back(a & 1);
    a >>= 1;
  } while (a > 0);
  return digits;
}

template <typename Scalar>
std::pair<std::vector<int>, std::vector<int>> BasicMatrixToPauli<Scalar>::convert2FullBinaryIndex(int count,
                                                                                               unsigned long a,
                                                                                               unsigned long b) {
  auto full = [&](unsigned long value) {
    std::vector<int> digits = ASCII2BIN(int(value));
    if (digits.size() < size_t(count)) digits.resize(size_t(count), 0);
    return std::vector<int>(digits.rbegin(), digits.rend());
  };
  return {full(a), full(b)};
}

template <typename Scalar>
std::pair<std::vector<PauliTerm>, std::vector<int>> BasicMatrixToPauli<Scalar>::convert2PauliOperator(
    const std::vector<int>& a_digits, const std::vector<int>& b_digits, const Qubits& qubits) {
  // Per qubit: |0><0| = (I + Z)/2, |1><1| = (I - Z)/2, |0><1| = (X + iY)/2,
  // |1><0| = (X - iY)/2, with iY pushed as Z then X.
  const size_t n = a_digits.size();
  const size_t count = size_t{1} << n;
  std::vector<PauliTerm> terms;
  std::vector<int> signs;
  terms.reserve(count);
  signs.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    PauliTerm term;
    int sign = 1;
    for (size_t t = 0; t < n; ++t) {
      const size_t qubit = qubits.at(n - 1 - t);
      const bool flip = a_digits[t] != b_digits.at(t);
      const bool second = (k >> (n - 1 - t)) & 1;
      if (second) {
        if (flip) {
          term.push_back('Z', qubit);
          term.push_back('X', qubit);
        } else {
          term.push_back('Z', qubit);
        }
        if (a_digits[t] == 1) sign = -sign;
      } else {
        term.push_back(flip ? 'X' : 'I', qubit);
      }
    }
    terms.push_back(std::move(term));
    signs.push_back(sign);
  }
  return {std::move(terms), std::move(signs)};
}

template <typename Scalar>
std::vector<int> BasicMatrixToPauli<Scalar>::convert2Coefficient(const std::vector<int>& a_digits,
                                                                 const std::vector<int>&) {
  const size_t n = a_digits.size();
  const size_t count = size_t{1} << n;
  std::vector<int> signs(count, 1);
  for (size_t k = 0; k < count; ++k)
    for (size_t t = 0; t < n; ++t)
      if (((k >> (n - 1 - t)) & 1) && a_digits[t] == 1) signs[k] = -signs[k];
  return signs;
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::append(const Scalar& value, size_t dim, const PauliTerm& term) {
  if (value == Scalar(0)) return;
  m_qm_coe.push_back(value / Scalar(double(dim)));
  m_qm_cir.push_back(term);
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::append_share(const Scalar& share, const PauliTerm& term) {
  if (share == Scalar(0)) return;
  m_qm_coe.push_back(share);
  m_qm_cir.push_back(term);
}

namespace {

bool is_finite(double value) { return std::isfinite(value); }
bool is_finite(const std::complex<double>& value) { return std::isfinite(value.real()) && std::isfinite(value.imag()); }

}  // namespace

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::add2CirAndCoeII(const Array& array, const Qubits& qubits) {
  const int n = int(qubits.size());
  const size_t dim = size_t{1} << n;
  const auto [zeros, also_zeros] = convert2FullBinaryIndex(n, 0, 0);
  const auto [terms, unit_signs] = convert2PauliOperator(zeros, also_zeros, qubits);
  // The shares, each element divided first, stand in for a sum that passes
  // the largest double.
  std::vector<Scalar> values(dim, Scalar(0)), shares(dim, Scalar(0));
  for (size_t j = 0; j < dim; ++j) {
    const Scalar element = array[j * dim + j];
    std::vector<int> signs = unit_signs;
    if (j > 0) {
      const auto digits = convert2FullBinaryIndex(n, j, j);
      signs = convert2Coefficient(digits.first, digits.second);
    }
    for (size_t k = 0; k < dim; ++k) {
      values[k] += double(signs[k]) * element;
      shares[k] += double(signs[k]) * element / Scalar(double(dim));
    }
  }
  for (size_t k = 0; k < dim; ++k) {
    if (is_finite(values[k]))
      append(values[k], dim, terms[k]);
    else
      append_share(shares[k], terms[k]);
  }
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::add2CirAndCoeIJ(const Array& array, int row, int col, const Qubits& qubits) {
  const int n = int(qubits.size());
  const size_t dim = size_t{1} << n;
  const auto forward = convert2FullBinaryIndex(n, row, col);
  const auto backward = convert2FullBinaryIndex(n, col, row);
  const auto [terms, first_signs] = convert2PauliOperator(forward.first, forward.second, qubits);
  const auto second_signs = convert2PauliOperator(backward.first, backward.second, qubits).second;
  const Scalar upper = array[size_t(row) * dim + size_t(col)];
  const Scalar lower = array[size_t(col) * dim + size_t(row)];
  for (size_t k = 0; k < dim; ++k) {
    const Scalar value = double(first_signs[k]) * upper + double(second_signs[k]) * lower;
    if (is_finite(value)) {
      append(value, dim, terms[k]);
    } else {
      const Scalar size = Scalar(double(dim));
      append_share(double(first_signs[k]) * upper / size + double(second_signs[k]) * lower / size, terms[k]);
    }
  }
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::add2CirAndCoeIorJ(const Array& array, int a, int b, const Qubits& qubits) {
  const int n = int(qubits.size());
  const size_t dim = size_t{1} << n;
  const auto digits = convert2FullBinaryIndex(n, a, b);
  const auto [terms, signs] = convert2PauliOperator(digits.first, digits.second, qubits);
  const Scalar element = array[size_t(a) * dim + size_t(b)];
  for (size_t k = 0; k < dim; ++k) append(double(signs[k]) * element, dim, terms[k]);
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::matrixDecompositionSub(const Array& array, int row, int col, unsigned short kind,
                                                        int, const Qubits& qubits) {
  switch (kind) {
    case 1: add2CirAndCoeIJ(array, row, col, qubits); break;
    case 2: add2CirAndCoeIorJ(array, row, col, qubits); break;
    case 3: add2CirAndCoeIorJ(array, col, row, qubits); break;
    default: break;
  }
}

namespace {

// The entries the lists may come to: N for each pair of elements about the
// diagonal of which one is not zero, and N for the diagonal. SIZE_MAX past
// what a size holds.
template <typename MatrixType>
size_t list_entries(const MatrixType& matrix) {
  using Scalar = typename MatrixType::Scalar;
  const size_t dim = size_t(matrix.rows());
  size_t pairs = 0;
  for (Eigen::Index col = 1; col < matrix.cols(); ++col)
    for (Eigen::Index row = 0; row < col; ++row)
      if (matrix(row, col) != Scalar(0) || matrix(col, row) != Scalar(0)) ++pairs;
  return pairs >= SIZE_MAX / dim ? SIZE_MAX : (pairs + 1) * dim;
}

// What one entry of the lists holds: its coefficient, its term and the
// allocator block of the term's key (2 bits a qubit, at least 32 bytes).
template <typename Scalar>
size_t entry_bytes(size_t qubits) {
  const size_t key = ((2 * qubits + 63) / 64) * 8;
  return sizeof(Scalar) + sizeof(PauliTerm) + std::max<size_t>(32, (key + 8 + 15) / 16 * 16);
}

}  // namespace

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::matrixDecompositionNew(const MatrixType& matrix) {
  check_pauli_matrix_shape(matrix.rows(), matrix.cols());
  const size_t dim = size_t(matrix.rows());
  const int n = std::countr_zero(dim);
  // The lists hold about N^3 / 2 entries: asked for, with the element array,
  // before either is made.
  const size_t entries = list_entries(matrix);
  const size_t per_entry = entry_bytes<Scalar>(size_t(n));
  const size_t array_bytes = dim * dim * sizeof(Scalar);
  const size_t bytes =
      entries > (SIZE_MAX - array_bytes) / per_entry ? SIZE_MAX : entries * per_entry + array_bytes;
  const auto subject = [&] {
    return "MatrixToPauli: the elements and " +
           (entries == SIZE_MAX ? std::string("more than 2^64") : std::to_string(entries)) +
           " signed Pauli strings of a matrix of " + std::to_string(n) + (n == 1 ? " qubit" : " qubits");
  };
  if (bytes == SIZE_MAX) throw refused(subject(), "more than 2^64 bytes", kMoreThanCanBeAllocated);
  measured(subject, bytes, [&] {
    m_qm_coe.reserve(entries);
    m_qm_cir.reserve(entries);
    const Array array = mat2array_d(matrix);
    Qubits qubits(static_cast<size_t>(n));
    for (int q = 0; q < n; ++q) qubits[size_t(q)] = size_t(q);
    for (size_t row = 0; row + 1 < dim; ++row) {
      for (size_t col = row + 1; col < dim; ++col) {
        // NaN compares unequal to zero, so it is kept as a value.
        const bool upper = array[row * dim + col] != Scalar(0);
        const bool lower = array[col * dim + row] != Scalar(0);
        const unsigned short kind = upper && lower ? 1 : upper ? 2 : lower ? 3 : 10;
        matrixDecompositionSub(array, int(row), int(col), kind, n, qubits);
      }
    }
    add2CirAndCoeII(array, qubits);
    return 0;
  });
}

template class BasicMatrixToPauli<double>;
template class BasicMatrixToPauli<std::complex<double>>;

}  // namespace HamiltonianPauli

namespace {

using Complex = std::complex<double>;
using HamiltonianPauli::is_finite;
constexpr Complex zero{0.0, 0.0};

// The operator's terms as the expansion unit by unit leaves them, kept for
// every string (X letters on the bits of x, Z letters on the bits of z, at
// x * N + z) in place of the terms themselves: a running sum and the id the
// string holds while it is in the operator. Ids are given and taken back
// exactly as the operator does, so a string whose sum cancels to zero on the
// way frees its id and the next string to arrive takes it: the operator
// comes out with the same terms in the same order.
class StringSums {
 public:
  // The ids given back are never more than the strings: their list's room
  // is taken with the sums, so that it never grows unasked. Each buffer's
  // pages are written as it is made (MeasuredVector.h).
  template <class Subject>
  StringSums(size_t strings, const Subject& subject)
      : m_sums(measured_vector<Complex>(strings, subject)),
        m_ids(measured_vector<uint64_t>(strings, subject)),
        m_free_ids(std::move(measured_capacity<uint64_t>(strings, subject).vector)) {}

  void add(size_t string, Complex coef) {
    if (coef == zero) return;
    m_touched = true;
    uint64_t& id = m_ids[string];
    if (id == 0) {
      if (!m_free_ids.empty()) {
        id = m_free_ids.back();
        m_free_ids.pop_back();
      } else {
        id = ++m_id_count;
      }
      m_sums[string] = coef;
      return;
    }
    m_sums[string] += coef;
    if (m_sums[string] == zero) {
      m_free_ids.push_back(id);
      id = 0;
    }
  }

  const std::vector<Complex>& sums() const { return m_sums; }
  const std::vector<uint64_t>& ids() const { return m_ids; }
  std::vector<uint64_t>& free_ids() { return m_free_ids; }
  uint64_t id_count() const { return m_id_count; }
  bool touched() const { return m_touched; }

 private:
  std::vector<Complex> m_sums;
  std::vector<uint64_t> m_ids;
  std::vector<uint64_t> m_free_ids;
  uint64_t m_id_count = 0;
  bool m_touched = false;  // some string was ever in the operator
};

// What StringSums holds for a string: its sum, its id and a place for its
// id once given back.
constexpr size_t kStringBytes = sizeof(Complex) + 2 * sizeof(uint64_t);

// The string's letters pushed qubit by qubit from the highest, an iY pushed
// as Z then X: the term and its phase are those of the unit expansion.
HamiltonianPauli::PauliTerm string_term(size_t qubits, size_t x, size_t z) {
  HamiltonianPauli::PauliTerm term;
  for (size_t t = 0; t < qubits; ++t) {
    const size_t qubit = qubits - 1 - t;
    const bool flip = (x >> qubit) & 1, second = (z >> qubit) & 1;
    if (second) term.push_back('Z', qubit);
    if (flip || !second) term.push_back(flip ? 'X' : 'I', qubit);
  }
  return term;
}

// value / N for N a power of two: exact, so multiplying by 1 / N rounds as
// dividing does.
Complex scaled(double value, double inverse) { return {value * inverse, 0.0}; }
Complex scaled(const Complex& value, double inverse) { return {value.real() * inverse, value.imag() * inverse}; }

[[noreturn]] void refuse_coef(Complex coef, size_t qubits, size_t x, size_t z) {
  throw std::invalid_argument("PauliOperator: the term \"" + string_term(qubits, x, z).paulis_str("", false, false) +
                              "\" has the coefficient (" + std::to_string(coef.real()) + "," +
                              std::to_string(coef.imag()) + "), not a finite number");
}

// Every unit |row><col| + |col><row| of the matrix, upper triangle row by
// row, then the diagonal, each spread over the N strings it touches: the
// expansion's arithmetic in the expansion's order, summed as it goes. A
// string's coefficient is its phase (i per Y) times value / N; the phase
// product is written out, as std::complex computes it for finite numbers.
template <typename Matrix>
void expand_into(const Matrix& matrix, StringSums& sums) {
  using Scalar = typename Matrix::Scalar;
  const size_t dim = size_t(matrix.rows()), qubits = size_t(std::countr_zero(dim));
  const double inverse = 1.0 / double(dim);
  std::array<Complex, 4> phases;
  for (size_t y = 0; y < 4; ++y) phases[y] = string_term(y, (size_t{1} << y) - 1, (size_t{1} << y) - 1).get_coef();
  // Letters counted by table: the library is built for processors without a
  // population-count instruction.
  std::vector<uint8_t> ones(dim, 0);
  for (size_t i = 1; i < dim; ++i) ones[i] = uint8_t(ones[i >> 1] + (i & 1));
  auto sign = [&](size_t bits) { return ones[bits] & 1 ? -1.0 : 1.0; };
  // `v` is value / N, already scaled.
  auto add_scaled = [&](size_t x, size_t z, const Complex& v) {
    const Complex phase = phases[ones[x & z] & 3];
    const Complex coef(phase.real() * v.real() - phase.imag() * v.imag(),
                       phase.real() * v.imag() + phase.imag() * v.real());
    if (!std::isfinite(coef.real()) || !std::isfinite(coef.imag())) [[unlikely]]
      refuse_coef(coef, qubits, x, z);
    sums.add(x * dim + z, coef);
  };
  auto add = [&](size_t x, size_t z, const Scalar& value) { add_scaled(x, z, scaled(value, inverse)); };
  for (size_t row = 0; row + 1 < dim; ++row) {
    for (size_t col = row + 1; col < dim; ++col) {
      const Scalar upper = matrix(Eigen::Index(row), Eigen::Index(col));
      const Scalar lower = matrix(Eigen::Index(col), Eigen::Index(row));
      // NaN compares unequal to zero, so it is kept as a value.
      const bool has_upper = upper != Scalar(0), has_lower = lower != Scalar(0);
      const size_t x = row ^ col;
      if (has_upper && has_lower) {
        for (size_t z = 0; z < dim; ++z) {
          const Scalar value = sign(z & row) * upper + sign(z & col) * lower;
          if (is_finite(value)) [[likely]] {
            if (value != Scalar(0)) add(x, z, value);
          } else {
            // Two elements near the largest double sum past it where their
            // share of the string, a 1 / N of the sum, is finite.
            add_scaled(x, z, scaled(sign(z & row) * upper, inverse) + scaled(sign(z & col) * lower, inverse));
          }
        }
      } else if (has_upper || has_lower) {
        const Scalar element = has_upper ? upper : lower;
        const size_t a = has_upper ? row : col;
        for (size_t z = 0; z < dim; ++z) add(x, z, sign(z & a) * element);
      }
    }
  }
  for (size_t z = 0; z < dim; ++z) {
    Scalar value(0);
    for (size_t j = 0; j < dim; ++j) value += sign(z & j) * matrix(Eigen::Index(j), Eigen::Index(j));
    if (is_finite(value)) [[likely]] {
      if (value != Scalar(0)) add(0, z, value);
      continue;
    }
    // The diagonal's sum passed the largest double: summed again a 1 / N
    // of each element at a time.
    Complex share = zero;
    for (size_t j = 0; j < dim; ++j) share += scaled(sign(z & j) * matrix(Eigen::Index(j), Eigen::Index(j)), inverse);
    if (share != zero) add_scaled(0, z, share);
  }
}

}  // namespace

template <typename Matrix>
void PauliOperator::push_decomposition(const Matrix& matrix) {
  HamiltonianPauli::check_pauli_matrix_shape(matrix.rows(), matrix.cols());
  if (!matrix.allFinite()) throw std::invalid_argument("PauliOperator: the matrix holds a number that is not finite");
  // The N^2 strings' sums, not the N^3 / 2 terms of the expansion: memory
  // the size of the result.
  const size_t dim = size_t(matrix.rows()), qubits = size_t(std::countr_zero(dim));
  // A sum and an id for each of the N^2 strings, and later a string for each
  // id: asked for before they are made.
  const auto subject = [&] {
    return "PauliOperator: the sums of the 4^" + std::to_string(qubits) + " Pauli strings of a matrix";
  };
  if (dim > (size_t{1} << 28)) throw refused(subject(), "more than 2^64 bytes", kMoreThanCanBeAllocated);
  // The three buffers are compared together first, so that a matrix whose
  // sums cannot fit is refused with their whole size.
  if (const parallel::MemoryAnswer whole = ask_memory(dim * dim * kStringBytes); !whole)
    throw refused(subject(), byte_size(dim * dim * kStringBytes), more_than_left(*whole.left_short));
  StringSums sums(dim * dim, subject);
  expand_into(matrix, sums);
  std::vector<size_t> string_of_id;
  measured_resize(string_of_id, sums.id_count() + 1, dim * dim, subject);
  size_t terms = 0;
  uint64_t id_end = 0;
  for (size_t string = 0; string < dim * dim; ++string) {
    const uint64_t id = sums.ids()[string];
    if (id == 0) continue;
    string_of_id[id] = string;
    ++terms;
    id_end = std::max(id_end, id + 1);
  }
  // The terms' table at its full size, asked for before it is made, and the
  // grant held (and published) while the terms are written: up to 4^n terms
  // would otherwise grow it by doubling.
  using HamiltonianPauli::PackedTerms;
  const size_t word_count = string_term(qubits, 0, 0).get_key().m_words.size();
  const size_t bytes = PackedTerms::reserved_bytes(terms, id_end, word_count);
  const auto terms_subject = [&] {
    return "PauliOperator: the " + std::to_string(terms) + " terms of a matrix on " + std::to_string(qubits) +
           " qubits";
  };
  const HeldAsk room = ask_held(bytes);
  if (!room.answer) throw refused(terms_subject(), byte_size(bytes), more_than_left(*room.answer.left_short));
  try {
    m_packed.reserve(terms, id_end, word_count);
  } catch (const std::bad_alloc&) {
    throw refused(terms_subject(), byte_size(bytes), kMoreThanCanBeAllocated);
  }
  for (uint64_t id = 1; id <= sums.id_count(); ++id) {
    const size_t string = string_of_id[id];
    if (string == dim * dim) continue;
    PauliTerm term = string_term(qubits, string / dim, string % dim);
    term.set_coef(sums.sums()[string]);
    const HamiltonianPauli::KeyType& key = term.get_key();
    m_packed.add(id, key.m_words, key.m_max_idx, term.get_max_qbit_idx(), term.get_coef(),
                 PackedTerms::hash_of(PackedTerms::significant(key.m_words)));
  }
  m_id_count = sums.id_count();
  m_free_ids = std::move(sums.free_ids());
  // Every term spans all the qubits, so the first one ever stored set the
  // maximum, whether or not it stayed.
  if (sums.touched()) m_max_qbit_idx = qubits - 1;
}

PauliOperator::PauliOperator(const RealDenseMatrix& matrix) { push_decomposition(matrix); }

PauliOperator::PauliOperator(const ComplexDenseMatrix& matrix) { push_decomposition(matrix); }

}  // namespace Korvo3
