// Reading ElvanIR text: a plain line split as the baseline, then scanning,
// parsing into the builder's node list, and the whole QProg construction.
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compiler/internal/ElvanIRScanner.h"
#include "Compiler/internal/IRQProgNodeCollector.h"
#include "Core/RozudavCircuit/QProg.h"

namespace {

// At least 3, or the redraw loop for c in program_text never ends. The control qubit q[9] and the
// `% 9` draws there are written out for 10 qubits, so change them together with this.
constexpr int kQubits = 10;

// `lines` gate lines (one-, two- and three-qubit gates, parameters, some
// CONTROL and DAGGER blocks), then a measurement of every qubit.
std::string program_text(size_t lines) {
  // The fixed seed gives one build the same text for a given line count, so its runs compare.
  // Another standard library may draw other angles from the same engine.
  std::mt19937_64 engine(20261212);
  auto qubit = [&] { return std::to_string(engine() % kQubits); };
  auto angle = [&] { return std::to_string(std::uniform_real_distribution<double>(-3.2, 3.2)(engine)); };
  std::string text = "QINIT " + std::to_string(kQubits) + "\nCREG " + std::to_string(kQubits) + "\n";
  size_t written = 0;
  while (written < lines) {
    const uint64_t pick = engine() % 100;
    // A block takes 7 lines: opener, five RZ, closer. With fewer than 7 left, picks 0 and 1 fall
    // through to the H branch, so exactly `lines` lines are written.
    if (pick < 2 && written + 7 <= lines) {
      const bool dagger = pick == 0;
      text += dagger ? "DAGGER\n" : "CONTROL q[9]\n";
      // Targets stay in 0..8 because q[9] is the control of a CONTROL block.
      for (int k = 0; k < 5; ++k) text += "RZ q[" + std::to_string(engine() % 9) + "],(" + angle() + ")\n";
      text += dagger ? "ENDDAGGER\n" : "ENDCONTROL\n";
      written += 7;
      continue;
    }
    const std::string a = qubit();
    std::string b = qubit();
    while (b == a) b = qubit();
    std::string c = qubit();
    while (c == a || c == b) c = qubit();
    // Out of 100 picks, 2..44 give H, 45..69 RX, 70..79 U3, 80..94 CNOT and 95..99 TOFFOLI.
    if (pick < 45)
      text += "H q[" + a + "]\n";
    else if (pick < 70)
      text += "RX q[" + a + "],(" + angle() + ")\n";
    else if (pick < 80)
      text += "U3 q[" + a + "],(" + angle() + "," + angle() + "," + angle() + ")\n";
    else if (pick < 95)
      text += "CNOT q[" + a + "],q[" + b + "]\n";
    else
      text += "TOFFOLI q[" + a + "],q[" + b + "],q[" + c + "]\n";
    ++written;
  }
  for (int q = 0; q < kQubits; ++q) text += "MEASURE q[" + std::to_string(q) + "],c[" + std::to_string(q) + "]\n";
  return text;
}

// The text is generated at the first request for a size, before the caller's timed loop, and
// shared by later benchmarks. Map entries do not move, so a returned reference survives later
// insertions.
const std::string& cached_text(size_t lines) {
  static std::map<size_t, std::string> texts;
  auto found = texts.find(lines);
  if (found == texts.end()) found = texts.emplace(lines, program_text(lines)).first;
  return found->second;
}

// Items are the requested gate lines; the two header lines and ten measurements count only in the
// bytes. Call it after the loop, with the line count as the first argument.
void report(benchmark::State& state, const std::string& text) {
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Baseline_Getline(benchmark::State& state) {
  const std::string& text = cached_text(state.range(0));
  for (auto _ : state) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    benchmark::DoNotOptimize(lines.data());
  }
  report(state, text);
}

// Sets up a new helper and scanner on each call, so that cost is in the timings too. The token
// table is prepared before the scanner receives it, and the scanner before its first next().
size_t scan_to_end(const std::string& text) {
  CompilerElvanIR::ElvanIRTokenHelper helper;
  helper.prepare_token_class();
  CompilerElvanIR::ElvanIRScanner scanner(std::make_shared<CompilerParser::DebugCallTree>(),
                                          std::make_shared<std::istringstream>(text), helper.m_kindTexts);
  scanner.prepare_scanner_class();
  size_t tokens = 0;
  while (scanner.next().kind != CompilerParser::Token::EndOfFile) ++tokens;
  return tokens;
}

void BM_Scan(benchmark::State& state) {
  const std::string& text = cached_text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(scan_to_end(text));
  report(state, text);
}

// Constructing the pipeline and asking for its nodes is the whole work; its destruction is timed
// as well, since it dies inside the loop.
void BM_ParseAndBuild(benchmark::State& state) {
  const std::string& text = cached_text(state.range(0));
  for (auto _ : state) {
    CompilerElvanIR::IRQProgNodeCollector pipeline(std::make_shared<std::istringstream>(text),
                                                   std::make_shared<CompilerParser::DebugCallTree>());
    benchmark::DoNotOptimize(pipeline.m_parser->m_collector.get_nodes().size());
  }
  report(state, text);
}

void BM_WholeQProg(benchmark::State& state) {
  const std::string& text = cached_text(state.range(0));
  for (auto _ : state) {
    Korvo3::QProg program(text, false);
    benchmark::DoNotOptimize(program.m_nodes.size());
  }
  report(state, text);
}

// One comment line of the given number of bytes: the cost per byte.
void BM_ScanCommentLine(benchmark::State& state) {
  // Grows by 4 bytes a step from 2, so an argument of 1000000 gives a comment of 1000002 bytes.
  std::string text = "//";
  while (text.size() < size_t(state.range(0))) text += " i 1";
  // No QINIT is needed, as this text is only scanned, never parsed.
  text += "\nH q[0]\n";
  for (auto _ : state) benchmark::DoNotOptimize(scan_to_end(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// A bare register operand on n qubits, then the register queries every
// machine makes: the time per node must not grow with n.
void BM_RegisterWideStatement(benchmark::State& state) {
  const std::string text = "QINIT " + std::to_string(state.range(0)) + "\nCREG " + std::to_string(state.range(0)) +
                           "\nH q\nMEASURE q,c\n";
  for (auto _ : state) {
    Korvo3::QProg program(text, false);
    benchmark::DoNotOptimize(program.qubits_num() + program.cbits_num());
  }
  // Each of the two statements counts as n items: 2097152 for n = 1 << 20.
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * state.range(0));
}

}  // namespace

BENCHMARK(BM_Baseline_Getline)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeQProg)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCommentLine)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Sizes grow eightfold, so linear cost shows as about eight times the time per step and a steady
// item rate.
BENCHMARK(BM_RegisterWideStatement)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
