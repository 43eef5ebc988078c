#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

// The state vector of the CPU simulator: 2^n amplitudes in precision T, bit q
// of an amplitude's index belonging to qubit q. Matrices come in as row-major
// lists of double-precision values; for a target list, bit k of the matrix
// index belongs to the k-th listed target (the named two-qubit kinds CNOT, CZ,
// CU, CP, SWAP, ISWAP and SQISWAP read their first qubit as the high bit, as
// their bare matrices put the control there). Every public operation checks
// its qubits and matrix sizes before touching the amplitudes and leaves the
// caller's lists as they were.
template <typename T>
class QStateCPU {
 public:
  using amplitude_type = std::complex<T>;
  using matrix_type = std::vector<std::complex<double>>;

  QStateCPU() = default;

  size_t qubits_num() const { return m_qubits_num; }
  // Only the count; the amplitudes follow at the next init_state().
  void set_qubits_num(size_t n) { m_qubits_num = n; }

  // |0...0> over the current count, or the held amplitudes while holding.
  void init_state();
  // An empty list gives |0...0> and stops holding; otherwise the 2^n
  // amplitudes become the state and are held for later init_state() calls.
  void init_state(size_t n, const std::vector<std::complex<double>>& amplitudes);
  // With an empty list: an identity matrix of side 2^(n/2) held row-major in
  // the amplitudes (entry (r, c) at index r * 2^(n/2) + c), for multiplying
  // gate matrices with the kernels.
  void init_matrix_state(size_t n, const std::vector<std::complex<double>>& matrix);

  std::vector<std::complex<T>>& current_state() { return m_state; }
  const std::vector<std::complex<T>>& current_state() const { return m_state; }
  std::vector<std::complex<double>> get_state_vector() const;
  // The same into `out`, reusing its memory when it is large enough.
  void get_state_vector(std::vector<std::complex<double>>& out) const;
  std::vector<std::complex<T>> convert(const std::vector<std::complex<double>>& values) const;

  // Threads of a kernel loop of `count` iterations: 1 up to 512, else the
  // whole OpenMP team, never below 1.
  static size_t _omp_thread_num(size_t count);

  // Base index of group g: g with a zero bit inserted at each position.
  static int64_t _insert(int64_t g, size_t q);
  static int64_t _insert(int64_t g, size_t q0, size_t q1);
  static int64_t _insert(int64_t g, size_t q0, size_t q1, size_t q2);
  static int64_t _insert(int64_t g, size_t q0, size_t q1, size_t q2, size_t q3);
  static int64_t _insert(int64_t g, size_t q0, size_t q1, size_t q2, size_t q3, size_t q4);
  // Sorts the list in place, then inserts at every entry.
  static int64_t _insert(int64_t g, std::vector<size_t>& qubits);
  // Inserts at the first k entries in list order (the caller keeps them ascending).
  static int64_t _insert(const std::vector<size_t>& qubits, int k, int64_t g);
  // out[j] = base + sum of 2^qubits[b] over the bits b < k set in j, j < count.
  static void load_index(int64_t base, int k, int64_t* out, size_t count, const std::vector<size_t>& qubits);

  // One- and two-qubit gates by kind; controls act only where all are 1.
  void apply_single_gate(size_t q, const matrix_type& matrix, bool dagger, GateType type);
  void apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, const matrix_type& matrix,
                                      bool dagger, GateType type);
  void apply_double_gate(size_t q0, size_t q1, const matrix_type& matrix, bool dagger, GateType type);
  void apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                      const matrix_type& matrix, bool dagger, GateType type);

  // General 2x2 and 4x4 matrices; q0 is bit 0 of the 4x4 index.
  void _single_qubit_normal_unitary(size_t q, const matrix_type& matrix, bool dagger);
  void _single_qubit_normal_unitary(size_t q, const std::vector<size_t>& controls, const matrix_type& matrix,
                                    bool dagger);
  void _double_qubit_normal_unitary(size_t q0, size_t q1, const matrix_type& matrix, bool dagger);
  void _double_qubit_normal_unitary(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                    const matrix_type& matrix, bool dagger);

  // A 2^k x 2^k matrix on k targets. Where the processor and the operating
  // system support AVX2/FMA, one to five targets run on vector kernels
  // (apply_control_gate keeps three to five targets on the portable ones).
  void apply_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger);
  void apply_control_gate(const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                          const matrix_type& matrix, bool dagger);

  // The portable three- to five-qubit kernels.
  void _three_qubit_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger,
                         const std::vector<size_t>& controls);
  void _four_qubit_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger,
                        const std::vector<size_t>& controls);
  void _five_qubit_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger,
                        const std::vector<size_t>& controls);

  // Gate fusion reads these matrices column-major (it multiplies from the right).
  void single_qubit_gate_fusion(size_t q, const matrix_type& matrix);
  // q0 is bit 0 of the matrix index.
  void double_qubit_gate_fusion(size_t q0, size_t q1, const matrix_type& matrix);
  // The smaller qubit is bit 0 of the matrix index, whatever the order given.
  void triple_qubit_gate_fusion(size_t q0, size_t q1, const matrix_type& matrix);

  // Projective measurement with collapse and renormalisation.
  bool apply_measure(size_t q);
  std::vector<size_t> apply_measure(std::vector<size_t> qubits);
  // Adds the outcome probabilities of the listed qubits (the first listed is
  // bit 0 of the outcome) to the list, resized to 2^k entries.
  void pmeasure(const std::vector<size_t>& qubits, std::vector<double>& probabilities) const;
  // |M psi|^2 for a 2x2 matrix on one qubit or a 4x4 matrix on two (the first
  // listed qubit is bit 0); the state is unchanged.
  double get_expectation_value(std::vector<size_t> qubits, const matrix_type& matrix) const;
  // |M psi|^2 for a matrix on any number of distinct qubits (bit k of its
  // index on the k-th listed), read without a copy of the state: the weight
  // of a noise node's operator. On one or two qubits it is
  // get_expectation_value's number.
  double branch_weight(const std::vector<size_t>& qubits, const matrix_type& matrix) const;

 private:
  void apply_dense(const std::vector<size_t>& qubits, const std::vector<size_t>& controls, const matrix_type& matrix,
                   bool dagger, bool allow_avx2, const char* caller);

  size_t m_qubits_num = 0;
  bool m_holding_init_state = false;
  std::vector<std::complex<T>> m_state;
  std::vector<std::complex<T>> m_init_state;
};

extern template class QStateCPU<double>;
extern template class QStateCPU<float>;

}  // namespace Korvo3
