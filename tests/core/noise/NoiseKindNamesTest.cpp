/*
 * Pins the numeric values and name strings of the noise kinds, spelling included, so that
 * renumbering or renaming one fails here.
 */
#include <gtest/gtest.h>

#include "Core/Noise/RozudavError.h"

using namespace Korvo3;

TEST(NoiseKindNames, EveryKindHasItsName) {
  const std::vector<std::pair<int, const char*>> expected = {
      {0, "BITFLIP_KRAUS_OPERATOR"},     {1, "BIT_PHASE_FLIP_OPRATOR"},      {2, "DAMPING_KRAUS_OPERATOR"},
      {3, "DECOHERENCE_KRAUS_OPERATOR"}, {4, "DEPHASING_KRAUS_OPERATOR"},    {5, "DEPOLARIZING_KRAUS_OPERATOR"},
      {6, "PHASE_DAMPING_OPRATOR"},
  };
  // The size check catches an added kind, which the loop over expected entries would miss.
  ASSERT_EQ(noise_model_names.size(), expected.size());
  for (const auto& [value, name] : expected) EXPECT_EQ(noise_model_names.at(static_cast<NOISE_MODEL>(value)), name);
  EXPECT_EQ(static_cast<int32_t>(NoiseOpType::KARUS_MATRICES), 1);
  EXPECT_EQ(static_cast<int32_t>(NoiseOpType::PAULI_MAP), 2);
}
