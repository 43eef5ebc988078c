// Syntheses whose matrices, work and gates outgrow the memory a process may
// take. A memory cgroup kills the process that takes more than its limit
// rather than refusing it the memory, so each entry asks for its peak
// before it makes any of it: past the room it is refused with
// AllocationRefused naming the bytes, and what the caller passed is as it
// was. Run in children, under an address-space cap (every machine) and in
// a memory cgroup where one can be made; none may be killed.

#include <gtest/gtest.h>

#include <Eigen/QR>

#include <chrono>
#include <complex>
#include <cstdio>
#include <functional>
#include <omp.h>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Utils/UniformlyControlledGates.h"
#include "Utils/internal/AllocationRefused.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/DenseReference.h"
#include "reference/Sanitizers.h"

namespace {

using namespace Korvo3;
using cd = std::complex<double>;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kRoom = 48 * kMiB;

std::vector<size_t> first_qubits(size_t n, size_t from = 0) {
  std::vector<size_t> qubits(n);
  for (size_t q = 0; q < n; ++q) qubits[q] = from + q;
  return qubits;
}

// Orthonormal columns: the first `cols` of a random unitary's QR factor.
Eigen::MatrixXcd random_isometry(Eigen::Index rows, Eigen::Index cols, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd m(rows, cols);
  for (Eigen::Index j = 0; j < cols; ++j)
    for (Eigen::Index i = 0; i < rows; ++i) m(i, j) = cd(normal(engine), normal(engine));
  const Eigen::HouseholderQR<Eigen::MatrixXcd> qr(m);
  return qr.householderQ() * Eigen::MatrixXcd::Identity(rows, cols);
}

// A diagonal of distinct phases on n qubits: unitary, and quick to make at
// sizes a random unitary is not.
Eigen::MatrixXcd phases(size_t n) {
  const Eigen::Index dim = Eigen::Index(1) << n;
  Eigen::VectorXcd diagonal(dim);
  for (Eigen::Index i = 0; i < dim; ++i) diagonal(i) = std::polar(1.0, 0.001 * double(i));
  return diagonal.asDiagonal();
}

// Whether `error` names its bytes and, refused by the account, what is left.
bool sized(const AllocationRefused& error) {
  const std::string text = error.what();
  const bool named = text.find(" needs ") != std::string::npos && text.find(" bytes") != std::string::npos &&
                     text.find("this process may still allocate") != std::string::npos;
  if (!named) std::fprintf(stderr, "refused without its size or what is left: %s\n", text.c_str());
  return named;
}

// The inputs, made before the child is capped, and a copy of each to tell
// them unchanged.
struct Inputs {
  Eigen::MatrixXcd unitary9 = reference::random_unitary(512, 11);       // 4 MiB
  Eigen::MatrixXcd isometry14 = random_isometry(16384, 16, 12);  // 4 MiB
  std::vector<double> angles20 = std::vector<double>(size_t{1} << 20, 0.25);
  std::vector<cd> phases20 = std::vector<cd>(size_t{1} << 20, std::polar(1.0, 0.5));
  std::vector<Eigen::MatrixXcd> gates17 = std::vector<Eigen::MatrixXcd>(size_t{1} << 17, reference::random_unitary(2, 13));
  QGate oracle11 = QOracle(first_qubits(11), phases(11));  // 64 MiB
  QGate controlled_oracle10 = QOracle(first_qubits(10, 2), phases(10)).control({0, 1});
  QCircuit oracle_circuit9 = [this] {
    QCircuit circuit;
    circuit << QOracle(first_qubits(9), unitary9);
    return circuit;
  }();
  // Small enough for their syntheses to fit, whose gates then outgrow the
  // room in the stages after them.
  Eigen::MatrixXcd unitary7 = reference::random_unitary(128, 14);
  QCircuit oracle_circuit7 = [this] {
    QCircuit circuit;
    circuit << QOracle(first_qubits(7), unitary7);
    return circuit;
  }();
  QCircuit controlled_oracle_circuit6 = [] {
    QCircuit circuit;
    circuit << QOracle(first_qubits(6, 4), reference::random_unitary(64, 15)).control({0, 1, 2, 3});
    return circuit;
  }();
  QGate controlled_rxx = create_gate("RXX", {5, 6}, {0.3}).control({0, 1, 2, 3, 4});
  // A list of 2^16 gates filled to the last place by the gates before the
  // oracle: its few gates make it grow to twice its size (22 MiB), beside
  // the copies of the gates the pass makes unasked (some 33 MB), so that the
  // growth fits the room or not as the heap the child inherits has it.
  QCircuit oracle3_after_gates = [] {
    QCircuit circuit;
    for (size_t i = 0; i + 1 < (size_t{1} << 16); ++i) circuit << QGate(H, {i % 8}, {});
    circuit << QOracle(first_qubits(3), reference::random_unitary(8, 17));
    return circuit;
  }();
};

struct Case {
  const char* name;
  std::function<void(const Inputs&)> call;
  // The room may hold the call whole: it runs, or is refused sized.
  bool may_run = false;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"QSD of 9 qubits",
       [](const Inputs& in) { QSDecomposition().synthesize_qcircuit(in.unitary9, first_qubits(9), QSD, true); }},
      {"CSD of 9 qubits",
       [](const Inputs& in) { QSDecomposition().synthesize_qcircuit(in.unitary9, first_qubits(9), CSD, true); }},
      {"decompose of a matrix of 9 qubits", [](const Inputs& in) { decompose(in.unitary9, {}, {"CNOT", "U3"}); }},
      {"decompose (init pass) of a circuit with an oracle of 9 qubits",
       [](const Inputs& in) { decompose(in.oracle_circuit9, {"CNOT", "U3"}); }},
      {"isometry of 16 columns on 14 qubits, column by column",
       [](const Inputs& in) { isometry_decomposition(in.isometry14, first_qubits(14), CCD); }},
      {"isometry of 9 qubits, completed",
       [](const Inputs& in) { isometry_decomposition(in.unitary9.leftCols(4), first_qubits(9), KNILL); }},
      {"uniformly controlled RY of 20 controls",
       [](const Inputs& in) { ucry_decomposition(first_qubits(20, 1), 0, in.angles20); }},
      {"uniformly controlled RZ of 20 controls",
       [](const Inputs& in) { ucrz_decomposition(first_qubits(20, 1), 0, in.angles20); }},
      {"diagonal of 20 qubits", [](const Inputs& in) { diagonal_decomposition(first_qubits(20), in.phases20); }},
      {"uniformly controlled gates of 17 controls",
       [](const Inputs& in) { uc_decomposition(first_qubits(17, 1), 0, in.gates17, false); }},
      {"the ordered matrix of an oracle of 11 qubits",
       [](const Inputs& in) { get_unitary_matrix_order(in.oracle11, {}); }},
      {"the full matrix of an oracle of 10 qubits with 2 controls",
       [](const Inputs& in) { in.controlled_oracle10.matrix(true); }},
      {"decompose of a matrix of 7 qubits (graph and translation)",
       [](const Inputs& in) { decompose(in.unitary7, {}, {"CNOT", "U3"}); }, true},
      {"decompose of a circuit with an oracle of 7 qubits (list and translation)",
       [](const Inputs& in) { decompose(in.oracle_circuit7, {"CNOT", "U3"}); }, true},
      {"decompose of a program with an oracle of 7 qubits (graph and translation)",
       [](const Inputs& in) { decompose(QProg(in.oracle_circuit7), {"CNOT", "U3"}); }, true},
      {"the init pass on a circuit with an oracle of 7 qubits (list, circuit and graph)",
       [](const Inputs& in) {
         InitPass("default", 1).operate(in.oracle_circuit7, TranspilationParameter({}, "default", "default", "decay",
                                                                                 "default", "default", "default", 1,
                                                                                 {}));
       },
       true},
      {"the init pass on a graph with an oracle of 6 targets and 4 controls (controlled gates)",
       [](const Inputs& in) {
         DAGQCircuit graph;
         graph.from_circuit(in.controlled_oracle_circuit6, false);
         unroll_rozudav_circuit(graph);
       }},
      {"transpile of a program with an oracle of 7 qubits (the passes after the init pass)",
       [](const Inputs& in) {
         Transpiler().transpile(QProg(in.oracle_circuit7), std::vector<std::vector<int>>{},
                                std::unordered_map<int, int>{}, 1, {"CNOT", "U3"});
       },
       true},
      {"the init pass on 2^16 - 1 gates and an oracle of 3 qubits (the list's growth)",
       [](const Inputs& in) { unroll_rozudav_circuit(in.oracle3_after_gates); }, true},
      {"the multi-controlled fallback of RXX with 5 controls (list)",
       [](const Inputs& in) { LinearDepthDecomposition().decompose(in.controlled_rxx); }, true},
  };
  return table;
}

bool unchanged(const Inputs& now, const Inputs& then) {
  return now.unitary9 == then.unitary9 && now.isometry14 == then.isometry14 && now.angles20 == then.angles20 &&
         now.phases20 == then.phases20 && now.gates17 == then.gates17 &&
         now.oracle11.m_matrix == then.oracle11.m_matrix &&
         now.controlled_oracle10.m_matrix == then.controlled_oracle10.m_matrix &&
         now.controlled_oracle10.control_qubits() == then.controlled_oracle10.control_qubits() &&
         now.oracle_circuit9.gate_operations(false).front().m_matrix == then.unitary9 &&
         now.unitary7 == then.unitary7 &&
         now.oracle_circuit7.gate_operations(false).front().m_matrix == then.unitary7 &&
         now.controlled_oracle_circuit6.gate_operations(false).front().m_matrix ==
             then.controlled_oracle_circuit6.gate_operations(false).front().m_matrix &&
         now.controlled_rxx.m_parameters == then.controlled_rxx.m_parameters &&
         now.controlled_rxx.control_qubits() == then.controlled_rxx.control_qubits();
}

// The case refused in a child that enter() moves into a memory cgroup, or
// that cap() caps after a synthesis of 6 qubits there: the libraries it
// loads and their buffers are the child's from the start rather than taken
// from its room.
std::string refused_in_child(const Case& c, const Inputs& in, const Inputs& copy, const std::function<bool()>& enter,
                             const std::function<bool()>& cap) {
  const auto check = [&] {
    // Entered first, the cgroup is the one the memory account finds.
    if (enter && !enter()) return false;
    QSDecomposition().synthesize_qcircuit(reference::random_unitary(64, 16), first_qubits(6), QSD, true);
    // One thread: OpenBLAS maps a buffer at each thread's first product and
    // spins where the cap refuses it.
    omp_set_num_threads(1);
    if (cap && !cap()) return false;
    try {
      c.call(in);
    } catch (const AllocationRefused& error) {
      // Near the edge of the room the account may grant what the allocator
      // then refuses: the stage's text names its bytes all the same.
      if (c.may_run && error.reason() == kMoreThanCanBeAllocated) return unchanged(in, copy);
      return sized(error) && unchanged(in, copy);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s failed otherwise: %s\n", c.name, error.what());
      return false;
    }
    std::fprintf(stderr, "%s ran\n", c.name);
    return c.may_run && unchanged(in, copy);
  };
  return engine_test::wait_for_child(engine_test::start_child(check),
                                     std::chrono::steady_clock::now() + std::chrono::seconds(60), 60);
}

TEST(SynthesisPastTheMemoryLimit, EveryEntryUnderAnAddressSpaceCapIsRefusedSized) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const Inputs in;
  const Inputs copy = in;
  for (const Case& c : cases())
    EXPECT_EQ(refused_in_child(c, in, copy, nullptr, [] { return engine_test::cap_address_space(kRoom); }), "passed")
        << c.name;
}

TEST(SynthesisPastTheMemoryLimit, EveryEntryInAMemoryCgroupIsRefusedNotKilled) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(kRoom);
  if (!group) GTEST_SKIP() << "no memory cgroup can be made here";
  const Inputs in;
  const Inputs copy = in;
  for (const Case& c : cases())
    EXPECT_EQ(refused_in_child(c, in, copy, [&] { return group->enter(); }, nullptr), "passed") << c.name;
}

}  // namespace

namespace {

bool same_gates(const QCircuit& a, const QCircuit& b) {
  const std::vector<QGate> x = a.gate_operations(false), y = b.gate_operations(false);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i].gate_type() != y[i].gate_type() || x[i].m_target_qubits != y[i].m_target_qubits ||
        x[i].m_control_qubits != y[i].m_control_qubits || x[i].m_parameters != y[i].m_parameters ||
        x[i].is_dagger() != y[i].is_dagger())
      return false;
  return true;
}

// The room asked after the synthesis changes nothing of what a decomposition
// that fits gives: the same gates, bit for bit, as the graph and translation
// run without it.
TEST(SynthesisPastTheMemoryLimit, ADecompositionThatFitsGivesTheSameGates) {
  const TranspilationParameter param({}, "default", "default", "decay", "default", "default", "default", 1,
                                     resolve_basic_gates({"CNOT", "U3"}));
  for (size_t n : {1, 2, 3, 5}) {
    const Eigen::MatrixXcd u = reference::random_unitary(Eigen::Index(1) << n, 20 + n);
    DAGQCircuit graph;
    graph.from_circuit(QSDecomposition().synthesize_qcircuit(u, first_qubits(n), QSD, true), false);
    BasicTranslationPass("default", 1).operate(graph, param);
    EXPECT_TRUE(same_gates(decompose(u, {}, {"CNOT", "U3"}), graph.take_circuit())) << n << " qubits";
  }
}

}  // namespace
