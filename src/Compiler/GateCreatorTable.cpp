/*
 * Fills the collector's table that leads from a gate name to a function which builds that gate and
 * appends it. Native gates go in first under all their spellings, then SDG and the composite
 * gates. The aliases come last, because each one copies a creator that must already be in the
 * table. The creators keep a pointer to the collector, so they depend on that object staying where
 * it is.
 */
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Compiler/internal/BuildQProg.h"

namespace KorvoCompiler {
namespace {

// Where the two are distinct types, even of equal width, a vector of one does not convert to a
// vector of the other, so the build stops here.
static_assert(std::is_same_v<uint64_t, size_t>, "qubit lists are handed to the gate model as they are");

struct NativeEntry {
  std::vector<const char*> keys;
  const char* gate;  // the name create_gate knows
};

// The tables below are never destroyed: a thread of the program may still
// read ElvanIR text while the process exits.
const std::vector<NativeEntry>& native_entries() {
  static const auto* const entries = new std::vector<NativeEntry>{
      {{"I", "i", "id", "U0", "u0"}, "I"}, {{"H", "h"}, "H"}, {{"X", "x"}, "X"}, {{"Y", "y"}, "Y"},
      {{"Z", "z"}, "Z"}, {{"X1", "x1"}, "X1"}, {{"Y1", "y1"}, "Y1"}, {{"Z1", "z1"}, "Z1"}, {{"S", "s"}, "S"},
      {{"T", "t"}, "T"}, {{"P", "p", "phase", "PHASE"}, "P"}, {{"RX", "rx"}, "RX"}, {{"RY", "ry"}, "RY"},
      {{"RZ", "rz"}, "RZ"}, {{"U1", "u1"}, "U1"}, {{"U2", "u2"}, "U2"}, {{"RPHI", "RPhi"}, "RPHI"},
      {{"U3", "u3"}, "U3"}, {{"U4", "u4"}, "U4"}, {{"ECHO"}, "ECHO"}, {{"IDLE"}, "IDLE"},
      {{"CNOT", "cnot", "CX", "cx"}, "CNOT"}, {{"CZ", "cz"}, "CZ"}, {{"SWAP", "swap"}, "SWAP"},
      {{"ISWAP", "iswap"}, "ISWAP"}, {{"SQISWAP"}, "SQISWAP"}, {{"CP", "cp"}, "CP"}, {{"RXX", "rxx"}, "RXX"},
      {{"RYY", "ryy"}, "RYY"}, {{"RZZ", "rzz"}, "RZZ"}, {{"RZX", "rzx"}, "RZX"}, {{"CU", "cu"}, "CU"},
      {{"CRX"}, "CRX"}, {{"CRY"}, "CRY"}, {{"CRZ"}, "CRZ"}, {{"TOFFOLI", "toffoli", "CCX", "ccx"}, "TOFFOLI"},
  };
  return *entries;
}

const std::vector<std::pair<const char*, const char*>>& aliases() {
  static const auto* const list = new std::vector<std::pair<const char*, const char*>>{
      {"sdg", "SDG"}, {"Sdg", "SDG"}, {"crx", "CRX"}, {"cry", "CRY"}, {"crz", "CRZ"}, {"CU1", "CP"},
      {"cu1", "CP"}, {"cphase", "CP"}, {"CPHASE", "CP"}, {"CR", "CP"}, {"cr", "CP"}, {"cu3", "CU3"},
      {"cy", "CY"}, {"c3sqrtx", "C3SQRTX"}, {"c3x", "C3X"}, {"c4x", "C4X"}, {"rccx", "RCCX"},
      {"rc3x", "RC3X"}, {"tdg", "TDG"}, {"Tdg", "TDG"},
  };
  return *list;
}

}  // namespace

void QProgNodeCollector::prepare_create_gate_fun() {
  for (const auto& entry : native_entries()) {
    const std::string gate = entry.gate;
    // The name is captured by value: the local string ends with this turn of the loop, while the
    // creator lives on in the table.
    GateCreator creator = [this, gate](const std::vector<uint64_t>& qubits, const std::vector<double>& params) {
      append_gate(Korvo3::create_gate(gate, qubits, params));
    };
    for (const char* key : entry.keys) m_gate_creators.emplace(key, creator);
  }
  // SDG is built as a phase of -pi/2, which undoes the +pi/2 of S; parameters passed to it are
  // ignored.
  m_gate_creators.emplace("SDG", [this](const std::vector<uint64_t>& qubits, const std::vector<double>&) {
    append_gate(Korvo3::create_gate("P", qubits, {-M_PI / 2}));
  });
  add_composite_creators();
  // at throws std::out_of_range for a missing source. For example, cu3 copies CU3, which is no
  // native entry, so add_composite_creators must have put it there first.
  for (const auto& [alias, source] : aliases()) m_gate_creators.emplace(alias, m_gate_creators.at(source));
}

}  // namespace KorvoCompiler
