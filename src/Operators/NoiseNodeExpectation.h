#pragma once
// The exact expectation value of a program that holds noise nodes.

#include <cstddef>
#include <vector>

#include "Core/RozudavCircuit/ProgramNodes.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Operators/PauliOperator.h"

namespace Korvo3::expectation_detail {

// The program's gates and noise nodes in the order a run meets them, its
// circuits and nested programs opened; measurements are left out (the
// measured evaluation reads them at its end, the exact one not at all).
std::vector<QProgNode> program_body(const QProg& prog);

// Whether the program or a program nested in it holds a noise node, found
// without listing its gates.
bool has_noise_node(const QProg& prog);

// Whether a noise node of the body draws among two or more operators, so
// that the program has no one final state.
bool has_drawing_node(const std::vector<QProgNode>& body);

// The value the runs of the body average to, each run normalised as the
// walks normalise theirs: from the density matrix of `qubits` qubits, every
// channel applied as sum K rho K^dagger and the result divided by its trace.
// That is the walks' average wherever a channel that changes the trace by an
// amount that depends on the state (sum K^dagger K not a multiple of the
// identity) meets a pure state: a program where such a node follows a node
// that draws is refused (std::invalid_argument), as is one whose density
// matrix does not fit the memory.
double expectation_through_density(const std::vector<QProgNode>& body, size_t qubits, const PauliOperator& op,
                                   const char* code_pos);

}  // namespace Korvo3::expectation_detail
