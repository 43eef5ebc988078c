#pragma once
// Random circuits and programs, their operators from the dense reference and
// from the CPU engine, and a split of programs into the nodes that must keep
// their place and the runs of gates between them.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "reference/DenseReference.h"

namespace fusion_test {

using namespace Korvo3;
using reference::cd;
using reference::Matrix;
using reference::Vector;

std::vector<cd> row_major(const Matrix& m);

std::vector<size_t> ascending(std::vector<size_t> qubits);

// matrix(true) orders its index bits by ascending qubit.
Matrix reference_operator(const std::vector<QGate>& gates, size_t n);

// One gate through the engine's dispatch, as the program walker hands it over:
// the bare matrix with the targets in the gate's own order.
void engine_apply(QStateCPU<double>& state, const QGate& gate);

Matrix engine_operator(const std::vector<QGate>& gates, size_t n);

double distance(const Matrix& a, const Matrix& b);

// Random gates on n qubits. `max_qubits` bounds the qubits of one gate
// (controls included); `with_projectors` adds the non-unitary P0 and P1.
class GateSource {
 public:
  GateSource(uint64_t seed, size_t n, size_t max_qubits, bool with_projectors = false)
      : m_engine(seed), m_n(n), m_max(std::min(max_qubits, n)), m_projectors(with_projectors) {}

  QGate next() {
    const size_t width = pick(1, m_max >= 3 && chance(0.15) ? 3 : std::min<size_t>(2, m_max));
    QGate gate = width == 1 ? one() : width == 2 ? two() : three();
    if (chance(0.2)) gate.dagger_in_place();
    return gate;
  }

  std::vector<QGate> gates(size_t count) {
    std::vector<QGate> list;
    for (size_t i = 0; i < count; ++i) list.push_back(next());
    return list;
  }

  size_t qubit() { return pick(0, m_n - 1); }
  double angle() { return std::uniform_real_distribution<double>(-M_PI, M_PI)(m_engine); }
  bool chance(double p) { return std::bernoulli_distribution(p)(m_engine); }
  size_t pick(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(m_engine); }

  std::vector<size_t> distinct(size_t count) {
    std::vector<size_t> all(m_n);
    for (size_t i = 0; i < m_n; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), m_engine);
    all.resize(count);
    return all;
  }

 private:
  QGate one() {
    const size_t q = qubit();
    switch (pick(0, m_projectors ? 9 : 8)) {
      case 0: return QGate(H, {q}, {});
      case 1: return QGate(S, {q}, {});
      case 2: return QGate(T, {q}, {});
      case 3: return QGate(X, {q}, {});
      case 4: return QGate(Y, {q}, {});
      case 5: return QGate(RX, {q}, {angle()});
      case 6: return QGate(RZ, {q}, {angle()});
      case 7: return QGate(U3, {q}, {angle(), angle(), angle()});
      case 8: return QGate(RY, {q}, {angle()});
      default: return QGate(chance(0.5) ? P0 : P1, {q}, {});
    }
  }

  QGate two() {
    const auto q = distinct(2);
    switch (pick(0, 8)) {
      case 0: return QGate(CNOT, {q[0], q[1]}, {});
      case 1: return QGate(CZ, {q[0], q[1]}, {});
      case 2: return QGate(SWAP, {q[0], q[1]}, {});
      case 3: return QGate(CP, {q[0], q[1]}, {angle()});
      case 4: return QGate(RXX, {q[0], q[1]}, {angle()});
      case 5: return QGate(RZX, {q[0], q[1]}, {angle()});
      case 6: return QGate(ISWAP, {q[0], q[1]}, {});
      case 7: return QGate(RY, {q[0]}, {angle()}).control(q[1]);
      default: return QGate(reference::random_unitary(4, m_engine()), {q[0], q[1]});
    }
  }

  QGate three() {
    const auto q = distinct(3);
    switch (pick(0, 2)) {
      case 0: return QGate(X, {q[2]}, {q[0], q[1]}, {});
      case 1: return QGate(reference::random_unitary(8, m_engine()), {q[0], q[1], q[2]});
      default: return QGate(CNOT, {q[0], q[1]}, {q[2]}, {});
    }
  }

  std::mt19937_64 m_engine;
  size_t m_n;
  size_t m_max;
  bool m_projectors;
};

// A program split at every node that must keep its place: `kept` describes
// those nodes in order, `runs` holds the gates before, between and after them.
struct Split {
  std::vector<std::string> kept;
  std::vector<std::vector<QGate>> runs{1};
};

std::string describe_qubits(const std::vector<size_t>& qubits);

Split split(const QProg& program);

}  // namespace fusion_test
