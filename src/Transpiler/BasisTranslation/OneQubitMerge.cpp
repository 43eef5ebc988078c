/*
 * Merges runs of one-qubit gates in a program: each qubit accumulates a matrix product, written as
 * translated U4 gates once another kind of node closes the run. Nodes first become items with
 * their matrices, then one pass over the items builds a new node list that replaces the old one at
 * the end. Runs equal to the identity up to phase disappear.
 */
#include <algorithm>
#include <variant>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"
#include "GateTranslator.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/MatrixHelpers.h"
#include "Utils/MatrixDistance.h"

namespace Korvo3 {

namespace {

bool is_identity_up_to_phase(const Eigen::Matrix2cd& product) {
  return Utils::is_identity_up_to_phase(product, Utils::kIdentityTolerance);
}

// A node of the program with the matrices its one-qubit gates need, computed
// before the program is touched.
struct MergeItem {
  // Null for a gate taken out of a circuit; the output pass reads it only when is_gate is false.
  const QProgNode* node = nullptr;
  QGate gate;
  bool is_gate = false;
  bool mergeable = false;
  // Filled in only when mergeable is true.
  Eigen::Matrix2cd matrix;
};

}  // namespace

void BasicTranslationPass::optimization_q1_gate(QProg& prog, const std::vector<GateType>& basic_gates) const {
  const GateTranslator translator(m_equivalence_library.basic_chains({U4}, basic_gates));
  const std::vector<size_t> used = prog.qubits();
  if (used.empty()) return;
  const size_t slots = *std::max_element(used.begin(), used.end()) + 1;

  // Items point into this copy, so it must stay unchanged while they are in use.
  const std::vector<QProgNode> nodes = prog.m_nodes;
  std::vector<MergeItem> items;
  items.reserve(nodes.size());
  auto add_gate = [&items](const QProgNode* node, const QGate& gate) {
    MergeItem item;
    item.node = node;
    item.gate = gate;
    item.is_gate = true;
    // Barriers, echoes and idles have no matrix: they close runs like a
    // measurement; a gate without a unitary operator has no U4 to join.
    item.mergeable = gate.qubits_num() == 1 && static_cast<int>(gate.gate_type()) <= 52 &&
                     !internal::is_non_unitary_gate(gate);
    if (item.mergeable) item.matrix = internal::one_qubit_gate_matrix(gate);
    items.push_back(std::move(item));
  };
  for (const QProgNode& node : nodes) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      add_gate(&node, *gate);
    } else if (const auto* circuit = std::get_if<QCircuit>(&node)) {
      for (const QGate& inner : circuit->gate_operations(false)) add_gate(nullptr, inner);
    } else {
      MergeItem item;
      item.node = &node;
      items.push_back(std::move(item));
    }
  }

  std::vector<Eigen::Matrix2cd> product(slots, Eigen::Matrix2cd::Identity());
  std::vector<bool> pending(slots, false);
  QProg result = prog;
  result.m_nodes.clear();
  // Resets the qubit even when nothing is written. X followed by X multiplies to the identity and
  // leaves no gate.
  auto flush = [&](size_t q) {
    if (pending[q] && !is_identity_up_to_phase(product[q]))
      for (QGate& gate : translator.translated(matrix_to_u4_gate(q, product[q]))) result << std::move(gate);
    product[q] = Eigen::Matrix2cd::Identity();
    pending[q] = false;
  };
  for (const MergeItem& item : items) {
    if (item.is_gate && item.mergeable) {
      const size_t q = item.gate.qubits().front();
      // The later gate goes on the left: H then S gives S * H.
      product[q] = item.matrix * product[q];
      pending[q] = true;
      continue;
    }
    if (item.is_gate) {
      for (size_t q : item.gate.qubits()) flush(q);
      result << item.gate;
      continue;
    }
    if (const auto* measure = std::get_if<QMeasure>(item.node)) {
      flush(measure->get_qubit());
    } else if (const auto* noise = std::get_if<Karus>(item.node)) {
      // A noise qubit at or above slots has no entry in product or pending.
      for (size_t q : noise->qubits())
        if (q < slots) flush(q);
    } else {
      // The qubits of any other node are not examined here, so it closes the runs of all of them.
      for (size_t q = 0; q < slots; ++q) flush(q);
    }
    result << *item.node;
  }
  for (size_t q = 0; q < slots; ++q)
    if (pending[q] && !is_identity_up_to_phase(product[q])) flush(q);
  prog.m_nodes = std::move(result.m_nodes);
  // The node list was replaced directly, so what was cached from the old nodes must be marked
  // stale.
  prog.m_register.m_cache_valid = false;
  prog.m_register.m_cached_node_count = 0;
  prog.m_cbits_cache_valid = false;
}

}  // namespace Korvo3
