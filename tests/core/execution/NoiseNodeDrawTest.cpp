// A noise node whose operators do not sum to the identity is drawn as the
// normalised channel: operator i with |K_i psi|^2 over the sum of every
// operator's weight, whatever the order of the list, on the CPU state
// vector, the GPU state, the chain's one-qubit road (the weights from one
// reduced density matrix) and its general road. Held against the dense
// reference E(rho) / Tr E(rho), seeded.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Noise/Karus.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "Core/RozudavMachine/MPSQVM/RozudavStateMPS.h"
#include "ExecutionTestSupport.h"
#include "core/gpu/GpuTestSupport.h"

namespace execution_test {
namespace {

using Operators = std::vector<Matrix>;

Matrix matrix2(cd a, cd b, cd c, cd d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

std::vector<cd> row_major(const Matrix& m) {
  std::vector<cd> list;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) list.push_back(m(r, c));
  return list;
}

struct NodeCase {
  std::string name;
  std::vector<size_t> qubits;
  Operators operators;
};

// Sets whose sum of K^dagger K is not the identity: short of it by a
// multiple of the identity, short of it on |1> only (weights that depend on
// the state), beyond it, and two-qubit sets of scaled unitaries and of
// general matrices; and one that is complete.
std::vector<NodeCase> node_cases() {
  const Matrix id = Matrix::Identity(2, 2), x = matrix2(0, 1, 1, 0);
  const Matrix cnot = reference::embed(x, {1}, {0}, 2);
  const Matrix m1 = reference::random_unitary(4, 71) * reference::gaussian(4, 4, 72) * 0.3;
  const Matrix m2 = reference::gaussian(4, 4, 73) * 0.25;
  return {
      {"0.5 I, 0.3 X", {1}, {std::sqrt(0.5) * id, std::sqrt(0.3) * x}},
      {"damping that loses weight", {0}, {matrix2(1, 0, 0, std::sqrt(0.5)), matrix2(0, std::sqrt(0.2), 0, 0)}},
      {"0.7 I, 0.6 X", {2}, {std::sqrt(0.7) * id, std::sqrt(0.6) * x}},
      {"0.5 II, 0.3 CNOT", {2, 0}, {std::sqrt(0.5) * Matrix::Identity(4, 4), std::sqrt(0.3) * cnot}},
      {"two general matrices", {0, 1}, {m1, m2}},
      // A complete set draws by the same rule, reading fewer weights.
      {"complete damping", {1}, {matrix2(1, 0, 0, std::sqrt(0.6)), matrix2(0, std::sqrt(0.4), 0, 0)}},
  };
}

Karus node_of(const NodeCase& c, bool reversed) {
  std::vector<std::vector<cd>> lists;
  for (const Matrix& k : c.operators) lists.push_back(row_major(k));
  if (reversed) std::reverse(lists.begin(), lists.end());
  return Karus(c.qubits, lists);
}

constexpr size_t kQubits = 3;
constexpr size_t kWalks = 2000;

std::vector<QGate> preparation(uint64_t seed) {
  RandomGates random(kQubits, seed);
  std::vector<QGate> gates;
  for (int g = 0; g < 10; ++g) gates.push_back(random.next());
  return gates;
}

// One road: the final state (normalised) of one walk of `program` from |000>.
using Road = std::function<Vector(const QProg&)>;

Vector normalised(const Vector& v) { return v / v.norm(); }

void expect_normalised_channel(const std::string& road_name, const Road& road, const NodeCase& c, uint64_t seed) {
  const std::vector<QGate> gates = preparation(seed);
  const Vector psi = apply_expanded(gates, basis_state(kQubits, 0));
  // The dense reference: E(rho) / Tr E(rho), and each operator's image.
  std::vector<Vector> images;
  std::vector<double> weights;
  Matrix channel = Matrix::Zero(psi.size(), psi.size());
  for (const Matrix& k : c.operators) {
    images.push_back(reference::apply(k, c.qubits, {}, psi));
    weights.push_back(images.back().squaredNorm());
    channel += images.back() * images.back().adjoint();
  }
  double total = 0.0;
  for (double w : weights) total += w;
  channel /= channel.trace().real();

  for (const bool reversed : {false, true}) {
    const std::string label = road_name + ", " + c.name + (reversed ? ", reversed" : "");
    QProg program;
    for (const QGate& gate : gates) program << gate;
    program << node_of(c, reversed);
    seed_engines(seed + (reversed ? 1000 : 0));
    std::vector<size_t> chosen(c.operators.size(), 0);
    Matrix mean = Matrix::Zero(psi.size(), psi.size());
    for (size_t walk = 0; walk < kWalks; ++walk) {
      const Vector out = normalised(road(program));
      mean += out * out.adjoint();
      size_t found = c.operators.size();
      for (size_t i = 0; i < images.size(); ++i)
        if (weights[i] > 0 && (normalised(images[i]) - out).norm() < 1e-9) found = i;
      ASSERT_LT(found, c.operators.size()) << label << ": walk " << walk << " is no operator's normalised image";
      ++chosen[found];
    }
    mean /= double(kWalks);
    for (size_t i = 0; i < chosen.size(); ++i)
      EXPECT_TRUE(within_binomial(chosen[i], kWalks, weights[i] / total))
          << label << ": operator " << i << " drawn " << chosen[i] << " times of " << kWalks << ", expected share "
          << weights[i] / total;
    // Every entry of |phi><phi| lies within [-1, 1]: five standard deviations
    // of a mean over kWalks walks are below 2.5 / sqrt(kWalks).
    EXPECT_LT((mean - channel).cwiseAbs().maxCoeff(), 2.5 / std::sqrt(double(kWalks))) << label;
  }
}

Vector cpu_walk(const QProg& program) {
  CPUQVM<double> machine;
  machine.run(program, 1, NoiseModel());
  return to_vector(machine.result().m_state_vector);
}

Vector gpu_walk(const QProg& program) {
  GPUQVM machine;
  machine.run(program, 1, NoiseModel());
  return to_vector(machine.result().m_state_vector);
}

Vector chain_walk(const QProg& program) {
  RozudavState<QStateMPS> chain;
  chain.state().init_state(0, 0, kQubits);
  chain.process_operations(program.m_nodes, false);
  return to_vector(chain.state().get_state_vector());
}

TEST(NoiseNodeDraw, CpuStateVectorDrawsTheNormalisedChannel) {
  uint64_t seed = 10;
  for (const NodeCase& c : node_cases()) expect_normalised_channel("CPU", cpu_walk, c, seed++);
}

class NoiseNodeDrawGpu : public gpu_test::EmulatedDevices {};

TEST_F(NoiseNodeDrawGpu, GpuStateDrawsTheNormalisedChannel) {
  uint64_t seed = 20;
  for (const NodeCase& c : node_cases()) expect_normalised_channel("GPU", gpu_walk, c, seed++);
}

// One-qubit nodes take the chain's density road, two-qubit ones its general road.
TEST(NoiseNodeDraw, ChainDrawsTheNormalisedChannelOnBothRoads) {
  uint64_t seed = 30;
  for (const NodeCase& c : node_cases())
    expect_normalised_channel(c.qubits.size() == 1 ? "chain, one-qubit road" : "chain, general road", chain_walk, c,
                              seed++);
}

// The same seed draws the same operator on every road: the weights are the
// same numbers, summed in the same order, against one uniform draw.
TEST(NoiseNodeDraw, RoadsDrawAlikeUnderOneSeed) {
  for (const NodeCase& c : node_cases()) {
    QProg program;
    for (const QGate& gate : preparation(40)) program << gate;
    program << node_of(c, false);
    for (uint64_t seed = 0; seed < 40; ++seed) {
      seed_engines(seed);
      const Vector cpu = normalised(cpu_walk(program));
      seed_engines(seed);
      const Vector chain = normalised(chain_walk(program));
      EXPECT_LT((cpu - chain).norm(), 1e-9) << c.name << ", seed " << seed;
    }
  }
}

}  // namespace
}  // namespace execution_test
