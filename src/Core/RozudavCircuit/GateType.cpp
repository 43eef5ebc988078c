/*
 * Holds the process-wide lookup tables between gate types, noise models and their names, and the
 * default print options. The forward and reverse gate maps are both built from the one list in
 * named_gate_types, so a gate added there reaches both. Each table is a function-local static made
 * on the first call, and the namespace-scope references are bound to the same objects.
 */
#include "Core/RozudavCircuit/GateType.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace Korvo3 {
namespace {

using NamedType = std::pair<GateType, const char*>;

// The tables below are never destroyed: a thread of the program may still
// name gates while the process exits.
const std::vector<NamedType>& named_gate_types() {
  static const auto* const list = new std::vector<NamedType>{
      {GATE_NOP, "GATE_NOP"}, {GATE_UNDEFINED, "GATE_UNDEFINED"},
      {P0, "P0"}, {P1, "P1"}, {P00, "P00"}, {P11, "P11"},
      {I, "I"}, {X, "X"}, {Y, "Y"}, {Z, "Z"}, {X1, "X1"}, {Y1, "Y1"}, {Z1, "Z1"},
      {H, "H"}, {T, "T"}, {S, "S"}, {P, "P"},
      {RX, "RX"}, {RY, "RY"}, {RZ, "RZ"}, {RPHI, "RPHI"},
      {U1, "U1"}, {U2, "U2"}, {U3, "U3"}, {U4, "U4"},
      {CU, "CU"}, {CNOT, "CNOT"}, {CZ, "CZ"}, {CP, "CP"}, {MS, "MS"},
      {RYY, "RYY"}, {RXX, "RXX"}, {RZZ, "RZZ"}, {RZX, "RZX"},
      {ISWAP, "ISWAP"}, {SQISWAP, "SQISWAP"}, {SWAP, "SWAP"},
      {ORACLE, "ORACLE"}, {TOFFOLI, "TOFFOLI"},
      {BARRIER, "BARRIER"}, {Measure, "Measure"}, {ECHO, "ECHO"}, {IDLE, "IDLE"},
  };
  return *list;
}

std::map<GateType, std::string> make_type_names() {
  std::map<GateType, std::string> names;
  for (const auto& [type, text] : named_gate_types()) names.emplace(type, text);
  return names;
}

std::map<std::string, GateType> make_name_types() {
  std::map<std::string, GateType> types;
  for (const auto& [type, text] : named_gate_types()) types.emplace(text, type);
  // Added to this map alone: both RPHI and RPhi find the type, while the type itself is still
  // named RPHI.
  types.emplace("RPhi", RPHI);  // the second spelling used by chip descriptions
  return types;
}

}  // namespace

// Works during the static initialization of other source files, when the reference gate_type_names
// may not be bound yet. C++ builds the map once even if several threads make the first call
// together.
const std::map<GateType, std::string>& gate_type_names_table() {
  static const auto* const names = new std::map<GateType, std::string>(make_type_names());
  return *names;
}

const std::map<std::string, GateType>& gate_name_types_table() {
  static const auto* const types = new std::map<std::string, GateType>(make_name_types());
  return *types;
}

const std::map<NOISE_MODEL, std::string>& noise_model_names_table() {
  static const auto* const names = new std::map<NOISE_MODEL, std::string>{
      {BITFLIP_KRAUS_OPERATOR, "BITFLIP_KRAUS_OPERATOR"},
      {BIT_PHASE_FLIP_OPRATOR, "BIT_PHASE_FLIP_OPRATOR"},
      {DAMPING_KRAUS_OPERATOR, "DAMPING_KRAUS_OPERATOR"},
      {DECOHERENCE_KRAUS_OPERATOR, "DECOHERENCE_KRAUS_OPERATOR"},
      {DEPHASING_KRAUS_OPERATOR, "DEPHASING_KRAUS_OPERATOR"},
      {DEPOLARIZING_KRAUS_OPERATOR, "DEPOLARIZING_KRAUS_OPERATOR"},
      {PHASE_DAMPING_OPRATOR, "PHASE_DAMPING_OPRATOR"},
  };
  return *names;
}

// Not const, unlike the name tables: a write through this reference or through cout_options
// changes the options for the whole process.
std::unordered_map<std::string, int32_t>& KorvoOptions::cout_options_table() {
  static auto* const options =
      new std::unordered_map<std::string, int32_t>{{"precision", 8}, {"param_show", 1}, {"linewidth", 120}};
  return *options;
}

const std::map<GateType, std::string>& gate_type_names = gate_type_names_table();
const std::map<std::string, GateType>& gate_name_types = gate_name_types_table();
const std::map<NOISE_MODEL, std::string>& noise_model_names = noise_model_names_table();
std::unordered_map<std::string, int32_t>& KorvoOptions::cout_options = KorvoOptions::cout_options_table();

// Throws std::out_of_range for a type that named_gate_types does not list. It calls the table
// function, so it does not depend on the reference above being bound.
const std::string& gate_type_name(GateType type) { return gate_type_names_table().at(type); }

}  // namespace Korvo3
