// A routing run as a state that can stop after some gates, be copied and go
// on: the pauses and copies change nothing it chooses, and what the runs
// choose is what they chose before they could pause.

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "Core/RozudavCircuit/QProg.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/internal/Routing/SabreRun.h"

namespace {

using namespace Korvo3;
using Layout = std::unordered_map<int, int>;

// Random H, RZ, CP and CNOT gates on `logical` qubits of a rows x cols grid
// (a line when rows is 1), with the inputs a routing run reads.
struct RandomRun {
  std::vector<std::vector<int>> edges;
  int vertices;
  std::vector<QGate> gates;
  GateQubits gate_qubits;
  TwoQubitGateList two_qubit_gates;
  std::set<uint64_t> singles;
  std::vector<uint64_t> used, free;
  GateQueues queues;

  RandomRun(int rows, int cols, size_t logical, uint64_t seed, int gate_count = 160) : vertices(rows * cols) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const int v = r * cols + c;
        if (c + 1 < cols) edges.push_back({v, v + 1});
        if (r + 1 < rows) edges.push_back({v, v + cols});
      }
    std::mt19937_64 engine(seed);
    auto& make = QGateImplementation::getInstance();
    for (int i = 0; i < gate_count; ++i) {
      const size_t a = engine() % logical, b = (a + 1 + engine() % (logical - 1)) % logical;
      switch (engine() % 4) {
        case 0: gates.push_back(make.implement(H, {a}, {}, {})); break;
        case 1: gates.push_back(make.implement(RZ, {a}, {}, {0.1 * double(i)})); break;
        case 2: gates.push_back(make.implement(CP, {a, b}, {}, {0.3})); break;
        default: gates.push_back(make.implement(CNOT, {a, b}, {}, {}));
      }
    }
    for (uint64_t i = 0; i < gates.size(); ++i) {
      auto q = gates[i].qubits();
      gate_qubits.emplace_back(q.begin(), q.end());
      if (q.size() == 2) two_qubit_gates.push_back({q[0], q[1], i});
      else singles.insert(i);
    }
    for (uint64_t q = 0; q < logical; ++q) used.push_back(q);
    for (uint64_t q = logical; q < uint64_t(vertices); ++q) free.push_back(q);
    queues = RoutingPass("default", 1).get_q2_gates_layers_list(two_qubit_gates);
  }

  Layout start(uint32_t seed) const {
    Layout layout;
    for (uint64_t q : used) layout[int(q)] = int((q * 7 + seed) % uint64_t(vertices));
    return layout;
  }
};

uint64_t fold(uint64_t h, uint64_t v) { return (h ^ v) * 1099511628211ULL; }

// Every routing choice of the three searches, with and without traded
// qubits, folded into one number: records of emitting runs and the final
// layouts of emitting and layout-only runs, on a 4 x 5 grid and on a line of
// eight with a spare vertex, three circuits each.
uint64_t fingerprint(const std::string& method, bool mirror) {
  uint64_t h = 1469598103934665603ULL;
  const RoutingPass pass("default", 1);
  for (int shape = 0; shape < 2; ++shape) {
    const int rows = shape == 0 ? 4 : 1, cols = shape == 0 ? 5 : 8;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const RandomRun run(rows, cols, shape == 0 ? 18 : 7, seed * 7919 + shape);
      DAG coupling = TranspilationParameter(run.edges, "", "", method, "", "", "", 0, {}).chip_topology;
      for (int layout_only = 0; layout_only < 2; ++layout_only) {
        Layout layout = run.start(seed);
        std::atomic<bool> stop{false};
        std::mt19937 generator(seed);
        if (layout_only) {
          pass.sabre_mapping(run.gates, run.gate_qubits, run.used, run.free, run.queues, run.singles, coupling, layout,
                             stop, method, true, generator, mirror);
        } else {
          for (const RoutedGate& entry : pass.sabre_record(run.gates, run.gate_qubits, run.used, run.free, run.queues,
                                                           run.singles, coupling, layout, stop, method, generator,
                                                           mirror))
            h = fold(fold(fold(h, entry.gate), entry.qubits[0]), entry.qubits[1]);
        }
        for (int q = 0; q < run.vertices; ++q) h = fold(h, uint64_t(layout.count(q) ? layout[q] : -1));
      }
    }
  }
  return h;
}

// The values the runs gave before they were made into states that pause
// (their scores worked out once a pair, the extended set kept by logical
// qubit): the same SWAPs, in the same order, from the same draws.
TEST(RoutingRun, ChoicesAreThoseOfTheRunsBeforeTheyPaused) {
  struct Expected {
    const char* method;
    bool mirror;
    uint64_t value;
  };
  const Expected table[] = {
      {"default", false, 0x567d7c82d1992551ULL}, {"default", true, 0x567d7c82d1992551ULL},
      {"lookahead", false, 0xc7b13a002fbc1032ULL}, {"lookahead", true, 0xc7b13a002fbc1032ULL},
      {"decay", false, 0x2f50afc24c5928a8ULL},  {"decay", true, 0x15d9e508b3bc7948ULL},
  };
  for (const Expected& e : table)
    EXPECT_EQ(fingerprint(e.method, e.mirror), e.value) << e.method << (e.mirror ? " with traded qubits" : "");
}

// A run stopped every few gates and taken on, and a copy of its state taken
// on with a copy of its engine, emit what one run from start to end emits,
// and end on the same mapping; the expected CNOTs it keeps are those of its
// record, counted the way the trials are compared.
TEST(RoutingRun, PausesAndCopiesChangeNothing) {
  const RoutingPass pass("default", 1);
  for (const char* method : {"default", "decay"})
    for (bool mirror : {false, true})
      for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(std::string(method) + (mirror ? " with traded qubits" : "") + ", seed " + std::to_string(seed));
        // A grid, and a line where waiting gates are far apart and some
        // runs give up their SWAPs for shortest paths.
        const RandomRun run = seed <= 3 ? RandomRun(4, 5, 18, seed) : RandomRun(1, 12, 12, seed, 60);
        const DAG coupling = TranspilationParameter(run.edges, "", "", method, "", "", "", 0, {}).chip_topology;
        const std::atomic<bool> stop{false};

        Layout whole_layout = run.start(seed);
        std::mt19937 whole_engine(seed);
        RoutedRecord whole;
        run_to_end(pass, whole, run.gates, run.gate_qubits, run.used, run.free, run.queues, run.singles, coupling,
                   whole_layout, stop, method, false, whole_engine, mirror, nullptr);

        Layout paused_layout = run.start(seed);
        std::mt19937 engine(seed);
        SabreRun paused(pass, run.gates, run.gate_qubits, run.used, run.free, run.queues, run.singles, coupling,
                        paused_layout, method, false, engine, mirror);
        SabreState state = paused.start();
        RoutedRecord record;
        std::vector<uint8_t> emitted(run.gate_qubits.size(), 0);
        std::optional<SabreState> copy;
        std::mt19937 copy_engine;
        RoutedRecord copy_record;
        std::vector<uint8_t> copy_emitted;
        for (size_t limit = 7; !state.front.empty(); limit += 7) {
          ASSERT_TRUE(paused.advance(state, record, engine, stop, limit, &emitted));
          EXPECT_TRUE(state.front.empty() || state.executed >= limit);
          if (!copy && limit >= 21) {
            copy = state;
            copy_engine = engine;
            copy_record = record;
            copy_emitted = emitted;
          }
        }
        Layout paused_final;
        paused.finish(state, record, emitted, paused_final);

        ASSERT_TRUE(copy.has_value());
        ASSERT_TRUE(paused.advance(*copy, copy_record, copy_engine, stop, SabreRun::kNoLimit, &copy_emitted));
        Layout copy_final;
        paused.finish(*copy, copy_record, copy_emitted, copy_final);

        auto same = [](const RoutedRecord& a, const RoutedRecord& b) {
          if (a.size() != b.size()) return false;
          for (size_t i = 0; i < a.size(); ++i)
            if (a[i].gate != b[i].gate || a[i].qubits != b[i].qubits) return false;
          return true;
        };
        EXPECT_TRUE(same(record, whole));
        EXPECT_TRUE(same(copy_record, whole));
        EXPECT_EQ(paused_final, whole_layout);
        EXPECT_EQ(copy_final, whole_layout);

        // Runs of gates on one pair, three CNOTs at most each; a CNOT right
        // before a SWAP on its pair makes two with it.
        size_t expected = 0;
        std::vector<int> partner(size_t(run.vertices), -1);
        std::vector<size_t> count(size_t(run.vertices), 0);
        auto close = [&](size_t q) {
          if (partner[q] < 0) return;
          expected += std::min<size_t>(3, count[q]);
          partner[size_t(partner[q])] = -1;
          partner[q] = -1;
        };
        for (const RoutedGate& entry : whole) {
          const bool swap = entry.gate == RoutedGate::kSwap;
          if (!swap && run.gate_qubits[entry.gate].size() != 2) continue;
          const size_t a = entry.qubits[0], b = entry.qubits[1];
          const size_t cnots = swap ? 3 : run.gates[entry.gate].gate_type() == CNOT ? 1 : 2;
          if (partner[a] != int(b)) {
            close(a);
            close(b);
            partner[a] = int(b);
            partner[b] = int(a);
            count[a] = 0;
          }
          count[a] = count[b] = swap && count[a] == 1 ? 2 : count[a] + cnots;
        }
        for (size_t q = 0; q < partner.size(); ++q) close(q);
        EXPECT_EQ(state.cnots, expected);
      }
}

}  // namespace
