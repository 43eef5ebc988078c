#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CircuitTestSupport.h"

using namespace Korvo3;

namespace {

std::string gate_text(const QGate& gate, size_t precision = 8) {
  size_t max_qubit = 0;
  return gate.ir_str(max_qubit, precision);
}

}  // namespace

TEST(ElvanIRGate, Lines) {
  struct Case {
    QGate gate;
    size_t precision;
    std::string text;
  };
  const std::vector<Case> cases = {
      {QGate(H, {0}, {}), 8, "H q[0]\n"},
      {QGate(RX, {2}, {1.5707963267948966}), 8, "RX q[2],(1.57079633)\n"},
      {QGate(RX, {2}, {1.5707963267948966}), 2, "RX q[2],(1.57)\n"},
      {QGate(CP, {0, 1}, {0.5}), 3, "CR q[0],q[1],(0.500)\n"},
      {QGate(RPHI, {1}, {0.1, 0.2}), 1, "RPhi q[1],(0.1,0.2)\n"},
      {QGate(RZ, {0}, {-0.5}), 8, "RZ q[0],(-0.50000000)\n"},
      {QGate(U3, {4}, {0.0, -0.0, 1e-12}), 4, "U3 q[4],(0.0000,-0.0000,0.0000)\n"},
      {QGate(U1, {0}, {12345.6789}), 0, "U1 q[0],(12346)\n"},
      {QGate(CNOT, {3, 1}, {}), 8, "CNOT q[3],q[1]\n"},
      {QGate(X, {0}, {2, 3}, {}).dagger(), 8, "CONTROL q[2],q[3]\nDAGGER\nX q[0]\nENDDAGGER\nENDCONTROL\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(gate_text(c.gate, c.precision), c.text);
  EXPECT_EQ(QGate(H, {0}, {}).ir_str(), "H q[0]\n");
}

TEST(ElvanIRGate, RunningMaximumOnlyGrows) {
  size_t max_qubit = 0;
  QGate(H, {0}, {2, 3}, {}).dagger().ir_str(max_qubit, 8);
  EXPECT_EQ(max_qubit, 3u);
  QGate(H, {1}, {}).ir_str(max_qubit, 8);
  EXPECT_EQ(max_qubit, 3u);
  size_t measured_qubit = 0, measured_bit = 0;
  EXPECT_EQ(QMeasure(Qubit(1), CBit(4)).ir_str(measured_qubit, measured_bit), "MEASURE q[1],c[4]\n");
  EXPECT_EQ(measured_qubit, 1u);
  EXPECT_EQ(measured_bit, 4u);
}

TEST(ElvanIRProgram, WholeTexts) {
  EXPECT_EQ(QProg().elvanir(8), "QINIT 1\nCREG 1\n");
  QProg p;
  p << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(1));
  EXPECT_EQ(p.elvanir(8), "QINIT 1\nCREG 2\nH q[0]\nMEASURE q[0],c[1]\n");
  QProg far;
  far << QGate(X, {4}, {});
  EXPECT_EQ(far.elvanir(8), "QINIT 5\nCREG 1\nX q[4]\n");
  QCircuit c;
  c << QGate(X, {2}, {});
  EXPECT_EQ(c.elvanir(8), "QINIT 3\nCREG 1\nX q[2]\n");
}

TEST(ElvanIRProgram, NoiseNodeBecomesAComment) {
  QProg p;
  p << QGate(H, {0}, {}) << Karus({7}, {{1, 0, 0, 1}}) << QGate(X, {1}, {});
  testing::internal::CaptureStderr();
  const std::string text = p.elvanir(8);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "QINIT 2\nCREG 1\nH q[0]\n// Karus\nX q[1]\n");
  EXPECT_EQ(warning, "Warrning: \n\t<Code Pos> QProg\n\t<Note> The QProg Node is Karus, it will not be show\n");
}

// The resolved gates S^dagger, then H^dagger, both under control 2, share one
// block: a DAGGER block acts as its statements' adjoints last first.
TEST(ElvanIRProgram, CircuitsAreWrittenAsTheirResolvedGates) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(S, {1}, {});
  c.dagger_in_place();
  c.control_in_place({2});
  QProg p(c);
  EXPECT_EQ(p.elvanir(8),
            "QINIT 3\nCREG 1\n"
            "CONTROL q[2]\nDAGGER\nH q[0]\nS q[1]\nENDDAGGER\nENDCONTROL\n");
  // Gates that carry their own controls and dagger share blocks in a circuit's text too.
  QCircuit own;
  own << QGate(X, {0}, {2}, {}) << QGate(Y, {1}, {2}, {}).dagger() << QGate(Z, {1}, {2}, {}).dagger()
      << QGate(H, {0}, {}) << QGate(T, {0}, {}).dagger() << QGate(S, {1}, {}).dagger();
  size_t max_qubit = 0;
  EXPECT_EQ(own.ir_str(max_qubit, 8),
            "CONTROL q[2]\nX q[0]\nDAGGER\nZ q[1]\nY q[1]\nENDDAGGER\nENDCONTROL\n"
            "H q[0]\nDAGGER\nS q[1]\nT q[0]\nENDDAGGER\n");
  EXPECT_EQ(max_qubit, 2u);
}

TEST(ElvanIRCircuit, DaggeredWholeCircuit) {
  QCircuit one;
  one << QGate(H, {0}, {});
  one.dagger_in_place();
  size_t max_qubit = 0;
  EXPECT_EQ(one.ir_str(max_qubit, 8), "DAGGER\nH q[0]\nENDDAGGER\n\n");

  // The block lists the operations in the order they had before the dagger:
  // reading the block daggers that sequence again.
  QCircuit three;
  three << QGate(H, {0}, {}) << QGate(S, {1}, {}) << QGate(T, {0}, {});
  three.dagger_in_place();
  EXPECT_EQ(three.ir_str(max_qubit, 8), "DAGGER\nH q[0]\nS q[1]\nT q[0]\nENDDAGGER\n\n");
}

TEST(ElvanIRCircuit, ControlledAndNestedBlocks) {
  QCircuit inner;
  inner << QGate(H, {1}, {}) << QGate(T, {1}, {});
  inner.dagger_in_place();
  QCircuit outer;
  outer << QGate(X, {0}, {}) << inner;
  outer.control_in_place({3});
  size_t max_qubit = 0;
  EXPECT_EQ(outer.ir_str(max_qubit, 8),
            "CONTROL q[3]\n"
            "X q[0]\n"
            "DAGGER\nH q[1]\nT q[1]\nENDDAGGER\n\n"
            "ENDCONTROL\n\n");
  EXPECT_EQ(max_qubit, 3u);

  outer.dagger_in_place();
  EXPECT_EQ(outer.ir_str(max_qubit, 8),
            "CONTROL q[3]\nDAGGER\n"
            "X q[0]\n"
            "DAGGER\nH q[1]\nT q[1]\nENDDAGGER\n\n"
            "ENDDAGGER\n\nENDCONTROL\n\n");
}

TEST(ElvanIRCircuit, SegmentsOverPartOfTheNodes) {
  QCircuit partial;
  partial << QGate(H, {0}, {});
  partial.control_in_place({2});
  partial << QGate(X, {1}, {});
  size_t max_qubit = 0;
  EXPECT_EQ(partial.ir_str(max_qubit, 8), "CONTROL q[2]\nH q[0]\nENDCONTROL\n\nX q[1]\n");

  // Dagger A, B, C; append D; dagger: D is daggered, A, B, C are not.
  QCircuit mixed;
  mixed << QGate(H, {0}, {}) << QGate(X, {1}, {}) << QGate(Y, {2}, {});
  mixed.dagger_in_place();
  mixed << QGate(Z, {3}, {});
  mixed.dagger_in_place();
  EXPECT_EQ(mixed.ir_str(max_qubit, 8), "DAGGER\nZ q[3]\nENDDAGGER\n\nH q[0]\nX q[1]\nY q[2]\n");

  // Controls added to an empty circuit cover no node and are not written.
  QCircuit empty_control;
  empty_control.control_in_place({4});
  empty_control << QGate(H, {0}, {});
  EXPECT_EQ(empty_control.ir_str(max_qubit, 8), "H q[0]\n");
}

TEST(ElvanIRCircuit, ReadBackGivesTheSameOperator) {
  using namespace circuit_test;
  QCircuit inner;
  inner << QGate(H, {1}, {}) << QGate(RX, {1}, {0.3}) << QGate(CZ, {0, 1}, {});
  inner.dagger_in_place();
  QCircuit outer;
  outer << QGate(S, {0}, {}) << inner;
  outer.control_in_place({2});
  outer << QGate(T, {2}, {});
  outer.dagger_in_place();
  const Matrix expected = operator_of(outer.gate_operations(), 3);
  EXPECT_LT(distance(operator_of(read_back_gates(outer.elvanir(16)), 3), expected), 1e-12);
  // Eight decimals lose only what the parameters lose.
  EXPECT_LT(distance(operator_of(read_back_gates(outer.elvanir(8)), 3), expected), 1e-7);
}

namespace {

// The program's text as the flattened program lists it, the plain road the
// writer must match byte for byte while it walks the nested nodes in place:
// a CONTROL block for each run of gates of the same controls, inside it a
// DAGGER block for each run of daggered ones with their bare lines last to
// first (the block acts as their adjoints, the last line first), noise
// nodes as comments in their place.
std::string flattened_text(const QProg& program, size_t precision) {
  size_t max_qubit = 0, max_cbit = 0;
  std::string body;
  bool in_block = false, in_dagger = false;
  std::vector<size_t> controls;
  std::vector<std::string> held;
  const auto line = [&](const std::string& text) {
    if (in_dagger) held.push_back(text);
    else body += text;
  };
  const auto close_dagger = [&] {
    if (!in_dagger) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) body += *it;
    held.clear();
    body += "ENDDAGGER\n";
    in_dagger = false;
  };
  const auto close_block = [&] {
    if (!in_block) return;
    close_dagger();
    if (!controls.empty()) body += "ENDCONTROL\n";
    in_block = false;
  };
  for (const QProgNode& node : program.flatten_operations()) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      if (in_block && gate->control_qubits() != controls) close_block();
      if (!in_block) {
        in_block = true;
        controls = gate->control_qubits();
        if (!controls.empty()) {
          body += "CONTROL ";
          for (size_t i = 0; i < controls.size(); ++i) {
            body += (i ? ",q[" : "q[") + std::to_string(controls[i]) + "]";
            max_qubit = std::max(max_qubit, controls[i]);
          }
          body += "\n";
        }
      }
      if (gate->is_dagger() != in_dagger) {
        if (in_dagger) {
          close_dagger();
        } else {
          body += "DAGGER\n";
          in_dagger = true;
        }
      }
      QGate bare(*gate);
      bare.m_control_qubits.clear();
      bare.m_is_dagger = false;
      line(bare.ir_str(max_qubit, precision));
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      close_block();
      body += measure->ir_str(max_qubit, max_cbit);
    } else if (std::holds_alternative<Karus>(node)) {
      line("// Karus\n");
    }
  }
  close_block();
  return "QINIT " + std::to_string(max_qubit + 1) + "\nCREG " + std::to_string(max_cbit + 1) + "\n" + body;
}

// Gates, measurements, noise nodes, random nested circuits with daggers and
// controls, and nested programs of the same, two levels deep.
QProg random_program(std::mt19937_64& engine, int depth) {
  QProg program;
  const size_t nodes = 1 + engine() % 6;
  for (size_t k = 0; k < nodes; ++k) {
    switch (engine() % (depth > 0 ? 5 : 4)) {
      case 0: program << QGate(RY, {engine() % 7}, {double(engine() % 1000) / 300.0 - 1.5}); break;
      case 1: program << QMeasure(Qubit(engine() % 7), CBit(engine() % 9)); break;
      case 2: program << Karus({engine() % 7}, {{1, 0, 0, 1}}); break;
      case 3: program << circuit_test::RandomCircuitBuilder(5, engine()).build(2, 6).circuit; break;
      default: program << random_program(engine, depth - 1); break;
    }
  }
  return program;
}

}  // namespace

TEST(ElvanIRProgram, NestedProgramsAreWrittenAsTheFlattenedProgram) {
  std::mt19937_64 engine(78);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const QProg program = random_program(engine, 2);
    const size_t precision = round % 3 == 0 ? 16 : 8;
    testing::internal::CaptureStderr();
    const std::string text = program.elvanir(precision);
    size_t max_qubit = 0, max_cbit = 0;
    const std::string body = program.ir_str(max_qubit, max_cbit, precision);
    testing::internal::GetCapturedStderr();
    const std::string expected = flattened_text(program, precision);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(expected.substr(expected.size() - body.size()), body);
    EXPECT_EQ(text.substr(0, text.size() - body.size()),
              "QINIT " + std::to_string(max_qubit + 1) + "\nCREG " + std::to_string(max_cbit + 1) + "\n");
  }
}

TEST(ElvanIRCircuit, WholeTextIsTheHeaderThenTheBlocks) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    const QCircuit circuit = circuit_test::RandomCircuitBuilder(5, seed).build(2, 6).circuit;
    size_t max_qubit = 0;
    const std::string body = circuit.ir_str(max_qubit, 8);
    EXPECT_EQ(circuit.elvanir(8), "QINIT " + std::to_string(max_qubit + 1) + "\nCREG 1\n" + body) << seed;
  }
  // The largest indices a program takes still fit the room kept for the header.
  QProg far;
  far << QMeasure(Qubit(0), CBit(2147483646));
  EXPECT_EQ(far.elvanir(8), "QINIT 1\nCREG 2147483647\nMEASURE q[0],c[2147483646]\n");
}
