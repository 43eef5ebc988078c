#include "Transpiler/Transpiler.h"
#include "Transpiler/internal/Transpiler.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <variant>

#include "Core/Cancellation.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/internal/Graph/FreedPages.h"
#include "Transpiler/internal/Graph/GraphFromOperations.h"
#include "Utils/internal/DeepStack.h"

namespace Korvo3 {

TranspilationParameter::TranspilationParameter(std::vector<std::vector<int>> edges, const std::string& first,
                                               const std::string& second, const std::string& routing,
                                               const std::string& fourth, const std::string& fifth,
                                               const std::string& sixth, int level,
                                               const std::vector<GateType>& gates)
    : chip_topology(edges),
      first_method(first),
      second_method(second),
      routing_method(routing),
      fourth_method(fourth),
      fifth_method(fifth),
      sixth_method(sixth),
      optimization_level(level),
      basic_gates(gates) {
  if (edges.empty()) return;
  chip_topology.dijkstra();
  chip_topology.generate_adj_mat();
  chip_topology.largest_connected_component();
}

Transpiler::Transpiler(const TranspilationPassList& passes) : m_passes(passes) {}

namespace {

// The init pass right before a translation that rewrites every node: the
// translation clears the edges the init pass would build, so they are built
// only if the translation refuses the graph, which it leaves as it found it.
// Only the library's own passes, not ones derived from them.
bool init_then_translation(const TranspilationPass& first, const TranspilationPass& second,
                           const TranspilationParameter& param) {
  return !param.basic_gates.empty() && typeid(first) == typeid(InitPass) &&
         typeid(second) == typeid(BasicTranslationPass);
}

}  // namespace

void Transpiler::run_passes(DAGQCircuit& graph, const TranspilationParameter& param) const {
  // The gates the init pass adds (an oracle's synthesis, some 4^n on n
  // qubits) are worked on by every pass after it: their room is held to the
  // end.
  HeldAsk room;
  for (size_t k = 0; k < m_passes.size(); ++k) {
    const TranspilationPass* pass = &m_passes[k].get();
    cancellation::checkpoint();
    const uint64_t before = graph.get_num_gates();
    const auto hold_room = [&] {
      if (graph.get_num_gates() > before)
        room = synthesis::gate_room("Transpiler::transpile", "the passes after the init pass",
                                    graph.get_num_gates() - before, synthesis::kPassesAfterInitBytes);
    };
    if (k + 1 < m_passes.size() && init_then_translation(*pass, m_passes[k + 1], param)) {
      internal::unroll_wide_gates(graph, false);
      pass = &m_passes[++k].get();
      try {
        hold_room();
        cancellation::checkpoint();
        pass->operate(graph, param);
      } catch (...) {
        graph.build();
        throw;
      }
    } else {
      pass->operate(graph, param);
      if (typeid(*pass) == typeid(InitPass) && k + 1 < m_passes.size()) hold_room();
    }
    // The translation rewrites the graph where it stands, each translated
    // gate's node taking the first gate made from it, and frees next to
    // nothing: handing back the pages the caller's earlier work left free
    // would only walk every free block and have the gates written next fault
    // those pages in again.
    if (typeid(*pass) != typeid(BasicTranslationPass) && graph.get_num_gates() >= freed_pages::kLargeGraph)
      freed_pages::give_back();
  }
}

// The passes (the routing's swap search above all) take more stack than a
// thread of a caller's region at the smallest OMP_STACKSIZE has: each entry
// runs them on a thread of a known stack where the caller's lacks the room,
// as the machine's own transpiling does.
void Transpiler::transpile(DAGQCircuit& graph, std::vector<std::vector<int>> chip_topology, std::string first_method,
                           std::string second_method, std::string routing_method, std::string fourth_method,
                           std::string fifth_method, std::string sixth_method, int optimization_level,
                           std::vector<GateType> basic_gates) {
  Utils::with_lapack_stack([&] {
    const TranspilationParameter param(std::move(chip_topology), first_method, second_method, routing_method,
                                       fourth_method, fifth_method, sixth_method, optimization_level, basic_gates);
    run_passes(graph, param);
  });
}

DAGQCircuit Transpiler::transpile(const QCircuit& circuit, std::vector<std::vector<int>> chip_topology,
                                  std::string first_method, std::string second_method, std::string routing_method,
                                  std::string fourth_method, std::string fifth_method, std::string sixth_method,
                                  int optimization_level, std::vector<GateType> basic_gates) {
  DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  transpile(graph, std::move(chip_topology), first_method, second_method, routing_method, fourth_method,
            fifth_method, sixth_method, optimization_level, std::move(basic_gates));
  return graph;
}

QProg Transpiler::transpile(const QProg& prog, std::vector<std::vector<int>> chip_topology, std::string first_method,
                            std::string second_method, std::string routing_method, std::string fourth_method,
                            std::string fifth_method, std::string sixth_method, int optimization_level,
                            std::vector<GateType> basic_gates) {
  return Utils::with_lapack_stack([&]() -> QProg {
    auto [pieces, separators] = internal::split_program(prog);
    if (!separators.empty() && !chip_topology.empty()) throw std::runtime_error(internal::kSeparatorsOnCouplingGraph);

    const TranspilationParameter param(std::move(chip_topology), first_method, second_method, routing_method,
                                       fourth_method, fifth_method, sixth_method, optimization_level, basic_gates);
    // A piece is let go once its graph is built, and the graph as its program
    // is written: a long circuit is held about once at a time.
    auto transpile_piece = [&](std::vector<QProgNode>& piece) {
      DAGQCircuit graph;
      internal::graph_from_operations(graph, std::move(piece), false);
      run_passes(graph, param);
      return graph.take_qprog();
    };
    if (separators.empty()) return transpile_piece(pieces.front());
    QProg result;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (!pieces[i].empty())
        for (QProgNode& node : transpile_piece(pieces[i]).m_nodes) result << std::move(node);
      if (i < separators.size()) result << separators[i];
    }
    return result;
  });
}

namespace internal {

const char* const kSeparatorsOnCouplingGraph =
    "Transpiler::transpile: a program with noise nodes or nested programs kept whole cannot be mapped onto a "
    "coupling graph";

ProgramPieces split_program(const QProg& prog) {
  ProgramPieces split;
  std::vector<QProgNode> operations = prog.operations();
  auto carried = [](const QProgNode& node) {
    return std::holds_alternative<QGate>(node) || std::holds_alternative<QMeasure>(node);
  };
  if (std::all_of(operations.begin(), operations.end(), carried)) {
    split.pieces.push_back(std::move(operations));
    return split;
  }
  split.pieces.emplace_back();
  for (QProgNode& node : operations) {
    if (carried(node)) {
      split.pieces.back().push_back(std::move(node));
    } else {
      split.separators.push_back(std::move(node));
      split.pieces.emplace_back();
    }
  }
  return split;
}

}  // namespace internal

std::vector<GateType> resolve_basic_gates(const std::vector<std::string>& names) {
  std::vector<GateType> types;
  types.reserve(names.size());
  for (const auto& name : names) {
    const auto found = gate_name_types_table().find(name);
    if (found == gate_name_types_table().end()) throw std::runtime_error(name + " not supported by the basic_gates");
    types.push_back(found->second);
  }
  return types;
}

}  // namespace Korvo3
