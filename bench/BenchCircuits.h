#pragma once
// Circuits and operators shared by the benchmarks.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Operators/Hamiltonian.h"

namespace bench_circuits {

// `layers` layers of random RX/RY/RZ rotations on every qubit, each followed
// by a brick of CNOTs between neighbours.
inline Korvo3::QProg layered_rotations(size_t qubits, int layers, uint64_t seed) {
  using namespace Korvo3;
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  const GateType rotations[] = {RX, RY, RZ};
  QProg program;
  for (int layer = 0; layer < layers; ++layer) {
    for (size_t q = 0; q < qubits; ++q) program << QGate(rotations[engine() % 3], {q}, {angle(engine)});
    for (size_t q = layer % 2; q + 1 < qubits; q += 2) program << QGate(CNOT, {q, q + 1}, {});
  }
  return program;
}

// `count` random gates on n qubits: half one-qubit H, S, T or RZ on a random
// qubit, half CNOT or CZ on a random pair.
inline std::vector<Korvo3::QGate> random_gates(size_t n, size_t count, uint64_t seed) {
  using namespace Korvo3;
  std::mt19937_64 engine(seed);
  std::vector<QGate> gates;
  gates.reserve(count);
  const GateType singles[] = {H, S, T, RZ};
  for (size_t i = 0; i < count; ++i) {
    const size_t a = engine() % n;
    if (engine() % 2 == 0) {
      const GateType kind = singles[engine() % 4];
      gates.emplace_back(kind, std::vector<size_t>{a}, kind == RZ ? std::vector<double>{0.3} : std::vector<double>{});
    } else {
      size_t b = engine() % (n - 1);
      if (b >= a) ++b;
      gates.emplace_back(engine() % 2 ? CNOT : CZ, std::vector<size_t>{a, b}, std::vector<double>{});
    }
  }
  return gates;
}

// `terms` random Pauli products on `qubits` qubits (an empty one becomes Z0)
// with real coefficients in [-1, 1).
inline Korvo3::Hamiltonian random_hamiltonian(size_t qubits, size_t terms, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<std::string> texts;
  std::vector<std::complex<double>> coefs;
  for (size_t t = 0; t < terms; ++t) {
    std::string text;
    for (size_t q = 0; q < qubits; ++q) {
      const char letter = "IXYZ"[engine() % 4];
      if (letter != 'I') text += std::string(text.empty() ? "" : " ") + letter + std::to_string(q);
    }
    texts.push_back(text.empty() ? "Z0" : text);
    coefs.emplace_back(std::uniform_real_distribution<double>(-1, 1)(engine), 0.0);
  }
  return Korvo3::Hamiltonian(Korvo3::PauliOperator(texts, coefs));
}

}  // namespace bench_circuits
