// Hashes of translated circuits, to hold two versions of the code to the
// same outputs: seeded random circuits of 2 to 8 qubits (one in four nested,
// with a daggered level and, in one in eight, a controlled one; one in four
// daggered whole), each through decompose into {CNOT, U3}, decompose into
// {CZ, RX, RZ}, and the pass route into {CNOT, U3}. A line a circuit and
// route: gates out and a hash of their kinds, dagger flags, qubits and
// parameter bits.
//
//   bench/build_against.py /work/main bench/translation_hashes.cpp /tmp/old_translation_hashes
//   /tmp/old_translation_hashes 192 > old.txt; build/bench/translation_hashes 192 | cmp - old.txt
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

static uint64_t mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

static uint64_t hash_of(const QCircuit& c, size_t& n) {
  const std::hash<double> d;
  uint64_t h = 0;
  n = 0;
  for (const QGate& g : c.gate_operations()) {
    ++n;
    h = mix(mix(h, g.gate_type()), g.is_dagger());
    for (auto q : g.m_target_qubits) h = mix(h, q);
    for (auto q : g.m_control_qubits) h = mix(h, q + 1000);
    for (double v : g.m_parameters) h = mix(h, d(v));
  }
  return h;
}

static QCircuit random_circuit(uint64_t seed) {
  std::mt19937_64 e(seed);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  const size_t qubits = 2 + e() % 7;
  const size_t count = 1 + e() % 600;
  const GateType one[] = {H, T, S, X, Y, Z, RX, RY, RZ, U3, U1, X1};
  const GateType two[] = {CNOT, CZ, SWAP, CP, RZZ, ISWAP, RZX, RXX};
  QCircuit c;
  const bool dense = e() % 3 == 0;  // few qubits, long same-pair runs
  for (size_t i = 0; i < count; ++i) {
    const size_t a = e() % qubits;
    size_t b = e() % (qubits - 1);
    if (b >= a) ++b;
    if (dense && e() % 2) { b = (a + 1) % qubits; }
    const std::vector<double> p = {angle(e), angle(e), angle(e)};
    const uint64_t draw = e();
    if (qubits >= 3 && draw % 40 == 0) {
      size_t cq = e() % (qubits - 2);
      if (cq >= std::min(a, b)) ++cq;
      if (cq >= std::max(a, b)) ++cq;
      c << QGate(TOFFOLI, std::vector<size_t>{a, b, cq}, std::vector<double>{});
    } else if (draw % 2) {
      const GateType k = one[(draw >> 8) % 12];
      const size_t np = k == U3 ? 3 : (k == RX || k == RY || k == RZ || k == U1) ? 1 : 0;
      QGate g(k, std::vector<size_t>{a}, std::vector<double>(p.begin(), p.begin() + np));
      if ((draw >> 20) % 7 == 0) g.set_dagger(true);
      c << g;
    } else {
      const GateType k = two[(draw >> 8) % 8];
      const size_t np = (k == CP || k == RZZ || k == RZX || k == RXX) ? 1 : 0;
      c << QGate(k, std::vector<size_t>{a, b}, std::vector<double>(p.begin(), p.begin() + np));
    }
  }
  return c;
}

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 192;
  const std::vector<std::string> cx{"CNOT", "U3"}, cz{"CZ", "RX", "RZ"};
  for (int s = 0; s < cases; ++s) {
    QCircuit c = random_circuit(1000 + s);
    if (s % 4 == 1) {  // nested, daggered and controlled levels
      QCircuit outer;
      outer << random_circuit(5000 + s).dagger();
      outer << c;
      QCircuit inner = random_circuit(7000 + s);
      if (s % 8 == 1) inner.control_in_place({20});
      outer << inner;
      c = outer;
    } else if (s % 4 == 2) {
      c.dagger_in_place();
    }
    size_t n = 0;
    try {
      uint64_t h = hash_of(decompose(c, cx), n);
      std::printf("%d cx_u3 %zu %016llx\n", s, n, (unsigned long long)h);
    } catch (const std::exception& x) { std::printf("%d cx_u3 threw %s\n", s, x.what()); }
    try {
      uint64_t h = hash_of(decompose(c, cz), n);
      std::printf("%d cz_rx_rz %zu %016llx\n", s, n, (unsigned long long)h);
    } catch (const std::exception& x) { std::printf("%d cz_rx_rz threw %s\n", s, x.what()); }
    try {
      InitPass init("default", 1);
      BasicTranslationPass translation("default", 1);
      Transpiler transpiler({init, translation});
      DAGQCircuit graph;
      graph.from_circuit(c, false);
      transpiler.transpile(graph, {}, "default", "default", "default", "default", "default", "default", 0,
                           resolve_basic_gates(cx));
      uint64_t h = hash_of(graph.circuit(), n);
      std::printf("%d pass %zu %016llx\n", s, n, (unsigned long long)h);
    } catch (const std::exception& x) { std::printf("%d pass threw %s\n", s, x.what()); }
  }
}
