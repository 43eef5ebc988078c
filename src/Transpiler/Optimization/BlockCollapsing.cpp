#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include <Eigen/LU>
#include <Eigen/SVD>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/internal/Graph/ReplaceNodes.h"
#include "Transpiler/internal/Graph/TwoQubitBlocks.h"
#include "Utils/MatrixDistance.h"
#include "Utils/TensorProduct.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {
namespace {

constexpr size_t kThreadedBlocks = 1000;
constexpr int kWorkers = 4;
constexpr double kIdentityDistance = 1e-12;
constexpr double kRankTolerance = 1e-6;

bool is_identity(const Eigen::Matrix2cd& m) {
  return Utils::matrix_distance_squared(Eigen::MatrixXcd(m), Eigen::MatrixXcd::Identity(2, 2)) < kIdentityDistance;
}

// The phase of a factor that is the identity up to a phase.
double phase_of_identity(const Eigen::Matrix2cd& m) { return std::arg(m.trace()); }

// Indices k q .. (k + 1) q - 1 and, while some are left, 4 q + k.
void run_chunk(const DAGQCircuit& graph, const std::vector<Block2q>& blocks, std::vector<std::vector<QGate>>& outputs,
               std::vector<uint8_t>& flags, std::vector<double>* dropped_phases, size_t chunk) {
  const size_t n = blocks.size(), q = n / kWorkers;
  for (size_t i = chunk * q; i < (chunk + 1) * q; ++i)
    task(graph, blocks[i], static_cast<int>(i), outputs, flags, dropped_phases);
  if (kWorkers * q + chunk < n) {
    const size_t i = kWorkers * q + chunk;
    task(graph, blocks[i], static_cast<int>(i), outputs, flags, dropped_phases);
  }
}

}  // namespace

void internal::run_block_tasks(const DAGQCircuit& graph, const std::vector<Block2q>& blocks,
                               std::vector<std::vector<QGate>>& outputs, std::vector<uint8_t>& flags, int threads,
                               std::vector<double>* dropped_phases) {
  if (threads <= 1) {
    for (size_t i = 0; i < blocks.size(); ++i)
      task(graph, blocks[i], static_cast<int>(i), outputs, flags, dropped_phases);
    return;
  }
  // No exception may escape a worker: each keeps its own and the first one,
  // in chunk order, is rethrown once all are joined.
  std::vector<std::exception_ptr> failures(kWorkers);
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (size_t chunk = 0; chunk < static_cast<size_t>(kWorkers); ++chunk) {
    workers.emplace_back([&, chunk] {
      try {
        run_chunk(graph, blocks, outputs, flags, dropped_phases, chunk);
      } catch (...) {
        failures[chunk] = std::current_exception();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

bool OptimizationPass::unitary_synthesis(DAGQCircuit& graph) const {
  // Only a block of two or more two-qubit gates is synthesised (task).
  const std::vector<Block2q> blocks = internal::collect_2q_blocks(graph, 2);
  const size_t n = blocks.size();
  std::vector<std::vector<QGate>> outputs(n);
  std::vector<uint8_t> flags(n, 0);
  std::vector<double> dropped_phases(n, 0.0);
  internal::run_block_tasks(graph, blocks, outputs, flags, n < kThreadedBlocks ? 1 : kWorkers, &dropped_phases);
  if (std::find(flags.begin(), flags.end(), 1) == flags.end()) return false;

  std::vector<std::pair<uint64_t, std::vector<QGate>>> replacements;
  std::vector<uint64_t> removed;
  // Summed in block order, so the threaded and the inline road agree.
  double dropped = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (!flags[i]) continue;
    dropped += dropped_phases[i];
    uint64_t anchor = blocks[i].nodes.front();
    for (uint64_t node : blocks[i].nodes)
      if (graph.node_at(node)->gate.qubits_num() == 2) anchor = node;
    // Blocks are disjoint, so each anchor is named once; the gates move
    // into the graph rather than being copied there.
    replacements.emplace_back(anchor, std::move(outputs[i]));
    removed.insert(removed.end(), blocks[i].nodes.begin(), blocks[i].nodes.end());
  }
  std::vector<std::vector<QGate>>().swap(outputs);
  internal::replace_nodes(graph, replacements, removed);
  decltype(replacements)().swap(replacements);
  graph.build();
  graph.m_global_phase += dropped;
  return true;
}

void task(const DAGQCircuit& graph, const Block2q& block, int index, std::vector<std::vector<QGate>>& outputs,
          std::vector<uint8_t>& flags, std::vector<double>* dropped_phases) {
  size_t two_qubit = 0;
  for (uint64_t node : block.nodes) {
    const QGate& gate = graph.node_at(node)->gate;
    // Only a block of unitary gates has a unitary to synthesise.
    if (is_ordering_only_kind(gate.gate_type()) || internal::is_non_unitary_gate(gate)) return;
    if (gate.qubits_num() == 2) ++two_qubit;
  }
  if (two_qubit < 2) return;
  std::vector<uint64_t> qubits = block.qubits;
  std::sort(qubits.begin(), qubits.end());
  const uint64_t lo = qubits.at(0), hi = qubits.at(1);

  Eigen::Matrix4cd U = Eigen::Matrix4cd::Identity();
  const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
  for (uint64_t node : block.nodes) {
    const QGate& gate = graph.node_at(node)->gate;
    if (gate.qubits_num() == 1) {
      const Eigen::Matrix2cd M = gate.matrix(true);
      const uint64_t q = gate.qubits()[0];
      if (q != lo && q != hi) throw std::runtime_error("unitary_synthesis error");
      U = (q == lo ? Utils::tensor_product(I2, M) : Utils::tensor_product(M, I2)) * U;
    } else {
      U = Eigen::Matrix4cd(gate.matrix(true)) * U;
    }
  }

  std::vector<QGate>& out = outputs[index];
  if (is_tensor_product(U)) {
    Eigen::Matrix2cd A, B;
    decomposeTensorProduct(U, A, B);
    // A factor that is the identity up to a phase is left out, and its phase
    // with it: that phase is reported so the graph can keep it.
    double dropped = 0.0;
    if (is_identity(A))
      dropped += phase_of_identity(A);
    else
      out.push_back(make_u4_gate(hi, A));
    if (is_identity(B))
      dropped += phase_of_identity(B);
    else
      out.push_back(make_u4_gate(lo, B));
    if (dropped_phases) (*dropped_phases)[index] = dropped;
  } else {
    out.push_back(QOracle({lo, hi}, Eigen::MatrixXcd(U)));
  }
  flags[index] = 1;
}

bool is_tensor_product(const Eigen::Matrix4cd& U) {
  Eigen::Matrix4cd R;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      R.col(2 * a + b) << U(2 * a, 2 * b), U(2 * a, 2 * b + 1), U(2 * a + 1, 2 * b), U(2 * a + 1, 2 * b + 1);
  const Eigen::JacobiSVD<Eigen::Matrix4cd> svd(R);
  Utils::require_decomposed(svd.info(), "is_tensor_product: the singular value decomposition", 4, 4,
                            "rearranged two-qubit matrix");
  const Eigen::Vector4d values = svd.singularValues();
  return (values.array() > kRankTolerance).count() == 1;
}

void decomposeTensorProduct(const Eigen::Matrix4cd& U, Eigen::Matrix2cd& A, Eigen::Matrix2cd& B) {
  const auto sub = [&U](int a, int b) -> Eigen::Matrix2cd { return U.block<2, 2>(2 * a, 2 * b); };
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) A(a, b) = std::sqrt(sub(a, b).determinant());
  if (std::norm(U(0, 0)) > 1e-10 || std::norm(U(0, 1)) > 1e-10)
    B = sub(0, 0) / A(0, 0);
  else
    B = sub(0, 1) / A(0, 1);
  // The square roots fix each factor only up to sign.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      if (!sub(a, b).isApprox(A(a, b) * B, 1e-10)) A(a, b) = -A(a, b);
}

}  // namespace Korvo3
