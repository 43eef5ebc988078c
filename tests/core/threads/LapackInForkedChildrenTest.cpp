// The library loads OpenBLAS at its first LAPACK-backed call. Programs here
// make that call first in children forked from a parent with threads: after
// the parent ran the library's loops on teams and with another thread still
// running them; and while another thread of the parent is loading it, at
// its own first call. Each child answers as the known spectrum says, within
// its time limit. (This program links no OpenBLAS of its own: its first
// calls are the library's.)

#include <dlfcn.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <thread>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/Unitary.h"
#include "core/engine/ChildProcess.h"
#include "reference/DenseReference.h"
#include "reference/Sanitizers.h"

namespace engine_test {
namespace {

using Complex = std::complex<double>;
using namespace Korvo3;

struct Case {
  Eigen::MatrixXcd matrix;
  double norm;
};

// A side of 512 runs on a team, one of 32 in the calling thread (smaller
// sides take Eigen's solvers, not the library).
std::vector<Case> cases() {
  std::vector<Case> made;
  for (const Eigen::Index side : {512, 32}) {
    const Eigen::VectorXd values = Eigen::VectorXd::LinSpaced(side, 1.0, 0.5) * double(side);
    // Made with Eigen alone: the parent makes no LAPACK-backed call.
    made.push_back({reference::with_singular_values(values, uint64_t(side)), double(side)});
  }
  return made;
}

bool norms_right(const std::vector<Case>& all) {
  return std::all_of(all.begin(), all.end(), [](const Case& c) {
    return std::abs(RozudavInformation::Matrix<Complex>(c.matrix).L2().real() - c.norm) < 1e-10 * c.norm;
  });
}

bool openblas_loaded() {
  void* const handle = dlopen(KORVO_TEST_OPENBLAS_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

QCircuit layers_of(size_t qubits) {
  QCircuit circuit;
  for (int layer = 0; layer < 4; ++layer) {
    for (size_t q = 0; q < qubits; ++q) circuit << QGate(layer % 2 ? RX : RY, {q}, {0.3 * double(q) + layer});
    for (size_t q = layer % 2; q + 1 < qubits; q += 2) circuit << QGate(CNOT, {q, q + 1}, {});
  }
  return circuit;
}

// The children forked so far, each exiting 0 when its check held; true when
// every one did. A child that hangs leaves this waiting until the test's
// time limit kills the whole group.
bool all_passed(const std::vector<pid_t>& children) {
  bool passed = true;
  for (const pid_t child : children) {
    int status = 0;
    passed = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && passed;
  }
  return passed;
}

pid_t fork_child(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    bool passed = false;
    try {
      passed = check();
    } catch (...) {
    }
    _exit(passed ? 0 : 1);
  }
  return child;
}

TEST(LapackInForkedChildren, FirstCallsAfterTheParentsLoopsWithAnotherThreadRunningThem) {
  EXPECT_EQ(run_in_child(
                [] {
                  omp_set_num_threads(4);
                  const std::vector<Case> all = cases();
                  const QCircuit circuit = layers_of(10);
                  RozudavInformation::Unitary(circuit).to_eigen();
                  std::atomic<bool> stop{false};
                  std::thread loops([&] {
                    while (!stop.load()) RozudavInformation::Unitary(circuit).to_eigen();
                  });
                  std::vector<pid_t> children;
                  for (int k = 0; k < 3; ++k) children.push_back(fork_child([&] { return norms_right(all); }));
                  const bool children_right = all_passed(children);
                  const bool loaded_before = openblas_loaded();
                  const bool parent_right = norms_right(all);  // the parent's first calls come after
                  stop = true;
                  loops.join();
                  return children_right && !loaded_before && parent_right;
                },
                120),
            "passed");
}

TEST(LapackInForkedChildren, ForksWhileAnotherThreadLoadsTheLibrary) {
  // The sanitizer runtime's allocator takes no lock around fork: a child
  // forked while the other thread allocates waits for ever on the copied lock.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "fork beside allocating threads under the sanitizer's allocator";
  EXPECT_EQ(run_in_child(
                [] {
                  omp_set_num_threads(4);
                  const std::vector<Case> all = cases();
                  const std::vector<Case> small(all.begin() + 1, all.end());
                  const bool loaded_before = openblas_loaded();
                  std::atomic<bool> started{false}, done{false};
                  bool first_right = false;
                  std::thread first([&] {
                    started = true;
                    first_right = norms_right(all);
                    done = true;
                  });
                  while (!started.load()) std::this_thread::yield();
                  // Children forked one after another until the first call
                  // is over: some while it loads the library.
                  std::vector<pid_t> children;
                  while (!done.load() && children.size() < 400)
                    children.push_back(fork_child([&] { return norms_right(small); }));
                  first.join();
                  return all_passed(children) && !children.empty() && first_right && !loaded_before;
                },
                120),
            "passed");
}

}  // namespace
}  // namespace engine_test
