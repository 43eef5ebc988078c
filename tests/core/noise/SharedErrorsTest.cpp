// A noise model stores each distinct error once: equal errors added through
// separate objects share their operators, and a change to one stored error
// leaves every other entry as it was.

#include <gtest/gtest.h>

#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/StandardChannels.h"

using namespace Korvo3;

namespace {

// The stored error of one-qubit entry i (its only error).
const RozudavError& entry(const NoiseModel& model, size_t i) {
  return std::get<2>(model.m_single_gate_errors.at(i)).at(0);
}

// Errors share their operators exactly when their maps are one object.
bool shared(const RozudavError& a, const RozudavError& b) { return &a.pauli_map() == &b.pauli_map(); }

}  // namespace

TEST(SharedErrors, EqualErrorsOfSeparateObjectsShareTheirOperators) {
  struct Case {
    const char* name;
    RozudavError (*make)(double);
  };
  const Case cases[] = {{"depolarizing (a map)", depolarizing_error},
                        {"amplitude damping (Kraus operators)", amplitude_damping_error},
                        {"phase damping (Kraus operators)", phase_damping_error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    for (size_t q = 0; q < 6; ++q) model.add_rozudav_error(c.make(q % 2 ? 0.1 : 0.2), RY, {q});
    model.add_rozudav_error(c.make(0.1), {RX, RZ}, {7});
    ASSERT_EQ(model.m_single_gate_errors.size(), 8u);
    for (size_t i = 2; i < 6; ++i) EXPECT_TRUE(shared(entry(model, i), entry(model, i % 2)));
    EXPECT_FALSE(shared(entry(model, 0), entry(model, 1)));
    EXPECT_TRUE(shared(entry(model, 6), entry(model, 1)));
    EXPECT_TRUE(shared(entry(model, 7), entry(model, 1)));
    // Shared or not, each entry reads as the error it was given.
    for (size_t i = 0; i < 6; ++i)
      EXPECT_EQ(entry(model, i).one_qubit_karus_matrices(), c.make(i % 2 ? 0.1 : 0.2).one_qubit_karus_matrices());
  }
}

TEST(SharedErrors, MapsOfEqualEntriesAreEqualWhateverTheirOrder) {
  PauliMap forward;
  PauliMap backward;
  const char* keys[] = {"I", "X", "Y", "Z"};
  for (int i = 0; i < 4; ++i) forward.emplace(keys[i], 0.1 * (i + 1));
  for (int i = 3; i >= 0; --i) backward.emplace(keys[i], 0.1 * (i + 1));
  NoiseModel model;
  model.add_rozudav_error(RozudavError(forward), H, {0});
  model.add_rozudav_error(RozudavError(backward), H, {1});
  model.add_rozudav_error(RozudavError(PauliMap{{"I", 0.9}, {"X", 0.1}}), H, {2});
  EXPECT_TRUE(shared(entry(model, 0), entry(model, 1)));
  EXPECT_FALSE(shared(entry(model, 0), entry(model, 2)));
}

TEST(SharedErrors, AChangedEntryChangesAloneAndLaterAddsKeepTheOriginal) {
  const RozudavError original = amplitude_damping_error(0.3);
  const KarusMatrices before = original.one_qubit_karus_matrices();
  NoiseModel model;
  model.add_rozudav_error(original, RY, {0, 1});
  RozudavError& first = std::get<2>(model.m_single_gate_errors.at(0)).at(0);
  first.set_karus_matrices(phase_damping_error(0.5).one_qubit_karus_matrices());

  EXPECT_EQ(first.one_qubit_karus_matrices(), phase_damping_error(0.5).one_qubit_karus_matrices());
  EXPECT_EQ(entry(model, 1).one_qubit_karus_matrices(), before);
  EXPECT_EQ(original.one_qubit_karus_matrices(), before);
  model.add_rozudav_error(amplitude_damping_error(0.3), RY, {2});
  EXPECT_EQ(entry(model, 2).one_qubit_karus_matrices(), before);
  EXPECT_TRUE(shared(entry(model, 2), entry(model, 1)));
  // The model's get_rozudav_error reads the same errors.
  EXPECT_EQ(model.get_rozudav_error(RY, {0}).at(0).one_qubit_karus_matrices(),
            phase_damping_error(0.5).one_qubit_karus_matrices());
}

TEST(SharedErrors, CopiesOfAnErrorAreIndependentValues) {
  RozudavError a = depolarizing_error(0.1);
  RozudavError b = a;
  RozudavError moved = std::move(a);
  // A moved-from error is still the error it was.
  EXPECT_EQ(a.pauli_map(), b.pauli_map());
  EXPECT_EQ(moved.pauli_map(), b.pauli_map());
  b.set_karus_matrices(amplitude_damping_error(0.2).one_qubit_karus_matrices());
  EXPECT_NE(a.one_qubit_karus_matrices(), b.one_qubit_karus_matrices());
  EXPECT_EQ(a.one_qubit_karus_matrices(), depolarizing_error(0.1).one_qubit_karus_matrices());
}
