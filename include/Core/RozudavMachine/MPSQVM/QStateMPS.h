#pragma once
// The matrix-product-state simulator: a chain of site tensors in Vidal form
// with a Schmidt vector between neighbours. Qubits move along the chain as
// gates bring them together; two maps record where each one stands.
//
// The state operations that the program walker calls (the six appliers and
// get_expectation_value) read matrices as the CPU engine does: bit k of a
// matrix index belongs to the k-th listed qubit, except for the named kinds
// CNOT, CZ, CU, CP, SWAP, ISWAP and SQISWAP, whose first qubit is the high
// bit. The executors and every other operation take the first listed qubit as
// the high bit, as the chain's block tensors do. Every entry point checks its
// qubits, positions and sizes before it changes anything.
//
// A matrix that is not unitary leaves the chain holding the normalised result;
// one that takes the state to zero is refused (std::runtime_error) and the
// amplitudes stay as they were. Every read-out answers for the normalised
// state, whatever the chain's own norm.
//
// Each step on the chain (a gate on one site, the split of two neighbours,
// the block of a gate on more qubits, a copy of the chain) asks the
// process's memory account for what it may hold at once before it makes
// any of it; refused there or by the allocator, it throws AllocationRefused
// (a std::bad_alloc naming the bytes) and the chain stays as it was before
// that step. A gate on qubits apart may have moved them together by then:
// the same state, its qubits standing elsewhere.

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/RozudavMachine/MPSQVM/MPSTensor.h"

namespace Korvo3 {

namespace internal {
struct QStateMPSAccess;
}  // namespace internal

class QStateMPS {
 public:
  using matrix_list = std::vector<std::complex<double>>;

  QStateMPS() = default;

  // ---- building the chain
  // Holds the amplitudes (bit q of an index is qubit q) for the next build;
  // an empty list drops them. The count is not read.
  void init_state(size_t qubits, const matrix_list& amplitudes);
  // Checks the held amplitudes again.
  void init_state();
  // Builds |0...0> over n qubits, or the held amplitudes (2^n of them). Only
  // the third argument is read.
  void init_state(size_t unused_a, size_t unused_b, size_t n);
  // The chain of n positions whose amplitudes are the row-major matrix, split
  // by successive singular value decompositions; committed only on success.
  void init_matrix_state(size_t n, const MPSMatrix& matrix);
  // Copies the other state's chain, not its held amplitudes.
  void init_state(const QStateMPS& other);
  // The block first..last as one tensor of 2^k matrices, outer Schmidt
  // vectors multiplied in; the leftmost position is the high bit.
  MPS_Tensor convert_qstate_to_mps_form(size_t first, size_t last) const;
  static MPSMatrix mul_v_by_s(const MPSMatrix& m, const SchmidtVector& s);

  // ---- gates (walker convention, see above)
  void apply_single_gate(size_t qubit, const matrix_list& matrix, bool dagger, GateType type);
  void apply_double_gate(size_t first, size_t second, const matrix_list& matrix, bool dagger, GateType type);
  // Once the gate has acted, the target (then both targets) join the caller's
  // control list, which then names the gate's qubits.
  void apply_single_gate_with_control(size_t qubit, std::vector<size_t>& controls, const matrix_list& matrix,
                                      bool dagger, GateType type);
  void apply_double_gate_with_control(size_t first, size_t second, std::vector<size_t>& controls,
                                      const matrix_list& matrix, bool dagger, GateType type);
  void apply_gate(const std::vector<size_t>& qubits, const matrix_list& matrix, bool dagger);
  // apply_single_gate and apply_double_gate for a matrix that is the named
  // kind's own, as the walker reads it from the gate: the kinds unitary by
  // construction (every one but the projectors P0, P1, P00 and P11) take the
  // unitary road without the check they would pass.
  void apply_kind_single_gate(size_t qubit, const matrix_list& matrix, bool dagger, GateType type);
  void apply_kind_double_gate(size_t first, size_t second, const matrix_list& matrix, bool dagger, GateType type);
  void apply_control_gate(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                          const matrix_list& matrix, bool dagger);

  // ---- executors: the first listed qubit is the high bit
  void execute_one_qubit_gate(size_t qubit, const MPSMatrix& matrix);
  void execute_two_qubit_gate(size_t first, size_t second, const MPSMatrix& matrix);
  void execute_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& matrix);

  // ---- moves (positions)
  void swap_qubits_location(size_t i, size_t j);
  void change_qubits_location(size_t from, size_t to);
  void move_qubits_to_right_end(const std::vector<size_t>& positions, std::vector<size_t>& new_positions,
                                std::vector<size_t>& working);
  void centralize_and_sort_qubits(const std::vector<size_t>& positions, std::vector<size_t>& sorted,
                                  std::vector<size_t>& new_positions);
  void move_all_qubits_to_sorted_ordering();
  static bool are_positions_contiguous(const std::vector<size_t>& positions);

  // ---- probabilities and amplitudes (the first listed qubit is bit 0)
  // No qubit listed: the one entry is the total probability, 1 (0 for a
  // chain without weight).
  void pmeasure(const std::vector<size_t>& qubits, std::vector<double>& probabilities) const;
  std::complex<double> pmeasure_bin_index(std::string index) const;
  std::complex<double> pmeasure_dec_index(std::string index) const;
  std::vector<std::complex<double>> pmeasure_bin_subset(const std::vector<std::string>& indices) const;
  std::vector<std::complex<double>> pmeasure_dec_subset(const std::vector<std::string>& indices) const;
  static void position_ranks(const std::vector<size_t>& positions, std::vector<size_t>& ranks);

  // ---- dense read-outs
  std::vector<std::complex<double>> get_state_vector() const;
  // The smallest chain position among the qubits is the high bit.
  MPSMatrix density_matrix(const std::vector<size_t>& qubits) const;

  // ---- expectation values
  // |M psi|^2 (psi normalised) for one or two qubits (walker convention: bit k on the k-th listed).
  double get_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const;
  double get_expectation_value(std::vector<size_t> qubits, const matrix_list& matrix) const;
  // |M psi|^2 (psi normalised) for a matrix on any number of qubits, bit k of
  // its index on the k-th listed: a noise node's weight. On one or two qubits
  // it is get_expectation_value's number; wider, it is read from the qubits'
  // reduced density matrix.
  double branch_weight(const std::vector<size_t>& qubits, const matrix_list& matrix) const;
  double single_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const;
  // The first listed qubit is the high bit.
  double double_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const;
  std::complex<double> expectation_value_pauli(const std::vector<size_t>& qubits) const;

  // ---- noise nodes: the pieces of pmeasure, get_expectation_value and
  // apply_gate that a node on one qubit needs, without their lists. The
  // chain's total probability, pmeasure({})'s one entry.
  double total_probability() const;
  // The qubit's reduced density matrix, not normalised (its trace is the
  // chain's squared norm), read from its site and Schmidt vectors in place:
  // rho(s, r) for the digits s and r.
  Eigen::Matrix2cd qubit_density(size_t qubit) const;
  // |M psi|^2 over |psi|^2 from such a matrix, for a row-major list of four
  // entries: bit for bit what get_expectation_value({qubit}, list) gives.
  static double weight_from_density(const Eigen::Matrix2cd& rho, const matrix_list& matrix);
  // apply_gate({qubit}, list with every entry times `factor`, false).
  void apply_scaled_one_qubit(size_t qubit, const matrix_list& matrix, double factor);
  // The same right after qubit_density(qubit) on this thread, the chain
  // unchanged since: the site with its Schmidt vectors that qubit_density
  // read is taken over rather than made again.
  void apply_scaled_one_qubit_after_density(size_t qubit, const matrix_list& matrix, double factor);
  std::complex<double> expectation_value_pauli_internal(const std::vector<size_t>& positions,
                                                        const std::vector<GateType>& paulis, size_t first,
                                                        size_t last, size_t filled) const;

  // ---- measurement (draws from the calling thread's engine); a qubit listed
  // twice is refused as pmeasure refuses it
  bool apply_measure(size_t qubit);
  // Measures the qubit and, when it reads 1, flips it to |0>: the chain then
  // holds the normalised state of the outcome with the qubit in |0>.
  void reset(size_t qubit);
  std::vector<size_t> apply_measure(std::vector<size_t> qubits);
  bool measure_one_collapsing(size_t qubit);
  bool qubit_measure(size_t qubit);
  // One row a shot, row[j] the outcome of the j-th listed qubit. The chain is
  // read, not changed; the shots are shared by the team, and the table
  // depends on the calling thread's engine alone, not on the team's size.
  std::vector<std::vector<size_t>> measure_all_noncollapsing(std::vector<size_t> qubits, int shots);

  // ---- read access
  size_t qubits_num() const { return m_qubits_num; }
  bool has_init_state() const { return m_has_init_state; }
  const matrix_list& held_amplitudes() const { return m_init_state; }
  const std::vector<MPS_Tensor>& gammas() const { return m_gammas; }
  const std::vector<SchmidtVector>& lambdas() const { return m_lambdas; }
  const std::vector<size_t>& qubit_at_position() const { return m_qubit_at_position; }
  const std::vector<size_t>& position_of_qubit() const { return m_position_of_qubit; }

 private:
  friend struct internal::QStateMPSAccess;

  const SchmidtVector& outer_left(size_t position) const;
  const SchmidtVector& outer_right(size_t position) const;
  // Contracts positions left and left + 1, lets `matrix` act (when given),
  // optionally trades the two digits, normalises the pair (when asked), and
  // splits again; the chain changes only when the split succeeds. The
  // memory the split may take is asked for first (internal/StepMemory.h).
  void resplit_pair(size_t left, const MPSMatrix* matrix, bool exchange, bool trade_digits, bool normalise = false);
  void resplit_pair_here(size_t left, const MPSMatrix* matrix, bool exchange, bool trade_digits, bool normalise);
  // |M psi|^2 over |psi|^2 for one or two checked qubits (walker convention),
  // contracted on the chain: the sites between the two are traced out, the
  // rest stand in through the canonical form.
  double weight_on_chain(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const;
  // The squared norm of the chain's state, read from one site and its
  // Schmidt vectors (the rest of a canonical chain contributes 1).
  double chain_weight() const;
  // The position's site with its Schmidt vectors multiplied in, as
  // convert_qstate_to_mps_form(position, position) makes it, written into
  // `site` (whose buffers are reused).
  void site_with_schmidt(size_t position, MPS_Tensor& site) const;
  // A unitary on one position, as the block road of
  // execute_multi_qubit_unchecked applies it, without the block's copies.
  void apply_one_site_unitary(size_t position, const MPSMatrix& matrix);
  // The same on `site`, which holds site_with_schmidt(position) and is used up.
  void apply_one_site_unitary_on(size_t position, const MPSMatrix& matrix, MPS_Tensor& site);
  // The chain's amplitudes as held, not normalised.
  std::vector<std::complex<double>> chain_vector() const;
  // Brings the Schmidt vectors back to the state's after a non-unitary
  // matrix acted on positions first..last: identity re-splits outwards,
  // stopping at the first bond of one entry.
  void sweep_outwards(size_t first, size_t last);
  // Refuses, before a step that a sweep follows, a sweep whose largest split
  // the memory left would not hold (each split asks again as it runs).
  void check_sweep_fits() const;
  // `copies` times the largest block of the contractions of positions
  // first..last: each holds the block so far, its scaled copy and the next;
  // a gate's block is then copied and split a few times over (12 in all),
  // a read-out's read into its answer and reordered (6, its 1 x 1 matrices
  // counted with their allocator blocks).
  size_t block_step_entries(size_t first, size_t last, size_t copies) const;
  // convert_qstate_to_mps_form for a read-out, its memory asked for first.
  MPS_Tensor read_block(size_t first, size_t last) const;
  // The complex entries of the chain's sites.
  size_t chain_entries() const;
  void swap_neighbours(size_t left);
  // `unitary` true: the matrix is known to be unitary and is not checked.
  void execute_two_qubit_unchecked(size_t first, size_t second, const MPSMatrix& matrix, bool unitary = false);
  void execute_multi_qubit_unchecked(const std::vector<size_t>& qubits, const MPSMatrix& matrix);
  bool measure_natural(size_t qubit, double draw);
  std::complex<double> amplitude_of(const std::vector<MPS_Tensor>& products, const std::string& index) const;
  std::vector<MPS_Tensor> chain_products() const;

  // Names the qubits in increasing order.
  [[noreturn]] static void refuse_zero_result(std::vector<size_t> qubits);

  void check_built() const;
  void check_qubit(size_t qubit) const;
  void check_qubits(const std::vector<size_t>& qubits) const;
  // check_qubits({first, second}) without the list.
  void check_qubit_pair(size_t first, size_t second) const;
  void check_position(size_t position) const;
  void check_positions(const std::vector<size_t>& positions) const;

  matrix_list m_init_state;
  std::vector<size_t> m_qubit_at_position;
  std::vector<size_t> m_position_of_qubit;
  size_t m_qubits_num = 0;
  bool m_has_init_state = false;
  std::vector<MPS_Tensor> m_gammas;
  std::vector<SchmidtVector> m_lambdas;
  // Squares of the singular values dropped since the last build, and the sum
  // of their per-split square roots (a bound on the distance to the exact state).
  double m_discarded_weight = 0.0;
  double m_discarded_bound = 0.0;
};

}  // namespace Korvo3
