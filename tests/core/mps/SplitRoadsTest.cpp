// The two-site split's roads: the decomposition of a whole block and the one
// through the QRs of its two factors give the same sites, Schmidt values and
// truncation, and deep brickwork, whose splits take both roads at bonds of 32
// and more, stays the CPU engine's state with Schmidt values those of an
// independent decomposition of each cut.

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <Eigen/SVD>

#include "MpsTestSupport.h"
#include "Core/RozudavMachine/MPSQVM/internal/PairSplit.h"
#include "Core/RozudavMachine/MPSQVM/internal/QStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"
#include "Utils/internal/Lapack.h"
#include "core/engine/ChildProcess.h"
#include "reference/Sanitizers.h"

namespace mps_test {
namespace {

using reference::kron;

// CZ (b x a): operator Schmidt rank 2.
Matrix cz_brick(uint64_t seed) {
  Matrix cz = Matrix::Identity(4, 4);
  cz(3, 3) = -1;
  return cz * kron(reference::random_unitary(2, seed), reference::random_unitary(2, seed + 1));
}

// The 2 dl x 2 dr block a split stands for: left diag(lambda) right.
Matrix block_of(const MPS_Tensor& left, const SchmidtVector& lambda, const MPS_Tensor& right) {
  const Eigen::Index dl = left.m_data[0].rows(), dr = right.m_data[0].cols();
  Matrix block(2 * dl, 2 * dr);
  for (Eigen::Index p = 0; p < 2; ++p)
    for (Eigen::Index q = 0; q < 2; ++q)
      block.block(p * dl, q * dr, dl, dr) = left.m_data[p] * lambda.asDiagonal() * right.m_data[q];
  return block;
}

TEST(MpsSplitRoads, FactoredSplitIsTheWholeBlocksSplit) {
  const Matrix swap{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
  Matrix cnot = Matrix::Identity(4, 4);
  cnot.bottomRightCorner(2, 2) = Matrix{{0, 1}, {1, 0}};
  struct Case {
    const char* name;
    Eigen::Index dl, bond, dr;
    Matrix gate;  // empty: no gate
    bool exchange, trade, factored;
  };
  const std::vector<Case> cases = {
      {"CZ brick", 24, 8, 24, cz_brick(1), false, false, true},
      {"CZ brick, exchanged", 24, 8, 24, cz_brick(3), true, false, true},
      {"CZ brick, traded", 20, 6, 40, cz_brick(5), false, true, true},
      {"CZ brick, both", 40, 6, 20, cz_brick(7), true, true, true},
      {"CNOT at the brickwork's doubling", 32, 16, 32, cnot, false, false, true},
      {"no gate (a sweep)", 24, 12, 24, Matrix(), false, false, true},
      {"trade alone (rank 4)", 32, 6, 32, Matrix(), false, true, true},
      {"random unitary (rank 4)", 24, 8, 24, reference::random_unitary(4, 9), true, false, true},
      {"random unitary, bond too large", 24, 16, 24, reference::random_unitary(4, 11), false, false, false},
      {"swap as a gate, bond too large", 24, 12, 24, swap, false, false, false},
      {"sides below the factored road", 12, 4, 12, cz_brick(13), false, false, false},
  };
  std::mt19937_64 engine(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MPS_Tensor a(gaussian<MPSMatrix>(c.dl, c.bond, engine), gaussian<MPSMatrix>(c.dl, c.bond, engine));
    const MPS_Tensor b(gaussian<MPSMatrix>(c.bond, c.dr, engine), gaussian<MPSMatrix>(c.bond, c.dr, engine));
    std::vector<double> values(size_t(c.bond));
    for (double& v : values) v = std::uniform_real_distribution<double>(0.05, 1.0)(engine);
    std::sort(values.rbegin(), values.rend());
    const SchmidtVector lambda = Eigen::Map<const SchmidtVector>(values.data(), c.bond);
    const MPSMatrix gate = c.gate;
    const MPSMatrix* matrix = c.gate.size() ? &gate : nullptr;

    MPS_Tensor pair = MPS_Tensor::contract(a, lambda, b);
    if (matrix) pair.apply_matrix(gate, c.exchange);
    if (c.trade) std::swap(pair.m_data[1], pair.m_data[2]);
    MPS_Tensor whole_left, whole_right;
    SchmidtVector whole_lambda;
    const double whole_dropped = MPS_Tensor::decompose_counting(pair, whole_left, whole_lambda, whole_right);

    MPS_Tensor left, right;
    SchmidtVector split_lambda;
    double dropped = -1;
    ASSERT_EQ(internal::split_factored(a, lambda, b, matrix, c.exchange, c.trade, left, split_lambda, right, dropped),
              c.factored);
    if (!c.factored) {
      EXPECT_EQ(dropped, -1);
      EXPECT_TRUE(left.m_data.empty() && right.m_data.empty());
      continue;
    }
    ASSERT_EQ(split_lambda.size(), whole_lambda.size());
    EXPECT_LT((split_lambda - whole_lambda).cwiseAbs().maxCoeff(), 1e-12 * whole_lambda(0));
    const Matrix expected = block_of(whole_left, whole_lambda, whole_right);
    EXPECT_LT((block_of(left, split_lambda, right) - expected).norm(), 1e-12 * expected.norm());
    EXPECT_LT(whole_dropped, 1e-24 * expected.squaredNorm());
    EXPECT_LT(dropped, 1e-24 * expected.squaredNorm());
    // The new sites are isometries, as a canonical chain needs.
    const Eigen::Index kept = split_lambda.size();
    Matrix columns(2 * c.dl, kept), rows(kept, 2 * c.dr);
    columns << left.m_data[0], left.m_data[1];
    rows << right.m_data[0], right.m_data[1];
    EXPECT_LT((columns.adjoint() * columns - Matrix::Identity(kept, kept)).norm(), 1e-12);
    EXPECT_LT((rows * rows.adjoint() - Matrix::Identity(kept, kept)).norm(), 1e-12);
  }
}

// Matrices whose bidiagonal forms hold exact zeros (block-diagonal, repeated
// and zero singular values, zero rows): the decomposition reproduces each
// with orthonormal factors and the singular values of the Jacobi.
TEST(MpsSplitRoads, ThinDecompositionOfStructuredMatrices) {
  std::mt19937_64 engine(23);
  auto random = [&](Eigen::Index r, Eigen::Index c) { return Matrix(gaussian<MPSMatrix>(r, c, engine)); };
  Matrix block_diagonal = Matrix::Zero(48, 40);
  block_diagonal.topLeftCorner(20, 16) = random(20, 16);
  block_diagonal.bottomRightCorner(28, 24) = random(28, 24);
  Matrix repeated = reference::random_unitary(64, 3).leftCols(32) * reference::random_unitary(32, 4);
  Matrix low_rank = random(70, 5) * random(5, 50);
  Matrix zero_rows = random(36, 36);
  zero_rows.middleRows(10, 7).setZero();
  const std::vector<std::pair<const char*, Matrix>> cases = {{"block diagonal", block_diagonal},
                                                             {"equal singular values", repeated},
                                                             {"rank 5", low_rank},
                                                             {"zero rows", zero_rows},
                                                             {"wide", random(20, 130)},
                                                             {"tall, 8 columns", random(90, 8)}};
  for (const auto& [name, m] : cases) {
    SCOPED_TRACE(name);
    internal::ThinSvd f;
    ASSERT_TRUE(internal::thin_svd(m, f));
    const Eigen::Index k = std::min(m.rows(), m.cols());
    ASSERT_EQ(f.s.size(), k);
    EXPECT_LT((m - f.u * f.s.cast<cd>().asDiagonal() * f.v.adjoint()).norm(), 1e-13 * m.norm());
    EXPECT_LT((f.u.adjoint() * f.u - Matrix::Identity(k, k)).norm(), 1e-13);
    EXPECT_LT((f.v.adjoint() * f.v - Matrix::Identity(k, k)).norm(), 1e-13);
    const Eigen::VectorXd jacobi = Eigen::JacobiSVD<Matrix>(m).singularValues();
    EXPECT_LT((f.s - jacobi).cwiseAbs().maxCoeff(), 1e-13 * jacobi(0));
  }
}

// Layer l: CZ (B x A) on pairs (q, q + 1), q = l mod 2, l mod 2 + 2, ...;
// listed as (q + 1, q) the gate's digits trade places in the split.
QProg cz_brickwork(size_t n, int depth, bool reversed, uint64_t seed) {
  QProg prog;
  for (int layer = 0; layer < depth; ++layer)
    for (size_t q = size_t(layer % 2); q + 1 < n; q += 2, seed += 2) {
      const Matrix brick = cz_brick(seed);
      if (reversed)
        prog << QOracle({q + 1, q}, reference::embed(brick, {1, 0}, 2));
      else
        prog << QOracle({q, q + 1}, brick);
    }
  return prog;
}

// Up to bond 64 on 16 qubits (32 on 12 in instrumented builds), where most
// splits go through the factors: amplitudes as the CPU engine's, and at every
// cut whose smaller side is at most 128 the Schmidt vector is the
// cut's singular values above 1e-9, as the Jacobi finds them.
TEST(MpsSplitRoads, DeepBrickworkMatchesTheCpuEngineAndItsCuts) {
  const size_t n = reference::kUnderSanitizers ? 12 : 16;
  const int depth = reference::kUnderSanitizers ? 10 : 12;
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "pairs listed high first" : "pairs listed low first");
    SideBySide run(n);
    run.run(cz_brickwork(n, depth, reversed, 100));
    const Vector psi = run.cpu_vector();
    EXPECT_LT((run.mps_vector() - psi).cwiseAbs().maxCoeff(), 1e-10);
    EXPECT_LT(internal::mps_discarded_weight(run.mps.state()), 1e-24);
    const QStateMPS& chain = run.mps.state();
    size_t largest = 0;
    for (size_t p = 0; p + 1 < n; ++p) {
      ASSERT_EQ(chain.qubit_at_position()[p], p);
      largest = std::max(largest, size_t(chain.lambdas()[p].size()));
      const Eigen::Index low = Eigen::Index(1) << (p + 1);
      if (std::min(low, psi.size() / low) > 128) continue;
      const Matrix cut = Eigen::Map<const Matrix>(psi.data(), low, psi.size() / low);
      const Eigen::VectorXd s = Eigen::JacobiSVD<Matrix>(cut).singularValues();
      const SchmidtVector& lambda = chain.lambdas()[p];
      ASSERT_EQ(lambda.size(), (s.array() > kSchmidtCut).count()) << "cut " << p;
      EXPECT_LT((lambda - s.head(lambda.size())).cwiseAbs().maxCoeff(), 1e-10) << "cut " << p;
    }
    EXPECT_EQ(largest, size_t{1} << (depth / 2));
  }
}

// The splits of 16 columns and more take LAPACK's divide-and-conquer driver
// where the system's OpenBLAS loads, Eigen's where it does not: a child that
// finds no library walks the same brickwork up to bond 64, and the two
// chains' amplitudes and Schmidt values agree to 1e-12.
TEST(MpsSplitRoads, WithoutOpenBlasTheSplitsAgree) {
  const size_t n = 12;
  const int depth = 12;
  const QProg prog = cz_brickwork(n, depth, false, 300);
  const auto walk = [&](RozudavState<QStateMPS>& walker) {
    walker.state().init_state(0, 0, n);
    walker.process_operations(prog.m_nodes, false);
  };
  // The child's amplitudes, then its Schmidt values, cut by cut, in memory
  // both sides see; the library is loaded here only after the child ended.
  const size_t amplitudes = size_t{1} << n, values = n << depth;
  const size_t bytes = amplitudes * sizeof(cd) + values * sizeof(double);
  void* const shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  cd* const child_psi = static_cast<cd*>(shared);
  double* const child_values = reinterpret_cast<double*>(child_psi + amplitudes);
  std::fill(child_values, child_values + values, -1.0);
  const std::string ended = engine_test::run_in_child(
      [&] {
        Utils::lapack::load_from_for_tests("/nonexistent/openblas-openmp/libopenblas.so.0");
        RozudavState<QStateMPS> walker;
        walk(walker);
        const Vector psi = dense(walker.state());
        std::memcpy(child_psi, psi.data(), amplitudes * sizeof(cd));
        for (size_t p = 0; p + 1 < n; ++p) {
          const SchmidtVector& lambda = walker.state().lambdas()[p];
          std::memcpy(child_values + (p << depth), lambda.data(), size_t(lambda.size()) * sizeof(double));
        }
        return true;
      },
      110);
  ASSERT_EQ(ended, "passed");
  RozudavState<QStateMPS> walker;
  walk(walker);
  const Vector psi = dense(walker.state());
  EXPECT_LT((psi - Eigen::Map<const Vector>(child_psi, Eigen::Index(amplitudes))).cwiseAbs().maxCoeff(), 1e-12);
  size_t largest = 0;
  for (size_t p = 0; p + 1 < n; ++p) {
    const SchmidtVector& lambda = walker.state().lambdas()[p];
    largest = std::max(largest, size_t(lambda.size()));
    const double* const other = child_values + (p << depth);
    for (Eigen::Index i = 0; i < lambda.size(); ++i) EXPECT_NEAR(lambda(i), other[i], 1e-12) << "cut " << p;
    if (size_t(lambda.size()) < (size_t{1} << depth)) EXPECT_EQ(other[lambda.size()], -1.0) << "cut " << p;
  }
  EXPECT_EQ(largest, size_t{1} << (depth / 2));
  munmap(shared, bytes);
}

}  // namespace
}  // namespace mps_test
