// The decomposition of the chain's small two-site blocks (fewer than 16
// columns), one-sided Jacobi rotations after pivoted reflections: factors
// against independent math on matrices of every kind a split meets, chains
// against the CPU engine's amplitudes, and seeded trajectories the same bit
// for bit run to run and on one thread or four.

#include <omp.h>

#include <cmath>
#include <limits>

#include <Eigen/SVD>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/RozudavMachine/MPSQVM/internal/QStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"
#include "MpsTestSupport.h"
#include "reference/Sanitizers.h"

namespace mps_test {
namespace {

// The factors reproduce m, their columns of nonzero values are orthonormal,
// and their values are those of Eigen's two-sided Jacobi, in descending
// order. `zero_columns`: those of zero values are zero.
void expect_sound(const Matrix& m, const internal::ThinSvd& f, bool zero_columns) {
  const Eigen::Index k = std::min(m.rows(), m.cols());
  ASSERT_EQ(f.s.size(), k);
  ASSERT_EQ(f.u.rows(), m.rows());
  ASSERT_EQ(f.u.cols(), k);
  ASSERT_EQ(f.v.rows(), m.cols());
  ASSERT_EQ(f.v.cols(), k);
  const double norm = m.norm();
  EXPECT_LE((m - f.u * f.s.cast<cd>().asDiagonal() * f.v.adjoint()).norm(), 1e-14 * std::max(norm, 1e-300));
  // Orthonormal columns for the nonzero values, zero ones for the rest.
  const Eigen::Index nonzero = (f.s.array() > 0).count();
  EXPECT_LT((f.u.leftCols(nonzero).adjoint() * f.u.leftCols(nonzero) - Matrix::Identity(nonzero, nonzero)).norm(),
            1e-13);
  EXPECT_LT((f.v.leftCols(nonzero).adjoint() * f.v.leftCols(nonzero) - Matrix::Identity(nonzero, nonzero)).norm(),
            1e-13);
  if (zero_columns) {
    EXPECT_EQ(f.u.rightCols(k - nonzero).norm(), 0.0);
    EXPECT_EQ(f.v.rightCols(k - nonzero).norm(), 0.0);
  }
  const Eigen::VectorXd jacobi = Eigen::JacobiSVD<Matrix>(m).singularValues();
  EXPECT_LE((f.s - jacobi).cwiseAbs().maxCoeff(), 1e-14 * std::max(jacobi(0), 1e-300));
  for (Eigen::Index j = 1; j < k; ++j) EXPECT_GE(f.s(j - 1), f.s(j));
}

TEST(MpsSmallBlockSvd, FactorsOfSmallBlocks) {
  std::mt19937_64 engine(41);
  auto random = [&](Eigen::Index r, Eigen::Index c) { return gaussian(r, c, engine); };
  Matrix cnot_block = random(8, 2) * random(2, 8);  // a CNOT on bond 2 between sides 4
  Matrix equal_values = reference::random_unitary(8, 5).leftCols(6) * reference::random_unitary(6, 6);
  Matrix zero_columns = random(6, 6);
  zero_columns.col(1).setZero();
  zero_columns.col(4).setZero();
  Matrix graded = random(8, 8);
  for (Eigen::Index j = 0; j < 8; ++j) graded.col(j) *= std::pow(10.0, -2.0 * double(j));
  Matrix one_entry = Matrix::Zero(4, 6);
  one_entry(2, 3) = cd(0, -3);
  Matrix parallel = Matrix::Zero(4, 4);
  parallel.col(0) = random(4, 1);
  parallel.col(2) = parallel.col(0) * cd(0.5, 2);
  const std::vector<std::pair<const char*, Matrix>> cases = {
      {"1 x 1", random(1, 1)},
      {"2 x 2", random(2, 2)},
      {"4 x 4", random(4, 4)},
      {"8 x 8", random(8, 8)},
      {"15 x 15", random(15, 15)},
      {"tall 16 x 4", random(16, 4)},
      {"wide 4 x 16", random(4, 16)},
      {"wide 2 x 8", random(2, 8)},
      {"tall, 300 x 3", random(300, 3)},
      {"a column", random(9, 1)},
      {"a row", random(1, 9)},
      {"rank 2 of 8 x 8", cnot_block},
      {"rank 4 of 8 x 12", random(8, 4) * random(4, 12)},
      {"equal singular values", equal_values},
      {"zero columns", zero_columns},
      {"graded over 14 decades", graded},
      {"one entry", one_entry},
      {"parallel columns", parallel},
      {"zero", Matrix::Zero(4, 4)},
      {"tiny entries", random(6, 6) * 1e-200},
      {"huge entries", random(6, 6) * 1e200},
  };
  for (const auto& [name, m] : cases) {
    SCOPED_TRACE(name);
    internal::ThinSvd f;
    ASSERT_TRUE(internal::one_sided_jacobi(m, f));
    expect_sound(m, f, true);
    internal::ThinSvd g;
    ASSERT_TRUE(internal::thin_svd(m, g));
    expect_sound(m, g, false);
  }
  // A rank-deficient block loses nothing above the chain's cut.
  internal::ThinSvd f;
  ASSERT_TRUE(internal::one_sided_jacobi(cnot_block, f));
  EXPECT_EQ((f.s.array() > kSchmidtCut).count(), 2);
}

TEST(MpsSmallBlockSvd, NotFiniteRefused) {
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Matrix m = Matrix::Identity(4, 4);
    m(2, 1) = cd(0, bad);
    internal::ThinSvd f;
    EXPECT_FALSE(internal::one_sided_jacobi(m, f));
    EXPECT_FALSE(internal::thin_svd(m, f));
  }
}

// RY on every qubit then CNOTs on the layer's pairs: each layer at most
// doubles the bond, 64 at depth 12.
QProg ry_cnot_chain(size_t n, int depth, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(0, M_PI);
  QProg prog;
  for (int layer = 0; layer < depth; ++layer) {
    for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {angle(engine)});
    for (size_t q = size_t(layer % 2); q + 1 < n; q += 2) prog << QGate(CNOT, {q, q + 1}, {});
  }
  return prog;
}

size_t largest_bond(const QStateMPS& s) {
  size_t bond = 1;
  for (const auto& l : s.lambdas()) bond = std::max(bond, size_t(l.size()));
  return bond;
}

// Layer l: CZ (B x A) with Haar-random A, B on the pairs (q, q + 1),
// q = l mod 2, l mod 2 + 2, ...: bond 64 at depth 12, no Schmidt value cut.
QProg cz_brickwork(size_t n, int depth, uint64_t seed) {
  Matrix cz = Matrix::Identity(4, 4);
  cz(3, 3) = -1;
  QProg prog;
  for (int layer = 0; layer < depth; ++layer)
    for (size_t q = size_t(layer % 2); q + 1 < n; q += 2, seed += 2)
      prog << QOracle({q, q + 1}, cz * reference::kron(reference::random_unitary(2, seed),
                                                         reference::random_unitary(2, seed + 1)));
  return prog;
}

// Amplitudes within 1e-12 of the CPU engine's where nothing is cut, and
// within the truncation's bound where Schmidt values fall below the cut.
TEST(MpsSmallBlockSvd, ChainsMatchTheStateVectorTo1e12) {
  const size_t n = reference::kUnderSanitizers ? 12 : 20;
  struct Case {
    const char* name;
    QProg prog;
    size_t bond;
    bool cut;
  };
  const std::vector<Case> cases = {{"RY/CNOT, depth 4", ry_cnot_chain(n, 4, 11), 4, false},
                                   {"RY/CNOT, depth 8", ry_cnot_chain(n, 8, 15), 16, false},
                                   {"RY/CNOT, depth 12", ry_cnot_chain(n, 12, 19), 64, true},
                                   {"CZ bricks, depth 12", cz_brickwork(n, 12, 300), 64, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide run(n);
    run.run(c.prog);
    EXPECT_EQ(largest_bond(run.mps.state()), c.bond);
    const double weight = internal::mps_discarded_weight(run.mps.state());
    const double difference = (run.mps_vector() - run.cpu_vector()).cwiseAbs().maxCoeff();
    if (c.cut) {
      EXPECT_GT(weight, 1e-24);
      EXPECT_LE(difference, 1e-12 + internal::mps_discarded_bound(run.mps.state()));
    } else {
      EXPECT_LT(weight, 1e-24);
      EXPECT_LT(difference, 1e-12);
    }
  }
}

Karus depolarizing(size_t qubit, double p) {
  const double a = std::sqrt(1 - 0.75 * p), b = std::sqrt(p / 4);
  return Karus({qubit}, {{a, 0, 0, a}, {0, b, b, 0}, {0, cd(0, -b), cd(0, b), 0}, {b, 0, 0, -b}});
}

// Every byte of the chain: its sites, Schmidt values and qubit order.
std::vector<unsigned char> chain_bytes(const QStateMPS& s) {
  std::vector<unsigned char> bytes;
  auto add = [&bytes](const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
  };
  for (const auto& g : s.gammas())
    for (const auto& m : g.m_data) add(m.data(), sizeof(cd) * size_t(m.size()));
  for (const auto& l : s.lambdas()) add(l.data(), sizeof(double) * size_t(l.size()));
  add(s.qubit_at_position().data(), sizeof(size_t) * s.qubit_at_position().size());
  return bytes;
}

TEST(MpsSmallBlockSvd, SeededTrajectoriesRepeatOnAnyTeam) {
  const size_t n = 16;
  QProg prog = ry_cnot_chain(n, 0, 1);
  std::mt19937_64 engine(3);
  std::uniform_real_distribution<double> angle(0, M_PI);
  for (int layer = 0; layer < 6; ++layer) {
    for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {angle(engine)});
    for (size_t q = size_t(layer % 2); q + 1 < n; q += 2)
      prog << QGate(CNOT, {q, q + 1}, {}) << depolarizing(q, 0.2) << depolarizing(q + 1, 0.2);
  }
  const auto trajectories = [&](int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    internal::reseed_random_generator(2027);
    std::vector<std::vector<unsigned char>> chains;
    for (int t = 0; t < 5; ++t) {
      RozudavState<QStateMPS> walker;
      walker.state().init_state(0, 0, n);
      walker.process_operations(prog.m_nodes, false);
      chains.push_back(chain_bytes(walker.state()));
    }
    omp_set_num_threads(saved);
    return chains;
  };
  const auto first = trajectories(1);
  EXPECT_NE(first[0], first[1]);  // the draws differ between trajectories
  EXPECT_EQ(trajectories(1), first);
  EXPECT_EQ(trajectories(4), first);
}

}  // namespace
}  // namespace mps_test
