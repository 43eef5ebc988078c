// Where the system's OpenBLAS cannot be loaded: the decompositions of small
// sides are Eigen's and answer as usual; a larger one fails with an error
// that names the library and the package to install. Each runs in a child
// whose first LAPACK-backed call looks for the library at a missing path:
// this program makes no such call itself (nor links the library), so a
// child never inherits it loaded.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/qinfo/ChannelReference.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/Lapack.h"
#include "core/engine/ChildProcess.h"
#include "reference/DenseReference.h"

using namespace Korvo3::RozudavInformation;
using channel_ref::cd;
using Dense = Eigen::MatrixXcd;

namespace {

const char* const kMissing = "/nonexistent/openblas-openmp/libopenblas.so.0";

// Runs `check` in a child that has not loaded the library and looks for it
// at kMissing; a failed check prints what failed.
std::string without_openblas(const std::function<std::string()>& check) {
  return engine_test::run_in_child(
      [&] {
        Utils::lapack::load_from_for_tests(kMissing);
        const std::string failure = check();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        return failure.empty();
      },
      120);
}

double map_error(const Kraus& found, const channel_ref::Channel& original) {
  channel_ref::Channel c;
  c.d_in = original.d_in;
  c.d_out = original.d_out;
  for (const auto& op : found.left()) c.left.push_back(op.dense());
  for (const auto& op : found.right()) c.right.push_back(op.dense());
  const Dense x = channel_ref::random_density(original.d_in, 5);
  const Dense expected = channel_ref::apply_channel(original, x);
  return (channel_ref::apply_channel(c, x) - expected).norm() / expected.norm();
}

Kraus kraus_of(const channel_ref::Channel& c) { return c.right.empty() ? Kraus(c.left) : Kraus(c.left, c.right); }

}  // namespace

TEST(QIWithoutOpenBlas, SmallSidesAnswerAsUsual) {
  EXPECT_EQ(without_openblas([]() -> std::string {
              const DensityMatrix mixed(Dense(Dense::Identity(2, 2) / 2.0));
              if (!mixed.is_valid()) return "I / 2 is not valid";
              // A pure state of 4 qubits: a side of 16.
              const reference::Vector psi = reference::random_state(4, 3);
              const DensityMatrix pure(Dense(psi * psi.adjoint()));
              if (!pure.is_valid()) return "a pure state is not valid";
              const std::vector<cd> back = pure.to_statevector();
              if (back.size() != 16) return "to_statevector gave " + std::to_string(back.size()) + " amplitudes";
              const cd overlap = Eigen::Map<const Eigen::VectorXcd>(back.data(), 16).dot(psi);
              if (!(std::abs(std::abs(overlap) - 1) < 1e-12)) return "to_statevector gave another state";
              for (const Eigen::Index side : {4, 16}) {
                const Eigen::VectorXd values = Eigen::VectorXd::LinSpaced(side, 3.0, 1.0);
                const double norm = Matrix<cd>(reference::with_singular_values(values, 9)).L2().real();
                if (!(std::abs(norm - 3) < 1e-12)) return "L2 of side " + std::to_string(side) + ": " + std::to_string(norm);
              }
              // Kraus from the Choi matrices of a two-qubit channel (a side
              // of 16) and of a one-qubit map whose matrix is not Hermitian.
              const channel_ref::Channel channel = channel_ref::random_channel(4, 4, 3, 21);
              if (const double e = map_error(Kraus(Choi(kraus_of(channel))), channel); !(e < 1e-12))
                return "Kraus of a Hermitian Choi matrix: error " + std::to_string(e);
              channel_ref::Channel map = channel_ref::random_channel(2, 2, 2, 22);
              map.right = channel_ref::random_channel(2, 2, 2, 23).left;
              if (const double e = map_error(Kraus(Choi(kraus_of(map))), map); !(e < 1e-12))
                return "Kraus of a Choi matrix that is not Hermitian: error " + std::to_string(e);
              return "";
            }),
            "passed");
}

TEST(QIWithoutOpenBlas, LargerSidesNameThePackageToInstall) {
  EXPECT_EQ(without_openblas([]() -> std::string {
              const std::string expected = std::string("LAPACK: cannot load ") + kMissing + ": ";
              const std::string hint =
                  "; Hermitian decompositions of sides above 16 and singular value decompositions of sides above 4 "
                  "need OpenBLAS's OpenMP build: install Debian's package libopenblas0-openmp";
              channel_ref::Channel map = channel_ref::random_channel(4, 4, 2, 24);
              map.right = channel_ref::random_channel(4, 4, 2, 25).left;
              const std::vector<std::pair<const char*, std::function<void()>>> calls = {
                  {"L2", [] { Matrix<cd>(reference::random_unitary(17, 1)).L2(); }},
                  {"is_valid", [] { DensityMatrix(Dense(Dense::Identity(32, 32) / 32.0)).is_valid(); }},
                  {"Kraus of a three-qubit channel's Choi matrix",
                   [] { Kraus(Choi(kraus_of(channel_ref::random_channel(8, 8, 2, 23)))); }},
                  {"Kraus of a two-qubit map's Choi matrix that is not Hermitian",
                   [&] { Kraus(Choi(kraus_of(map))); }},
              };
              // Every call fails alike: a failed load is not remembered as a success.
              for (const auto& [name, call] : calls) {
                std::string text = "no error";
                try {
                  call();
                } catch (const std::runtime_error& error) {
                  text = error.what();
                }
                if (!text.starts_with(expected) || !text.ends_with(hint)) return std::string(name) + ": " + text;
              }
              return "";
            }),
            "passed");
}
