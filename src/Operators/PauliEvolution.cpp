/*
 * Applies Pauli terms to state vectors without forming a matrix, adding the result into an output
 * the caller supplies. A term is first reduced to bit masks of the qubits it flips and the qubits
 * that give a sign, plus a count of its Y letters; evolve_state then walks the amplitudes singly
 * or in flipped pairs, and the operator form calls it once per term. A second operator form
 * multiplies by the dense matrix and prints its operands. The global functions at the end instead
 * apply one X, Y or Z to a state in place.
 */
#include "Operators/PauliEvolution.h"

#include <omp.h>

#include <bit>
#include <iostream>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "OperatorErrors.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredVector.h"
#include "Operators/OperatorMatrix.h"

namespace Korvo3 {

namespace {

using State = std::vector<std::complex<double>>;

// Runs body(i) for i < count on `threads` threads of the engine's loop
// helper. Bodies write disjoint entries.
template <typename Body>
void for_each_index(uint64_t count, int threads, const Body& body) {
  parallel::for_range(count, threads, [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t i = begin; i < end; ++i) body(i);
  });
}

// The number of qubits of a state of `length` amplitudes.
size_t state_qubits(size_t length, const char* code_pos) {
  // A power of two shares no bit with the number below it. Zero would pass that test too, so it is
  // refused on its own.
  if (length == 0 || (length & (length - 1)) != 0) {
    throw std::invalid_argument(operator_errors::text(code_pos, "the state must hold 2^n amplitudes.",
                                                      "Here,the state holds " + std::to_string(length) +
                                                          " amplitudes."));
  }
  return size_t(std::countr_zero(length));
}

std::string amplitudes_subject(const char* caller, size_t amplitudes) {
  return std::string(caller) + ": a state of " + std::to_string(amplitudes) + " amplitudes";
}

// A copy of `in` (or, given `amplitudes`, that many zeros), asked of the
// memory account first.
State copy_of_state(const State& in, const char* caller, size_t amplitudes = 0) {
  const size_t length = amplitudes != 0 ? amplitudes : in.size();
  const auto subject = [&] { return amplitudes_subject(caller, length); };
  return amplitudes != 0 ? measured_vector<std::complex<double>>(amplitudes, subject) : measured_vector_copy(in, subject);
}

// The eigenvalue of the Z letters in z_mask on basis state index: -1 for an odd number of shared
// set bits. Index 6 with mask 3 shares only bit 1, giving -1.
double sign_of(uint64_t index, uint64_t z_mask) { return (std::popcount(index & z_mask) & 1) ? -1.0 : 1.0; }

}  // namespace

// X sets a bit in x_mask, Z in z_mask, and Y in both, with its factor of i left to y_count. X on
// qubit 0, Y on 2 and Z on 3 give x_mask 5, z_mask 12, y_count 1 and max_flip_qubit 2.
PauliMasks pauli_masks_and_phase(const HamiltonianPauli::PauliTerm& term) {
  PauliMasks masks;
  term.for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli letter) {
    // Refused before the shift below, which is undefined for a count of 64 or more.
    if (qubit >= 64) {
      throw std::out_of_range(operator_errors::text("Korvo3::pauli_masks_and_phase",
                                                    "every qubit of the pauli term must be below 64.",
                                                    "Here,the term acts on qubit " + std::to_string(qubit) + "."));
    }
    const uint64_t bit = uint64_t{1} << qubit;
    if (letter.is_X() || letter.is_Y()) {
      masks.x_mask |= bit;
      masks.max_flip_qubit = std::max<uint64_t>(masks.max_flip_qubit, qubit);
    }
    if (letter.is_Y() || letter.is_Z()) masks.z_mask |= bit;
    if (letter.is_Y()) ++masks.y_count;
  });
  return masks;
}

// Multiplies c by (-i)^k, the factor left over when k letters Y are written as a flip and a sign.
// Powers repeat after four, and swapping or negating the parts brings no rounding.
void add_y_phase(size_t k, std::complex<double>& c) {
  const double re = c.real();
  const double im = c.imag();
  switch (k % 4) {
    case 1: c = {im, -re}; break;
    case 2: c = {-re, -im}; break;
    case 3: c = {-im, re}; break;
    default: break;
  }
}

// Adds factor * coefficient * term * in to out. What out held stays in the sum, and entries past
// the input's length are not touched.
void evolve_state(const State& in, const HamiltonianPauli::PauliTerm& term, State& out, size_t threads,
                  std::complex<double> factor) {
  const size_t qubits = state_qubits(in.size(), "Korvo3::evolve_state");
  if (out.size() < in.size()) {
    throw std::invalid_argument(operator_errors::text(
        "Korvo3::evolve_state", "the output must be at least as long as the input state.",
        "Here,the output holds " + std::to_string(out.size()) + " and the input " + std::to_string(in.size()) +
            " amplitudes."));
  }
  // Past this check each mask bit lies below the state's length, so flipping bits of a valid index
  // gives a valid index.
  if (!term.is_identity() && term.highest_letter_qubit() >= qubits) {
    throw std::out_of_range(operator_errors::text(
        "Korvo3::evolve_state", "every qubit of the pauli term must lie in the state.",
        "Here,the term acts on qubit " + std::to_string(term.highest_letter_qubit()) + " but the state has " +
            std::to_string(qubits) + " qubits."));
  }
  // Updating in place would read amplitudes already changed. The copy is a different object, so
  // the nested call does not come back here.
  if (&in == &out) {
    const State copy = copy_of_state(in, "Korvo3::evolve_state");
    evolve_state(copy, term, out, threads, factor);
    return;
  }

  const PauliMasks masks = pauli_masks_and_phase(term);
  const std::complex<double> coef = term.get_coef();
  const uint64_t length = in.size();
  // A team from the size at which the one-target gate kernels take one.
  const int used = threads <= 1 ? 1 : parallel::team(parallel::Work::gate, length);

  if (masks.x_mask == 0 && masks.z_mask == 0) {
    const std::complex<double> scale = coef * factor;
    for_each_index(length, used, [&](uint64_t i) { out[i] += scale * in[i]; });
    return;
  }
  std::complex<double> phase = factor;
  add_y_phase(masks.y_count, phase);
  // With nothing flipped each amplitude maps to itself, and the pair loop below would add to it
  // twice. No Y is present here, so phase still equals factor.
  if (masks.x_mask == 0) {
    for_each_index(length, used, [&](uint64_t i) { out[i] += sign_of(i, masks.z_mask) * (phase * in[i]) * coef; });
    return;
  }
  const uint64_t k = masks.max_flip_qubit;
  const uint64_t low = (uint64_t{1} << k) - 1;
  const uint64_t high = ~((uint64_t{1} << (k + 1)) - 1);
  const std::complex<double> scale = coef * phase;
  for_each_index(length / 2, used, [&](uint64_t i) {
    // Opens a zero at bit k of i, so b runs over the indices with that bit clear. For k = 1 and 8
    // amplitudes, i = 0, 1, 2, 3 gives b = 0, 1, 4, 5.
    const uint64_t b = ((2 * i) & high) | (i & low);
    // Flipping sets bit k, so e is never another iteration's b and the pairs are disjoint, which
    // lets threads write them freely. With x_mask 3, b = 4 pairs with e = 7.
    const uint64_t e = b ^ masks.x_mask;
    // The sign comes from the index written, not the one read. For Y on qubit 0 the scale holds
    // -i: entry 0 gains -i * in[1], and entry 1, with sign -1, gains i * in[0].
    out[b] += sign_of(b, masks.z_mask) * scale * in[e];
    out[e] += sign_of(e, masks.z_mask) * scale * in[b];
  });
}

// Adds op * in to what out already holds, so a caller wanting the product alone passes an empty or
// zeroed out. When both are the same vector, the result is in + op * in.
void evolve_state_by_pauli_operator(const State& in, const PauliOperator& op, State& out) {
  if (&in == &out) {
    const State copy = copy_of_state(in, "Korvo3::evolve_state_by_pauli_operator");
    evolve_state_by_pauli_operator(copy, op, out);
    return;
  }
  if (out.size() < in.size()) {
    const auto subject = [&] { return amplitudes_subject("Korvo3::evolve_state_by_pauli_operator", in.size()); };
    measured_resize(out, in.size(), {}, subject);
  }
  // Cuts a longer output down to the input's length; after the growth above it changes nothing.
  out.resize(in.size());
  // Only whether this exceeds 1 matters to evolve_state, which takes its team size from
  // parallel::team. Up to 3 OpenMP threads halve to 0 or 1 and run serially.
  const size_t threads = size_t(omp_get_max_threads() * 0.5);
  for (const auto& [id, term] : op.terms()) {
    // A call cancelled here leaves the terms already applied in out.
    cancellation::checkpoint();
    evolve_state(in, term, out, threads, {1.0, 0.0});
  }
}

// Returns the product in a new vector rather than adding to one. The dense matrix limits it to
// small states: 10 qubits already need 1024 * 1024 entries of 16 bytes, 16 MiB.
State evolve_state_by_pauli_operator_v1(const State& in, const PauliOperator& op) {
  const Eigen::MatrixXcd matrix = transPauliOperatorToMatrix(op);
  if (Eigen::Index(in.size()) != matrix.rows()) {
    throw std::invalid_argument(operator_errors::text(
        "Korvo3::evolve_state_by_pauli_operator_v1", "the state must hold as many amplitudes as the operator matrix has rows.",
        "Here,the state holds " + std::to_string(in.size()) + " amplitudes and the matrix has " +
            std::to_string(matrix.rows()) + " rows."));
  }
  const Eigen::Map<const Eigen::VectorXcd> vec(in.data(), Eigen::Index(in.size()));
  std::cout << "pauli_operator:\n" << op.to_string_without_I(false) << "\n";
  std::cout << "state:\n";
  for (const auto& amplitude : in) std::cout << amplitude << ",";
  std::cout << "\n";
  std::cout << "mat:\n" << matrix << "\n";
  // Eigen prints an expression from a copy it evaluates: the transpose's
  // and the state's are asked for first.
  const auto printed = [](const char* what, size_t rows, size_t cols, const auto& print) {
    const auto subject = [&] {
      return std::string("Korvo3::evolve_state_by_pauli_operator_v1: the printed copy of ") + what;
    };
    // Saturates at SIZE_MAX when the byte count would overflow, instead of wrapping to a small
    // figure. A 4 by 4 matrix gives 16 entries, so 256 bytes.
    const size_t entries = cols != 0 && rows > SIZE_MAX / sizeof(std::complex<double>) / cols ? SIZE_MAX : rows * cols;
    measured(subject, entries == SIZE_MAX ? SIZE_MAX : entries * sizeof(std::complex<double>), [&] {
      print();
      return 0;
    });
  };
  printed("the operator's matrix transposed", size_t(matrix.rows()), size_t(matrix.cols()),
          [&] { std::cout << "mat.T:\n" << matrix.transpose() << "\n"; });
  printed("the state", in.size(), 1, [&] { std::cout << "vec:" << vec << "\n"; });
  State result = copy_of_state(State(), "Korvo3::evolve_state_by_pauli_operator_v1", in.size());
  // The result shares no storage with the matrix or the state, so noalias can write straight into
  // it without Eigen's temporary.
  Eigen::Map<Eigen::VectorXcd>(result.data(), Eigen::Index(result.size())).noalias() = matrix * vec;
  return result;
}

}  // namespace Korvo3

namespace {

// Checks the state and qubit, then calls body(a, b) for every pair of
// indices that differ only in bit q (a with the bit clear).
template <typename Body>
void for_each_qubit_pair(std::vector<std::complex<double>>& state, size_t n, size_t q, const char* code_pos,
                         const Body& body) {
  using Korvo3::operator_errors::text;
  // The range of n is tested first, because the shift is undefined from 64 on.
  if (n < 1 || n >= 64 || state.size() != (size_t{1} << n)) {
    throw std::invalid_argument(text(code_pos, "the state must hold 2^n amplitudes with 1 <= n < 64.",
                                     "Here,n is " + std::to_string(n) + " and the state holds " +
                                         std::to_string(state.size()) + " amplitudes."));
  }
  if (q >= n) {
    throw std::out_of_range(text(code_pos, "the qubit must be below n.",
                                 "Here,the qubit is " + std::to_string(q) + " and n is " + std::to_string(n) + "."));
  }
  const uint64_t low = (uint64_t{1} << q) - 1;
  const uint64_t bit = uint64_t{1} << q;
  Korvo3::parallel::for_range(state.size() / 2, Korvo3::parallel::team(Korvo3::parallel::Work::gate, state.size()),
                              [&](uint64_t begin, uint64_t end, int) {
                                for (uint64_t i = begin; i < end; ++i) {
                                  // Moves the bits of i from q upwards one place, leaving bit q
                                  // clear. For q = 1, i = 3 gives a = 5 and b = 7; each index
                                  // falls in one pair, so threads never share an entry.
                                  const uint64_t a = ((i & ~low) << 1) | (i & low);
                                  body(a, a | bit);
                                }
                              });
}

}  // namespace

void X_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q) {
  for_each_qubit_pair(state, n, q, "X_evolove", [&](uint64_t a, uint64_t b) { std::swap(state[a], state[b]); });
}

void Y_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q) {
  const std::complex<double> i_unit{0.0, 1.0};
  for_each_qubit_pair(state, n, q, "Y_evolove", [&](uint64_t a, uint64_t b) {
    // Kept because the next line overwrites state[a], which the other half of the pair still
    // needs.
    const std::complex<double> low = state[a];
    state[a] = -i_unit * state[b];
    state[b] = i_unit * low;
  });
}

void Z_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q) {
  for_each_qubit_pair(state, n, q, "Z_evolove", [&](uint64_t, uint64_t b) { state[b] = -state[b]; });
}
