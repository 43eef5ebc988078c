/*
 * Reduces decomposition and transpilation to one shape, a function from a program to a flat gate
 * list, so that tests can loop over the routes and compare refusals or results. Matrices with a
 * chosen distance from unitary supply the borderline input. The gates a route returns are replayed
 * on the CPU engine, and two states are compared with their common phase divided out.
 */
#include "core/transpiler/OracleRouteSupport.h"

#include <random>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Transpiler.h"

namespace transpiler_test {

namespace {

using Basis = std::vector<std::string>;

// The lambda copies level and basis, so the route stays callable after this helper returns; name
// stays a bare pointer and must outlive the route, as a literal does.
OracleRoute transpiled(const char* name, int level, Basis basis) {
  return {name, [=](const QProg& p) {
            return gates_of(Transpiler().transpile(p, std::vector<std::vector<int>>{}, {}, level, basis));
          }};
}

}  // namespace

// The bases are static and declared before the list, so the lambdas use them without a capture and
// they exist when the list is built, once, on the first call.
const std::vector<OracleRoute>& oracle_routes() {
  static const Basis none, cnot_u3 = {"CNOT", "U3"};
  static const std::vector<OracleRoute> all = {
      {"decompose a program, no basic gates", [](const QProg& p) { return gates_of(decompose(p, none)); }},
      {"decompose a program", [](const QProg& p) { return gates_of(decompose(p, cnot_u3)); }},
      {"decompose a circuit, no basic gates",
       [](const QProg& p) { return decompose(p.to_circuit(), none).gate_operations(false); }},
      {"decompose a circuit", [](const QProg& p) { return decompose(p.to_circuit(), cnot_u3).gate_operations(false); }},
      transpiled("transpile, level 0", 0, cnot_u3),
      transpiled("transpile, level 1", 1, {"CZ", "RX", "RZ"}),
      transpiled("transpile, level 2", 2, cnot_u3),
      transpiled("transpile, level 0, no basic gates", 0, none),
      transpiled("transpile, level 1, no basic gates", 1, none),
      transpiled("transpile, level 2, no basic gates", 2, none),
      {"transpile the graph, no basic gates",
       [](const QProg& p) {
         const std::string d = "default";
         return Transpiler().transpile(p.to_circuit(), {}, d, d, d, d, d, d, 2, {}).gate_list();
       }},
  };
  return all;
}

std::vector<QGate> gates_of(const QProg& prog) { return prog.to_circuit().gate_operations(false); }

std::string oracle_refusal(const std::vector<size_t>& qubits) {
  std::string listed;
  for (size_t q : qubits) listed += (listed.empty() ? "" : ", ") + std::to_string(q);
  return "the oracle on qubits [" + listed + "] is not a unitary matrix (tolerance 1e-6) and cannot be decomposed";
}

Matrix columns_off_unitary(Eigen::Index dim, double defect, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix g(dim, dim);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = cd(normal(engine), normal(engine));
  const Matrix hermitian = (g + g.adjoint()) / 2.0;
  const Matrix identity = Matrix::Identity(dim, dim);
  // (I + e H)^2 - I = 2 e H + e^2 H^2: a few rescalings settle e.
  double e = defect / (2 * hermitian.cwiseAbs().maxCoeff());
  // Scales e by wanted over measured defect. With defect 9e-7 and a largest entry of 3 in H, e
  // starts at 1.5e-7 and only the tiny e^2 H^2 term is left to correct.
  for (int step = 0; step < 4; ++step) {
    const Matrix factor = identity + e * hermitian;
    e *= defect / (factor * factor - identity).cwiseAbs().maxCoeff();
  }
  return reference::random_unitary(dim, seed + 1) * (identity + e * hermitian);
}

Matrix fourier(size_t n) {
  const Eigen::Index dim = Eigen::Index(1) << n;
  Matrix f(dim, dim);
  // Reducing r * c modulo dim keeps the angle within one turn: for n = 5, r = c = 31 gives 961 %
  // 32 = 1.
  for (Eigen::Index r = 0; r < dim; ++r)
    for (Eigen::Index c = 0; c < dim; ++c)
      f(r, c) = std::polar(1.0 / std::sqrt(double(dim)), 2 * M_PI * double(r * c % dim) / double(dim));
  return f;
}

reference::Vector evolved(const std::vector<QGate>& gates, const reference::Vector& initial) {
  size_t n = 0;
  while ((Eigen::Index(1) << n) < initial.size()) ++n;
  QCircuit circuit;
  for (const QGate& gate : gates) circuit << gate;
  CPUQVM<double> engine;
  // The width comes from the vector's length, since the gates may leave some qubits untouched.
  engine.run(QProg(n), 0, NoiseModel());
  const std::vector<cd> start(initial.data(), initial.data() + initial.size());
  const std::vector<cd>& end = engine.evolve(circuit, start);
  return Eigen::Map<const reference::Vector>(end.data(), Eigen::Index(end.size()));
}

double phase_free_gap(const reference::Vector& a, const reference::Vector& b) {
  // If a = e^(i phi) b, the overlap is e^(i phi) |b|^2, so its direction is the phase; orthogonal
  // states have none and use 1.
  const cd overlap = b.dot(a);
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (a - phase * b).cwiseAbs().maxCoeff();
}

}  // namespace transpiler_test
