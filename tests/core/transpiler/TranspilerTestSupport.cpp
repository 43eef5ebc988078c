/*
 * Builds gates, gate lists, dependency graphs and programs for tests, compares and prints them,
 * and works out their dense operators. The random generators seed their own engine from the
 * argument, so no state passes from one call to the next. random_program turns the list from
 * random_gates into a program, rewriting its measurement gates as measure nodes. operator_of
 * multiplies the results of embedded, which widens the small matrix from textbook to all n qubits;
 * only gate kinds that textbook knows can take that path.
 */
#include "TranspilerTestSupport.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace transpiler_test {

QGate gate1(GateType type, size_t q, std::vector<double> params) { return QGate(type, {q}, params); }

QGate gate2(GateType type, size_t a, size_t b) { return QGate(type, {a, b}, {}); }

// The classical bit travels as the gate's single parameter, a double; random_program casts it back
// to an index.
QGate measure_node(size_t q, size_t cbit) { return QGate(Measure, {q}, {double(cbit)}); }

DAGQCircuit graph_of(const std::vector<QGate>& gates, bool build) {
  DAGQCircuit graph;
  graph.add_vertexs(gates);
  if (build) graph.build();
  return graph;
}

void expect_same_gate(const QGate& got, const QGate& want, const std::string& where) {
  // The kind is fatal because the remaining fields mean little once it differs; it ends this
  // helper only, not the calling test.
  ASSERT_EQ(got.gate_type(), want.gate_type()) << where;
  EXPECT_EQ(got.name(), want.name()) << where;
  EXPECT_EQ(got.m_target_qubits, want.m_target_qubits) << where;
  EXPECT_EQ(got.m_control_qubits, want.m_control_qubits) << where;
  EXPECT_EQ(got.m_parameters, want.m_parameters) << where;
  EXPECT_EQ(got.is_dagger(), want.is_dagger()) << where;
  EXPECT_TRUE(got.m_matrix == want.m_matrix) << where;
}

void expect_same_gates(const std::vector<QGate>& got, const std::vector<QGate>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    expect_same_gate(got[i], want[i], "gate " + std::to_string(i));
    // An ASSERT inside a helper returns from that helper alone, so the loop has to ask whether it
    // fired.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Needs at least two qubits, and three when mix.wide is set, because the draws below take
// remainders by n - 1 and n - 2.
std::vector<QGate> mixed_gates(size_t count, uint64_t seed, const GateMix& mix) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  const GateType one[] = {H, T, S, RX, RY, RZ, U3, X, Y, Z, P};
  const GateType two[] = {CNOT, CZ, SWAP, CP, RZZ, ISWAP, RXX, RYY};
  const GateType controlled[] = {H, RZ, U3, T, RY};
  const size_t n = mix.qubits;
  std::vector<QGate> gates;
  for (size_t i = 0; i < count; ++i) {
    const size_t a = engine() % n;
    size_t b = engine() % (n - 1);
    // Stepping over a keeps the qubits distinct and evenly drawn: with n = 4 and a = 2, the draws
    // 0, 1, 2 become 0, 1, 3.
    if (b >= a) ++b;
    size_t c = 0;
    if (mix.wide) {
      c = engine() % (n - 2);
      // The smaller qubit must be stepped over first. With a = 3, b = 1, n = 5, the draws 0, 1, 2
      // become 0, 2, 4; in the other order, draw 2 would end on 3 and collide with a.
      if (c >= std::min(a, b)) ++c;
      if (c >= std::max(a, b)) ++c;
    }
    const std::vector<double> p = {angle(engine), angle(engine), angle(engine)};
    // Draws 0 to 5 pick the special kinds. When a flag is off, its draws fall through to the
    // controlled gates, so with all flags off the split is 10% controlled, 45% one-qubit and 45%
    // two-qubit.
    const uint64_t draw = engine() % 100;
    QGate gate;
    if (mix.oracles && draw == 0) {
      gate = QOracle({a, b}, QGate(CNOT, {a, b}, {}).matrix(true));
    } else if (mix.oracles && draw == 1) {
      gate = QOracle({a}, QGate(U3, {a}, p).matrix(true));
    } else if (mix.barriers && draw == 2) {
      gate = QGate(BARRIER, {a, b}, {});
    } else if (mix.wide && draw == 3) {
      gate = QGate(TOFFOLI, {a, b, c}, {});
    } else if (mix.wide && draw == 4) {
      gate = QOracle({a, b, c}, QGate(TOFFOLI, {a, b, c}, {}).matrix(true));
    } else if (mix.wide && draw == 5) {
      gate = QGate(BARRIER, {a, b, c}, {});
    } else if (draw < 10) {
      gate = QGate(controlled[engine() % std::size(controlled)], {b}, p);
      gate.control_in_place({a});
    } else if (draw < 55) {
      gate = QGate(one[engine() % std::size(one)], {a}, p);
    } else {
      gate = QGate(two[engine() % std::size(two)], {a, b}, p);
    }
    // Barriers are never daggered, and the short circuit means they take no number from the engine
    // here.
    if (gate.gate_type() != BARRIER && engine() % 4 == 0) gate.dagger_in_place();
    gates.push_back(gate);
  }
  return gates;
}

std::string gate_text(const QGate& gate) {
  std::string text = gate.name() + (gate.is_dagger() ? "+" : "") + " t";
  for (auto q : gate.m_target_qubits) text += " " + std::to_string(q);
  text += " c";
  for (auto q : gate.m_control_qubits) text += " " + std::to_string(q);
  // std::to_string prints six decimals, so equal texts do not prove equal parameters;
  // expect_same_gate compares them exactly.
  for (double p : gate.m_parameters) text += " " + std::to_string(p);
  return text;
}

std::vector<std::string> program_text(const QProg& prog) {
  std::vector<std::string> out;
  for (const QProgNode& node : prog.m_nodes) {
    if (const auto* gate = std::get_if<QGate>(&node))
      out.push_back(gate_text(*gate));
    else if (const auto* measure = std::get_if<QMeasure>(&node))
      out.push_back("M " + std::to_string(measure->get_qubit()) + " " + std::to_string(measure->get_cbit().m_index));
    else
      out.push_back("other");
  }
  return out;
}

QProg random_program(size_t n, size_t count, uint64_t seed, int measure_every) {
  QProg prog;
  for (const auto& gate : random_gates(n, count, seed, measure_every)) {
    if (gate.gate_type() == Measure)
      prog << QMeasure(Qubit(gate.m_target_qubits[0]), CBit(size_t(gate.m_parameters[0])));
    else
      prog << gate;
  }
  return prog;
}

TextbookGate textbook(const QGate& gate) {
  const auto& p = gate.m_parameters;
  const Matrix px = reference::pauli('X'), py = reference::pauli('Y'), pz = reference::pauli('Z');
  // The qubit lists are copies, so the CNOT and CZ case can rearrange them without touching the
  // gate.
  TextbookGate r{Matrix(), gate.target_qubits(), gate.control_qubits()};
  Matrix& m = r.m;
  switch (gate.gate_type()) {
    case H: m = (px + pz) / std::sqrt(2.0); break;
    case X: m = px; break;
    case Y: m = py; break;
    case Z: m = pz; break;
    case S: m = Matrix::Identity(2, 2); m(1, 1) = cd(0, 1); break;
    case T: m = Matrix::Identity(2, 2); m(1, 1) = std::polar(1.0, M_PI / 4); break;
    case RZ: m = reference::rotation(pz, p.at(0)); break;
    case RX: m = reference::rotation(px, p.at(0)); break;
    case RY: m = reference::rotation(py, p.at(0)); break;
    case U3: {
      const double c = std::cos(p.at(0) / 2), s = std::sin(p.at(0) / 2);
      m = Matrix(2, 2);
      // For angles pi, 0, pi the cosine is 0 and the sine 1, which gives 0, 1, 1, 0: the X matrix.
      m << c, -s * std::polar(1.0, p.at(2)), s * std::polar(1.0, p.at(1)), c * std::polar(1.0, p.at(1) + p.at(2));
      break;
    }
    case U4:
      // The first parameter is a global phase; of the three rotations, the rightmost acts first.
      m = std::polar(1.0, p.at(0)) * reference::rotation(pz, p.at(1)) * reference::rotation(py, p.at(2)) *
          reference::rotation(pz, p.at(3));
      break;
    case CP: m = Matrix::Identity(4, 4); m(3, 3) = std::polar(1.0, p.at(0)); break;
    case RXX: m = reference::rotation(reference::kron(px, px), p.at(0)); break;
    case RYY: m = reference::rotation(reference::kron(py, py), p.at(0)); break;
    case RZZ: m = reference::rotation(reference::kron(pz, pz), p.at(0)); break;
    case CNOT: case CZ:
      m = gate.gate_type() == CNOT ? px : pz;
      // The first listed target is really the control: targets {2, 5} become control 2 and target
      // 5. It must be saved before the next line overwrites the list.
      r.controls.push_back(r.targets.at(0));
      r.targets = {r.targets.at(1)};
      break;
    case SWAP:
      m = Matrix::Zero(4, 4);
      m(0, 0) = m(3, 3) = m(1, 2) = m(2, 1) = 1;
      break;
    default: throw std::logic_error("no reference matrix for " + gate.name());
  }
  // adjoint() is a lazy view of m, so eval() makes a copy first; assigning straight back would
  // read entries already overwritten.
  if (gate.is_dagger()) m = m.adjoint().eval();
  return r;
}

Matrix embedded(const QGate& gate, size_t n) {
  const TextbookGate r = textbook(gate);
  return reference::embed(r.m, r.targets, r.controls, n);
}

Matrix operator_of(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  // Later gates multiply from the left, as the operator acts on a column vector: first g, then h
  // gives H * G.
  for (const auto& gate : gates) op = embedded(gate, n) * op;
  return op;
}

std::vector<QGate> random_gates(size_t n, size_t count, uint64_t seed, int measure_every) {
  std::mt19937_64 engine(seed);
  auto pick = [&](size_t bound) { return static_cast<size_t>(engine() % bound); };
  std::vector<QGate> gates;
  const GateType singles[] = {H, X, T, S, RZ};
  for (size_t i = 0; i < count; ++i) {
    if (measure_every > 0 && pick(size_t(measure_every)) == 0) {
      gates.push_back(measure_node(pick(n), pick(n)));
      continue;
    }
    // Two in five of the unmeasured draws become two-qubit gates; testing n first keeps pick(n -
    // 1) from dividing by zero on one qubit.
    if (n > 1 && pick(5) < 2) {
      const size_t a = pick(n);
      size_t b = pick(n - 1);
      if (b >= a) ++b;
      gates.push_back(gate2(pick(2) ? CNOT : CZ, a, b));
    } else {
      const GateType type = singles[pick(5)];
      // RZ angles run from 0.1 to 2.8 in steps of 0.3, so no RZ is the identity.
      gates.push_back(gate1(type, pick(n), type == RZ ? std::vector<double>{0.1 + 0.3 * double(pick(10))} : std::vector<double>{}));
    }
  }
  return gates;
}

std::vector<int> as_ints(const std::vector<uint64_t>& v) { return std::vector<int>(v.begin(), v.end()); }

double largest_difference(const std::vector<cd>& a, const std::vector<cd>& b) {
  double largest = 0;
  // The length of a sets the loop, so b must be at least as long; empty input gives 0.
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

}  // namespace transpiler_test
