#pragma once
// Circuits shared by the benchmarks.

#include <cstddef>
#include <cstdint>
#include <random>

#include "Core/RozudavCircuit/QProg.h"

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

}  // namespace bench_circuits
