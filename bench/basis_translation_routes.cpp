// One round of basis translation on one of the three routes a user takes,
// for side-by-side runs of two versions of the code (one process a round, so
// each round starts from a fresh heap and its peak memory is its own).
//
//   basis_translation_routes ROUTE BASIS GATES
//
// ROUTE    decompose  decompose(circuit, names)
//          pass       Transpiler({InitPass, BasicTranslationPass}).transpile(graph, ...)
//                     after graph.from_circuit, then graph.circuit()
//          device     Transpiler().transpile(program, {}, {}, 0, names)
// BASIS    cx_u3 ({CNOT, U3}) or cz_rx_rz ({CZ, RX, RZ})
// GATES    gates of the random circuit: 20 qubits, half one-qubit (H, T, S,
//          RX, RY, RZ, U3), half two-qubit (CNOT, CZ, SWAP, CP, RZZ, ISWAP),
//          one in 50 a TOFFOLI; seeded, the same on every version.
//
// Prints: seconds of the route, peak resident kB above the built input,
// output gates, a hash of the output (kind, dagger flag, qubits,
// parameters and matrix of every gate) that two versions must share, and the
// route's processor seconds (user and system, all threads), which a loaded
// machine stretches less than the wall time, and the seconds of copying the
// output into a fresh container: the least any road that writes these gates
// can take, so the old time over it bounds every speed-up.
// bench/basis_translation_side_by_side.py runs two builds alternately and
// prints the table of medians.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "InChild.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

namespace {

constexpr size_t kQubits = 20;

uint64_t mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

struct Digest {
  uint64_t hash = 0;
  size_t gates = 0;
  void add(const QGate& g) {
    const std::hash<double> of_double;
    ++gates;
    hash = mix(mix(hash, g.gate_type()), g.is_dagger());
    for (auto q : g.m_target_qubits) hash = mix(hash, q);
    for (auto q : g.m_control_qubits) hash = mix(hash, q + 1000);
    for (double v : g.m_parameters) hash = mix(hash, of_double(v));
    for (Eigen::Index i = 0; i < g.m_matrix.size(); ++i)
      hash = mix(mix(hash, of_double(g.m_matrix.data()[i].real())), of_double(g.m_matrix.data()[i].imag()));
  }
};

double cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<QGate> random_gates(size_t count) {
  std::mt19937_64 engine(2026);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  const GateType one[] = {H, T, S, RX, RY, RZ, U3};
  const GateType two[] = {CNOT, CZ, SWAP, CP, RZZ, ISWAP};
  std::vector<QGate> gates;
  gates.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t a = engine() % kQubits;
    size_t b = engine() % (kQubits - 1);
    if (b >= a) ++b;
    size_t c = engine() % (kQubits - 2);
    if (c >= std::min(a, b)) ++c;
    if (c >= std::max(a, b)) ++c;
    const std::vector<double> p = {angle(engine), angle(engine), angle(engine)};
    const uint64_t draw = engine();
    if (draw % 50 == 0) {
      gates.emplace_back(TOFFOLI, std::vector<size_t>{a, b, c}, std::vector<double>{});
    } else if (draw % 2) {
      const GateType kind = one[(draw >> 8) % 7];
      const size_t parameters = kind == U3 ? 3 : (kind == RX || kind == RY || kind == RZ) ? 1 : 0;
      gates.emplace_back(kind, std::vector<size_t>{a}, std::vector<double>(p.begin(), p.begin() + parameters));
    } else {
      const GateType kind = two[(draw >> 8) % 6];
      const size_t parameters = (kind == CP || kind == RZZ) ? 1 : 0;
      gates.emplace_back(kind, std::vector<size_t>{a, b}, std::vector<double>(p.begin(), p.begin() + parameters));
    }
  }
  return gates;
}

// Copies the output's nodes, gate by gate, into memory this process has not
// used yet (the output still holds its own), as a route writing it must.
template <class Container>
double copy_seconds(const Container& out) {
  const auto began = std::chrono::steady_clock::now();
  Container copy;
  copy.m_nodes.reserve(out.m_nodes.size());
  for (const auto& node : out.m_nodes) copy.m_nodes.push_back(node);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s decompose|pass|device cx_u3|cz_rx_rz GATES\n", argv[0]);
    return 2;
  }
  const std::string route = argv[1], basis = argv[2];
  const size_t count = size_t(std::atol(argv[3]));
  const std::vector<std::string> names =
      basis == "cx_u3" ? std::vector<std::string>{"CNOT", "U3"} : std::vector<std::string>{"CZ", "RX", "RZ"};
  const std::vector<GateType> kinds = resolve_basic_gates(names);

  QCircuit circuit;
  QProg program;
  for (QGate& gate : random_gates(count)) {
    if (route == "device")
      program << std::move(gate);
    else
      circuit << std::move(gate);
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  const double built_kb = status_kb("VmRSS");

  Digest digest;
  const auto began = std::chrono::steady_clock::now();
  double seconds = 0, peak_kb = 0, cpu_seconds = 0, copy = 0;
  const double cpu_began = cpu_time();
  // Times and peak are read before the output is hashed.
  const auto done = [&] {
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu_seconds = cpu_time() - cpu_began;
    peak_kb = status_kb("VmHWM") - built_kb;
  };
  if (route == "decompose") {
    const QCircuit out = decompose(circuit, names);
    done();
    copy = copy_seconds(out);
    for (const QGate& g : out.gate_operations()) digest.add(g);
  } else if (route == "pass") {
    InitPass init("default", 1);
    BasicTranslationPass translation("default", 1);
    Transpiler transpiler({init, translation});
    DAGQCircuit graph;
    graph.from_circuit(circuit, false);
    transpiler.transpile(graph, {}, "default", "default", "default", "default", "default", "default", 0, kinds);
    const QCircuit& out = graph.circuit();
    done();
    copy = copy_seconds(out);
    for (const QGate& g : out.gate_operations()) digest.add(g);
  } else if (route == "device") {
    Transpiler transpiler;
    const QProg out = transpiler.transpile(program, {}, {}, 0, names);
    done();
    copy = copy_seconds(out);
    for (const QGate& g : out.gate_operations()) digest.add(g);
  } else {
    std::fprintf(stderr, "unknown route %s\n", route.c_str());
    return 2;
  }
  std::printf("%.6f %.0f %zu %016llx %.6f %.6f\n", seconds, peak_kb, digest.gates,
              static_cast<unsigned long long>(digest.hash), cpu_seconds, copy);
}
