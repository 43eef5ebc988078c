#pragma once
// Dense operators of gate lists for the synthesis and optimisation tests:
// every gate's own operator is placed on the register by the reference
// embedding, and multi-controlled inputs take their controls from the
// reference, not from the library.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Transpiler/DAGQCircuit.h"
#include "reference/DenseReference.h"

namespace optimise_test {

using namespace Korvo3;
using reference::cd;
using reference::Matrix;

std::vector<size_t> sorted(std::vector<size_t> v);

// The gate's bare operation (targets ascending, adjoint when daggered) under
// its controls, applied column by column.
// An oracle's stored matrix is placed on its targets in listed order; a
// TOFFOLI kind flips its third qubit when the first two are set.
void apply_gate(const QGate& gate, Matrix& op);

Matrix operator_of(const std::vector<QGate>& gates, size_t n);

// The gates applied to the columns of `states` (a few random states stand in
// for the full operator on wide registers).
Matrix applied(const std::vector<QGate>& gates, Matrix states);

Matrix random_states(size_t n, size_t count, uint64_t seed);

// Random gates of the listed kinds on n qubits (rotations get varied angles,
// some gates come daggered).
std::vector<QGate> random_circuit(size_t n, size_t count, uint64_t seed, const std::vector<GateType>& kinds);

double distance_with_phase(const Matrix& a, const Matrix& b);

double distance_up_to_phase(const Matrix& V, const Matrix& U);

size_t qubit_count(const std::vector<QGate>& gates);

size_t two_qubit_count(const std::vector<QGate>& gates);

DAGQCircuit graph_of(const std::vector<QGate>& gates, bool build = true);

}  // namespace optimise_test
