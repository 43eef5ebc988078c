#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "Transpiler/OptimizationPass.h"
#include "Utils/MatrixDistance.h"
#include "Utils/TensorProduct.h"

namespace Korvo3 {
namespace {

// On the number: kind 12 has no name (see BasicTranslationPass.cpp).
bool is_cancellable(GateType kind) {
  switch (static_cast<int32_t>(kind)) {
    case H: case X: case Y: case Z: case 12: case T: case S: case CNOT: case CZ: case P: case U1:
    case RX: case RY: case RZ:
      return true;
    default:
      return false;
  }
}

// Only these are their own inverses, so only their pairs vanish; the other
// cancellable kinds just let the pairs meet across them.
bool is_self_inverse(GateType kind) {
  switch (kind) {
    case H: case X: case Y: case Z: case CNOT: case CZ: return true;
    default: return false;
  }
}

// ab and ba equal up to a phase (X and Z count: their pairs cancel up to
// one), by their entries: 1 - |tr| / n of ab (ba)^dagger below 1e-8 let X
// pass for commuting with RZ(1e-4), and X RZ(a) X, which is RZ(-a), lost
// its X pair.
bool products_agree(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  return Utils::is_identity_up_to_phase(Eigen::MatrixXcd(a * b * (b * a).adjoint()), Utils::kIdentityTolerance);
}

// The one-qubit matrix m on the two sorted qubits of a two-qubit gate.
Eigen::MatrixXcd on_pair(const Eigen::Matrix2cd& m, size_t qubit, std::vector<size_t> pair) {
  std::sort(pair.begin(), pair.end());
  const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
  if (qubit == pair[0]) return Utils::tensor_product(I2, m);
  if (qubit == pair[1]) return Utils::tensor_product(m, I2);
  throw std::runtime_error("unitary_synthesis error");
}

}  // namespace

std::string block_index_map_key(std::string name, int node, int wire) {
  return name + std::to_string(node) + "qubit_wire" + std::to_string(wire);
}

// Appended piece by piece: g++ 12 warns (-Wrestrict) on "q" + std::to_string(q).
std::string cancellation_map_key(const QGate& gate, int, int group, int second_group) {
  std::string key = gate.name();
  for (size_t q : gate.qubits()) {
    key += 'q';
    key += std::to_string(q);
  }
  key += ',';
  key += std::to_string(group);
  key += ',';
  key += std::to_string(second_group);
  return key;
}

bool OptimizationPass::check_commutation(DAGQCircuit& graph, int first, int second, int) const {
  const QGate& a = graph.node_at(static_cast<uint64_t>(first))->gate;
  const QGate& b = graph.node_at(static_cast<uint64_t>(second))->gate;
  const auto qa = a.qubits(), qb = b.qubits();
  const auto shared = [](const std::vector<size_t>& list, size_t q) {
    return std::find(list.begin(), list.end(), q) != list.end();
  };
  if (std::none_of(qa.begin(), qa.end(), [&](size_t q) { return shared(qb, q); })) return true;
  if (qa.size() == 2 && qb.size() == 2) {
    if (!shared(qb, qa[0]) || !shared(qb, qa[1])) return false;
    return products_agree(a.matrix(true), b.matrix(true));
  }
  if (qa.size() == 1 && qb.size() == 2) return products_agree(on_pair(a.matrix(true), qa[0], qb), b.matrix(true));
  if (qa.size() == 2 && qb.size() == 1) return products_agree(on_pair(b.matrix(true), qb[0], qa), a.matrix(true));
  if (qa.size() == 1 && qb.size() == 1) return products_agree(a.matrix(true), b.matrix(true));
  throw std::runtime_error("OptimizationPass::check_commutation only supports single and double gate");
}

bool OptimizationPass::commutation_cancel(DAGQCircuit& graph) const {
  const auto wires = graph.to_qubits_dag();
  std::vector<std::vector<std::vector<int>>> groups(wires.size());
  std::unordered_map<std::string, int> group_of;
  for (size_t w = 0; w < wires.size(); ++w) {
    std::vector<int> current;
    for (int v : wires[w]) {
      const QGate& gate = graph.node_at(static_cast<uint64_t>(v))->gate;
      // Anything else (measurements and barriers among them) closes the group.
      if (!is_cancellable(gate.gate_type())) {
        groups[w].push_back(std::move(current));
        current.clear();
        continue;
      }
      if (!current.empty() && !check_commutation(graph, current.back(), v, static_cast<int>(w))) {
        groups[w].push_back(std::move(current));
        current.clear();
      }
      current.push_back(v);
      group_of[block_index_map_key(gate.name(), v, static_cast<int>(w))] = static_cast<int>(groups[w].size());
    }
    if (!current.empty()) groups[w].push_back(std::move(current));
  }

  std::unordered_map<std::string, std::vector<int>> pairs;
  for (size_t w = 0; w < wires.size(); ++w) {
    for (size_t g = 0; g < groups[w].size(); ++g) {
      for (int v : groups[w][g]) {
        const QGate& gate = graph.node_at(static_cast<uint64_t>(v))->gate;
        const auto qubits = gate.qubits();
        std::string key;
        if (qubits.size() == 1) {
          key = cancellation_map_key(gate, v, static_cast<int>(g), -1);
        } else if (qubits.size() == 2) {
          if (qubits[0] != w) continue;
          const auto found = group_of.find(block_index_map_key(gate.name(), v, static_cast<int>(qubits[1])));
          key = cancellation_map_key(gate, v, static_cast<int>(g), found == group_of.end() ? 0 : found->second);
        } else {
          throw std::runtime_error("commutation_cancel: only support 1q_gate and 2q_gate");
        }
        if (is_self_inverse(gate.gate_type())) pairs[key].push_back(v);
      }
    }
  }

  std::vector<uint64_t> removed;
  for (const auto& [key, nodes] : pairs)
    for (size_t i = nodes.size() % 2; i < nodes.size(); ++i) removed.push_back(static_cast<uint64_t>(nodes[i]));
  if (removed.empty()) return false;
  std::sort(removed.begin(), removed.end());
  graph.remove_vertexs_need_build(removed);
  graph.build();
  return true;
}

}  // namespace Korvo3
