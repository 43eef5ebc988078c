// Hashes of transpiled programs, to hold two versions of the code to the same
// outputs: a random circuit of H, T, RZ and CNOT on 8 qubits (the gate count
// is the argument), through Transpiler().transpile at levels 0, 1 and 2
// without a coupling graph, and at level 2 routed onto an 8-qubit line with
// the calling thread's engine reseeded. Routing seeds its searches from the
// circuit, so a routed hash is the same on every run; a version whose
// routing raced its trials gave one of two per seed: run both a few times
// and compare the sets.
//
//   bench/build_against.py /work/main bench/transpile_outputs.cpp /tmp/old_transpile_outputs
//   for i in 1 2 3; do /tmp/old_transpile_outputs 20000; done | sort | uniq -c
//   for i in 1 2 3; do build/bench/transpile_outputs 20000; done | sort | uniq -c
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

namespace {

uint64_t mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// Kind, dagger flag, qubits, parameters and matrix entries of every gate.
uint64_t hash_of(const QProg& prog) {
  const std::hash<double> of_double;
  uint64_t h = 0;
  for (const QGate& g : prog.gate_operations()) {
    h = mix(mix(h, g.gate_type()), g.is_dagger());
    for (auto q : g.m_target_qubits) h = mix(h, q);
    for (auto q : g.m_control_qubits) h = mix(h, q + 1000);
    for (double v : g.m_parameters) h = mix(h, of_double(v));
    for (Eigen::Index i = 0; i < g.m_matrix.size(); ++i)
      h = mix(mix(h, of_double(g.m_matrix.data()[i].real())), of_double(g.m_matrix.data()[i].imag()));
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t gates = argc > 1 ? size_t(atol(argv[1])) : 20000;
  constexpr size_t kQubits = 8;
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  QProg prog;
  for (size_t i = 0; i < gates; ++i) {
    const size_t a = engine() % kQubits;
    switch (engine() % 4) {
      case 0: prog << QGate(H, {a}, {}); break;
      case 1: prog << QGate(RZ, {a}, {angle(engine)}); break;
      case 2: prog << QGate(T, {a}, {}); break;
      default: {
        size_t b = engine() % (kQubits - 1);
        if (b >= a) ++b;
        prog << QGate(CNOT, {a, b}, {});
      }
    }
  }
  std::vector<std::vector<int>> line;
  for (int q = 0; q + 1 < int(kQubits); ++q) line.push_back({q, q + 1});
  for (int level = 0; level <= 2; ++level) {
    Transpiler transpiler;
    const QProg out = transpiler.transpile(prog, {}, "", "", "default", "", "", "", level, {});
    std::printf("level %d unrouted %016llx\n", level, static_cast<unsigned long long>(hash_of(out)));
  }
  for (uint64_t seed = 11; seed <= 13; ++seed) {
    internal::reseed_random_generator(seed);
    Transpiler transpiler;
    const QProg out = transpiler.transpile(prog, line, "", "", "decay", "", "", "", 2, {});
    std::printf("routed seed %llu %016llx\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(hash_of(out)));
  }
}
