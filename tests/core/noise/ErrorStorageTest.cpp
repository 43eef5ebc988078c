// An error keeps what it was given in a compact form: its map reads back
// visiting its entries in the original map's order (draws and derived
// operators follow that order), its operators read back to the bit, and a
// one-qubit error of its own costs a model a few hundred bytes.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/Noise/RozudavError.h"
#include "Core/Noise/StandardChannels.h"

using namespace Korvo3;

namespace {

std::vector<std::pair<std::string, double>> visited(const PauliMap& map) { return {map.begin(), map.end()}; }

bool same_bits(const KarusMatrices& a, const KarusMatrices& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(a[i][0])) != 0)
      return false;
  return true;
}

PauliMap random_map(uint64_t seed, size_t letters, size_t entries) {
  std::mt19937_64 engine(seed);
  PauliMap map;
  while (map.size() < entries) {
    std::string key;
    for (size_t j = 0; j < letters; ++j) key += "IXYZ"[engine() % 4];
    map[key] = double(engine() % 1000) / 1000.0 + 0.001;
  }
  return map;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

}  // namespace

TEST(ErrorStorage, MapsReadBackInTheirOwnOrder) {
  PauliMap erased = random_map(3, 2, 16);
  for (const char* key : {"XX", "IZ", "YY"}) erased.erase(key);
  PauliMap reserved;
  reserved.reserve(200);
  for (const auto& entry : random_map(4, 3, 40)) reserved.insert(entry);
  const std::vector<std::pair<const char*, PauliMap>> cases = {
      {"depolarizing", depolarizing_error(0.1).pauli_map()},
      {"an X flip", pauli_x_error(0.2).pauli_map()},
      {"the pair map of a one-qubit map", NoiseUtils::tensor_map(depolarizing_error(0.3).pauli_map(),
                                                                 depolarizing_error(0.3).pauli_map())},
      {"three letters, 60 entries", random_map(1, 3, 60)},
      {"one letter, one entry", PauliMap{{"Y", 1.0}}},
      {"with entries erased", erased},
      {"with room reserved", reserved},
  };
  for (const auto& [name, map] : cases) {
    SCOPED_TRACE(name);
    const RozudavError error(map);
    EXPECT_EQ(visited(error.pauli_map()), visited(map));
    EXPECT_EQ(error.pauli_entries(), visited(map));
    // A copy of the error reads the same map object.
    const RozudavError copy = error;
    EXPECT_EQ(&copy.pauli_map(), &error.pauli_map());
  }
}

TEST(ErrorStorage, OperatorsReadBackToTheBit) {
  const std::complex<double> i(0.0, 1.0);
  const double s = std::sqrt(0.025), r = std::sqrt(0.925);
  const PauliMap depolarizing = {{"X", 0.025}, {"Y", 0.025}, {"Z", 0.025}, {"I", 0.925}};
  // The letters' own operators, in the order I, X, Y, Z.
  const KarusMatrices letters = {{r, 0.0, 0.0, r}, {0.0, s, s, 0.0}, {0.0, -i * s, i * s, 0.0}, {s, 0.0, 0.0, -s}};
  KarusMatrices positive_zero = letters;  // -i * s holds a negative zero
  positive_zero[2][1] = std::complex<double>(0.0, -s);
  KarusMatrices reordered = {letters[1], letters[0], letters[2], letters[3]};
  const KarusMatrices damping = {{1.0, 0.0, 0.0, std::sqrt(0.9)}, {0.0, std::sqrt(0.1), 0.0, 0.0}};
  KarusMatrices two_qubit(3, KarusMatrix(16));
  for (size_t k = 0; k < 3; ++k)
    for (size_t j = 0; j < 16; ++j) two_qubit[k][j] = std::complex<double>(0.01 * double(k + j), -0.02 * double(j));

  struct Case {
    const char* name;
    std::optional<PauliMap> map;
    KarusMatrices operators;
  };
  const std::vector<Case> cases = {
      {"a map with its letters' operators", depolarizing, letters},
      {"the same but for the sign of a zero", depolarizing, positive_zero},
      {"the letters' operators in another order", depolarizing, reordered},
      {"a map with other operators", depolarizing, damping},
      {"Kraus operators alone", std::nullopt, damping},
      {"two-qubit Kraus operators", std::nullopt, two_qubit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RozudavError error = c.map ? RozudavError(*c.map) : RozudavError(c.operators);
    if (c.map) error.set_karus_matrices(c.operators);
    if (error.qubit_num() == 1) EXPECT_TRUE(same_bits(error.one_qubit_karus_matrices(), c.operators));
    else EXPECT_TRUE(same_bits(error.error_karus({0, 1}).karus_matrices(), c.operators));
  }
  // A map that stores no operators derives them from its entries.
  RozudavError map_only(depolarizing);
  EXPECT_TRUE(same_bits(map_only.one_qubit_karus_matrices(), map_only.map_karus_matrices()));
}

// What a model of one-qubit entries holds per entry, its own error each
// against one error shared by all: the error's own storage.
TEST(ErrorStorage, AOneQubitErrorOfItsOwnHoldsAFewHundredBytes) {
  constexpr size_t kEntries = 4000;
  struct Case {
    const char* name;
    RozudavError (*make)(double);
  };
  const Case cases[] = {{"depolarizing", depolarizing_error},
                        {"an X flip", pauli_x_error},
                        {"amplitude damping", amplitude_damping_error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes_per_entry = [&](bool distinct) {
      const size_t before = heap_in_use();
      NoiseModel model;
      for (size_t q = 0; q < kEntries; ++q)
        model.add_rozudav_error(c.make(distinct ? 0.01 + 1e-6 * double(q) : 0.01), RY, {q});
      return double(heap_in_use() - before) / double(kEntries);
    };
    const double shared = bytes_per_entry(false);
    const double own = bytes_per_entry(true);
    if (shared == 0.0) GTEST_SKIP() << "the allocator reports no heap in use";
    EXPECT_LE(own - shared, 400.0) << "shared " << shared << " B, own " << own << " B an entry";
  }
}
