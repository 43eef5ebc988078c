#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"

namespace Korvo3 {

class QProg;

// The expectation value of the real part of op after prog, from the state
// |0...0>. Without an enabled noise model the program's gates and noise nodes
// are simulated once and every term is evaluated exactly on the final state,
// on up to used_threads threads (shots is not used); where a noise node draws
// among several operators, the value is the walks' average, from the density
// matrix (std::invalid_argument where it has none: a node whose operators
// change the trace unevenly after one that draws, or a matrix that does not
// fit the memory). With an enabled model, every term is measured: the
// program's gates and noise nodes, a change of basis to Z, the program's
// measurements (measurements of all its qubits when it has none), `shots`
// noisy shots, and the parity of the term's qubits read from the classical
// bits they were measured into.
// backend: "CPU" runs on the CPU machine, "GPU" on the GPU machine (whose
// errors, such as "can't find gpu." on a machine without a GPU, reach the
// caller); any other text raises std::invalid_argument. Operator letters on qubits outside the program's
// state raise std::out_of_range.
double expval_pauli_operator(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model,
                             size_t used_threads, std::string backend);

// The same for the Hamiltonian's Pauli operator.
double expval_hamiltonian(const QProg& prog, const Hamiltonian& hamiltonian, size_t shots, const NoiseModel& model,
                          size_t used_threads, std::string backend);

// Re <state| factor * P |state>, P the term's Pauli product (the (-i)^y phase
// of its Y letters included, its coefficient not), on up to `threads` threads.
// The state must hold 2^n amplitudes and cover every qubit the term acts on.
double expval_pauli(const std::vector<std::complex<double>>& state, const HamiltonianPauli::PauliTerm& term,
                    size_t threads, std::complex<double> factor);

}  // namespace Korvo3
