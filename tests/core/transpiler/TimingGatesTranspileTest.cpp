// ECHO and IDLE hold a qubit for a time and have no operator: every route
// into a basis keeps them as it keeps measurements and barriers, on their
// qubit, with their duration, between the same gates of that qubit, and the
// other gates still make the input's operator (up to the phase translation
// leaves out).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/DefaultTranspilationPasses.h"
#include "Transpiler/Transpiler.h"
#include "core/transpiler/RoutingTestSupport.h"

namespace {

using namespace transpiler_test;

constexpr size_t kQubits = 3;

QGate made(GateType kind, std::vector<size_t> qubits, std::vector<double> parameters = {}) {
  return QGateImplementation::getInstance().implement(kind, std::move(qubits), {}, std::move(parameters));
}

bool is_timing(const QGate& gate) { return gate.gate_type() == ECHO || gate.gate_type() == IDLE; }

// Two-qubit gates on edges of the line 0-1-2 only, none that cancel: each
// timing gate sits between a known number of two-qubit gates on its qubit.
std::vector<QGate> input_gates() {
  return {made(H, {0}),         made(IDLE, {1}, {2}), made(CNOT, {0, 1}),   made(ECHO, {0}),
          made(RX, {1}, {0.3}), made(CNOT, {1, 2}),   made(IDLE, {2}, {5}), made(ECHO, {1}),
          made(CZ, {1, 2}),     made(H, {2}),         made(IDLE, {0}, {3}), made(T, {1})};
}

// Each timing gate as text: kind, qubit, duration, and how many two-qubit
// gates on its qubit come before it; sorted, as gates on other qubits may
// come out in another order.
std::vector<std::string> timing_marks(const std::vector<QGate>& gates) {
  std::vector<std::string> marks;
  for (size_t i = 0; i < gates.size(); ++i) {
    if (!is_timing(gates[i])) continue;
    const size_t q = gates[i].qubits().front();
    int before = 0;
    for (size_t j = 0; j < i; ++j) {
      const auto qubits = gates[j].qubits();
      if (qubits.size() == 2 && (qubits[0] == q || qubits[1] == q)) ++before;
    }
    std::string mark = gates[i].name() + " q" + std::to_string(q) + " after " + std::to_string(before);
    for (double p : gates[i].m_parameters) mark += " " + std::to_string(p);
    marks.push_back(mark);
  }
  std::sort(marks.begin(), marks.end());
  return marks;
}

// |Tr(U^dagger V)| / 2^n of the gates' operators, the timing gates left out.
double overlap(const std::vector<QGate>& expected, const std::vector<QGate>& got) {
  auto op = [](const std::vector<QGate>& gates) {
    QCircuit circuit;
    circuit << made(I, {kQubits - 1});  // every circuit on all the qubits
    for (const QGate& gate : gates)
      if (!is_timing(gate)) circuit << gate;
    return circuit.matrix();
  };
  return std::abs((op(expected).adjoint() * op(got)).trace()) / double(1 << kQubits);
}

void expect_kept(const std::vector<QGate>& out, const std::vector<std::string>& allowed, const std::string& route) {
  const std::vector<QGate> in = input_gates();
  EXPECT_EQ(timing_marks(out), timing_marks(in)) << route;
  EXPECT_NEAR(overlap(in, out), 1.0, 1e-9) << route;
  for (const QGate& gate : out) {
    if (is_timing(gate)) continue;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), gate.name()), allowed.end()) << route << " " << gate.name();
  }
}

std::vector<QGate> gates_of(const QProg& prog) { return prog.gate_operations(); }

TEST(TimingGatesTranspile, EveryRouteKeepsEchoAndIdle) {
  const std::vector<QGate> gates = input_gates();
  QProg prog;
  for (const QGate& gate : gates) prog << gate;
  QCircuit circuit;
  for (const QGate& gate : gates) circuit << gate;
  const std::vector<std::string> basis = {"CNOT", "U3"};
  const Layout identity = {{0, 0}, {1, 1}, {2, 2}};

  for (int level : {0, 1, 2})
    for (const EdgeList& edges : {EdgeList{}, line_edges(int(kQubits))}) {
      const std::string label = "level " + std::to_string(level) + (edges.empty() ? "" : " on the line");
      // The default passes and the translation pass.
      BasicTranslationPass translation("default", 1);
      TranspilationPassList passes = DefaultTranspilationPasses().get_transpilation_passes();
      passes.push_back(translation);
      DAGQCircuit graph = graph_of(gates, false);
      if (!edges.empty()) graph.m_mapping = identity;
      Transpiler(passes).transpile(graph, edges, "", "", "default", "", "", "", level, {CNOT, U3});
      if (!edges.empty()) {
        EXPECT_EQ(graph.m_mapping, identity) << label;
      }
      expect_kept(graph.gate_list(), basis, "passes " + label);
      // The device entry.
      const std::unordered_map<int, int> mapping(identity.begin(), identity.end());
      const QProg device = Transpiler().transpile(prog, edges, edges.empty() ? std::unordered_map<int, int>{} : mapping,
                                                  level, basis);
      expect_kept(gates_of(device), basis, "device entry " + label);
    }

  expect_kept(gates_of(decompose(prog, basis)), basis, "decompose of a program");
  expect_kept(decompose(circuit, basis).gate_operations(false), basis, "decompose of a circuit");

  // The pass's program form, which translates gates on several qubits only.
  DAGQCircuit graph = graph_of(gates, false);
  QProg out;
  std::vector<GateType> kinds = {CNOT, U3};
  BasicTranslationPass("default", 1).operate(graph, out, kinds);
  expect_kept(gates_of(out), {"CNOT", "U3", "H", "RX", "T"}, "program form");
}

}  // namespace
