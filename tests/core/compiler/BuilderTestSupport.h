#pragma once
// Dense operators of what the program builder collected.

#include <algorithm>
#include <complex>
#include <vector>

#include "Compiler/internal/BuildQProg.h"
#include "reference/DenseReference.h"

namespace compiler_test {

using reference::cd;
using reference::Matrix;

// Gates of a node list in application order, circuits flattened.
std::vector<Korvo3::QGate> flattened(const std::vector<Korvo3::CollectorNode>& nodes);

// Product of the gates' full matrices on n qubits.
Matrix operator_of(const std::vector<Korvo3::QGate>& gates, size_t n);

// Distance of `actual` from `expected` once the global phase is divided out.
double distance_up_to_phase(const Matrix& actual, const Matrix& expected);

}  // namespace compiler_test
