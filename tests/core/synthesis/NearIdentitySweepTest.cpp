// Near-identity unitaries, exp(i eps H) for seeded random Hermitian H of
// norm one, eps from 1e-12 to 1e-4 on 1 to 5 qubits, through every synthesis
// route, each compared with its input up to one global phase. A route that
// drops a small rotation as an identity, or leaves a small column pair as
// it is, is off by about eps.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/Transpiler.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/DenseReference.h"

namespace {

using namespace synthesis_test;
using namespace Korvo3;

std::vector<size_t> first_qubits(size_t n) {
  std::vector<size_t> q(n);
  for (size_t i = 0; i < n; ++i) q[i] = i;
  return q;
}

QCircuit as_circuit(const QProg& prog) {
  QCircuit circuit;
  for (const QGate& gate : prog.gate_operations()) circuit << gate;
  return circuit;
}

// exp(i eps H), H Hermitian with largest eigenvalue modulus one.
Matrix near_identity(size_t n, double eps, uint64_t seed) {
  const auto dim = Eigen::Index(1) << n;
  const Matrix g = reference::gaussian(dim, dim, seed);
  Matrix h = (g + g.adjoint()) / 2.0;
  h /= Eigen::SelfAdjointEigenSolver<Matrix>(h).eigenvalues().cwiseAbs().maxCoeff();
  return reference::expm_minus_i(-eps * h);
}

// Exact: rounding only.
constexpr double kExact = 1e-8;
// A two-qubit block snapped to the identity at trace fidelity 0.999999999
// is off by at most sqrt(8 * 6.25e-10) = 7.1e-5 in this distance.
constexpr double kSnapping = 1e-4;

struct Route {
  std::string name;
  size_t lowest, highest;  // qubit counts it takes
  std::function<QCircuit(const Matrix&, size_t)> run;
  // Its bound beyond one qubit: 1e-8, or the two-qubit synthesis's
  // snapping (docs/limits.md) where the route goes through it.
  double wider_bound = kSnapping;
  double one_qubit_bound = kExact;
};

std::vector<Route> routes() {
  const std::vector<std::string> basis{"CNOT", "U3"};
  std::vector<Route> list{
      {"decompose(matrix)", 1, 5, [basis](const Matrix& u, size_t n) { return decompose(u, {}, basis); }},
      {"decompose(oracle)", 1, 5,
       [basis](const Matrix& u, size_t n) {
         QCircuit circuit;
         circuit << QOracle(first_qubits(n), u);
         return decompose(circuit, basis);
       }},
      {"QSD", 1, 5,
       [](const Matrix& u, size_t n) { return QSDecomposition().synthesize_qcircuit(u, first_qubits(n), QSD, true); }},
      {"CSD", 1, 5,
       [](const Matrix& u, size_t n) { return QSDecomposition().synthesize_qcircuit(u, first_qubits(n), CSD, true); }},
      {"isometry CCD", 1, 5, [](const Matrix& u, size_t n) { return isometry_decomposition(u, first_qubits(n), CCD); },
       kExact},
      {"isometry Knill", 1, 5,
       [](const Matrix& u, size_t n) { return isometry_decomposition(u, first_qubits(n), KNILL); }},
      {"two-qubit decomposer", 2, 2,
       [](const Matrix& u, size_t n) { return TwoQubitBasisDecomposer::getInstance().decompose(u, {0, 1}); }},
  };
  for (int level = 0; level <= 2; ++level) {
    list.push_back({"device entry, level " + std::to_string(level), 1, 5, [basis, level](const Matrix& u, size_t n) {
                      std::vector<std::vector<int>> edges{{0, 1}};  // one qubit on a pair
                      if (n > 1) edges.clear();
                      for (int a = 0; a < int(n); ++a)
                        for (int b = a + 1; b < int(n); ++b) edges.push_back({a, b});
                      std::unordered_map<int, int> mapping;
                      for (int a = 0; a < int(n); ++a) mapping[a] = a;
                      QProg prog;
                      prog << QOracle(first_qubits(n), u);
                      return as_circuit(Transpiler().transpile(prog, edges, mapping, level, basis));
                    },
                    kSnapping, kExact});
  }
  return list;
}

}  // namespace

TEST(NearIdentitySweep, EveryRouteKeepsSmallRotations) {
  const std::vector<double> sizes{1e-12, 1e-10, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4};
  std::string table = "route / qubits: largest distance up to phase over eps in [1e-12, 1e-4]\n";
  for (const Route& route : routes()) {
    for (size_t n = route.lowest; n <= route.highest; ++n) {
      double worst = 0, worst_eps = 0;
      for (size_t k = 0; k < sizes.size(); ++k) {
        const Matrix u = near_identity(n, sizes[k], 7000 + 10 * n + k);
        const QCircuit circuit = route.run(u, n);
        const double error = distance_up_to_phase(circuit_unitary_on(circuit, first_qubits(n)), u);
        if (error > worst) worst = error, worst_eps = sizes[k];
        EXPECT_LE(error, n == 1 ? route.one_qubit_bound : route.wider_bound) << route.name << ", " << n << " qubits, eps " << sizes[k];
      }
      char line[160];
      std::snprintf(line, sizeof line, "%-24s %zu  %.1e (at eps %.0e)\n", route.name.c_str(), n, worst, worst_eps);
      table += line;
    }
  }
  RecordProperty("table", table);
  std::printf("%s", table.c_str());
}

