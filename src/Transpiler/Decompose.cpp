#include "Transpiler/Decompose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"
#include "Transpiler/internal/Graph/EdgeOrder.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/internal/Transpiler.h"
#include "Transpiler/Transpiler.h"

namespace Korvo3 {

namespace {

TranspilationParameter device_free_parameter(int level, const std::vector<GateType>& basic_gates) {
  return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", level,
                                basic_gates);
}

// A Toffoli's replacement (a TOFFOLI, or an X with two controls, as the
// gate builder makes a TOFFOLI) names only its three qubits, and each of its
// gates is made the same way whatever they are: the first one's gates are
// kept and copied onto the qubits of the next, not built through the gate
// builder again.
class ToffoliUnrolling {
 public:
  // False, with nothing made, for any other gate.
  bool unroll(const QGate& gate, std::vector<QGate>& made) {
    const std::vector<uint64_t>& t = gate.m_target_qubits;
    const std::vector<uint64_t>& c = gate.m_control_qubits;
    std::array<uint64_t, 3> q{};
    if (gate.gate_type() == TOFFOLI && c.empty() && t.size() == 3)
      q = {t[0], t[1], t[2]};
    else if (gate.gate_type() == X && c.size() == 2 && t.size() == 1)
      q = {c[0], c[1], t[0]};
    else
      return false;
    if (q[0] == q[1] || q[0] == q[2] || q[1] == q[2]) return false;
    if (m_pattern.empty()) {
      internal::unroll_wide_gate(gate, m_pattern);
      m_qubits = q;
    }
    made.clear();
    const auto onto = [&](std::vector<uint64_t>& qubits) {
      for (uint64_t& each : qubits) each = each == m_qubits[0] ? q[0] : each == m_qubits[1] ? q[1] : q[2];
    };
    for (const QGate& each : m_pattern) {
      QGate& copy = made.emplace_back(each);
      onto(copy.m_target_qubits);
      onto(copy.m_control_qubits);
    }
    return true;
  }

 private:
  std::vector<QGate> m_pattern;
  std::array<uint64_t, 3> m_qubits{};
};

// The circuit's gates as for_each_gate hands them on. A circuit of gates
// alone, without dagger or control records, hands on its nodes as they are:
// read here without a call through std::function for each gate.
template <class Visit>
void each_gate(const QCircuit& circuit, Visit&& visit) {
  if (circuit.nesting() != 0 || !circuit.m_dagger_segments.empty() || circuit.m_dagger_covered != 0 ||
      !circuit.m_control_segments.empty()) {
    circuit.for_each_gate(visit);
    return;
  }
  for (const QCircuitNode& node : circuit.m_nodes) visit(std::get<QGate>(node));
}

// The gates of the circuit's graph after the init pass, in order, without
// the graph: each gate on more than two qubits is unrolled through a graph
// of its own, the refusals coming as from_circuit and the pass raise them.
std::vector<QGate> unrolled_gates(const QCircuit& circuit) {
  const auto wide = [](const QGate& gate) { return gate.qubits_num() > 2 && !is_ordering_only_kind(gate.gate_type()); };
  size_t count = 0, wide_count = 0;
  bool oracles = false;
  each_gate(circuit, [&](const QGate& gate) {
    ++count;
    wide_count += wide(gate);
    oracles = oracles || gate.gate_type() == ORACLE;
  });
  if (count > internal::kGraphLimit) throw std::length_error("DAGQCircuit: node indices exhausted");
  std::vector<QGate> gates;
  // A TOFFOLI unrolls into 15 gates.
  gates.reserve(count + 14 * wide_count);
  // One graph for all wide gates, refilled with each.
  std::optional<DAGQCircuit> own;
  std::vector<QGate> one(1);
  const auto unroll = [&](QGate gate) {
    if (!own) own.emplace();
    one[0] = std::move(gate);
    own->refill(one);
    unroll_rozudav_circuit(*own);
    synthesis::within_gate_room("decompose", "the list", own->get_num_gates(), synthesis::kGateCopyBytes, [&] {
      for (DAGNode& node : own->m_node_list) gates.push_back(std::move(node.gate));
    });
  };
  if (!oracles) {
    // Nothing to admit: each gate goes to its place as it is read, and a
    // wide gate's replacement needs no graph of its own, which would only
    // hand back the same gates in the same order.
    std::vector<QGate> made;
    ToffoliUnrolling toffoli;
    each_gate(circuit, [&](const QGate& gate) {
      if (!wide(gate)) {
        gates.push_back(gate);
        return;
      }
      if (!toffoli.unroll(gate, made)) internal::unroll_wide_gate(gate, made);
      synthesis::within_gate_room("decompose", "the list", made.size(), synthesis::kGateCopyBytes, [&] {
        for (QGate& each : made) gates.push_back(std::move(each));
      });
    });
    return gates;
  }
  // Every oracle is admitted before any gate is unrolled, as the pass does;
  // a wide gate is unrolled from the gate as it came, which its own graph
  // admits, so that it is admitted once, as in the pass.
  std::vector<QGate> read;
  read.reserve(count);
  each_gate(circuit, [&read](const QGate& gate) { read.push_back(gate); });
  std::vector<QGate> wide_as_given;
  for (const QGate& gate : read)
    if (wide(gate)) wide_as_given.push_back(gate);
  admit_oracles(read);
  size_t next_wide = 0;
  for (QGate& gate : read) {
    if (wide(gate))
      unroll(std::move(wide_as_given[next_wide++]));
    else
      gates.push_back(std::move(gate));
  }
  return gates;
}

}  // namespace

QProg decompose(const QProg& prog, std::vector<std::string> basic_gates) {
  const auto types = resolve_basic_gates(basic_gates);
  const TranspilationParameter param = device_free_parameter(1, types);
  const InitPass init("default", 1);
  const BasicTranslationPass translation("default", 1);
  DAGQCircuit graph;
  graph.from_qprog(prog, false, false);
  const size_t given = graph.get_num_gates();
  init.operate(graph, param);
  const size_t added = graph.get_num_gates() > given ? graph.get_num_gates() - given : 0;
  return synthesis::within_gate_room("decompose", "the basis translation", added, synthesis::kProgramTranslationBytes,
                                     [&] {
                                       translation.operate(graph, param);
                                       return graph.to_qprog();
                                     });
}

QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates) {
  const auto types = resolve_basic_gates(basic_gates);
  const BasicTranslationPass translation("default", 1);
  // The init pass and OptimizationPass("pre", 2) without a coupling map on
  // the circuit's gates, as on its graph; the output keeps no global phase.
  const size_t given = synthesis::gate_count(circuit);
  std::vector<QGate> unrolled = unrolled_gates(circuit);
  const size_t added = unrolled.size() > given ? unrolled.size() - given : 0;
  return synthesis::within_gate_room(
      "decompose", "the block synthesis and basis translation", added, synthesis::kCircuitTranslationBytes, [&] {
        double phase = 0.0;
        std::vector<QGate> gates = internal::synthesise_blocks(unrolled, phase);
        TranslationInputs in = prepare_translation(translation, gates);
        QCircuit result;
        merge_and_translate_into_circuit(translation, gates, result, in.kinds, in.max_qubit, in.heavy_count, 2,
                                         types);
        return result;
      });
}

QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates) {
  const auto types = resolve_basic_gates(basic_gates);
  if (matrix.rows() != matrix.cols()) throw std::runtime_error("decompose: The matrix must be a square matrix.");
  const Eigen::Index n = matrix.rows();
  if (n <= 0 || (n & (n - 1)) != 0)
    throw std::runtime_error("decompose: Matrix dimension must be a positive power of 2.");
  const int k = static_cast<int>(std::log2(static_cast<double>(n)));
  if (qubits.empty()) {
    qubits.resize(static_cast<size_t>(k));
    std::iota(qubits.begin(), qubits.end(), size_t{0});
  } else {
    if (qubits.size() != static_cast<size_t>(k))
      throw std::runtime_error(fmt::format(
          "decompose: The number of qubits: {},but the number corresponding to the matrix is {}", qubits.size(), k));
    std::sort(qubits.begin(), qubits.end());
  }
  const TranspilationParameter param = device_free_parameter(1, types);
  QSDecomposition synthesis;
  const QCircuit synthesised = synthesis.synthesize_qcircuit(matrix, qubits, QSD, true);
  const BasicTranslationPass translation("default", 1);
  return synthesis::within_gate_room("decompose", "the graph and basis translation", synthesis::gate_count(synthesised),
                                     synthesis::kMatrixTranslationBytes, [&] {
                                       DAGQCircuit graph;
                                       graph.from_circuit(synthesised, false);
                                       translation.operate(graph, param);
                                       return graph.take_circuit();
                                     });
}

}  // namespace Korvo3
