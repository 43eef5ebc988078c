#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Korvo3 {

// The numeric values cross module borders inside gate objects and index the
// kernel dispatch, so they are fixed; 12 and 38..52 are deliberately unnamed.
enum GateType : int32_t {
  GATE_NOP = -2,
  GATE_UNDEFINED = -1,
  P0 = 0,
  P1 = 1,
  I = 2,
  X = 3,
  Y = 4,
  Z = 5,
  X1 = 6,
  Y1 = 7,
  Z1 = 8,
  H = 9,
  T = 10,
  S = 11,
  P = 13,
  RX = 14,
  RY = 15,
  RZ = 16,
  RPHI = 17,
  U1 = 18,
  U2 = 19,
  U3 = 20,
  U4 = 21,
  P00 = 22,
  P11 = 23,
  CNOT = 24,
  CZ = 25,
  CU = 26,
  CP = 27,
  MS = 28,
  RYY = 29,
  RXX = 30,
  RZZ = 31,
  RZX = 32,
  ISWAP = 33,
  SQISWAP = 34,
  SWAP = 35,
  ORACLE = 36,
  TOFFOLI = 37,
  BARRIER = 53,
  Measure = 54,
  ECHO = 55,
  IDLE = 56,
};

enum NOISE_MODEL : int32_t {
  BITFLIP_KRAUS_OPERATOR = 0,
  BIT_PHASE_FLIP_OPRATOR = 1,
  DAMPING_KRAUS_OPERATOR = 2,
  DECOHERENCE_KRAUS_OPERATOR = 3,
  DEPHASING_KRAUS_OPERATOR = 4,
  DEPOLARIZING_KRAUS_OPERATOR = 5,
  PHASE_DAMPING_OPRATOR = 6,
};

// Built at their first use and never changed, so lock-free reads are safe.
// The library reads them through the functions, which a program's own
// static objects may call too: the names below are bound only when the
// library's static initialisation reaches them, which may come after a
// program's globals.
const std::map<GateType, std::string>& gate_type_names_table();
const std::map<std::string, GateType>& gate_name_types_table();
const std::map<NOISE_MODEL, std::string>& noise_model_names_table();
extern const std::map<GateType, std::string>& gate_type_names;
extern const std::map<std::string, GateType>& gate_name_types;
extern const std::map<NOISE_MODEL, std::string>& noise_model_names;

// Checked lookup: an unnamed value raises std::out_of_range("map::at").
const std::string& gate_type_name(GateType type);

struct KorvoOptions {
  // Read by the text drawing; a host may change the values. Both name the
  // one map, built at its first use (cout_options is bound at the library's
  // static initialisation, as above).
  static std::unordered_map<std::string, int32_t>& cout_options_table();
  static std::unordered_map<std::string, int32_t>& cout_options;
};

}  // namespace Korvo3
