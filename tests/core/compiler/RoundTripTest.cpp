// Programs written as ElvanIR text and read back give the same gates,
// measurements and operator.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "ReaderTestSupport.h"
#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/InputLimits.h"

namespace {

using namespace Korvo3;
using compiler_test::Matrix;

// Random programs use qubits 0 to 4, which keeps an operator at 2^5 = 32 rows. The value cannot go
// below 4, because gate() draws one qubit more than the 3 that TOFFOLI takes.
constexpr size_t kQubits = 5;

// What gate() has to supply for one kind: the number of distinct qubits and the number of
// parameters. CU, for example, takes 2 qubits and 4 parameters.
struct KindShape {
  GateType type;
  size_t qubits;
  size_t params;
};

// The table gate() draws from, each entry equally likely. Only kinds that can be read back belong
// here: P0, P1, P00, P11, MS and oracles can be written but are refused on reading, which would
// end a round trip with an exception. BARRIER is absent because program() adds it itself.
const std::vector<KindShape>& kinds() {
  static const std::vector<KindShape> list = {
      {H, 1, 0},   {X, 1, 0},   {Y, 1, 0},   {Z, 1, 0},    {S, 1, 0},    {T, 1, 0},     {I, 1, 0},
      {X1, 1, 0},  {Y1, 1, 0},  {Z1, 1, 0},  {P, 1, 1},    {RX, 1, 1},   {RY, 1, 1},    {RZ, 1, 1},
      {U1, 1, 1},  {U2, 1, 2},  {RPHI, 1, 2}, {U3, 1, 3},  {U4, 1, 4},   {CNOT, 2, 0},  {CZ, 2, 0},
      {SWAP, 2, 0}, {ISWAP, 2, 0}, {SQISWAP, 2, 0}, {CP, 2, 1}, {RXX, 2, 1}, {RYY, 2, 1}, {RZZ, 2, 1},
      {RZX, 2, 1}, {CU, 2, 4},  {TOFFOLI, 3, 0}, {ECHO, 1, 0}, {IDLE, 1, 1},
  };
  return list;
}

// Builds programs and circuits from one seeded engine. Every draw moves that engine on, so the
// order of calls is part of the result: adding or removing a single draw changes everything
// generated after it for the same seed.
class RandomProgram {
 public:
  explicit RandomProgram(uint64_t seed) : engine_(seed) {}

  QProg program(size_t steps) {
    QProg p;
    for (size_t s = 0; s < steps; ++s) {
      // Draws 3, 4 and 5 fall to the default, so about half of the steps are plain gates.
      switch (pick(6)) {
        case 0: p << circuit(3); break;
        case 1: p << QGate(BARRIER, shuffled(1 + pick(3)), {}); break;
        // A noise node is written as a comment and lost on reading. That does not disturb the
        // comparisons, which look at gates and measurements only.
        case 2: p << Karus({pick(kQubits)}, {{1, 0, 0, 1}}); break;
        default: p << gate(); break;
      }
    }
    // Measurements come last, each qubit being measured with a chance of one half. Classical bits
    // are drawn independently, so two qubits may share one.
    for (size_t q = 0; q < kQubits; ++q)
      if (pick(2)) p << QMeasure(Qubit(q), CBit(pick(kQubits)));
    return p;
  }

  // Builds 1 to 5 steps and calls itself for inner circuits. The depth falls by one on each call
  // and at 0 no inner circuit can be drawn, so circuit(3) is at most four circuits deep.
  QCircuit circuit(int depth) {
    QCircuit c;
    const size_t steps = 1 + pick(5);
    for (size_t s = 0; s < steps; ++s) {
      // Draws 0 to 3 add a gate, 4 takes the dagger, 5 tries to add a control, and 6 and 7 nest a
      // circuit. At depth 0 the bound of 6 puts the last two out of reach.
      const size_t action = pick(depth > 0 ? 8 : 6);
      if (action < 4) {
        c << gate();
      } else if (action == 4) {
        c.dagger_in_place();
      } else if (action == 5) {
        std::vector<size_t> free;
        const auto used = c.qubits();
        for (size_t q = 0; q < kQubits; ++q)
          if (std::find(used.begin(), used.end(), q) == used.end()) free.push_back(q);
        // The control has to be a qubit the circuit does not use yet. More than 3 free out of 5
        // means a control is added only while the circuit uses at most one qubit; otherwise the
        // step does nothing.
        if (free.size() > 3) c.control_in_place({free[pick(free.size())]});
      } else {
        c << circuit(depth - 1);
      }
    }
    return c;
  }

  QGate gate() {
    const KindShape& kind = kinds()[pick(kinds().size())];
    // One qubit more than the kind needs is drawn, and the spare last one serves as the control,
    // so it cannot clash with a target. A CNOT that draws 3, 0, 4 acts on 3 and 0, with 4 as its
    // possible control.
    const auto qubits = shuffled(kind.qubits + 1);
    std::vector<double> params;
    for (size_t k = 0; k < kind.params; ++k) params.push_back(std::uniform_real_distribution<double>(-3.2, 3.2)(engine_));
    if (kind.type == IDLE) params = {double(pick(100))};  // a whole number of time steps
    QGate g = kind.type == TOFFOLI
                  ? create_gate("TOFFOLI", qubits, {})
                  : QGate(kind.type, std::vector<size_t>(qubits.begin(), qubits.begin() + kind.qubits), params);
    const bool controllable = kind.type != TOFFOLI && kind.type != ECHO && kind.type != IDLE;
    // For the kinds left out, && stops before pick(4), so they use up no draw here.
    if (controllable && pick(4) == 0) g.add_control_in_place(qubits[kind.qubits]);
    if (pick(3) == 0) g.dagger_in_place();
    return g;
  }

 private:
  // Gives 0 to bound - 1, both included. The bound must be at least 1, since 0 - 1 wraps around to
  // the largest size_t.
  size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(engine_); }
  // The first `count` entries of a random ordering of all qubits, hence distinct. A count above
  // kQubits would make resize pad with zeros and repeat qubit 0.
  std::vector<size_t> shuffled(size_t count) {
    std::vector<size_t> q(kQubits);
    for (size_t k = 0; k < kQubits; ++k) q[k] = k;
    std::shuffle(q.begin(), q.end(), engine_);
    q.resize(count);
    return q;
  }
  std::mt19937_64 engine_;
};

// Gates in flattened order, barriers included; measurements and noise are passed over.
std::vector<QGate> gates_of(const QProg& p) {
  std::vector<QGate> gates;
  for (const auto& node : p.flatten_operations())
    if (const auto* g = std::get_if<QGate>(&node)) gates.push_back(*g);
  return gates;
}

std::vector<std::pair<size_t, size_t>> measurements_of(const QProg& p) {
  std::vector<std::pair<size_t, size_t>> list;
  for (const auto& node : p.flatten_operations())
    if (const auto* m = std::get_if<QMeasure>(&node)) list.emplace_back(m->get_qubit(), m->get_cbit().m_index);
  return list;
}

// Kinds, targets, controls and dagger flags must match exactly; the tolerance applies to
// parameters alone. The size checks are ASSERTs because the loops index both sides. A failed
// ASSERT leaves this function only, and the calling test carries on.
void expect_same_gates(const std::vector<QGate>& written, const std::vector<QGate>& read, double tolerance,
                       const std::string& text) {
  ASSERT_EQ(written.size(), read.size()) << text;
  for (size_t k = 0; k < written.size(); ++k) {
    const QGate& a = written[k];
    const QGate& b = read[k];
    EXPECT_EQ(a.gate_type(), b.gate_type()) << k << "\n" << text;
    EXPECT_EQ(a.target_qubits(), b.target_qubits()) << k << "\n" << text;
    EXPECT_EQ(a.control_qubits(), b.control_qubits()) << k << "\n" << text;
    EXPECT_EQ(a.is_dagger(), b.is_dagger()) << k << "\n" << text;
    ASSERT_EQ(a.parameters().size(), b.parameters().size()) << k;
    for (size_t p = 0; p < a.parameters().size(); ++p)
      EXPECT_NEAR(a.parameters()[p], b.parameters()[p], tolerance) << k << "\n" << text;
  }
}

// Drops the kinds that are left out of the operator comparison. They are still compared one by one
// in expect_same_gates.
std::vector<QGate> unitary_only(const std::vector<QGate>& gates) {
  std::vector<QGate> kept;
  for (const auto& g : gates)
    if (g.gate_type() != BARRIER && g.gate_type() != ECHO && g.gate_type() != IDLE) kept.push_back(g);
  return kept;
}

TEST(ElvanIRRoundTrip, RandomNestedProgramsReadBackTheSame) {
  ::testing::internal::CaptureStderr();  // the writer warns about noise nodes
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    RandomProgram random(seed);
    const QProg original = random.program(12);
    // With 17 decimals an angle comes back almost exactly, which is why 1e-12 is enough for the
    // gate comparison.
    const std::string text = original.elvanir(17);
    const QProg read(text, false);
    expect_same_gates(gates_of(original), gates_of(read), 1e-12, text);
    EXPECT_EQ(measurements_of(original), measurements_of(read)) << text;
    const Matrix expected = compiler_test::operator_of(unitary_only(gates_of(original)), kQubits);
    EXPECT_LT((compiler_test::operator_of(unitary_only(gates_of(read)), kQubits) - expected).norm(), 1e-10) << text;
    // The default of 8 decimals can move each angle by up to 5e-9. Only the operators are compared
    // here, with 1e-6 leaving room for those shifts to add up over the program.
    const QProg rough(original.elvanir(), false);
    EXPECT_LT((compiler_test::operator_of(unitary_only(gates_of(rough)), kQubits) - expected).norm(), 1e-6);

    const QCircuit circuit = random.circuit(3);
    // A circuit has no gates when all its steps were daggers, controls or inner circuits that are
    // empty themselves.
    if (circuit.gate_operations(false).empty()) continue;  // an empty text reads as no program
    const QProg from_circuit(circuit.elvanir(17), false);
    expect_same_gates(circuit.gate_operations(false), gates_of(from_circuit), 1e-12, circuit.elvanir(17));
  }
  ::testing::internal::GetCapturedStderr();
}

// A program long enough that the reader sets its nodes aside in several
// pieces (of 4,096 top-level nodes) reads back to the text it was read from,
// byte for byte, with every node in its place.
TEST(ElvanIRRoundTrip, LongProgramsReadBackToTheSameText) {
  ::testing::internal::CaptureStderr();  // the writer warns about noise nodes
  // The step count doubles as the seed. About a sixth of the steps are noise and do not come back,
  // so 30000 steps leave around 25000 nodes to read, some six pieces of 4,096.
  for (const size_t steps : {size_t{4095}, size_t{4096}, size_t{30000}}) {
    RandomProgram random(steps);
    const QProg original = random.program(steps);
    const std::string text = original.elvanir(17);
    const QProg read(text, false);
    // Noise nodes are written as comments, which read as nothing.
    std::string expected;
    // Walks the text line by line, `end` being the start of the next line. It relies on a newline
    // closing the last line: without one, find returns npos and npos + 1 wraps to 0.
    for (size_t line = 0, end = 0; line < text.size(); line = end) {
      end = text.find('\n', line) + 1;
      if (text.compare(line, end - line, "// Karus\n") != 0) expected.append(text, line, end - line);
    }
    // A failure prints the step count and neither of the two very long texts, as EXPECT_EQ would.
    EXPECT_TRUE(read.elvanir(17) == expected) << steps << " steps";
    expect_same_gates(gates_of(original), gates_of(read), 1e-12, "");
    EXPECT_EQ(measurements_of(original), measurements_of(read)) << steps << " steps";
    // Compared with `read` and not with `original`, whose noise nodes were already lost in the
    // first reading.
    EXPECT_EQ(QProg(read.elvanir(17), false).m_nodes.size(), read.m_nodes.size()) << steps << " steps";
  }
  ::testing::internal::GetCapturedStderr();
}

// The writer keeps a fixed number of decimals: 8 by default, so tiny angles
// read back as 0; 17 keep every angle of magnitude 0.1 or more; the largest
// precision accepted keeps every double.
TEST(ElvanIRRoundTrip, DecimalsDecideWhatComesBack) {
  // The edges of the double range are included: 5e-324 is the smallest subnormal and
  // 2.2250738585072014e-308 the smallest normal value.
  std::vector<double> values = {0.1, -0.30000000000000004, M_PI, 1e-9, -2.5e-7, 1e-300, 5e-324, 2.2250738585072014e-308,
                                123456.789, -1e300, std::numeric_limits<double>::max()};
  std::mt19937_64 engine(34);
  for (int k = 0; k < 200; ++k) {
    // Exponents below -308 reach the subnormals, and 300 leaves room for the factor of up to 10,
    // so each value stays finite and QGate accepts it.
    const double exponent = std::uniform_real_distribution<double>(-320, 300)(engine);
    values.push_back((k % 2 ? -1 : 1) * std::pow(10.0, exponent) * std::uniform_real_distribution<double>(1, 10)(engine));
  }
  auto read_back = [](double value, size_t precision) {
    QProg p;
    p << QGate(RX, {0}, {value});
    return QProg(p.elvanir(precision), false).gate_operations().at(0).parameters().at(0);
  };
  QProg tiny;
  tiny << QGate(RX, {0}, {1e-9});
  EXPECT_EQ(tiny.elvanir(), "QINIT 1\nCREG 1\nRX q[0],(0.00000000)\n");
  EXPECT_EQ(read_back(1e-9, 8), 0.0);
  for (double value : values) {
    // At 0.1 or more, 17 decimals hold at least 17 significant digits, enough to restore any
    // double. At 0.01 one of them is spent on a leading zero and only 16 are left.
    if (std::fabs(value) >= 0.1) EXPECT_EQ(read_back(value, 17), value) << value;
    EXPECT_EQ(read_back(value, kMaxDecimals), value) << value;
  }
}

TEST(ElvanIRRoundTrip, WriterOutputsRefusedByDesign) {
  auto refused = [](const QProg& p) { return compiler_test::read_error(p.elvanir(17)); };
  for (GateType kind : {P0, P1}) {
    QProg p;
    p << QGate(kind, {0}, {});
    EXPECT_EQ(refused(p).substr(0, 26), "Error at line 3, column 1:") << gate_type_name(kind);
  }
  for (GateType kind : {P00, P11, MS}) {
    QProg p;
    p << QGate(kind, {0, 1}, {});
    EXPECT_EQ(refused(p).substr(0, 26), "Error at line 3, column 1:") << gate_type_name(kind);
  }
  QProg oracle;
  oracle << QOracle({0}, Matrix::Identity(2, 2));
  EXPECT_EQ(refused(oracle).substr(0, 13), "Error at line");
  // A gate with a non-finite angle cannot be built, so the writer never
  // produces one for the reader to refuse.
  EXPECT_THROW(QGate(RX, {0}, {std::nan("")}), std::invalid_argument);
  QProg wide;
  // Qubit index 1048576 needs a register of 1048577, one above the limit. Column 7 is where the
  // number starts after "QINIT ".
  wide << QGate(H, {1u << 20}, {});
  EXPECT_EQ(refused(wide), "Error at line 1, column 7: A register size of 1048577 is above the limit of 1048576");
  QCircuit deep;
  deep << QGate(H, {0}, {});
  // Each round takes the dagger and wraps the result once more, giving 257 levels, one past the
  // 256 allowed.
  for (int k = 0; k < 257; ++k) {
    deep.dagger_in_place();
    QCircuit outer;
    outer << deep;
    deep = outer;
  }
  EXPECT_EQ(compiler_test::read_error(deep.elvanir(17)).find("Blocks nested deeper than 256 levels") != std::string::npos, true);
  EXPECT_EQ(refused(QProg()), "Constructed a empty QProg object.\n");
}

TEST(ElvanIRRoundTrip, OracleLinesSayTheMatrixIsNotCarried) {
  const std::string why =
      "ORACLE: ElvanIR text does not carry an oracle's matrix, so a program with an oracle cannot be read back";
  Matrix x(2, 2);
  x << 0, 1, 1, 0;
  struct Case {
    QGate gate;
    std::string at;  // where the ORACLE line starts
  };
  const std::vector<Case> cases = {
      {QOracle({0}, x), "line 3, column 1"},
      {QOracle({2, 1}, Matrix::Identity(4, 4)), "line 3, column 1"},
      {QOracle({0}, x).dagger(), "line 4, column 1"},
      {QOracle({0}, x).control({1}), "line 4, column 1"},
  };
  for (const Case& c : cases) {
    QProg p;
    p << c.gate;
    EXPECT_EQ(compiler_test::read_error(p.elvanir(17)), "Error at " + c.at + ": " + why) << p.elvanir(17);
  }
  // A name the writer never gives an oracle stays an unknown statement.
  EXPECT_EQ(compiler_test::read_error("QINIT 1\nOracle q[0]"),
            "Error at line 2, column 1: Error:\n\t<Expected> ElvanIR Statement\n\t<Problem> The string is invalid "
            "elvanir string.It's Identifier (Oracle)\n\t<Result> Exit.\nunknown gate name Oracle");
}

}  // namespace
