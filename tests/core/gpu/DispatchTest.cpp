// Every gate kind of the functor table, applied through DeviceQPU::exec_gate
// on one to four emulated devices, against the CPU engine on the same state.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "GpuTestSupport.h"

using namespace gpu_test;
using Korvo3::GateType;
using Korvo3::QStateCPU;

namespace {

const std::vector<GateType> kOneTarget = {
    GateType::P0, GateType::P1, GateType::I,  GateType::X,  GateType::Y,    GateType::Z,  GateType::X1, GateType::Y1,
    GateType::Z1, GateType::H,  GateType::T,  GateType::S,  GateType::P,    GateType::RX, GateType::RY, GateType::RZ,
    GateType::RPHI, GateType::U1, GateType::U2, GateType::U3, GateType::U4, GateType::BARRIER};
const std::vector<GateType> kTwoTargets = {GateType::P00, GateType::P11, GateType::CNOT, GateType::CZ,
                                           GateType::CU,  GateType::CP,  GateType::MS,   GateType::RYY,
                                           GateType::RXX, GateType::RZZ, GateType::RZX,  GateType::ISWAP,
                                           GateType::SQISWAP, GateType::SWAP};

// The kind's own matrix with random angles (MS has none of its own: a Haar
// unitary, which its general kernel reads whole).
std::vector<cd> kind_matrix(GateType type, std::mt19937_64& engine) {
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  if (type == GateType::MS) return row_major(reference::random_unitary(4, engine()));
  if (type == GateType::BARRIER) return row_major(Matrix::Identity(2, 2));
  return row_major(Korvo3::get_unitary_matrix(type, {angle(engine), angle(engine), angle(engine), angle(engine)}));
}

// Distinct qubits: the targets, in a chosen order, then the controls.
struct Placement {
  std::vector<size_t> targets;
  std::vector<size_t> controls;
};

std::vector<Placement> placements(size_t n, size_t targets, std::mt19937_64& engine) {
  std::vector<Placement> result;
  for (size_t controls = 0; controls <= 2; ++controls) {
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<size_t> order(n);
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), engine);
      if (variant < 2 && targets == 2) {
        // far apart, in both orders
        order.erase(std::remove_if(order.begin(), order.end(), [&](size_t q) { return q == 0 || q == n - 1; }),
                    order.end());
        const std::vector<size_t> ends = variant == 0 ? std::vector<size_t>{0, n - 1} : std::vector<size_t>{n - 1, 0};
        order.insert(order.begin(), ends.begin(), ends.end());
      } else if (variant < 2) {
        order.erase(std::find(order.begin(), order.end(), variant == 0 ? 0 : n - 1));
        order.insert(order.begin(), variant == 0 ? 0 : n - 1);
      }
      Placement p;
      p.targets.assign(order.begin(), order.begin() + static_cast<long>(targets));
      p.controls.assign(order.begin() + static_cast<long>(targets),
                        order.begin() + static_cast<long>(targets + controls));
      result.push_back(p);
    }
  }
  return result;
}

std::string text(const std::vector<size_t>& qubits) {
  std::string s;
  for (size_t q : qubits) {
    if (!s.empty()) s += ',';
    s += std::to_string(q);
  }
  return "(" + s + ")";
}

// Applies each gate to the GPU state and to the CPU engine, each time from a
// new random state (the projector kinds would otherwise wear it down to
// zero), and compares the results.
class Comparison {
 public:
  Comparison(const Layout& layout, uint64_t seed) : m_engine(seed) { m_gpu.lay_out_records(layout); }

  size_t qubits() const { return m_gpu.qubit_num(); }

  void kind(GateType type, const std::vector<cd>& matrix, const Placement& p, bool dagger) {
    std::vector<size_t> list(p.controls);
    list.insert(list.end(), p.targets.begin(), p.targets.end());
    std::vector<cd> given = matrix;
    load_new_state();
    m_gpu.exec_gate(type, given, list, p.targets.size(), dagger);
    EXPECT_EQ(given, matrix) << "the caller's matrix changed";
    if (p.targets.size() == 1)
      m_cpu.apply_single_gate_with_control(p.targets[0], p.controls, matrix, dagger, type);
    else
      m_cpu.apply_double_gate_with_control(p.targets[0], p.targets[1], p.controls, matrix, dagger, type);
    compare(std::to_string(int(type)), p, dagger, type != GateType::I && type != GateType::BARRIER);
  }

  void oracle(const std::vector<cd>& matrix, const Placement& p, bool dagger, bool controlled_form) {
    std::vector<cd> given = matrix;
    load_new_state();
    if (controlled_form) {
      m_gpu.exec_gate(GateType::ORACLE, given, p.targets, p.controls, dagger);
      m_cpu.apply_control_gate(p.targets, p.controls, matrix, dagger);
    } else {
      m_gpu.exec_gate(GateType::ORACLE, given, p.targets, p.targets.size(), dagger);
      m_cpu.apply_gate(p.targets, matrix, dagger);
    }
    EXPECT_EQ(given, matrix) << "the caller's matrix changed";
    compare(controlled_form ? "controlled oracle" : "oracle", p, dagger, true);
  }

  // The plain form with controls before the targets, as the one- and
  // two-target appliers hand an oracle under controls.
  void oracle_in_plain_form(const std::vector<cd>& matrix, const Placement& p, bool dagger) {
    std::vector<size_t> list(p.controls);
    list.insert(list.end(), p.targets.begin(), p.targets.end());
    std::vector<cd> given = matrix;
    load_new_state();
    m_gpu.exec_gate(GateType::ORACLE, given, list, p.targets.size(), dagger);
    m_cpu.apply_control_gate(p.targets, p.controls, matrix, dagger);
    compare("oracle in the plain form", p, dagger, true);
  }

  void compare(const std::string& what, const Placement& p, bool dagger, bool changes) {
    const std::vector<cd> gpu = read_state(m_gpu), cpu = m_cpu.get_state_vector();
    EXPECT_LT(max_difference(gpu, cpu), 1e-12)
        << what << " targets " << text(p.targets) << " controls " << text(p.controls) << " dagger " << dagger;
    EXPECT_EQ(gpu != m_loaded, changes) << what << ": the gate changed nothing, or changed an identity";
  }

 private:
  void load_new_state() {
    m_loaded = random_state(m_gpu.qubit_num(), m_engine());
    m_gpu.write_state(m_loaded);
    m_cpu.init_state(m_gpu.qubit_num(), m_loaded);
  }

  std::mt19937_64 m_engine;
  std::vector<cd> m_loaded;
  DeviceQPU m_gpu;
  QStateCPU<double> m_cpu;
};

// For each qubit count 6..9 and one to four devices, uneven chunks (the
// named ones for 6 qubits).
std::vector<Layout> layouts() {
  std::vector<Layout> result = {chunks({64}), chunks({40, 24}), chunks({21, 21, 22}), chunks({1, 62, 1}),
                                chunks({5, 17, 29, 13})};
  for (size_t n = 7; n <= 9; ++n)
    for (size_t devices = 1; devices <= 4; ++devices) result.push_back(uneven_chunks(n, devices, 100 * n + devices));
  return result;
}

TEST_F(EmulatedDevices, EveryKindMatchesTheCpuEngineOnOneToFourDevices) {
  std::mt19937_64 engine(2024);
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(describe(layout));
    Comparison run(layout, engine());
    for (size_t targets : {1, 2}) {
      for (GateType type : targets == 1 ? kOneTarget : kTwoTargets) {
        SCOPED_TRACE(Korvo3::gate_type_name(type));
        for (const Placement& p : placements(run.qubits(), targets, engine))
          for (bool dagger : {false, true}) run.kind(type, kind_matrix(type, engine), p, dagger);
      }
    }
  }
}

TEST_F(EmulatedDevices, OraclesMatchTheCpuEngineInBothForms) {
  std::mt19937_64 engine(77);
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(describe(layout));
    Comparison run(layout, engine());
    for (size_t k = 1; k <= 4; ++k) {
      for (const Placement& p : placements(run.qubits(), k, engine)) {
        const std::vector<cd> matrix = row_major(reference::random_unitary(Eigen::Index(1) << k, engine()));
        for (bool dagger : {false, true}) {
          if (p.controls.empty()) run.oracle(matrix, p, dagger, false);
          run.oracle(matrix, p, dagger, true);
          run.oracle_in_plain_form(matrix, p, dagger);
        }
      }
    }
  }
}

// Chunks of 3, 3 and 2 amplitudes with one-target groups of 2: ranges taken
// as ceil(offset / 2) plus ceil(size / 2) would give the second and third
// devices group 3 both, applying it twice.
TEST_F(EmulatedDevices, DeviceShareOfGroupsPartitionsThemForChunksOfAnySize) {
  std::mt19937_64 engine(5);
  for (const Layout& layout : {chunks({3, 3, 2}), chunks({1, 2, 5}), chunks({3, 1, 1, 3}), chunks({7, 1})}) {
    SCOPED_TRACE(describe(layout));
    Comparison run(layout, engine());
    for (size_t q = 0; q < 3; ++q)
      run.kind(GateType::RY, kind_matrix(GateType::RY, engine), {{q}, {}}, false);
    run.kind(GateType::RXX, kind_matrix(GateType::RXX, engine), {{2, 0}, {}}, false);
    run.oracle(row_major(reference::random_unitary(8, engine())), {{1, 2, 0}, {}}, false, false);
  }
}

// An oracle whose matrix exceeds the 1024-entry buffer grows that buffer.
TEST_F(EmulatedDevices, WideOraclesGrowTheMatrixBuffer) {
  std::mt19937_64 engine(9);
  for (const Layout& layout : {chunks({256}), chunks({100, 99, 57})}) {
    SCOPED_TRACE(describe(layout));
    Comparison run(layout, engine());
    const std::vector<cd> six = row_major(reference::random_unitary(64, engine()));
    run.oracle(six, {{5, 0, 7, 2, 4, 1}, {}}, true, false);
    run.oracle(six, {{3, 6, 1, 0, 4, 7}, {2}}, false, true);
    const std::vector<cd> seven = row_major(reference::random_unitary(128, engine()));
    run.oracle(seven, {{6, 1, 0, 3, 4, 5, 7}, {}}, false, false);
    // Later small gates use the grown buffer.
    run.kind(GateType::U3, kind_matrix(GateType::U3, engine), {{4}, {0}}, true);
  }
}

}  // namespace
