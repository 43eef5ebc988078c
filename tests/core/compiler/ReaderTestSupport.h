#pragma once
// Reading ElvanIR text into programs and describing what came out.

#include <cstdio>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"

namespace compiler_test {

std::string join(const std::vector<size_t>& list);

// "H 0", "CNOT 2,0", "RX 1 (0.5)", "X 0 ctrl 2,3 dag", "M 0->1".
std::string describe(const Korvo3::QGate& gate);

std::vector<std::string> describe(const Korvo3::QProg& program);

std::vector<std::string> read_lines(const std::string& text);

// The text of what reading `text` throws, or "no error".
std::string read_error(const std::string& text);

// "CompilerError", "std::runtime_error" (any other runtime error), "other" or "no error".
std::string read_error_type(const std::string& text);

}  // namespace compiler_test
