// A circuit on many columns against the plain road it replaces: every block
// of columns evolved by an engine of its own through CPUQVM::evolve, which
// prepares (fuses) the circuit for itself. The answers must agree to the last
// bit, global phase included, on the paths that fuse and on those that do not.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/Unitary.h"

using namespace Korvo3;
using Dense = Eigen::MatrixXcd;

namespace {

// RY, RZ and CNOT at random, with a daggered nested circuit and a
// controlled one among them: what the fused road must read as the
// flattening does.
QCircuit long_circuit(size_t qubits, size_t gates, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<size_t> qubit(0, qubits - 1);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  auto random_gates = [&](QCircuit& circuit, size_t count) {
    for (size_t g = 0; g < count; ++g) {
      const size_t a = qubit(engine);
      size_t b = qubit(engine);
      while (b == a) b = qubit(engine);
      if (g % 3 == 2) circuit << QGate(CNOT, {a, b}, {});
      else circuit << QGate(g % 3 == 0 ? RY : RZ, {a}, {angle(engine)});
    }
  };
  QCircuit circuit, inner, controlled;
  random_gates(circuit, gates / 2);
  random_gates(inner, 12);
  inner.dagger_in_place();
  circuit << inner;
  controlled << QGate(RY, {0}, {0.7});
  controlled.control_in_place({qubits - 1});
  circuit << controlled;
  random_gates(circuit, gates - gates / 2);
  return circuit;
}

// The plain road: blocks of `block_cols` columns, each a state evolved by
// an engine that prepares the circuit itself.
void evolve_blocks(const QCircuit& circuit, Dense& columns, size_t block_cols) {
  const size_t block = size_t(columns.rows()) * block_cols;
  CPUQVM<double> machine;
  size_t bits = 0;
  while ((size_t{1} << bits) < block) ++bits;
  machine.state().set_qubits_num(bits);
  machine.state().init_state();
  for (size_t first = 0; first < size_t(columns.size()); first += block) {
    std::vector<std::complex<double>> amplitudes(columns.data() + first, columns.data() + first + block);
    const auto& out = machine.evolve(circuit, amplitudes);
    std::copy(out.begin(), out.end(), columns.data() + first);
  }
}

bool same_bits(const Dense& a, const Dense& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::equal(a.data(), a.data() + a.size(), b.data(), [](std::complex<double> x, std::complex<double> y) {
           return std::memcmp(&x, &y, sizeof x) == 0;
         });
}

}  // namespace

TEST(CircuitOnColumns, UnitariesAndDensityMatricesAreThoseOfOneEnginePerBlock) {
  // (qubits, gates, columns per block): 7 qubits stay one block of 2^14
  // amplitudes; 9 and 10 qubits run blocks of 2^16 amplitudes, fused once
  // the circuit holds 24 gates, and 10 qubits with 20 gates are not fused.
  struct Case {
    size_t qubits, gates, block_cols;
  };
  for (const Case& c : std::vector<Case>{{7, 300, 128}, {9, 300, 128}, {10, 400, 64}, {10, 20, 64}}) {
    SCOPED_TRACE(testing::Message() << c.qubits << " qubits, " << c.gates << " gates");
    const QCircuit circuit = long_circuit(c.qubits, c.gates, 68 + c.qubits);
    const Eigen::Index dim = Eigen::Index(1) << c.qubits;
    Dense expected = Dense::Identity(dim, dim);
    evolve_blocks(circuit, expected, c.block_cols);
    EXPECT_TRUE(same_bits(RozudavInformation::Unitary(circuit).to_eigen(), expected));
    QCircuit copy = circuit;
    EXPECT_TRUE(same_bits(copy.matrix(), expected));

    // U rho U^dagger as two passes over the columns (up to 9 qubits: the
    // density matrix's own checks grow as its side cubed).
    if (c.qubits > 9) continue;
    std::mt19937_64 engine(c.qubits);
    std::normal_distribution<double> normal;
    Dense a(dim, dim);
    for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = {normal(engine), normal(engine)};
    Dense rho = a * a.adjoint();
    rho /= rho.trace();
    Dense half = rho;
    evolve_blocks(circuit, half, c.block_cols);
    Dense whole = half.adjoint();
    evolve_blocks(circuit, whole, c.block_cols);
    RozudavInformation::DensityMatrix density(rho);
    density.update_by_evolve(circuit);
    EXPECT_TRUE(same_bits(density.dense(), Dense(whole.adjoint())));
  }
}

TEST(CircuitOnColumns, PreparedGatesCountTheFlattenedCircuit) {
  // Two nodes holding 54 gates on a 16-qubit state: the flattened count,
  // not the node count, decides that the circuit is fused.
  QCircuit inner = long_circuit(4, 14, 3), circuit;
  circuit << inner << inner;
  ASSERT_EQ(circuit.gate_operations(false).size(), 54u);
  const std::vector<QGate> prepared = CPUQVM<double>::evolve_gates(circuit, 16);
  const std::vector<QGate> fused = QProg(circuit).collect_nq_blocks(4).gate_operations(false);
  ASSERT_EQ(prepared.size(), fused.size());
  ASSERT_LT(prepared.size(), 54u);
  for (size_t g = 0; g < fused.size(); ++g) EXPECT_EQ(prepared[g].qubits(), fused[g].qubits());
  // Below the fusing size the circuit's own gates come back.
  EXPECT_EQ(CPUQVM<double>::evolve_gates(circuit, 10).size(), 54u);
}

// Long circuits are fused and applied a piece at a time: the answer is that
// of all the fused gates applied at once to each block of columns, as the
// road before the pieces did, to the last bit.
TEST(CircuitOnColumns, PiecesGiveTheAnswerOfAllFusedGatesAtOnce) {
  struct Case {
    size_t qubits, gates, block_cols;
  };
  for (const Case& c : std::vector<Case>{{7, 12000, 128}, {9, 10000, 128}}) {
    SCOPED_TRACE(testing::Message() << c.qubits << " qubits, " << c.gates << " gates");
    const QCircuit circuit = long_circuit(c.qubits, c.gates, 78 + c.qubits);
    const std::vector<QGate> fused = QProg(circuit).collect_nq_blocks(4).gate_operations(false);
    ASSERT_GT(fused.size(), 1024u);  // more than one piece
    const Eigen::Index dim = Eigen::Index(1) << c.qubits;
    Dense expected = Dense::Identity(dim, dim);
    const size_t block = size_t(dim) * c.block_cols;
    CPUQVM<double> machine;
    machine.state().set_qubits_num(c.qubits + size_t(std::countr_zero(c.block_cols)));
    machine.state().init_state();
    for (size_t first = 0; first < size_t(expected.size()); first += block) {
      std::copy(expected.data() + first, expected.data() + first + block, machine.current_state().begin());
      const auto& out = machine.evolve_prepared(fused);
      std::copy(out.begin(), out.end(), expected.data() + first);
    }
    EXPECT_TRUE(same_bits(RozudavInformation::Unitary(circuit).to_eigen(), expected));
  }
}
