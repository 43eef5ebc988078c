// Runs of small gates applied a cache block at a time, and the weights read
// with them: the same amplitudes and weights to the bit as gate by gate.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Core/RozudavMachine/CPUQVM/internal/BlockRun.h"
#include "EngineTestSupport.h"

using namespace engine_test;
using Korvo3::GateType;
using Korvo3::QStateCPU;
namespace engine = Korvo3::engine;

namespace {

// Two qubits above the block make a state of four blocks, so a run has to repeat its gates block
// after block. A state of a single block would not do, as gate_fits_block_run refuses it.
constexpr size_t kQubits = engine::kBlockQubits + 2;

// Compares bytes rather than values, so 0.0 and -0.0 count as different although == calls them
// equal. The sizes are compared first, which keeps memcmp inside both lists.
bool same_bits(const std::vector<cd>& a, const std::vector<cd>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cd)) == 0;
}

// The weight |M psi|^2 as the engine defines its order: per chunk of 4096
// groups, row by row of each group, added one after another; the chunks'
// sums then in chunk order.
double chunked_weight(const std::vector<cd>& amps, size_t q, const std::vector<cd>& m) {
  // The loops take whole chunks of 4096 groups, so the list must hold a multiple of 8192
  // amplitudes, or the last chunk would read past its end.
  const uint64_t low = (uint64_t{1} << q) - 1, groups = amps.size() / 2, chunk = 4096;
  double total = 0;
  for (uint64_t first = 0; first < groups; first += chunk) {
    double sum = 0;
    for (uint64_t g = first; g < first + chunk; ++g) {
      // Opens a zero bit at position q of the group number to find the row-0 amplitude. With q = 1
      // and g = 5 (binary 101), low is 1 and base is 1001, or 9; its partner is 9 + 2 = 11, which
      // differs only in bit 1.
      const uint64_t base = ((g & ~low) << 1) | (g & low);
      const cd a[2] = {amps[base], amps[base + low + 1]};
      for (size_t r = 0; r < 2; ++r) {
        double re = 0, im = 0;
        for (size_t j = 0; j < 2; ++j) {
          const cd e = m[2 * r + j];
          // The complex product is written out in real arithmetic, j = 0 before j = 1.
          // Floating-point addition is not associative, so another order could change the last
          // bit, and the callers compare exactly.
          re += e.real() * a[j].real() - e.imag() * a[j].imag();
          im += e.real() * a[j].imag() + e.imag() * a[j].real();
        }
        sum += re * re + im * im;
      }
    }
    // Each chunk is summed from zero before it joins the total. Adding the groups straight to the
    // total would round differently.
    total += sum;
  }
  return total;
}

// A BlockGate holds its matrix by pointer, so the matrices named in a case must outlive it. Empty
// weight_qubits mean that no weight is read.
struct Case {
  std::string name;
  std::vector<engine::BlockGate> gates;
  std::vector<size_t> weight_qubits;
};

}  // namespace

TEST(BlockRun, RunsLeaveTheStateAndWeightOfGateByGateToTheBit) {
  const std::vector<cd> ry = row_major(mat2(std::cos(0.35), -std::sin(0.35), std::sin(0.35), std::cos(0.35)));
  const std::vector<cd> damped = row_major(diag({1.0 / 0.9, std::sqrt(0.95) / 0.9}));  // a Kraus operator, scaled
  const std::vector<cd> rx = row_major(mat2(std::cos(0.4), cd(0, -std::sin(0.4)), cd(0, -std::sin(0.4)), std::cos(0.4)));
  const std::vector<cd> two = row_major(reference::random_unitary(4, 5));
  // Stands in for kinds that need no matrix. It is still an object with an address, because the
  // gate-by-gate path below dereferences the pointer for every gate.
  const std::vector<cd> none;
  const size_t top = engine::kBlockQubits - 1;
  const std::vector<Case> cases = {
      {"one-qubit matrices on the lowest and highest block qubits", {{{0}, {}, &ry, false, GateType::RY}, {{top}, {}, &damped, false, GateType::ORACLE}}, {top}},
      {"a CNOT chain and a controlled rotation", {{{0, 1}, {}, &none, false, GateType::CNOT}, {{1, 2}, {}, &none, false, GateType::CNOT}, {{top}, {0, 3}, &rx, true, GateType::RX}}, {2}},
      {"named kinds and a two-qubit matrix", {{{5}, {}, &none, false, GateType::H}, {{3, 9}, {}, &none, false, GateType::SWAP}, {{2, 7}, {}, &none, false, GateType::CZ}, {{1, 4}, {}, &two, true, GateType::ORACLE}}, {1, 4}},
      {"gates without a weight", {{{6}, {}, &ry, false, GateType::RY}, {{0, top}, {}, &none, false, GateType::CNOT}}, {}},
  };
  for (const Case& c : cases) {
    // Both states are loaded from the same seed, so they start out equal to the bit and a later
    // difference comes from the gates.
    QStateCPU<double> blocked, plain;
    load(blocked, reference::random_state(kQubits, 31));
    load(plain, reference::random_state(kQubits, 31));
    for (const engine::BlockGate& g : c.gates) {
      // An assertion that ends the test, so that run_in_blocks is never handed a gate its own
      // check turns down.
      ASSERT_TRUE(engine::gate_fits_block_run(kQubits, g)) << c.name;
      if (g.targets.size() == 1) plain.apply_single_gate_with_control(g.targets[0], g.controls, *g.matrix, g.dagger, g.type);
      else plain.apply_double_gate_with_control(g.targets[0], g.targets[1], g.controls, *g.matrix, g.dagger, g.type);
    }
    // The operator follows the number of weight qubits: a 4x4 matrix for two, a 2x2 one otherwise.
    // With none the choice has no effect, as a null pointer is passed instead.
    const std::vector<cd>& k = c.weight_qubits.size() == 2 ? two : damped;
    const double weight = engine::run_in_blocks(blocked.current_state().data(), kQubits, c.gates, c.weight_qubits,
                                                c.weight_qubits.empty() ? nullptr : &k);
    EXPECT_TRUE(same_bits(blocked.current_state(), plain.current_state())) << c.name;
    if (!c.weight_qubits.empty()) {
      // Exact equality on purpose. The plain state's weight is read after all its gates, so the
      // run's weight must also be that of the final state.
      EXPECT_EQ(weight, plain.get_expectation_value(c.weight_qubits, k)) << c.name;
    }
  }
}

TEST(BlockRun, OneQubitWeightsAddTheirChunksInChunkOrder) {
  // The weight is summed several chunks side by side; each chunk's sum, and
  // their total, must stay the one-after-another sums, whatever the qubit.
  QStateCPU<double> state;
  load(state, reference::random_state(kQubits, 8));
  // No entry is zero and none is purely real or imaginary, so every product in the weight
  // contributes to its rounding.
  const std::vector<cd> k = row_major(mat2(cd(0.3, 0.1), cd(-0.2, 0.5), cd(0.7, -0.4), cd(0.1, 0.9)));
  // The two amplitudes of a group lie 1, 2, 128 and half a state apart for these qubits, from
  // neighbours to the widest distance there is.
  for (size_t q : {size_t{0}, size_t{1}, size_t{7}, kQubits - 1})
    EXPECT_EQ(state.get_expectation_value({q}, k), chunked_weight(state.current_state(), q, k)) << "qubit " << q;
}

TEST(BlockRun, OnlySmallGatesOnTheBlockQubitsOfLargerStatesJoinARun) {
  // The identity is enough here: no gate is applied, and the cases vary qubits, sizes and kinds
  // rather than entries.
  const std::vector<cd> ry = row_major(mat2(1, 0, 0, 1));
  // One entry short of the four that a one-qubit matrix has.
  const std::vector<cd> short_matrix(3);
  const size_t top = engine::kBlockQubits - 1;
  struct Fit {
    std::string name;
    size_t qubits;
    engine::BlockGate gate;
    bool fits;
  };
  // The accepted case targets the block's highest qubit, and the cases with top + 1 start just
  // past it, so the limit is checked on both sides.
  const std::vector<Fit> fits = {
      {"a gate on the block's qubits", kQubits, {{top}, {0}, &ry, false, GateType::RY}, true},
      {"a state of one block", engine::kBlockQubits, {{0}, {}, &ry, false, GateType::RY}, false},
      {"a target above the block", kQubits, {{top + 1}, {}, &ry, false, GateType::RY}, false},
      {"a control above the block", kQubits, {{0}, {top + 1}, &ry, false, GateType::RY}, false},
      {"three targets", kQubits, {{0, 1, 2}, {}, &ry, false, GateType::ORACLE}, false},
      {"a control on the target", kQubits, {{3}, {3}, &ry, false, GateType::RY}, false},
      {"the same target twice", kQubits, {{3, 3}, {}, &ry, false, GateType::CNOT}, false},
      {"a matrix of the wrong size", kQubits, {{3}, {}, &short_matrix, false, GateType::RY}, false},
      {"a two-qubit kind on one target", kQubits, {{3}, {}, &ry, false, GateType::CNOT}, false},
  };
  for (const Fit& f : fits) EXPECT_EQ(engine::gate_fits_block_run(f.qubits, f.gate), f.fits) << f.name;
  // Weights follow the same limits as gates: qubits inside the block, no qubit twice, and a state
  // larger than one block.
  EXPECT_TRUE(engine::weight_fits_block_run(kQubits, {0, top}));
  EXPECT_FALSE(engine::weight_fits_block_run(kQubits, {top + 1}));
  EXPECT_FALSE(engine::weight_fits_block_run(kQubits, {2, 2}));
  EXPECT_FALSE(engine::weight_fits_block_run(engine::kBlockQubits, {0}));
}
