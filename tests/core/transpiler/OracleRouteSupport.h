#pragma once
// The decomposition and transpilation routes an oracle can take, matrices
// just inside and just outside the unitarity bound the routes admit, and the
// state a route's gates reach on the CPU engine.

#include <functional>
#include <string>
#include <vector>

#include "core/transpiler/TranspilerTestSupport.h"

namespace transpiler_test {

struct OracleRoute {
  const char* name;
  std::function<std::vector<QGate>(const QProg&)> run;
};

// decompose of programs and circuits with and without basic gates, and the
// transpiler at every level with and without them.
const std::vector<OracleRoute>& oracle_routes();

std::vector<QGate> gates_of(const QProg& prog);

// "the oracle on qubits [a, b, ...] is not a unitary matrix ..."
std::string oracle_refusal(const std::vector<size_t>& qubits);

// U (I + e H) for a random unitary U and a random Hermitian H, e chosen so
// that the largest entry of M^H M - I has modulus `defect`: what a check of
// the columns sees. Seeded.
Matrix columns_off_unitary(Eigen::Index dim, double defect, uint64_t seed);

// The discrete Fourier transform of 2^n points, unitary.
Matrix fourier(size_t n);

// The state the gates reach from `initial` on CPUQVM<double>.
reference::Vector evolved(const std::vector<QGate>& gates, const reference::Vector& initial);

// min over phi of the largest entry of |a - e^(i phi) b|.
double phase_free_gap(const reference::Vector& a, const reference::Vector& b);

}  // namespace transpiler_test
