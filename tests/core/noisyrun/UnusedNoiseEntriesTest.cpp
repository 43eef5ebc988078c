// Models of a calibrated device hold errors for many qubits and pairs a
// program never meets. Such entries must change nothing: the run draws the
// same random numbers and so, seeded alike, gives the same counts as the
// model without them, whether they were added before or after the ones the
// program meets; and those counts follow the density-matrix reference.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "Core/Noise/StandardChannels.h"
#include "NoisyRunSupport.h"

using namespace noisy_test;

namespace {

// A one-qubit channel after a gate, on one of its qubits.
using Channel = std::pair<std::vector<Matrix>, size_t>;

struct ModelCase {
  const char* name;
  std::function<void(NoiseModel&)> add;
  // The channels that follow a gate of the program, in the order they act.
  std::function<std::vector<Channel>(const QGate&)> channels;
  std::vector<ReadOut> read_outs;  // per qubit; empty: none
};

const size_t kQubits = 3;

std::vector<QGate> gates() {
  return {QGate(H, {0}, {}),       QGate(RY, {1}, {0.7}),   QGate(CNOT, {0, 1}, {}), QGate(X, {2}, {}),
          QGate(CZ, {1, 2}, {}),   QGate(RY, {0}, {1.1}),   QGate(CNOT, {2, 0}, {}), QGate(X, {2}, {}),
          QGate(RY, {2}, {-0.4}),  QGate(CZ, {0, 2}, {})};
}

bool on_pair(const QGate& gate, size_t a, size_t b) {
  const std::vector<size_t> q = gate.qubits();
  return q.size() == 2 && ((q[0] == a && q[1] == b) || (q[0] == b && q[1] == a));
}

const ReadOut kReadOut = {{0.9, 0.1}, {0.25, 0.75}};
const ReadOut kExact = {{1, 0}, {0, 1}};

std::vector<ModelCase> model_cases() {
  return {
      {"every RY depolarized",
       [](NoiseModel& m) { m.add_all_qubit_rozudav_error(depolarizing_error(0.2), RY); },
       [](const QGate& g) {
         return g.gate_type() == RY ? std::vector<Channel>{{depolarizing(0.2), g.qubits()[0]}} : std::vector<Channel>{};
       },
       {}},
      {"a damping rate per qubit on RY",
       [](NoiseModel& m) {
         m.add_rozudav_error(amplitude_damping_error(0.3), RY, {0});
         m.add_rozudav_error(amplitude_damping_error(0.5), RY, {1});
       },
       [](const QGate& g) {
         std::vector<Channel> out;
         if (g.gate_type() == RY && g.qubits()[0] == 0) out.push_back({amplitude_damping(0.3), 0});
         if (g.gate_type() == RY && g.qubits()[0] == 1) out.push_back({amplitude_damping(0.5), 1});
         return out;
       },
       {}},
      {"a flip on one CNOT pair only",
       [](NoiseModel& m) { m.add_rozudav_error(pauli_x_error(0.25), CNOT, {1, 0}); },
       [](const QGate& g) {
         if (g.gate_type() != CNOT || !on_pair(g, 0, 1)) return std::vector<Channel>{};
         return std::vector<Channel>{{bit_flip(0.25), 0}, {bit_flip(0.25), 1}};
       },
       {}},
      {"every pair, one pair of its own and a read-out matrix",
       [](NoiseModel& m) {
         m.add_all_qubit_rozudav_error(depolarizing_error(0.3), CZ);
         m.add_rozudav_error(amplitude_damping_error(0.4), CZ, {2, 0});
         m.add_read_out_error(kReadOut, 1);
       },
       [](const QGate& g) {
         std::vector<Channel> out;
         if (g.gate_type() != CZ) return out;
         for (size_t q : g.qubits()) out.push_back({depolarizing(0.3), q});
         if (on_pair(g, 0, 2))
           for (size_t q : g.qubits()) out.push_back({amplitude_damping(0.4), q});
         return out;
       },
       {kExact, kReadOut, kExact}},
      {"errors on one qubit apply every-qubit first, then in the order added",
       [](NoiseModel& m) {
         m.add_rozudav_error(pauli_x_error(0.15), X, {2});
         m.add_all_qubit_rozudav_error(amplitude_damping_error(0.6), X);
         m.add_rozudav_error(depolarizing_error(0.3), X, {2});
       },
       [](const QGate& g) {
         if (g.gate_type() != X) return std::vector<Channel>{};
         const size_t q = g.qubits()[0];
         std::vector<Channel> out = {{amplitude_damping(0.6), q}};
         if (q == 2) out.insert(out.end(), {{bit_flip(0.15), 2}, {depolarizing(0.3), 2}});
         return out;
       },
       {}},
  };
}

// Errors of every kind the program uses, on qubits and pairs it never uses.
void add_unused_entries(NoiseModel& m) {
  for (size_t q = kQubits; q < kQubits + 3000; ++q) {
    m.add_rozudav_error(depolarizing_error(0.5), RY, {q});
    m.add_rozudav_error(pauli_x_error(0.5), std::vector<GateType>{X, H}, {q});
  }
  for (size_t q = kQubits; q < kQubits + 1000; ++q) {
    m.add_rozudav_error(amplitude_damping_error(0.5), std::vector<GateType>{CNOT, CZ}, {q + 1, q});
    m.add_read_out_error({{0.5, 0.5}, {0.5, 0.5}}, static_cast<int>(q));
  }
}

QResult run(const NoiseModel& model, uint64_t seed, size_t shots) {
  QProg p;
  for (const QGate& g : gates()) p << g;
  for (size_t q = 0; q < kQubits; ++q) p << QMeasure(Qubit(q), CBit(q));
  seed_engines(seed);
  CPUQVM<double> vm;
  vm.run(p, shots, model);
  return vm.result();
}

}  // namespace

TEST(UnusedNoiseEntries, ChangeNoCountAndTheCountsFollowTheReference) {
  const size_t shots = 3000;
  uint64_t seed = 2100;
  for (const auto& c : model_cases()) {
    SCOPED_TRACE(c.name);
    NoiseModel model, unused_after, unused_before;
    c.add(model);
    c.add(unused_after);
    add_unused_entries(unused_after);
    add_unused_entries(unused_before);
    c.add(unused_before);

    Density d(kQubits);
    for (const QGate& g : gates()) {
      std::vector<size_t> qubits = g.qubits();
      std::sort(qubits.begin(), qubits.end());
      d.gate(g.matrix(true), qubits);
      for (const auto& [kraus, q] : c.channels(g)) d.channel(kraus, {q});
    }
    const std::vector<double> exact = d.distribution({0, 1, 2}, c.read_outs);

    const QResult plain = run(model, ++seed, shots);
    EXPECT_TRUE(matches(plain, exact, shots));
    EXPECT_EQ(run(unused_after, seed, shots).m_counts, plain.m_counts);
    EXPECT_EQ(run(unused_before, seed, shots).m_counts, plain.m_counts);
  }
}
