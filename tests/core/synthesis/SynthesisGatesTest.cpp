/*
 * Runs a table of gate requests through two makers, QGateImplementation and make_gate, and
 * compares what comes out. Each row is first tried for its error text, which must agree between
 * the two. Rows the builder refuses end there and are counted; the others are made again and
 * compared field by field, with angles compared as bit patterns.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace Korvo3;
using reference::error_text_of;

// Comparing doubles with == would let -0.0 pass for 0.0; their 64-bit patterns differ in the sign
// bit.
std::vector<uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<uint64_t> bits;
  for (double v : values) bits.push_back(std::bit_cast<uint64_t>(v));
  return bits;
}

struct GateCase {
  const char* what;
  GateType type;
  std::vector<size_t> targets;
  std::vector<double> parameters;
};

// The syntheses' own gate maker against the gate builder it stands in for:
// the same gate to the bit, or the same refusal, text and type.
TEST(SynthesisGates, MadeAsTheBuilderMakesThemOrRefusedAsItRefuses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<GateCase> cases = {
      {"U4, a negative zero and a subnormal kept", U4, {3}, {-0.0, 1e-310, -2.5, 3.141592653589793}},
      {"RZ", RZ, {0}, {-1e-9}},
      {"RY at a large index", RY, {size_t(kRegisterLimit - 1)}, {0.25}},
      {"CNOT", CNOT, {4, 1}, {}},
      {"CZ", CZ, {0, 7}, {}},
      {"H", H, {2}, {}},
      {"RZ of NaN", RZ, {0}, {nan}},
      {"RZ of an infinity", RZ, {0}, {-inf}},
      {"U4 with a NaN among finite angles", U4, {1}, {0.1, 0.2, nan, 0.4}},
      {"CNOT on one qubit", CNOT, {0}, {}},
      {"RZ on two qubits", RZ, {0, 1}, {0.5}},
      {"qubit past the register", RX, {size_t(kRegisterLimit)}, {0.5}},
      {"no gate kind", static_cast<GateType>(12), {0}, {}},
  };
  size_t refused = 0;
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept as callables because an accepted row runs each twice, once for its error text and once
    // for the gate.
    const auto built = [&] { return QGateImplementation::getInstance().implement(c.type, c.targets, {}, c.parameters); };
    const auto made = [&] { return make_gate(c.type, c.targets, c.parameters); };
    const std::string expected = error_text_of<std::runtime_error>(built);
    EXPECT_EQ(error_text_of<std::runtime_error>(made), expected);
    if (expected != "no exception") {
      ++refused;
      continue;
    }
    const QGate a = built(), b = made();
    EXPECT_EQ(b.m_name, a.m_name);
    EXPECT_EQ(b.m_operation_type, a.m_operation_type);
    EXPECT_EQ(b.m_gate_type, a.m_gate_type);
    EXPECT_EQ(b.m_target_qubits, a.m_target_qubits);
    EXPECT_EQ(b.m_control_qubits, a.m_control_qubits);
    EXPECT_EQ(b.m_reserved_qubits, a.m_reserved_qubits);
    EXPECT_EQ(b.m_is_dagger, a.m_is_dagger);
    EXPECT_EQ(bits_of(b.m_parameters), bits_of(a.m_parameters));
    // Held to the input as well: if both makers flushed 1e-310 to zero, they would still agree
    // with each other.
    EXPECT_EQ(bits_of(b.m_parameters), bits_of(c.parameters));
    EXPECT_EQ(b.m_matrix.size(), 0);
  }
  // The last seven rows are the refused ones. Without this count, both makers accepting a NaN
  // would go unnoticed; a new refused row must raise it.
  EXPECT_EQ(refused, 7u);
}

}  // namespace
