#pragma once
// Error texts of the operator code: "\nError:\n" followed by tab-indented
// <Code Pos>, <Requirement> and <Problem> lines.

#include <string>
#include <string_view>

namespace Korvo3::operator_errors {

inline std::string text(std::string_view code_pos, std::string_view requirement, std::string_view problem) {
  std::string out = "\nError:\n\t<Code Pos>";
  out += code_pos;
  out += "\n\t<Requirement>";
  out += requirement;
  out += "\n\t<Problem>";
  out += problem;
  out += "\n";
  return out;
}

// Refusal of a qubit index at or beyond pauli_qubit_limit; `index_text` is the
// index as written, which may not fit any integer type.
std::string qubit_limit_text(std::string_view code_pos, std::string_view index_text);

}  // namespace Korvo3::operator_errors
