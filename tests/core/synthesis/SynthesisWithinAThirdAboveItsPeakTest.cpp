// A synthesis asks the memory account for what it adds to the process's
// memory at its peak, no less (a memory cgroup kills a process that takes
// more than its limit) and not twice that (it would be refused where it
// fits). Each case's peak is read from a memory cgroup it runs in alone;
// then it must run in a cgroup a third above that peak (and 4 MiB), and be
// refused in one of half its peak asking, over its routes, at least the
// peak.

#include <gtest/gtest.h>

#include <Eigen/QR>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"
#include "Utils/UniformlyControlledGates.h"
#include "Utils/internal/AllocationRefused.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/Sanitizers.h"

namespace {

using namespace Korvo3;

constexpr size_t kQubits = 8;
constexpr size_t kOwnPages = size_t{4} << 20;

Eigen::MatrixXcd haar(Eigen::Index side, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd m(side, side);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = {normal(engine), normal(engine)};
  return Eigen::HouseholderQR<Eigen::MatrixXcd>(m).householderQ() * Eigen::MatrixXcd::Identity(side, side);
}

Eigen::MatrixXcd permutation(Eigen::Index side, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<Eigen::Index> image(static_cast<size_t>(side));
  std::iota(image.begin(), image.end(), Eigen::Index{0});
  std::shuffle(image.begin(), image.end(), engine);
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(side, side);
  for (Eigen::Index c = 0; c < side; ++c) m(image[size_t(c)], c) = 1.0;
  return m;
}

struct Case {
  const char* name;
  // The synthesis from `input`, a unitary on kQubits qubits.
  std::function<void(const Eigen::MatrixXcd& input)> synthesise;
  bool dense;
  // Routes asked for: a permutation's zeros have QSD build the route that
  // follows no structure beside the structured one.
  size_t routes;
  // Makes, in this process, an input the synthesis takes beside `input`,
  // once its children are next: made before the cases ahead of it, its
  // blocks would change the heap their children inherit.
  std::function<void()> made_first = [] {};
};

std::vector<size_t> first_qubits() {
  std::vector<size_t> qubits(kQubits);
  std::iota(qubits.begin(), qubits.end(), size_t{0});
  return qubits;
}

std::function<void(const Eigen::MatrixXcd&)> shannon(DecompositionMode mode) {
  return [mode](const Eigen::MatrixXcd& u) { QSDecomposition().synthesize_qcircuit(u, first_qubits(), mode, true); };
}

// Half the qubits' columns, reduced one by one.
void columns(const Eigen::MatrixXcd& u) {
  isometry_decomposition(u.leftCols(Eigen::Index{1} << (kQubits / 2)), first_qubits(), CCD);
}

// The syntheses from lists, whose rooms are so many bytes an entry: each
// builds its list of `2^width` entries itself (the matrix is not read).
constexpr size_t kListWidth = 14;

std::vector<size_t> qubits_from(size_t first, size_t count) {
  std::vector<size_t> qubits(count);
  std::iota(qubits.begin(), qubits.end(), first);
  return qubits;
}

void rotation_ladder(const Eigen::MatrixXcd&) {
  std::mt19937_64 engine(3);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<double> angles(size_t{1} << kListWidth);
  for (double& a : angles) a = angle(engine);
  ucry_decomposition(qubits_from(1, kListWidth), 0, std::move(angles));
}

void diagonal(const Eigen::MatrixXcd&) {
  std::mt19937_64 engine(4);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<std::complex<double>> phases(size_t{1} << kListWidth);
  for (auto& p : phases) p = std::polar(1.0, angle(engine));
  diagonal_decomposition(qubits_from(0, kListWidth), std::move(phases));
}

void one_qubit_gates(const Eigen::MatrixXcd&) {
  constexpr size_t kControls = 13;
  std::vector<Eigen::MatrixXcd> gates;
  for (size_t i = 0; i < (size_t{1} << kControls); ++i) gates.push_back(haar(2, i + 11));
  uc_decomposition(qubits_from(1, kControls), 0, gates, true);
}

// An oracle a little off unitary, so that Newton's steps run after the
// check. It is made before the children start: its matrix is the caller's,
// not the admission's, and each child admits its own copy.
std::vector<QGate>& oracle_gates() {
  static std::vector<QGate> gates = [] {
    Eigen::MatrixXcd u = haar(Eigen::Index{1} << kQubits, 9);
    u(0, 0) += 1e-9;
    return std::vector<QGate>{QOracle(first_qubits(), u)};
  }();
  return gates;
}

void admit_oracle(const Eigen::MatrixXcd&) { admit_oracles(oracle_gates()); }

// The checks alone stand out of what a child writes of its own only past
// 8 qubits. A Walsh-Hadamard matrix's elements, +-1/32 on 10 qubits,
// multiply and add exactly: its Gram matrices are the identity to the last
// bit, so the columns' check admits it and no Newton's step follows. Made a
// little off, both checks refuse it, one after the other.
constexpr size_t kCheckedQubits = 10;
static_assert(kCheckedQubits % 2 == 0);

// Of an even number of qubits: its scale is then a power of two.
Eigen::MatrixXcd walsh_hadamard(size_t qubits) {
  Eigen::MatrixXcd signs = Eigen::MatrixXcd::Ones(1, 1);
  for (size_t q = 0; q < qubits; ++q) {
    Eigen::MatrixXcd twice(2 * signs.rows(), 2 * signs.cols());
    twice << signs, signs, signs, -signs;
    signs = std::move(twice);
  }
  return signs / std::ldexp(1.0, int(qubits / 2));
}

std::vector<QGate>& checked_oracle(bool admissible) {
  static std::array<std::vector<QGate>, 2> gates = [] {
    std::vector<size_t> qubits(kCheckedQubits);
    std::iota(qubits.begin(), qubits.end(), size_t{0});
    Eigen::MatrixXcd h = walsh_hadamard(kCheckedQubits);
    std::vector<QGate> admitted{QOracle(qubits, h)};
    h(0, 0) += 1e-3;
    return std::array<std::vector<QGate>, 2>{std::vector<QGate>{QOracle(qubits, h)}, std::move(admitted)};
  }();
  return gates[admissible];
}

void check_admitted_oracle(const Eigen::MatrixXcd&) { admit_oracles(checked_oracle(true)); }

void check_refused_oracle(const Eigen::MatrixXcd&) {
  try {
    admit_oracles(checked_oracle(false));
  } catch (const std::invalid_argument&) {
    return;
  }
  throw std::logic_error("an oracle 1e-3 off unitary was admitted");
}

// The bytes a refusal names ("... needs 37748736 bytes (36.0 MiB), ..." or
// "... needs 2^26 bytes (64 MiB), ..."), 0 where it names none.
size_t asked_in(const std::string& text) {
  const size_t at = text.find(" needs ");
  if (at == std::string::npos) return 0;
  const char* digits = text.c_str() + at + 7;
  if (digits[0] == '2' && digits[1] == '^') return size_t{1} << std::stoul(digits + 2);
  return std::stoul(digits);
}

// The synthesis in a child that first enters `group`: "passed" where it ran,
// or, given `least`, where it was refused asking, over the case's routes, at
// least that many bytes; else how the child ended.
std::string synthesise_in(const engine_test::TestGroup& group, const Case& c, const Eigen::MatrixXcd& u,
                          std::optional<size_t> least = std::nullopt) {
  const pid_t child = engine_test::start_child([&] {
    // Teams trimmed by the load would give the peak's child and the later
    // ones different threads, stacks and work buffers: each run holds the same.
    parallel::set_team_rules({true, false});
    if (!group.enter()) return false;
    try {
      c.synthesise(u);
    } catch (const AllocationRefused& error) {
      const size_t asked = asked_in(error.what());
      std::fprintf(stderr, "%s: %zu routes of %zu bytes asked, against %zu held (%s)\n", c.name, c.routes, asked,
                   least.value_or(0), error.what());
      return least && asked * c.routes >= *least;
    }
    return !least;
  });
  return engine_test::wait_for_child(child, std::chrono::steady_clock::now() + std::chrono::seconds(100), 100);
}

TEST(SynthesisWithinAThirdAboveItsPeak, RunsThereAndAsksAtLeastItsPeak) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  // The children force their teams past the load watch, and inherit this
  // process's heap: the free blocks that tests run before this one in the
  // same process leave are cut for a synthesis's blocks, whose pages are
  // spread over them and counted as the child writes them (a QSD's peak
  // 155 MB after the rest of this program, 55 MB alone). A fresh process of
  // this program gives every run the same heap.
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  const Case cases[] = {{"QSD of a Haar unitary", shannon(QSD), true, 1},
                        {"QSD of a permutation", shannon(QSD), false, 2},
                        {"CSD of a Haar unitary", shannon(CSD), true, 1},
                        {"CSD of a permutation", shannon(CSD), false, 1},
                        {"the column-by-column reduction of a Haar isometry", columns, true, 1},
                        {"a rotation ladder of 2^14 angles", rotation_ladder, true, 1},
                        {"a diagonal of 2^14 phases", diagonal, true, 1},
                        {"2^13 uniformly controlled one-qubit gates", one_qubit_gates, true, 1},
                        {"the check and closest unitary of an oracle", admit_oracle, true, 1},
                        {"the check of an admitted oracle of 10 qubits", check_admitted_oracle, true, 1,
                         [] { checked_oracle(true); }},
                        {"the checks of a refused oracle of 10 qubits", check_refused_oracle, true, 1,
                         [] { checked_oracle(false); }}};
  // The libraries a synthesis loads, and their buffers, are this process's
  // before the children start, rather than charged to their groups.
  QSDecomposition().synthesize_qcircuit(haar(8, 1), {0, 1, 2}, QSD, true);
  oracle_gates();
  for (const Case& c : cases) {
    c.made_first();
    const Eigen::MatrixXcd u = c.dense ? haar(Eigen::Index{1} << kQubits, 7) : permutation(Eigen::Index{1} << kQubits, 7);
    std::optional<size_t> peak, rest;
    {
      const std::optional<engine_test::TestGroup> measured = engine_test::TestGroup::make(size_t{16} << 30);
      if (!measured) GTEST_SKIP() << "no memory cgroup can be made here";
      ASSERT_EQ(synthesise_in(*measured, c, u), "passed") << c.name;
      peak = measured->peak();
      // What a child that only enters its group writes: not the synthesis's.
      const std::optional<engine_test::TestGroup> idle = engine_test::TestGroup::make(size_t{16} << 30);
      ASSERT_TRUE(idle);
      ASSERT_EQ(engine_test::run_in_child([&] { return idle->enter(); }, 100), "passed");
      rest = idle->peak();
    }
    if (!peak || !rest) GTEST_SKIP() << "this kernel keeps no peak of a memory cgroup";
    // A third above the peak, and room for what a child writes of its own
    // as it starts (its threads' stacks and blocks: the load picks the team).
    const std::optional<engine_test::TestGroup> roomy = engine_test::TestGroup::make(*peak / 10 * 13 + kOwnPages);
    ASSERT_TRUE(roomy);
    EXPECT_EQ(synthesise_in(*roomy, c, u), "passed") << c.name << ", peak " << *peak;
    // Refused in half its peak, by the first route's ask: that, over the
    // routes, holds what the synthesis added to the idle child's pages.
    const std::optional<engine_test::TestGroup> short_of_it = engine_test::TestGroup::make(*peak / 2);
    ASSERT_TRUE(short_of_it);
    EXPECT_EQ(synthesise_in(*short_of_it, c, u, *peak - std::min(*peak, *rest)), "passed") << c.name;
  }
}

}  // namespace
