#pragma once
// Argument checks shared by the exact and the measured expectation values.

#include <cstddef>
#include <map>
#include <string>

#include "Operators/PauliOperator.h"

namespace Korvo3::expectation_detail {

// True for "GPU" (the GPU machine), false for "CPU"; anything else is
// refused with the accepted texts.
bool backend_is_gpu(const std::string& backend, const char* code_pos);

// Every letter of the term (of every term) must lie on a qubit below `qubits`.
void check_term_in_state(const HamiltonianPauli::PauliTerm& term, size_t qubits, const char* code_pos);
void check_operator_in_state(const PauliOperator& op, size_t qubits, const char* code_pos);

// The classical bit a measured term's qubit was measured into (`bits`: qubit
// to bit); a qubit the program measures nowhere is refused.
size_t measured_bit(const std::map<size_t, size_t>& bits, size_t qubit);

}  // namespace Korvo3::expectation_detail
