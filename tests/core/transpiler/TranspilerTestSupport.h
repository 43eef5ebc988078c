#pragma once
// Random circuits and programs for the gate dependency graph tests, and the
// dense operator of a gate list from first-principles matrices.

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Transpiler/DAGQCircuit.h"
#include "reference/DenseReference.h"

namespace transpiler_test {

using namespace Korvo3;
using reference::cd;
using reference::Matrix;

QGate gate1(GateType type, size_t q, std::vector<double> params = {});
QGate gate2(GateType type, size_t a, size_t b);
QGate measure_node(size_t q, size_t cbit);

DAGQCircuit graph_of(const std::vector<QGate>& gates, bool build = true);

// A gate in full as text: name, dagger flag, targets, controls, parameters.
std::string gate_text(const QGate& gate);
// Every field of two gates equal, parameters and matrices bit for bit;
// `where` names the gate in a failure.
void expect_same_gate(const QGate& got, const QGate& want, const std::string& where);
void expect_same_gates(const std::vector<QGate>& got, const std::vector<QGate>& want);
// A program's nodes so, a measurement as its qubit and bit.
std::vector<std::string> program_text(const QProg& prog);
// random_gates as a program, measurements as measure nodes.
QProg random_program(size_t n, size_t count, uint64_t seed, int measure_every);

// A gate's textbook matrix, bit k of its index on targets[k], and the
// qubits it acts on (a CNOT or CZ as a controlled X or Z).
struct TextbookGate {
  Matrix m;
  std::vector<size_t> targets;
  std::vector<size_t> controls;
};
TextbookGate textbook(const QGate& gate);

// The operator of one gate on n qubits from independent matrices.
Matrix embedded(const QGate& gate, size_t n);

Matrix operator_of(const std::vector<QGate>& gates, size_t n);

// The largest entry-wise difference of two state vectors of one size.
double largest_difference(const std::vector<cd>& a, const std::vector<cd>& b);

// Random one- and two-qubit gates on n qubits; measurements too when
// `measure_every` > 0 (about one in that many).
std::vector<QGate> random_gates(size_t n, size_t count, uint64_t seed, int measure_every = 0);

std::vector<int> as_ints(const std::vector<uint64_t>& v);

// What mixed_gates draws beside half one-qubit, half two-qubit gates with
// random angles (some daggered, some one-qubit gates with a control).
struct GateMix {
  size_t qubits = 20;
  bool oracles = false;   // oracles on one and two qubits
  bool barriers = false;  // barriers on two qubits
  bool wide = false;      // TOFFOLIs, oracles and barriers on three qubits
};
std::vector<QGate> mixed_gates(size_t count, uint64_t seed, const GateMix& mix);

}  // namespace transpiler_test
