/*
 * Makes random parameterised circuits and reference answers to hold gradients against. Each
 * gradient entry costs two complete runs: the values are bound through apply_params and the
 * resulting program is simulated without noise. The random makers depend only on their arguments
 * and seed, so a failing case can be repeated.
 */
#include "VariationalTestSupport.h"

namespace variational_test {

Matrix gates_matrix(const std::vector<QGate>& gates, size_t n) {
  const Eigen::Index dim = Eigen::Index(1) << n;
  Matrix m(dim, dim);
  // Column c is the image of basis state c, so n = 2 takes four runs of the gate list.
  for (Eigen::Index c = 0; c < dim; ++c) m.col(c) = apply_expanded(gates, basis_state(n, uint64_t(c)));
  return m;
}

std::vector<QGate> evaluated_gates(AmbrelTemplate& circuit) {
  std::vector<QGate> gates;
  for (VariationalRozudavGate& gate : circuit.vqgates()) gates.push_back(gate.to_qgate());
  return gates;
}

double plain_expectation(VariationalRozudavCircuit& circuit, const std::vector<double>& values,
                                const Hamiltonian& hamiltonian) {
  // The values must fill exactly one parameter set; the circuit at index 0 is the one evaluated.
  AmbrelResultOld result = circuit.apply_params(values.data(), values.size(), circuit.get_Param_dims());
  return expval_hamiltonian(QProg(result.at({0})), hamiltonian, 1, NoiseModel(), 1, "CPU");
}

std::vector<double> finite_differences(VariationalRozudavCircuit& circuit, std::vector<double> values,
                                              const Hamiltonian& hamiltonian, double step) {
  std::vector<double> gradients(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const double saved = values[i];
    values[i] = saved + step;
    const double up = plain_expectation(circuit, values, hamiltonian);
    values[i] = saved - step;
    const double down = plain_expectation(circuit, values, hamiltonian);
    // Restoring the saved value, not adding the step back, leaves no rounding behind for the next
    // parameter.
    values[i] = saved;
    gradients[i] = (up - down) / (2 * step);
  }
  return gradients;
}

Hamiltonian random_hamiltonian(size_t qubits, size_t terms, uint64_t seed) {
  return Hamiltonian(operator_test::letters_operator(operator_test::random_terms(qubits, terms, seed)));
}

std::vector<double> random_values(size_t count, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<double> values(count);
  for (double& v : values) v = angle(engine);
  return values;
}

void build_random_circuit(VariationalRozudavCircuit& circuit, size_t n, size_t params, size_t gates,
                                 uint64_t seed) {
  std::mt19937_64 engine(seed);
  // The bound must not be zero, so the circuit needs at least one parameter and two qubits. Adding
  // or reordering draws changes every later choice for a given seed.
  const auto pick = [&](size_t below) { return size_t(engine() % below); };
  circuit.set_Param({params});
  for (size_t q = 0; q < n; ++q) circuit << create_gate("H", {q}, {});
  for (size_t g = 0; g < gates; ++g) {
    const ParamExpression a = circuit.Param({pick(params)});
    // May be the same element as a, in which case a * b is its square.
    const ParamExpression b = circuit.Param({pick(params)});
    ParamExpression angle = a;
    switch (pick(4)) {
      case 1: angle = a * 2.0 + 0.5; break;
      case 2: angle = a * b; break;
      case 3: angle = (a + b) * -0.7; break;
      default: break;
    }
    const size_t t = pick(n);
    // The offset runs from 1 to n - 1, so control and target always differ: t = 2, n = 3 gives 0
    // or 1.
    const size_t c = (t + 1 + pick(n - 1)) % n;
    VariationalRozudavGate gate;
    switch (pick(7)) {
      case 0: gate = VG::RX(t, angle); break;
      case 1: gate = VG::RY(t, angle); break;
      case 2: gate = VG::RZ(t, angle); break;
      case 3: gate = VG::CRX(c, t, angle); break;
      case 4: gate = VG::CRY(c, t, angle); break;
      case 5: gate = VG::CRZ(c, t, angle); break;
      default: {
        // The 0.0 only fills the parameter slot; the expression is passed separately below.
        const QGate controlled = QGate(RY, {t}, {0.0}).control(c);
        gate = VariationalRozudavGate(controlled, {angle}, RY);
      }
    }
    if (pick(3) == 0) gate.dagger_in_place();
    circuit << gate;
    if (pick(2) == 0) circuit << create_gate("CNOT", {c, t}, {});
    if (pick(3) == 0) circuit << create_gate("S", {pick(n)}, {});
  }
}

}  // namespace variational_test
