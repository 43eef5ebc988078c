/*
 * Converts between the engine's flat amplitude and matrix lists and the dense Eigen objects of the
 * reference, and builds small gate matrices and seeded inputs for the engine tests. A matrix
 * written with mat2, diag or high_controlled goes to the reference as it is and to the engine
 * through row_major, so both sides work from one definition. The noisy expectation is prepared
 * once and returned as a callable that can be run repeatedly.
 */
#include "EngineTestSupport.h"

#include <memory>
#include <numeric>
#include <random>

#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Operators/ExpectationValue.h"

namespace engine_test {

std::vector<cd> to_list(const Vector& v) { return std::vector<cd>(v.data(), v.data() + v.size()); }

Vector to_vector(const std::vector<cd>& list) {
  Vector v(static_cast<Eigen::Index>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) v(static_cast<Eigen::Index>(i)) = list[i];
  return v;
}

// Walks the entries one by one because Eigen stores matrices column-major by default; copying its
// buffer would hand over the transpose.
std::vector<cd> row_major(const Matrix& m) {
  std::vector<cd> list;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) list.push_back(m(r, c));
  return list;
}

double max_difference(const Vector& a, const Vector& b) { return (a - b).cwiseAbs().maxCoeff(); }

Matrix mat2(cd a, cd b, cd c, cd d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

Matrix diag(std::vector<cd> entries) {
  Matrix m = Matrix::Zero(entries.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) m(i, i) = entries[i];
  return m;
}

cd phase(double angle) { return std::polar(1.0, angle); }

Matrix projector(int bit) { return bit ? diag({0, 1}) : diag({1, 0}); }

// The left factor of kron takes the high index bit. For u = X, indices 0 and 1 stay and indices 2
// and 3 trade places.
Matrix high_controlled(const Matrix& u) {
  return reference::kron(projector(0), Matrix::Identity(2, 2)) + reference::kron(projector(1), u);
}

std::vector<cd> seeded_amplitudes(size_t count, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<cd> out(count);
  // Braces evaluate from left to right, so the real part is drawn before the imaginary one and a
  // seed gives the same list each time.
  for (cd& a : out) a = {value(engine), value(engine)};
  return out;
}

std::vector<size_t> first_qubits(size_t n) {
  std::vector<size_t> qubits(n);
  std::iota(qubits.begin(), qubits.end(), size_t{0});
  return qubits;
}

std::function<void()> noisy_expectation(size_t n, const Korvo3::RozudavError& error,
                                        const std::vector<std::string>& terms, size_t shots) {
  using namespace Korvo3;
  auto prog = std::make_shared<QProg>();
  for (size_t q = 0; q < n; ++q) *prog << QGate(RY, {q}, {0.3 + 0.17 * double(q)});
  for (size_t q = 0; q + 1 < n; ++q) *prog << QGate(CNOT, {q, q + 1}, {});
  for (size_t q = 0; q < n; ++q) *prog << QGate(RY, {q}, {1.9 - 0.11 * double(q)});
  for (size_t q = 0; q < n; ++q) *prog << QMeasure(Qubit(q), CBit(q));
  auto model = std::make_shared<NoiseModel>();
  model->add_all_qubit_rozudav_error(error, RY);
  auto op = std::make_shared<PauliOperator>(terms, std::vector<cd>(terms.size(), 1.0));
  // The shared pointers are captured by value, which keeps the circuit, model and operator alive
  // after this function returns.
  return [prog, model, op, shots] {
    // Seeding inside the callable makes each call start from the same random sequence.
    internal::reseed_random_generator(4100);
    expval_pauli_operator(*prog, *op, shots, *model, 1, "CPU");
  };
}

}  // namespace engine_test
