#pragma once
// Noise nodes on three to five qubits, their qubits listed out of order,
// inside programs whose state has every amplitude set, with the same program
// on the density-matrix reference. Gates after the node make its coherences
// count in the read-out.

#include <string>
#include <vector>

#include "NoisyRunSupport.h"

namespace noisy_test {

struct WideNodeCase {
  std::string name;
  size_t qubits;                     // of the program's state
  std::vector<size_t> node_qubits;   // bit k of the operators on node_qubits[k]
  std::vector<Matrix> karus;
};

// sqrt(0.5) I and sqrt(0.5) X on every qubit of the node (fixed branches),
// and complete sets from random isometries (branches weighed on the state).
std::vector<WideNodeCase> wide_node_cases();

// The case's program without measurements: rotations and entangling gates,
// the node, then gates that mix its qubits' coherences into the read-out.
QProg wide_node_program(const WideNodeCase& c);

// The same program's rho.
Density wide_node_density(const WideNodeCase& c);

// Every qubit q measured into classical bit q.
QProg measured_whole(QProg prog, size_t qubits);

}  // namespace noisy_test
