#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/State.h"

namespace Korvo3::RozudavInformation {

// Common base of the five channel representations. Every channel maps
// rho -> sum_k A_k rho B_k^dagger (A the left, B the right Kraus list, B = A
// for one list); the matrix base holds the Choi, superoperator, chi or Pauli
// transfer matrix (nothing for Kraus). Indices: Choi (input)*d_out + (output),
// vectorisation by column stacking, Pauli order I, X, Y, Z with the most
// significant base-4 digit on the leftmost factor.
class RozudavChannel : public Matrix<std::complex<double>> {
 public:
  using CMatrix = Matrix<std::complex<double>>;
  enum Representation : int { KRAUS = 0, CHOI = 1, SUPEROP = 2, CHI = 3, PTM_REPRESENTATION = 4 };

  virtual ~RozudavChannel() = default;

  // The channel applied to the state's density matrix: a new DensityMatrix of
  // d_out x d_out on the qubits log2(d_out)-1 .. 0.
  virtual DensityMatrix evolve(const State& state) const = 0;

  // Same dimensions, same representation and data within 1e-4.
  bool is_equal_with(const RozudavChannel& other) const;
  size_t get_input_dim() const { return m_input_dim; }
  size_t get_output_dim() const { return m_output_dim; }
  int representation() const { return m_representation; }

 protected:
  explicit RozudavChannel(int representation) : m_representation(representation) {}
  RozudavChannel(const RozudavChannel&) = default;
  RozudavChannel& operator=(const RozudavChannel&) = default;
  // Declared, so that a channel handed on (to Python, out of a function)
  // takes its elements over rather than copying them.
  RozudavChannel(RozudavChannel&&) = default;
  RozudavChannel& operator=(RozudavChannel&&) = default;

  // Starts a conversion: an empty matrix and lists, the source's dimensions.
  // A source of another representation without an input or an output
  // dimension is refused: no representation but a Kraus list (the default
  // one) holds an empty channel, and no decomposition takes one.
  void take_dimensions_of(const RozudavChannel& other);
  // Ends a conversion from another representation: std::range_error naming
  // it when an element of the result is NaN or infinite, as finite values
  // can overflow on the way.
  // `matrix_finite`: the conversion read every element of the result as it
  // wrote it and found them finite; only the lists are then checked.
  void require_finite_conversion_from(const RozudavChannel& other, bool matrix_finite = false) const;
  // "converting <source class> to <this class>"
  std::string conversion_from(const RozudavChannel& other) const;
  // The input qubit count n with 2^n = d_in (at least 1), for the Pauli forms.
  size_t input_qubits() const;
  // A copy of the source's matrix (elements and kind), for same-representation conversions.
  void copy_matrix_of(const RozudavChannel& other);
  static const std::vector<CMatrix>& left_of(const RozudavChannel& channel) { return channel.m_left; }
  static const std::vector<CMatrix>& right_of(const RozudavChannel& channel) { return channel.m_right; }
  // The conversion error of a source whose representation code is not 0 to 4.
  [[noreturn]] static void refuse_representation(const char* position_line);

  std::vector<CMatrix> m_left;
  std::vector<CMatrix> m_right;
  size_t m_output_dim = 0;
  size_t m_input_dim = 0;
  int m_representation;
};

// (1/2^n) B_n m B_n^dagger: row k of B_n is the row-major flattening of the
// k-th n-qubit Pauli product.
Matrix<std::complex<double>> to_pauli(size_t n, const Matrix<std::complex<double>>& m);
// (1/2^n) B_n^dagger m B_n, the inverse of to_pauli.
Matrix<std::complex<double>> from_pauli(size_t n, const Matrix<std::complex<double>>& m);

}  // namespace Korvo3::RozudavInformation
