#include "Transpiler/PreHandle.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <unordered_set>

#include <Eigen/Dense>

#include "BasisTranslation/ChunkRunner.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/BasisTranslation/EquivalenceLibrary.h"

namespace Korvo3 {

namespace {

constexpr size_t kSerialGateLimit = 2000;
constexpr size_t kChunkCount = 10;
constexpr double kPhaseTolerance = 1e-12;

// Never destroyed: a thread of the program may still transpile while the
// process exits.
const std::vector<GateType>& standard_kinds() {
  static const auto* const kinds = new std::vector<GateType>{
      CU, CZ, CP, ORACLE, CNOT, TOFFOLI, H, I, RX, RY, RZ, U1, U2, U3, U4, X, X1, Y, Y1, Z, Z1, S, P, T, Measure, BARRIER};
  return *kinds;
}

// The unitary of `gates` on `qubits` alone, the k-th smallest qubit as bit k.
Eigen::MatrixXcd unitary_on(const std::vector<QGate>& gates, const std::vector<size_t>& qubits) {
  QCircuit circuit;
  for (size_t q : qubits) circuit << QGateImplementation::getInstance().implement(I, {q}, {}, {});
  for (const QGate& gate : gates) circuit << gate;
  std::vector<int> compact(qubits.size());
  std::iota(compact.begin(), compact.end(), 0);
  circuit.remap(compact);
  return circuit.matrix();
}

// The phase e^{i phi} with produced = e^{i phi} * wanted, read off the largest entry.
double global_phase(const Eigen::MatrixXcd& produced, const Eigen::MatrixXcd& wanted) {
  Eigen::Index row = 0, col = 0;
  wanted.cwiseAbs().maxCoeff(&row, &col);
  return std::arg(produced(row, col) / wanted(row, col));
}

// Rules are exact only up to a global phase, and they read their qubits from
// the whole qubit list: a controlled gate is therefore rewritten without its
// controls, which are put back on every produced gate, and the phase the rules
// dropped comes back as a phase gate on the controls.
std::vector<QGate> rewrite(const TranslationTable& table, const QGate& gate) {
  const auto entry = table.find(gate.gate_type());
  if (gate.m_control_qubits.empty() || entry == table.end() || entry->second.empty()) return apply_chain(table, gate);
  QGate bare = gate;
  bare.clear_control();
  std::vector<QGate> produced = apply_chain(table, bare);
  const std::vector<size_t> controls = gate.control_qubits();
  std::vector<size_t> targets = bare.target_qubits();
  std::sort(targets.begin(), targets.end());
  const double phase = global_phase(unitary_on(produced, targets), unitary_on({bare}, targets));
  for (QGate& piece : produced) piece.control_in_place(controls);
  if (std::abs(phase) > kPhaseTolerance) {
    const std::vector<size_t> others(controls.begin(), controls.end() - 1);
    produced.push_back(QGateImplementation::getInstance().implement(P, {controls.back()}, others, {-phase}));
  }
  return produced;
}

}  // namespace

void pre_handle(DAGQCircuit& graph) {
  const std::vector<QGate> gates = graph.gate_list();
  std::unordered_set<GateType> kinds;
  for (const QGate& gate : gates) kinds.insert(gate.gate_type());
  const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
  const TranslationTable table = library.basic_search(kinds, standard_kinds());
  // Every gate is rewritten before the graph is emptied, so a failing rule
  // leaves the graph whole.
  std::vector<std::vector<QGate>> outputs(kChunkCount);
  auto run_chunk = [&](size_t first, size_t last, std::vector<QGate>& out) {
    out.reserve(10 * (last - first));
    for (size_t i = first; i < last; ++i)
      for (QGate& produced : rewrite(table, gates[i])) out.push_back(std::move(produced));
  };
  if (gates.size() <= kSerialGateLimit) {
    run_chunk(0, gates.size(), outputs[0]);
  } else {
    const size_t size = (gates.size() + kChunkCount - 1) / kChunkCount;
    detail::run_chunks(kChunkCount, [&](size_t k) {
      const size_t first = std::min(gates.size(), k * size);
      const size_t last = k + 1 == kChunkCount ? gates.size() : std::min(gates.size(), (k + 1) * size);
      run_chunk(first, last, outputs[k]);
    });
  }
  graph.clear();
  graph.m_node_index.reserve(10 * gates.size());
  for (auto& output : outputs)
    for (QGate& gate : output) graph.append(std::move(gate));
}

}  // namespace Korvo3
