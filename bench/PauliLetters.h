#pragma once

// Random dense Pauli strings and coefficients, the operands of the Pauli
// operator benchmarks.

#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pauli_bench {

struct Letters {
  std::vector<std::string> strings;
  std::vector<std::complex<double>> coefs;
};

// `terms` strings of `qubits` letters drawn from IXYZ, coefficients with real
// and imaginary parts in [-1, 1), all from `seed`.
inline Letters dense_letters(size_t terms, size_t qubits, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Letters out;
  for (size_t t = 0; t < terms; ++t) {
    std::string s(qubits, 'I');
    for (char& c : s) c = "IXYZ"[engine() % 4];
    out.strings.push_back(std::move(s));
    out.coefs.emplace_back(value(engine), value(engine));
  }
  return out;
}

}  // namespace pauli_bench
