// Expectation values of Pauli operators: the back-end choice, the argument
// checks, and the exact evaluation from one final state vector.

#include "Operators/ExpectationValue.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/ParallelLoop.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "ExpectationChecks.h"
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
  const auto& letters = term.get_paulis();
  if (letters.empty() || letters.rbegin()->first < qubits) return;
  throw std::out_of_range(operator_errors::text(
      code_pos, "every qubit of the pauli operator must lie in the program's state.",
      "Here,a term acts on qubit " + std::to_string(letters.rbegin()->first) + " but the state has " +
          std::to_string(qubits) + " qubits."));
}

void check_operator_in_state(const PauliOperator& op, size_t qubits, const char* code_pos) {
  for (const auto& [id, term] : op.terms()) check_term_in_state(term, qubits, code_pos);
}

}  // namespace expectation_detail

namespace {

using namespace expectation_detail;

int team_of(size_t used_threads) {
  const size_t most = static_cast<size_t>(std::max(1, omp_get_max_threads()));
  return static_cast<int>(std::clamp<size_t>(used_threads, 1, most));
}

// (-1)^popcount(index & mask), without a branch: the parity of a random
// state's indices is unpredictable.
double parity_sign(uint64_t index, uint64_t mask) {
  return 1.0 - 2.0 * static_cast<double>(std::popcount(index & mask) & 1);
}

// The exact evaluation: the program's gates once, then one pass over the
// final state per term, read in place.
double ideal_expectation(const QProg& prog, const PauliOperator& op, size_t used_threads, bool gpu) {
  // The state keeps every qubit of the program, measured-only ones included,
  // so that it is the state the operator was checked against.
  QProg gates(prog.qubits_num());
  gates << prog.to_circuit();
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

  const size_t threads = static_cast<size_t>(team_of(used_threads));
  // A non-unitary oracle or an unnormalised initial state leaves a norm
  // other than 1: every term is read on the normalised state.
  const int team = team_of(used_threads);
  const std::complex<double>* amplitudes = psi.data();
  const double norm = parallel::reduce<double>(psi.size(), team, [=](uint64_t begin, uint64_t end) {
    double acc = 0.0;
    for (uint64_t i = begin; i < end; ++i) acc += std::norm(amplitudes[i]);
    return acc;
  });
  if (!(norm > 0.0)) throw std::runtime_error("cannot take an expectation value on a state of zero norm");
  double sum = 0.0;
  for (const auto& [id, term] : op.terms()) {
    const double weight = term.get_coef().real();
    if (term.get_paulis().empty()) {
      sum += weight;
      continue;
    }
    sum += weight * expval_pauli(psi, term, threads, {1.0 / norm, 0.0});
  }
  return sum;
}

// Sum over the pairs {b, b ^ x_mask} (b without the highest flipped bit k)
// of s_b Re(w) or, when `imaginary`, s_b Im(w), where w = psi[b ^ x_mask]
// conj(psi[b]) and s_b = (-1)^popcount(b & z_mask).
template <bool imaginary>
double pair_sum(const std::complex<double>* psi, uint64_t length, const PauliMasks& masks, int team) {
  const uint64_t k = masks.max_flip_qubit;
  const uint64_t low = (uint64_t{1} << k) - 1;
  const uint64_t high = ~((uint64_t{1} << (k + 1)) - 1);
  const uint64_t x_mask = masks.x_mask;
  const uint64_t z_mask = masks.z_mask;
  return parallel::reduce<double>(length / 2, team, [=](uint64_t begin, uint64_t end) {
    double acc = 0.0;
    for (uint64_t i = begin; i < end; ++i) {
      const uint64_t b = ((2 * i) & high) | (i & low);
      const std::complex<double> pb = psi[b];
      const std::complex<double> pe = psi[b ^ x_mask];
      const double w = imaginary ? pe.imag() * pb.real() - pe.real() * pb.imag()
                                 : pe.real() * pb.real() + pe.imag() * pb.imag();
      acc += parity_sign(b, z_mask) * w;
    }
    return acc;
  });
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

  const PauliMasks masks = pauli_masks_and_phase(term);
  std::complex<double> phase = factor;
  add_y_phase(masks.y_count, phase);
  const int team = team_of(threads);
  const std::complex<double>* psi = state.data();

  if (masks.x_mask == 0) {
    // Diagonal: Re(phase * |psi_i|^2) = Re(phase) * |psi_i|^2.
    const double total = parallel::reduce<double>(length, team, [=](uint64_t begin, uint64_t end) {
      double acc = 0.0;
      for (uint64_t i = begin; i < end; ++i) acc += parity_sign(i, masks.z_mask) * std::norm(psi[i]);
      return acc;
    });
    return phase.real() * total;
  }

  // Each pair {b, e = b ^ x_mask} is visited once. With w = psi_e conj(psi_b)
  // it adds s_b Re(phase w) + s_e Re(phase conj(w)), and s_e = s_b
  // (-1)^y_count since the bits of x_mask & z_mask are the Y letters: an even
  // count leaves 2 Re(phase) s_b Re(w), an odd one -2 Im(phase) s_b Im(w).
  if (masks.y_count % 2 == 0) return 2.0 * phase.real() * pair_sum<false>(psi, length, masks, team);
  return -2.0 * phase.imag() * pair_sum<true>(psi, length, masks, team);
}

double expval_pauli_operator(const QProg& prog, const PauliOperator& op, size_t shots, NoiseModel model,
                             size_t used_threads, std::string backend) {
  const char* code_pos = "Korvo3::expval_pauli_operator";
  const bool gpu = backend_is_gpu(backend, code_pos);
  check_operator_in_state(op, prog.qubits_num(), code_pos);
  if (model.is_enabled()) return internal::expval_pauli_operator_sampled(prog, op, shots, model, backend);
  return ideal_expectation(prog, op, used_threads, gpu);
}

double expval_hamiltonian(const QProg& prog, const Hamiltonian& hamiltonian, size_t shots, NoiseModel model,
                          size_t used_threads, std::string backend) {
  return expval_pauli_operator(prog, hamiltonian.paulis(), shots, std::move(model), used_threads,
                               std::move(backend));
}

}  // namespace Korvo3
