// One side of the calls that copy gates, circuits, programs and noise nodes,
// weighed call by call against another build: makes its inputs once, then
// for each line on standard input runs the named call CALLS times and prints
// the total milliseconds and the minor page faults taken. Copies of an
// oracle's matrix or of a noise node's operators ask the memory account from
// 4 MiB on; these calls hold none that large, so they weigh what the check
// costs the copies every call makes. Calls:
//   build      a circuit of 2000 gates on 10 qubits built with <<, then a
//              program of it (every gate copied in, the circuit copied)
//   run        CPUQVM<double>::run of a 10-qubit program of 200 gates, one
//              shot (the program taken by value)
//   noisy-run  the same program with a one-qubit noise node after each layer,
//              100 shots (each shot runs its own noisy copy)
//   transpile  the 10-qubit program transpiled on a line at level 1 into
//              CNOT and U3
//   copy       a copy of the 2000-gate program alone
// Arguments: CALL [CALLS]. Two builds of this source (the other through
// bench/build_against.py) are driven in turns by bench/pauli_update_turns.py:
//   bench/build_against.py /work/main bench/program_copy_turns.cpp /tmp/old_copy_turns
//   taskset -c 5 python3 bench/pauli_update_turns.py /tmp/old_copy_turns build/bench/program_copy_turns 200 run 20
// Measured on the 8-core development machine at load 40-50, one core, the
// copies that ask beside the build whose copies were plain, old / new time,
// median of the pairs (quartiles): build 1.005 (0.92-1.12), run 1.006
// (0.89-1.11), transpile 0.988 (0.88-1.11), noisy-run 1.008 (0.90-1.16, 80
// pairs), and the bare copy of the 2000-gate program 0.964 (0.94-1.00).

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "BenchCircuits.h"
#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

namespace {

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

constexpr size_t kQubits = 10;

// A damping of strength 0.1 on qubit q, as a noise node.
Karus damping(size_t q) {
  const double g = 0.1;
  return Karus({q}, {{1.0, 0.0, 0.0, std::sqrt(1 - g)}, {0.0, std::sqrt(g), 0.0, 0.0}});
}

QProg noisy_layers(size_t layers) {
  QProg program;
  const QProg plain = bench_circuits::layered_rotations(kQubits, int(layers), 3);
  size_t gates = 0;
  for (const QProgNode& node : plain.m_nodes) {
    program << node;
    if (++gates % (kQubits + kQubits / 2) == 0) program << damping(gates % kQubits);
  }
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::string name = argv[1];
  const size_t calls = argc == 3 ? std::stoul(argv[2]) : 1;
  const QProg small = bench_circuits::layered_rotations(kQubits, 13, 1);  // some 200 gates
  const QProg noisy = noisy_layers(13);
  const std::vector<QGate> gates = bench_circuits::random_gates(kQubits, 2000, 2);
  QProg large;
  for (const QGate& gate : gates) large << gate;
  std::vector<std::vector<int>> line;
  for (int q = 0; q + 1 < int(kQubits); ++q) line.push_back({q, q + 1});
  CPUQVM<double> machine;
  const std::map<std::string, std::function<void()>> work = {
      {"build",
       [&] {
         QCircuit circuit;
         for (const QGate& gate : gates) circuit << gate;
         QProg program;
         program << circuit;
       }},
      {"run", [&] { machine.run(small, 1, NoiseModel()); }},
      {"noisy-run", [&] { machine.run(noisy, 100, NoiseModel()); }},
      {"transpile", [&] { Transpiler().transpile(small, line, {}, 1, {"CNOT", "U3"}); }},
      {"copy", [&] { const QProg copy = large; }},
  };
  const auto found = work.find(name);
  if (found == work.end()) return 2;
  std::string input;
  while (std::getline(std::cin, input)) {
    const long faults = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    for (size_t call = 0; call < calls; ++call) found->second();
    const auto end = std::chrono::steady_clock::now();
    std::printf("%.6f %ld\n", std::chrono::duration<double, std::milli>(end - start).count(), minor_faults() - faults);
    std::fflush(stdout);
  }
}
