// The only truncation is the cut of singular values at 1e-9; the discarded
// weight read-out accounts for the distance to the exact state.

#include "MpsTestSupport.h"
#include "Core/RozudavMachine/MPSQVM/internal/QStateMPS.h"

namespace mps_test {
namespace {

// A 4-qubit state whose cut between qubit 3 and the rest has the Schmidt
// values sqrt(1 - 1e-20) and 1e-10.
Vector known_spectrum_state() {
  const Matrix u = reference::random_unitary(2, 1);
  const Matrix v = reference::random_unitary(8, 2);
  const double small = 1e-10, large = std::sqrt(1.0 - small * small);
  Vector psi(16);
  for (Eigen::Index hi = 0; hi < 2; ++hi)
    for (Eigen::Index lo = 0; lo < 8; ++lo) psi(hi * 8 + lo) = large * u(hi, 0) * v(lo, 0) + small * u(hi, 1) * v(lo, 1);
  return psi;
}

TEST(MpsTruncation, BuildDropsAKnownSchmidtValue) {
  const Vector psi = known_spectrum_state();
  const QStateMPS s = chain_of(psi, 4);
  EXPECT_EQ(s.lambdas()[0].size(), 1);
  const double weight = internal::mps_discarded_weight(s);
  EXPECT_NEAR(weight, 1e-20, 1e-23);
  EXPECT_NEAR((dense(s) - psi).norm(), std::sqrt(weight), 1e-13);
}

// A weak XX coupling on a product state leaves Schmidt values cos t and
// sin t = 1e-10: the second is cut, the first not renormalised.
TEST(MpsTruncation, GateDropsAKnownSchmidtValue) {
  SideBySide run(3);
  QProg prog;
  prog << QGate(RY, {1}, {0.3}) << QGate(RXX, {0, 2}, {2e-10});
  run.run(prog);
  const double weight = internal::mps_discarded_weight(run.mps.state());
  EXPECT_NEAR(weight, 1e-20, 1e-23);
  EXPECT_NEAR((run.mps_vector() - run.cpu_vector()).norm(), std::sqrt(weight), 1e-13);
  EXPECT_NEAR(run.mps_vector().norm(), std::sqrt(1.0 - weight), 1e-15);
}

// Random circuits with weak couplings that cut at many splits: the distance
// to the exact state stays below the sum of the per-split square roots.
TEST(MpsTruncation, RandomCircuitsStayWithinTheBound) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const size_t n = 8;
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0), weak(2e-10, 1.8e-9);
    QProg prog;
    for (int layer = 0; layer < 6; ++layer) {
      for (size_t q = 0; q < n; ++q) prog << QGate(layer % 2 ? RY : RX, {q}, {angle(engine)});
      for (size_t q = layer % 2; q + 1 < n; q += 2) prog << QGate(RZZ, {q, (q + 3) % n}, {weak(engine)});
      if (layer == 2) prog << QGate(CNOT, {1, 2}, {});
    }
    SideBySide run(n);
    run.run(prog);
    const double bound = internal::mps_discarded_bound(run.mps.state());
    EXPECT_GT(bound, 0.0) << seed;
    EXPECT_LE((run.mps_vector() - run.cpu_vector()).norm(), bound + 1e-12) << seed;
  }
}

}  // namespace
}  // namespace mps_test
