// Gates on the chain and the moves that bring qubits next to each other.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/Scratch.h"
#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Korvo3 {
namespace {

// The named kinds whose bare matrix puts the control (the first qubit) on the high bit.
bool first_qubit_is_high(GateType type) {
  switch (type) {
    case CNOT:
    case CZ:
    case CU:
    case CP:
    case SWAP:
    case ISWAP:
    case SQISWAP:
      return true;
    default:
      return false;
  }
}

// Checked before the qubits move: a NaN or an infinite entry would spread
// through every later split of the chain.
void check_finite(const MPSMatrix& m) {
  if (!m.allFinite()) throw std::invalid_argument("the gate matrix holds a number that is not finite");
}

// The 2^t x 2^t matrix of a row-major list, adjoint when `dagger`, written
// into `m`.
void matrix_into(const std::vector<std::complex<double>>& list, size_t qubits, bool dagger, MPSMatrix& m) {
  // Two qubits give a side of 4 and so 16 entries. The count is compared before m is resized, so a
  // list of the wrong length leaves m as it was.
  const size_t side = size_t{1} << qubits;
  if (list.size() != side * side)
    throw std::invalid_argument(
        fmt::format("a gate on {} qubit(s) needs {} matrix entries, got {}", qubits, side * side, list.size()));
  m.resize(Eigen::Index(side), Eigen::Index(side));
  // The flat copy needs no index arithmetic because m stores its rows one after another, as the
  // list does: with side 4, entry 6 is row 1, column 2.
  for (size_t i = 0; i < list.size(); ++i) m.data()[i] = list[i];
  check_finite(m);
  // eval() makes the adjoint in a temporary first; writing it straight into m would overwrite
  // entries that are still to be read.
  if (dagger) m = m.adjoint().eval();
}

MPSMatrix matrix_of(const std::vector<std::complex<double>>& list, size_t qubits, bool dagger) {
  MPSMatrix m;
  matrix_into(list, qubits, dagger, m);
  return m;
}

// Identity except the bottom-right block, where every control (the high bits) is 1.
MPSMatrix controlled_matrix(const MPSMatrix& gate, size_t controls, size_t targets) {
  if (controls + targets > 30)
    throw std::invalid_argument(fmt::format("a gate on {} qubits is too large for a dense matrix", controls + targets));
  // The controls take the high bits of the index. With 2 controls and 1 target the side is 8, and
  // the 2 x 2 gate lands on rows and columns 6 and 7, binary 110 and 111; the other six basis
  // states keep their identity rows.
  const Eigen::Index side = Eigen::Index(1) << (controls + targets);
  MPSMatrix m = MPSMatrix::Identity(side, side);
  m.bottomRightCorner(gate.rows(), gate.cols()) = gate;
  return m;
}

void check_square(const MPSMatrix& m, size_t qubits) {
  const Eigen::Index side = Eigen::Index(1) << qubits;
  if (m.rows() != side || m.cols() != side)
    throw std::invalid_argument(
        fmt::format("a matrix on {} qubit(s) must be {} x {}, got {} x {}", qubits, side, side, m.rows(), m.cols()));
  check_finite(m);
}

// M^dagger M within 1e-10 of the identity in every entry, decided on the
// squares of the entries where they stand clear of the bound by more than
// any order of the sums could move them; the expression below, with its
// moduli, decides the rest (and NaN).
std::optional<bool> is_unitary_by_squares(const MPSMatrix& m) {
  // No answer means that the caller must decide with the full product. Matrices above 4 x 4 always
  // go that way.
  const Eigen::Index n = m.rows();
  if (n != m.cols() || n > 4) return std::nullopt;
  double largest = 0.0, deviation = 0.0;
  for (Eigen::Index i = 0; i < m.size(); ++i) largest = std::max(largest, std::norm(m.data()[i]));
  // conj(a) b written out on the parts: the library's complex product checks
  // for infinities on every term.
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) {
      double re = i == j ? -1.0 : 0.0, im = 0.0;
      for (Eigen::Index k = 0; k < n; ++k) {
        const std::complex<double> a = m(k, i), b = m(k, j);
        re += a.real() * b.real() + a.imag() * b.imag();
        im += a.real() * b.imag() - a.imag() * b.real();
      }
      deviation = std::max(deviation, re * re + im * im);
    }
  constexpr double kBound = 1e-10;
  // The margin grows with the entries, since larger terms round by more. For n = 4 and a largest
  // square of 1 it is about 2.1e-13, so the squares decide unless the deviation lies that close to
  // 1e-10. Once it reaches half the bound, the test gives up.
  const double margin = 1e-13 + 64 * std::numeric_limits<double>::epsilon() * double(n) * (1.0 + largest);
  if (!(margin < kBound / 2)) return std::nullopt;
  // deviation holds a squared modulus, so the bounds are squared as well and no square root is
  // taken.
  if (deviation < (kBound - margin) * (kBound - margin)) return true;
  if (deviation > (kBound + margin) * (kBound + margin)) return false;
  return std::nullopt;
}

// Small matrices are normally settled by the squares alone; larger ones and borderline cases form
// the whole product. The answer picks the road in the executors: a unitary leaves the norm and the
// Schmidt values outside its sites alone, while anything else needs a normalisation and a sweep.
bool is_unitary(const MPSMatrix& m) {
  if (const std::optional<bool> clear = is_unitary_by_squares(m)) return *clear;
  const parallel::ProductTeam team(parallel::DenseWork::product(double(m.cols()), double(m.rows()), double(m.cols())));
  // The product made into the thread's scratch, as the expression would
  // make it into a temporary of its own.
  MPSMatrix& product = internal::mps_scratch().product;
  // noalias() holds even when m is itself in the scratch, as named_gate or gate, because product
  // is a separate member.
  product.noalias() = m.adjoint() * m;
  const bool unitary = (product - MPSMatrix::Identity(m.rows(), m.cols())).cwiseAbs().maxCoeff() < 1e-10;
  internal::release_if_large(product);
  return unitary;
}

// A matrix that is not unitary is scaled by a power of two that brings its
// largest entry near 1: the result is normalised afterwards, so only its
// direction counts, and entries near either end of the double range then
// neither overflow nor vanish in the products.
MPSMatrix near_unit_scale(const MPSMatrix& m) {
  // A power of two changes only the exponents, so the ratios between entries keep their digits
  // unless an entry underflows.
  return Utils::scaled_by_power_of_two(m, -Utils::largest_part_exponent(m));
}

// The named kinds whose matrices are unitary by construction; the projectors
// and an oracle's own matrix are not.
bool unitary_kind(GateType type) {
  switch (type) {
    case I: case X: case Y: case Z: case X1: case Y1: case Z1: case H: case T: case S:
    case CNOT: case CZ: case ISWAP: case SQISWAP: case SWAP:
    case RPHI: case U2: case U3: case U4: case CU: case P: case RX: case RY: case RZ: case U1:
    case RXX: case RYY: case RZZ: case RZX: case CP:
      return true;
    default:
      return false;
  }
}

std::vector<size_t> reversed(std::vector<size_t> qubits) {
  std::reverse(qubits.begin(), qubits.end());
  return qubits;
}

}  // namespace

// ------------------------------------------------------------ appliers

// The one- and two-qubit appliers read their matrices into the thread's
// scratch; no step they run writes it.
void QStateMPS::apply_single_gate(size_t qubit, const matrix_list& matrix, bool dagger, GateType) {
  check_qubit(qubit);
  MPSMatrix& m = internal::mps_scratch().named_gate;
  matrix_into(matrix, 1, dagger, m);
  execute_one_qubit_gate(qubit, m);
}

void QStateMPS::apply_double_gate(size_t first, size_t second, const matrix_list& matrix, bool dagger,
                                  GateType type) {
  check_qubit_pair(first, second);
  MPSMatrix& m = internal::mps_scratch().named_gate;
  matrix_into(matrix, 2, dagger, m);
  // The executor takes the qubit on the matrix's high bit as its first argument. For the other
  // kinds the second qubit is the high one, so the pair is passed the other way round and the
  // matrix stays as it is.
  if (first_qubit_is_high(type))
    execute_two_qubit_gate(first, second, m);
  else
    execute_two_qubit_gate(second, first, m);
}

void QStateMPS::apply_kind_single_gate(size_t qubit, const matrix_list& matrix, bool dagger, GateType type) {
  // Kinds not on the unitary list, such as the projectors, take the road that tests the matrix and
  // can normalise and sweep.
  if (!unitary_kind(type)) return apply_single_gate(qubit, matrix, dagger, type);
  // execute_one_qubit_gate's unitary road; matrix_into has checked the entries.
  check_qubit(qubit);
  MPSMatrix& m = internal::mps_scratch().named_gate;
  matrix_into(matrix, 1, dagger, m);
  const size_t position = m_position_of_qubit[qubit];
  // A unitary on one qubit mixes only the two matrices of its own site. The Schmidt vectors on
  // both sides stay valid, so nothing is multiplied in, divided out or swept.
  internal::site_step(m_gammas[position], position, 1, [&] { m_gammas[position].apply_matrix(m, false); });
}

void QStateMPS::apply_kind_double_gate(size_t first, size_t second, const matrix_list& matrix, bool dagger,
                                       GateType type) {
  if (!unitary_kind(type)) return apply_double_gate(first, second, matrix, dagger, type);
  check_qubit_pair(first, second);
  MPSMatrix& m = internal::mps_scratch().named_gate;
  matrix_into(matrix, 2, dagger, m);
  // The closing true tells the executor to skip its own unitarity test, which the kind has already
  // answered.
  if (first_qubit_is_high(type))
    execute_two_qubit_unchecked(first, second, m, true);
  else
    execute_two_qubit_unchecked(second, first, m, true);
}

void QStateMPS::apply_single_gate_with_control(size_t qubit, std::vector<size_t>& controls,
                                               const matrix_list& matrix, bool dagger, GateType) {
  // Controls come first and the target last, which matches controlled_matrix: the first qubit in
  // the list is the highest bit.
  std::vector<size_t> qubits = controls;
  qubits.push_back(qubit);
  check_qubits(qubits);
  const MPSMatrix m = controlled_matrix(matrix_of(matrix, 1, dagger), controls.size(), 1);
  // Exactly one control makes a pair and takes the cheaper two-site road. With no controls the
  // list holds the target alone and the matrix is the bare gate.
  if (qubits.size() == 2)
    execute_two_qubit_unchecked(qubits[0], qubits[1], m);
  else
    execute_multi_qubit_unchecked(qubits, m);
  // The caller's list comes back with the target appended. This is the last step, so a throw on
  // the way leaves the list as it was passed.
  controls = qubits;
}

void QStateMPS::apply_double_gate_with_control(size_t first, size_t second, std::vector<size_t>& controls,
                                               const matrix_list& matrix, bool dagger, GateType type) {
  std::vector<size_t> qubits = controls;
  // Only the order of the two targets depends on the kind: whichever of them is the matrix's high
  // bit goes directly behind the controls.
  const bool high_first = first_qubit_is_high(type);
  qubits.push_back(high_first ? first : second);
  qubits.push_back(high_first ? second : first);
  check_qubits(qubits);
  const MPSMatrix m = controlled_matrix(matrix_of(matrix, 2, dagger), controls.size(), 2);
  execute_multi_qubit_unchecked(qubits, m);
  controls = qubits;
}

void QStateMPS::apply_gate(const std::vector<size_t>& qubits, const matrix_list& matrix, bool dagger) {
  check_qubits(qubits);
  // Here the first listed qubit is the lowest bit of the matrix, while the executor wants the
  // highest first, hence the reversal: {a, b} goes in as {b, a}.
  execute_multi_qubit_unchecked(reversed(qubits), matrix_of(matrix, qubits.size(), dagger));
}

void QStateMPS::apply_scaled_one_qubit(size_t qubit, const matrix_list& matrix, double factor) {
  check_qubit(qubit);
  if (matrix.size() != 4)
    throw std::invalid_argument(fmt::format("a gate on 1 qubit(s) needs 4 matrix entries, got {}", matrix.size()));
  // apply_gate's road, its lists left out: the entries scaled as a scaled
  // copy of the list would hold them, the one position its own reversal.
  MPSMatrix& m = internal::mps_scratch().gate;
  m.resize(2, 2);
  for (size_t i = 0; i < 4; ++i) m.data()[i] = matrix[i] * factor;
  check_finite(m);
  // The test sees the matrix with the factor in it. If it fails, the state is normalised after the
  // matrix acts, so the size of the factor then has no effect on the result: the identity times
  // 0.5 leaves the state as it was.
  if (is_unitary(m))
    apply_one_site_unitary(m_position_of_qubit[qubit], m);
  else
    execute_multi_qubit_unchecked({qubit}, m);
}

void QStateMPS::apply_scaled_one_qubit_after_density(size_t qubit, const matrix_list& matrix, double factor) {
  check_qubit(qubit);
  if (matrix.size() != 4)
    throw std::invalid_argument(fmt::format("a gate on 1 qubit(s) needs 4 matrix entries, got {}", matrix.size()));
  internal::MpsScratch& scratch = internal::mps_scratch();
  MPSMatrix& m = scratch.gate;
  m.resize(2, 2);
  for (size_t i = 0; i < 4; ++i) m.data()[i] = matrix[i] * factor;
  check_finite(m);
  const size_t position = m_position_of_qubit[qubit];
  // The scratch may already hold this site with its Schmidt vectors multiplied in. It is used only
  // if it was made for this same chain and position and is not empty; otherwise the site is built
  // again below.
  const bool kept = scratch.density_chain == this && scratch.density_position == position &&
                    !scratch.density_site.m_data.empty();
  // The note is cleared before anything can change the chain or throw, so a later call cannot take
  // the stored site for a current one.
  scratch.density_chain = nullptr;
  if (!is_unitary(m)) return execute_multi_qubit_unchecked({qubit}, m);
  MPS_Tensor& site = scratch.density_site;
  internal::site_step(m_gammas[position], position, 2, [&] {
    if (!kept) site_with_schmidt(position, site);
    apply_one_site_unitary_on(position, m, site);
  });
}

void QStateMPS::apply_control_gate(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                   const matrix_list& matrix, bool dagger) {
  check_qubits(targets);
  std::vector<size_t> qubits = controls;
  // The first target is the lowest bit of the matrix, so the targets are reversed and put behind
  // the controls, which hold the high bits.
  const std::vector<size_t> low = reversed(targets);
  qubits.insert(qubits.end(), low.begin(), low.end());
  check_qubits(qubits);
  const MPSMatrix m = controlled_matrix(matrix_of(matrix, targets.size(), false), controls.size(), targets.size());
  // The adjoint is taken of the whole controlled matrix. Its identity part is its own adjoint, so
  // this equals controlling the adjoint of the gate.
  execute_multi_qubit_unchecked(qubits, dagger ? MPSMatrix(m.adjoint()) : m);
}

// ------------------------------------------------------------ executors

void QStateMPS::refuse_zero_result(std::vector<size_t> qubits) {
  // The list is a copy, sorted so that the message names the qubits in rising order whatever order
  // the gate used.
  std::sort(qubits.begin(), qubits.end());
  KORVO_THROW(fmt::format("the matrix on qubit(s) {} takes the state to zero, which has no normalised form: the "
                          "gate is refused and the amplitudes are left as they were",
                          fmt::join(qubits, ", ")));
}

void QStateMPS::execute_one_qubit_gate(size_t qubit, const MPSMatrix& matrix) {
  check_qubit(qubit);
  check_square(matrix, 1);
  const size_t position = m_position_of_qubit[qubit];
  if (is_unitary(matrix)) {
    internal::site_step(m_gammas[position], position, 1, [&] { m_gammas[position].apply_matrix(matrix, false); });
    return;
  }
  // Asked before the site is touched, so a throw here leaves the chain's tensors as they were.
  check_sweep_fits();
  // The site with its Schmidt vectors carries the whole state's norm: the
  // rest of the chain is canonical.
  internal::site_step(m_gammas[position], position, 4, [&] {
    MPS_Tensor site = convert_qstate_to_mps_form(position, position);
    site.apply_matrix(near_unit_scale(matrix), false);
    // The work is done on a copy of the site, so refusing a zero result here leaves m_gammas
    // unchanged.
    if (!site.normalise()) refuse_zero_result({qubit});
    site.handle_gamma_by_lambda(outer_left(position), false, false);
    site.handle_gamma_by_lambda(outer_right(position), true, false);
    m_gammas[position] = std::move(site);
  });
  // A non-unitary matrix also changes the Schmidt values on bonds further away. The sweep splits
  // again from this site towards both ends to make the chain canonical.
  sweep_outwards(position, position);
}

void QStateMPS::execute_two_qubit_gate(size_t first, size_t second, const MPSMatrix& matrix) {
  check_qubit_pair(first, second);
  check_square(matrix, 2);
  execute_two_qubit_unchecked(first, second, matrix);
}

// The second qubit is walked next to the first, which never moves. With pa = 2 and pb = 5 it goes
// to 3; with pa = 5 and pb = 2 it goes to 4. It stays on its own side of the first throughout, so
// comparing the old positions still tells which of the two is on the left.
void QStateMPS::execute_two_qubit_unchecked(size_t first, size_t second, const MPSMatrix& matrix, bool unitary) {
  const size_t pa = m_position_of_qubit[first];
  const size_t pb = m_position_of_qubit[second];
  if (pb > pa + 1)
    change_qubits_location(pb, pa + 1);
  else if (pa > 0 && pb + 1 < pa)
    change_qubits_location(pb, pa - 1);
  const bool second_left = pb < pa;
  const size_t left = second_left ? pa - 1 : pa;
  if (unitary || is_unitary(matrix)) {
    // When the second qubit is on the left, the pair's index has its digits in the opposite order
    // to the matrix, and second_left asks for the exchange.
    resplit_pair(left, &matrix, second_left, false, false);
    return;
  }
  const MPSMatrix acting = near_unit_scale(matrix);
  check_sweep_fits();
  resplit_pair(left, &acting, second_left, false, true);
  sweep_outwards(left, left + 1);
}

void QStateMPS::execute_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& matrix) {
  check_qubits(qubits);
  check_square(matrix, qubits.size());
  execute_multi_qubit_unchecked(qubits, matrix);
}

void QStateMPS::apply_one_site_unitary(size_t position, const MPSMatrix& matrix) {
  // The block road below for one position: the site with its Schmidt
  // vectors, the matrix, the vectors divided out again; the block's copies
  // and its split into columns change no bit and are left out. Made on the
  // thread's scratch and swapped in, so that a refused matrix leaves the
  // chain as it was.
  internal::site_step(m_gammas[position], position, 2, [&] {
    MPS_Tensor& site = internal::mps_scratch().unitary_site;
    site_with_schmidt(position, site);
    apply_one_site_unitary_on(position, matrix, site);
  });
}

// The site must arrive with the Schmidt vectors multiplied in on both sides. Entries are checked
// before the swap, so a throw leaves the chain unchanged. Afterwards the caller's site holds the
// old tensor.
void QStateMPS::apply_one_site_unitary_on(size_t position, const MPSMatrix& matrix, MPS_Tensor& site) {
  site.apply_matrix(matrix, false);
  for (const auto& m : site.m_data)
    if (!m.allFinite()) throw std::invalid_argument("the matrix holds a number that is not finite");
  // m_lambdas[p] sits between positions p and p + 1, so the first site has no vector on its left
  // and the last has none on its right.
  if (position > 0) site.handle_gamma_by_lambda(m_lambdas[position - 1], false, false);
  if (position + 1 < m_qubits_num) site.handle_gamma_by_lambda(m_lambdas[position], true, false);
  std::swap(m_gammas[position], site);
  internal::release_if_large(site);
}

// The first listed qubit is the highest bit of the matrix, so the qubits must stand side by side
// in list order. The covered sites are joined into one block, the matrix acts on it, and the block
// is split back into k sites.
void QStateMPS::execute_multi_qubit_unchecked(const std::vector<size_t>& qubits, const MPSMatrix& matrix) {
  const size_t k = qubits.size();
  if (k == 1 && is_unitary(matrix)) {
    apply_one_site_unitary(m_position_of_qubit[qubits[0]], matrix);
    return;
  }
  std::vector<size_t> positions(k);
  for (size_t i = 0; i < k; ++i) positions[i] = m_position_of_qubit[qubits[i]];
  size_t first = positions[0];
  if (!are_positions_contiguous(positions)) {
    std::vector<size_t> working(m_qubits_num);
    std::iota(working.begin(), working.end(), size_t{0});
    std::vector<size_t> new_positions(k);
    move_qubits_to_right_end(positions, new_positions, working);
    first = new_positions[0];
  }
  const size_t last = first + k - 1;

  const bool unitary = is_unitary(matrix);
  if (!unitary) check_sweep_fits();
  internal::sized_step(
      block_step_entries(first, last, 12), [&] { return fmt::format("a gate on positions {} to {} of the chain", first, last); },
      [&] {
        MPS_Tensor block = convert_qstate_to_mps_form(first, last);
        block.apply_matrix(unitary ? matrix : near_unit_scale(matrix), false);
        if (!unitary && !block.normalise()) refuse_zero_result(qubits);
        const Eigen::Index rows = block.m_data[0].rows();
        const Eigen::Index cols = block.m_data[0].cols();
        // The block's 2^k matrices are laid out in one row: for k = 2 and matrices of 3 x 5 this
        // is 3 x 20, the form that init_matrix_state splits.
        MPSMatrix side_by_side(rows, cols * static_cast<Eigen::Index>(block.m_data.size()));
        for (size_t i = 0; i < block.m_data.size(); ++i)
          side_by_side.middleCols(static_cast<Eigen::Index>(i) * cols, cols) = block.m_data[i];

        QStateMPS split;
        split.init_matrix_state(k, side_by_side);
        for (size_t i = 0; i < k; ++i) m_gammas[first + i] = std::move(split.m_gammas[i]);
        // A block of k sites has k - 1 inner bonds. With first = 2 and last = 4, gammas 2 to 4 and
        // lambdas 2 and 3 are replaced; lambdas 1 and 4 are only divided out of the end sites,
        // since the block was built with them multiplied in.
        for (size_t i = 0; i + 1 < k; ++i) m_lambdas[first + i] = std::move(split.m_lambdas[i]);
        if (first > 0) m_gammas[first].handle_gamma_by_lambda(m_lambdas[first - 1], false, false);
        if (last + 1 < m_qubits_num) m_gammas[last].handle_gamma_by_lambda(m_lambdas[last], true, false);
        m_discarded_weight += split.m_discarded_weight;
        m_discarded_bound += split.m_discarded_bound;
      });
  if (!unitary) sweep_outwards(first, last);
}

// ------------------------------------------------------------ moves

void QStateMPS::swap_neighbours(size_t left) {
  // The split trades the two qubits' digits. The two maps follow only once it has succeeded, and
  // they must stay inverses of each other.
  resplit_pair(left, nullptr, false, true);
  std::swap(m_qubit_at_position[left], m_qubit_at_position[left + 1]);
  m_position_of_qubit[m_qubit_at_position[left]] = left;
  m_position_of_qubit[m_qubit_at_position[left + 1]] = left + 1;
}

void QStateMPS::swap_qubits_location(size_t i, size_t j) {
  check_position(i);
  check_position(j);
  if (i == j) throw std::invalid_argument(fmt::format("cannot exchange position {} with itself", i));
  const size_t lo = std::min(i, j), hi = std::max(i, j);
  // For positions 1 and 4, this loop carries the qubit at 1 up to 4 and shifts the others one
  // place left. The next loop brings the one now at 3 back to 1, which returns those between to
  // their places: five swaps in all.
  for (size_t p = lo; p < hi; ++p) swap_neighbours(p);
  for (size_t p = hi - 1; p > lo; --p) swap_neighbours(p - 1);
}

void QStateMPS::change_qubits_location(size_t from, size_t to) {
  check_position(from);
  check_position(to);
  // At most one of the two loops runs. The qubits passed on the way each shift one place towards
  // the start of the move.
  for (size_t p = from; p < to; ++p) swap_neighbours(p);
  for (size_t p = from; p > to; --p) swap_neighbours(p - 1);
}

// Gathers the listed qubits in list order, ending at the largest listed position m. For {4, 1},
// the qubit at 1 is walked to 4, which pushes the one at 4 to 3, where it stays; new_positions is
// {3, 4}. working records which starting position now stands at each place, so later entries are
// still found after earlier swaps.
void QStateMPS::move_qubits_to_right_end(const std::vector<size_t>& positions, std::vector<size_t>& new_positions,
                                         std::vector<size_t>& working) {
  check_positions(positions);
  if (working.size() != m_qubits_num)
    throw std::invalid_argument(
        fmt::format("the working list needs {} entries, got {}", m_qubits_num, working.size()));
  const size_t k = positions.size();
  const size_t m = *std::max_element(positions.begin(), positions.end());
  size_t moved = 0;
  for (size_t i = k; i-- > 0;) {
    const auto found = std::find(working.begin(), working.end(), positions[i]);
    if (found == working.end())
      throw std::invalid_argument(fmt::format("position {} is missing from the working list", positions[i]));
    size_t x = static_cast<size_t>(found - working.begin());
    // The last listed qubit goes first and takes place m; each later one stops just left of those
    // already placed.
    while (x < m - moved) {
      swap_neighbours(x);
      std::swap(working[x], working[x + 1]);
      ++x;
    }
    ++moved;
  }
  new_positions.resize(k);
  for (size_t j = 0; j < k; ++j) new_positions[j] = m - k + 1 + j;
}

void QStateMPS::centralize_and_sort_qubits(const std::vector<size_t>& positions, std::vector<size_t>& sorted,
                                           std::vector<size_t>& new_positions) {
  check_positions(positions);
  sorted = positions;
  if (!are_positions_contiguous(sorted)) std::sort(sorted.begin(), sorted.end());
  const size_t k = sorted.size();
  const size_t mid = (k - 1) / 2;
  new_positions.resize(k);
  // The middle qubit keeps its place and the others close in on it: {1, 4, 7} gathers at {3, 4,
  // 5}.
  for (size_t j = 0; j < k; ++j) new_positions[j] = sorted[mid] - mid + j;
  // Working outwards from the middle keeps the remaining positions valid, since each move shifts
  // only sites nearer the middle than the qubits still waiting.
  for (size_t j = mid; j < k; ++j) change_qubits_location(sorted[j], new_positions[j]);
  for (size_t j = mid; j-- > 0;) change_qubits_location(sorted[j], new_positions[j]);
}

void QStateMPS::move_all_qubits_to_sorted_ordering() {
  for (size_t j = 0; j + 1 < m_qubits_num; ++j) {
    const size_t x = m_position_of_qubit[j];
    // Qubits below j are already in place, so qubit j stands at j or to its right. Once all but
    // the last are placed, the last one is too.
    if (x <= j) continue;
    for (size_t p = x; p > j; --p) swap_neighbours(p - 1);
  }
}

// True only when the positions rise by one in the order given: {3, 4, 5} passes, {4, 3} does not,
// and a single position does.
bool QStateMPS::are_positions_contiguous(const std::vector<size_t>& positions) {
  if (positions.empty()) throw std::invalid_argument("the position list is empty");
  for (size_t i = 1; i < positions.size(); ++i)
    if (positions[i] != positions[i - 1] + 1) return false;
  return true;
}

}  // namespace Korvo3
