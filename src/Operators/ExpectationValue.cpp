// Expectation values of Pauli operators: the back-end choice, the argument
// checks, and the exact evaluation from one final state vector.

#include "Operators/ExpectationValue.h"
#include "Operators/internal/ExpectationValue.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/internal/ClassicalControl.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "ExpectationChecks.h"
#include "NoiseNodeExpectation.h"
#include "OperatorErrors.h"
#include "Operators/PauliEvolution.h"

namespace Korvo3 {

namespace expectation_detail {

bool backend_is_gpu(const std::string& backend, const char* code_pos) {
  if (backend == "CPU") return false;
  if (backend == "GPU") return true;
  throw std::invalid_argument(operator_errors::text(code_pos, "backend must be \"CPU\" or \"GPU\".",
                                                    "Here,the backend is \"" + backend + "\"."));
}

void check_term_in_state(const HamiltonianPauli::PauliTerm& term, size_t qubits, const char* code_pos) {
  if (term.is_identity() || term.highest_letter_qubit() < qubits) return;
  throw std::out_of_range(operator_errors::text(
      code_pos, "every qubit of the pauli operator must lie in the program's state.",
      "Here,a term acts on qubit " + std::to_string(term.highest_letter_qubit()) + " but the state has " +
          std::to_string(qubits) + " qubits."));
}

void check_operator_in_state(const PauliOperator& op, size_t qubits, const char* code_pos) {
  for (const auto& [id, term] : op.terms()) check_term_in_state(term, qubits, code_pos);
}

size_t measured_bit(const std::map<size_t, size_t>& bits, size_t qubit) {
  const auto bit = bits.find(qubit);
  if (bit == bits.end()) {
    throw std::invalid_argument(operator_errors::text(
        "Korvo3::expval_pauli_operator", "every qubit of a measured term must be measured by the program.",
        "Here,qubit " + std::to_string(qubit) + " is measured into no classical bit."));
  }
  return bit->second;
}

}  // namespace expectation_detail

namespace {

using namespace expectation_detail;

// The caller's thread count, within the OpenMP maximum; one thread for
// states below the break-even of the reductions.
int team_of(size_t used_threads, uint64_t amplitudes) {
  if (amplitudes < parallel::break_even(parallel::Work::reduction)) return 1;
  const size_t most = static_cast<size_t>(std::max(1, omp_get_max_threads()));
  return static_cast<int>(std::clamp<size_t>(used_threads, 1, most));
}

// (-1)^popcount(index & mask), without a branch: the parity of a random
// state's indices is unpredictable.
double parity_sign(uint64_t index, uint64_t mask) {
  return 1.0 - 2.0 * static_cast<double>(std::popcount(index & mask) & 1);
}

// One term of the operator, as the pass over the state reads it: diagonal
// terms sum s_i |psi_i|^2 over indices, the others s_b Re(w) or s_b Im(w)
// over the pairs {b, b ^ x_mask} (see expval_pauli), times `scale`.
struct TermReading {
  PauliMasks masks;
  double scale = 0.0;
  bool imaginary = false;
};

TermReading reading_of(const HamiltonianPauli::PauliTerm& term, std::complex<double> factor) {
  TermReading reading;
  reading.masks = pauli_masks_and_phase(term);
  std::complex<double> phase = factor;
  add_y_phase(reading.masks.y_count, phase);
  if (reading.masks.x_mask == 0) {
    reading.scale = phase.real();
  } else if (reading.masks.y_count % 2 == 0) {
    reading.scale = 2.0 * phase.real();
  } else {
    reading.scale = -2.0 * phase.imag();
    reading.imaginary = true;
  }
  return reading;
}

// Sum over indices [first, last) of s_i |psi_i|^2, s_i = (-1)^popcount(i & z_mask).
double diagonal_part(const std::complex<double>* psi, uint64_t z_mask, uint64_t first, uint64_t last) {
  double acc = 0.0;
  for (uint64_t i = first; i < last; ++i) acc += parity_sign(i, z_mask) * std::norm(psi[i]);
  return acc;
}

// Sum over the pairs [first, last) of {b, b ^ x_mask} (b without the highest
// flipped bit k) of s_b Re(w) or, when `imaginary`, s_b Im(w), where
// w = psi[b ^ x_mask] conj(psi[b]) and s_b = (-1)^popcount(b & z_mask).
template <bool imaginary>
double pair_part(const std::complex<double>* psi, const PauliMasks& masks, uint64_t first, uint64_t last) {
  const uint64_t k = masks.max_flip_qubit;
  const uint64_t low = (uint64_t{1} << k) - 1;
  const uint64_t high = ~((uint64_t{1} << (k + 1)) - 1);
  double acc = 0.0;
  for (uint64_t i = first; i < last; ++i) {
    const uint64_t b = ((2 * i) & high) | (i & low);
    const std::complex<double> pb = psi[b];
    const std::complex<double> pe = psi[b ^ masks.x_mask];
    const double w = imaginary ? pe.imag() * pb.real() - pe.real() * pb.imag()
                               : pe.real() * pb.real() + pe.imag() * pb.imag();
    acc += parity_sign(b, masks.z_mask) * w;
  }
  return acc;
}

// The unscaled sum of one term over indices [first, last) of the state
// (diagonal terms) or over pairs [first / 2, last / 2) (the others).
double term_part(const std::complex<double>* psi, const TermReading& reading, uint64_t first, uint64_t last) {
  if (reading.masks.x_mask == 0) return diagonal_part(psi, reading.masks.z_mask, first, last);
  if (reading.imaginary) return pair_part<true>(psi, reading.masks, first / 2, last / 2);
  return pair_part<false>(psi, reading.masks, first / 2, last / 2);
}

// At most this many chunks per pass: the partial sums of all terms stay small.
constexpr uint64_t kMostChunks = 1024;

// Terms read on one chunk between two checkpoints: well under a millisecond
// on the smallest chunk, so that a call of many terms ends soon when
// cancelled, whatever the state's size.
constexpr size_t kTermsPerCheckpoint = 64;

// Sum over the terms of weight * <term> in one pass over the state: each chunk
// of the state is read for every term while it is in cache, in one parallel
// region for the whole operator. Chunk sums are added in chunk order, so the
// result does not depend on the team. A cancelled call ends its workers at
// their next checkpoint, and the parallel loop rethrows on the caller.
double operator_sum(const std::vector<std::complex<double>>& psi, const std::vector<TermReading>& readings,
                    const std::vector<double>& weights, int team) {
  const uint64_t length = psi.size();
  const uint64_t chunk = std::max(parallel::kReduceChunk, (length + kMostChunks - 1) / kMostChunks);
  const uint64_t chunks = (length + chunk - 1) / chunk;
  const size_t terms = readings.size();
  std::vector<double> partial(chunks * terms);
  const std::complex<double>* amplitudes = psi.data();
  parallel::for_range(chunks, team, [&](uint64_t first_chunk, uint64_t last_chunk, int) {
    for (uint64_t c = first_chunk; c < last_chunk; ++c) {
      const uint64_t first = c * chunk, last = std::min(length, first + chunk);
      for (size_t t = 0; t < terms; ++t) {
        if (t % kTermsPerCheckpoint == 0) cancellation::checkpoint();
        partial[c * terms + t] = term_part(amplitudes, readings[t], first, last);
      }
    }
  });
  double sum = 0.0;
  for (size_t t = 0; t < terms; ++t) {
    double total = 0.0;
    for (uint64_t c = 0; c < chunks; ++c) total += partial[c * terms + t];
    sum += weights[t] * (readings[t].scale * total);
  }
  return sum;
}

// The exact evaluation: the program's gates once, then one pass over the
// final state for all terms, read in place. Noise nodes of one operator act
// in their place, as in a run; where one draws, there is no one final state
// and the density matrix gives the value.
double ideal_expectation(const QProg& prog, const PauliOperator& op, size_t used_threads, bool gpu,
                         const char* code_pos) {
  // The state keeps every qubit of the program, measured-only ones included,
  // so that it is the state the operator was checked against.
  QProg gates(prog.qubits_num());
  if (has_noise_node(prog)) {
    const std::vector<QProgNode> body = program_body(prog);
    if (has_drawing_node(body)) return expectation_through_density(body, prog.qubits_num(), op, code_pos);
    for (const QProgNode& node : body) gates << node;
  } else {
    gates << prog.to_circuit();
  }
  std::vector<std::complex<double>> gpu_state;
  CPUQVM<double> machine;
  if (gpu) {
    GPUQVM gpu_machine;
    gpu_machine.run(gates, 1, NoiseModel());
    gpu_state = std::move(gpu_machine.m_result.m_state_vector);
  } else {
    machine.run(gates, 1, NoiseModel());
  }
  const std::vector<std::complex<double>>& psi = gpu ? gpu_state : machine.current_state();

  // A non-unitary oracle or an unnormalised initial state leaves a norm
  // other than 1: every term is read on the normalised state.
  const int team = team_of(used_threads, psi.size());
  const std::complex<double>* amplitudes = psi.data();
  const double norm = parallel::reduce<double>(psi.size(), team, [=](uint64_t begin, uint64_t end) {
    double acc = 0.0;
    for (uint64_t i = begin; i < end; ++i) acc += std::norm(amplitudes[i]);
    return acc;
  });
  if (!(norm > 0.0)) throw std::runtime_error("cannot take an expectation value on a state of zero norm");
  double identity = 0.0;
  std::vector<TermReading> readings;
  std::vector<double> weights;
  for (const auto& [id, term] : op.terms()) {
    cancellation::checkpoint();
    const double weight = term.get_coef().real();
    if (term.is_identity()) {
      identity += weight;
      continue;
    }
    readings.push_back(reading_of(term, 1.0 / norm));
    weights.push_back(weight);
  }
  return identity + operator_sum(psi, readings, weights, team);
}

}  // namespace

double expval_pauli(const std::vector<std::complex<double>>& state, const HamiltonianPauli::PauliTerm& term,
                    size_t threads, std::complex<double> factor) {
  const char* code_pos = "Korvo3::expval_pauli";
  const uint64_t length = state.size();
  if (length == 0 || (length & (length - 1)) != 0) {
    throw std::invalid_argument(operator_errors::text(code_pos, "the state must hold 2^n amplitudes.",
                                                      "Here,the state holds " + std::to_string(length) +
                                                          " amplitudes."));
  }
  check_term_in_state(term, size_t(std::countr_zero(length)), code_pos);

  // Each pair {b, e = b ^ x_mask} is visited once. With w = psi_e conj(psi_b)
  // it adds s_b Re(phase w) + s_e Re(phase conj(w)), and s_e = s_b
  // (-1)^y_count since the bits of x_mask & z_mask are the Y letters: an even
  // count leaves 2 Re(phase) s_b Re(w), an odd one -2 Im(phase) s_b Im(w)
  // (reading_of sets the scale).
  const TermReading reading = reading_of(term, factor);
  const int team = team_of(threads, length);
  const std::complex<double>* psi = state.data();
  const bool diagonal = reading.masks.x_mask == 0;
  const double total =
      parallel::reduce<double>(diagonal ? length : length / 2, team, [=](uint64_t begin, uint64_t end) {
        if (diagonal) return diagonal_part(psi, reading.masks.z_mask, begin, end);
        if (reading.imaginary) return pair_part<true>(psi, reading.masks, begin, end);
        return pair_part<false>(psi, reading.masks, begin, end);
      });
  return reading.scale * total;
}

double expval_pauli_operator(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model,
                             size_t used_threads, std::string backend) {
  const char* code_pos = "Korvo3::expval_pauli_operator";
  internal::refuse_classical_control(prog, code_pos);
  const bool gpu = backend_is_gpu(backend, code_pos);
  check_operator_in_state(op, prog.qubits_num(), code_pos);
  if (model.is_enabled()) return internal::expval_pauli_operator_sampled(prog, op, shots, model, backend);
  return ideal_expectation(prog, op, used_threads, gpu, code_pos);
}

double expval_hamiltonian(const QProg& prog, const Hamiltonian& hamiltonian, size_t shots, const NoiseModel& model,
                          size_t used_threads, std::string backend) {
  return expval_pauli_operator(prog, hamiltonian.paulis(), shots, model, used_threads,
                               std::move(backend));
}

}  // namespace Korvo3
