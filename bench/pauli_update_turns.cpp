// One side of c += b / c -= b weighed call by call against another build:
// builds a (T terms on Q qubits) and b (T terms, the first P percent of them
// a's letters with coefficients of their own, so that none cancels, the rest
// new letters) once; then for each line on standard input makes CALLS fresh
// copies c of a, each untimed, and times each update alone, printing the
// total milliseconds and the minor page faults taken within the updates.
// Arguments: T Q P S [CALLS], S 1 for c -= b. Two builds of this source
// (the other through bench/build_against.py) are driven in turns by
// bench/pauli_update_turns.py.

#include <sys/resource.h>

#include <chrono>
#include <complex>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Operators/PauliOperator.h"
#include "PauliLetters.h"

using namespace Korvo3;
using cd = std::complex<double>;

namespace {

using pauli_bench::dense_letters;
using pauli_bench::Letters;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const size_t calls = argc == 6 ? std::stoul(argv[5]) : 1;
  const size_t terms = std::stoul(argv[1]), qubits = std::stoul(argv[2]), percent = std::stoul(argv[3]);
  const bool subtract = std::stoul(argv[4]) != 0;
  const Letters la = dense_letters(terms, qubits, 1);
  const PauliOperator a(la.strings, la.coefs, false);
  Letters mixed = dense_letters(terms, qubits, 3);
  const Letters mine = dense_letters(terms * percent / 100, qubits, 1);
  std::copy(mine.strings.begin(), mine.strings.end(), mixed.strings.begin());
  const PauliOperator b(mixed.strings, mixed.coefs, false);
  std::string line;
  while (std::getline(std::cin, line)) {
    double ms = 0;
    long faulted = 0;
    for (size_t call = 0; call < calls; ++call) {
      auto c = std::make_unique<PauliOperator>(a);
      const long faults = minor_faults();
      const auto start = std::chrono::steady_clock::now();
      if (subtract)
        *c -= b;
      else
        *c += b;
      const auto end = std::chrono::steady_clock::now();
      faulted += minor_faults() - faults;
      ms += std::chrono::duration<double, std::milli>(end - start).count();
    }
    std::printf("%.6f %ld\n", ms, faulted);
    std::fflush(stdout);
  }
}
