// Writing and reading ElvanIR text of long programs: a 10-qubit random
// program of G gates (H, RX, U3, CNOT, TOFFOLI, a few controlled and daggered
// circuits, measurements at the end), QProg::elvanir() and QProg(text).
// Writing should peak at about the text it returns.
//
// BM_ElvanIRSizes/G: each iteration runs in a child process of its own, so
// its peak is its own. Counters:
//   text_MB           the text's size;
//   write_s, write_MB elvanir(): wall time, and the child's peak resident
//                     memory above what it held before the call (the
//                     program built);
//   read_s, read_MB   QProg(text, false) of that text, the same way (the
//                     program written dropped first);
//   digest            a six-digit digest of the text: different digests,
//                     different texts;
//   read_B_gate       read_MB in bytes a gate;
//   held_MB           what the child holds above the start once the read has
//                     returned: the program read (the rest of read_MB is the
//                     reader's own, let go by then);
//   read_digest       the digest of the text the program read writes: the
//                     same for two versions of the reader, the same program.
// Side by side with another version of the library, the same source built
// against it (bench/build_against.py):
//   bench/build_against.py /work/main bench/elvanir_sizes_bench.cpp /tmp/old_elvanir
//   /tmp/old_elvanir; build/bench/elvanir_sizes_bench
//
// On the 8-core development machine, shared with six other builds (load
// average 25-35), one run each, the library before and after the writer
// walked the nested programs in place into a text sized once (it had
// written a flattened copy of the program, listed again, into a stream
// whose text was copied twice more); the same text (digests) at every size:
//   gates     text MB   write s        write MB       read s (either)  read MB (either)
//   100000    1.8       0.97 -> 0.23   111.6 -> 2.3   0.3-0.8          65-85
//   1000000   18.0      10.3 -> 1.8    750 -> 18.5    2.3-8.9          643
//   3000000   54.1      30.9 -> 5.0    2503 -> 54.6   6.7-22           1881-1969
// Reading is unchanged: its peak is mostly the program it builds (a node of
// 344 bytes plus its gate's own lists, against some 18 bytes of text).
//
// Later, the reader setting its nodes aside in pieces that go back to the
// system as the program takes them, against the reader that held its whole
// node list beside the program's (medians of 3, two pinned cores; the same
// digests on both sides, text and text read back):
//   gates     read MB     read B a gate   held MB        read s
//   100000    84.7 -> 41.5   888 -> 435   64.1 -> 41.4   0.16 -> 0.12
//   1000000   643 -> 405     674 -> 424   437 -> 404     1.40 -> 1.23

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "Core/RozudavCircuit/QProg.h"
#include "InChild.h"

namespace {

using namespace Korvo3;
using Clock = std::chrono::steady_clock;

constexpr size_t kQubits = 10;

struct Figures {
  bool done = false;
  double text_mb = 0, write_s = 0, write_mb = 0, read_s = 0, read_mb = 0, digest = 0;
  double read_b_gate = 0, held_mb = 0, read_digest = 0;
};

QProg random_program(size_t gates) {
  std::mt19937_64 engine(78);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  const auto qubit = [&] { return size_t(engine() % kQubits); };
  QProg prog;
  for (size_t g = 0; g < gates; ++g) {
    const uint64_t pick = engine() % 100;
    const size_t a = qubit();
    size_t b = qubit(), c = qubit();
    while (b == a) b = qubit();
    while (c == a || c == b) c = qubit();
    if (pick < 2) {
      QCircuit block;
      for (int k = 0; k < 5; ++k) block << QGate(RZ, {engine() % (kQubits - 1)}, {angle(engine)});
      if (pick == 0)
        block.dagger_in_place();
      else
        block.control_in_place({kQubits - 1});
      prog << block;
      g += 4;
    } else if (pick < 45) {
      prog << QGate(H, {a}, {});
    } else if (pick < 70) {
      prog << QGate(RX, {a}, {angle(engine)});
    } else if (pick < 80) {
      prog << QGate(U3, {a}, {angle(engine), angle(engine), angle(engine)});
    } else if (pick < 95) {
      prog << QGate(CNOT, {a, b}, {});
    } else {
      prog << QGate(TOFFOLI, {a, b, c}, {});
    }
  }
  for (size_t q = 0; q < kQubits; ++q) prog << QMeasure(Qubit(q), CBit(q));
  return prog;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Freed memory goes back to the system first, so that a call that reuses it
// still counts it.
double start_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS");
}

double peak_mb(double start_kb) { return (status_kb("VmHWM") - start_kb) / 1024.0; }

double digest(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325;
  for (char c : text) hash = (hash ^ uint8_t(c)) * 0x100000001b3;
  return double(hash % 1000000);
}

Figures write_and_read(size_t gates) {
  Figures figures;
  std::string text;
  {
    const QProg prog = random_program(gates);
    const double start_kb = start_peak();
    const auto start = Clock::now();
    text = prog.elvanir(8);
    figures.write_s = seconds_since(start);
    figures.write_mb = peak_mb(start_kb);
  }
  figures.text_mb = double(text.size()) / (1 << 20);
  figures.digest = digest(text);
  const double start_kb = start_peak();
  const auto start = Clock::now();
  std::optional<QProg> read(std::in_place, text, false);
  figures.read_s = seconds_since(start);
  figures.read_mb = peak_mb(start_kb);
  figures.read_b_gate = figures.read_mb * (1 << 20) / double(gates);
  figures.held_mb = (status_kb("VmRSS") - start_kb) / 1024.0;
  benchmark::DoNotOptimize(read->m_nodes.data());
  figures.read_digest = digest(read->elvanir(8));
  figures.done = true;
  return figures;
}

void BM_ElvanIRSizes(benchmark::State& state) {
  Figures figures;
  for (auto _ : state) figures = in_child<Figures>([&] { return write_and_read(size_t(state.range(0))); });
  if (!figures.done) state.SkipWithError("the child failed");
  state.counters["text_MB"] = figures.text_mb;
  state.counters["write_s"] = figures.write_s;
  state.counters["write_MB"] = figures.write_mb;
  state.counters["read_s"] = figures.read_s;
  state.counters["read_MB"] = figures.read_mb;
  state.counters["digest"] = figures.digest;
  state.counters["read_B_gate"] = figures.read_b_gate;
  state.counters["held_MB"] = figures.held_mb;
  state.counters["read_digest"] = figures.read_digest;
}

}  // namespace

BENCHMARK(BM_ElvanIRSizes)->Arg(100000)->Arg(1000000)->Arg(3000000)->Iterations(1)->Unit(benchmark::kSecond);
