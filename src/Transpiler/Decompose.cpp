#include "Transpiler/Decompose.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/Transpiler.h"

namespace Korvo3 {

namespace {

TranspilationParameter device_free_parameter(int level, const std::vector<GateType>& basic_gates) {
  return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", level,
                                basic_gates);
}

}  // namespace

QProg decompose(const QProg& prog, std::vector<std::string> basic_gates) {
  const auto types = resolve_basic_gates(basic_gates);
  const TranspilationParameter param = device_free_parameter(1, types);
  const InitPass init("default", 1);
  const BasicTranslationPass translation("default", 1);
  DAGQCircuit graph;
  graph.from_qprog(prog, false, false);
  init.operate(graph, param);
  translation.operate(graph, param);
  return graph.to_qprog();
}

QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates) {
  const auto types = resolve_basic_gates(basic_gates);
  const TranspilationParameter param = device_free_parameter(2, types);
  const InitPass init("default", 1);
  const BasicTranslationPass translation("default", 1);
  DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  init.operate(graph, param);
  // OptimizationPass("pre", 2) without a coupling map, the gates taken out.
  std::vector<QGate> gates = internal::synthesise_blocks_taking_gates(graph);
  TranslationInputs in = prepare_translation(translation, gates);
  QCircuit result;
  merge_and_translate_into_circuit(translation, gates, result, in.kinds, in.max_qubit, in.heavy_count, 2, types);
  return result;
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
  DAGQCircuit graph;
  graph.from_circuit(synthesised, false);
  translation.operate(graph, param);
  return graph.take_circuit();
}

}  // namespace Korvo3
