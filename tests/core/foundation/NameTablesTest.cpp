/*
 * Pins the lookup tables of gate types, noise models and output options: their sizes, chosen
 * entries, and the refusal of values without a name. An entry added to a table fails here until
 * its count is raised too.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/RozudavCircuit/GateType.h"

using namespace Korvo3;

TEST(NameTables, SizesAndSecondSpelling) {
  // The spelling table has one entry more because "RPhi" and "RPHI" both give RPHI.
  EXPECT_EQ(gate_type_names.size(), 43u);
  EXPECT_EQ(gate_name_types.size(), 44u);
  EXPECT_EQ(noise_model_names.size(), 7u);
  EXPECT_EQ(KorvoOptions::cout_options.size(), 3u);
  EXPECT_EQ(gate_type_names.at(RPHI), "RPHI");
  EXPECT_EQ(gate_type_names.at(Measure), "Measure");
  EXPECT_EQ(gate_name_types.at("RPhi"), RPHI);
  EXPECT_EQ(gate_name_types.at("RPHI"), RPHI);
  EXPECT_EQ(gate_name_types.count("rphi"), 0u);
  EXPECT_EQ(gate_name_types.count("measure"), 0u);
  EXPECT_EQ(gate_name_types.count("CR"), 0u);
  EXPECT_EQ(noise_model_names.at(BIT_PHASE_FLIP_OPRATOR), "BIT_PHASE_FLIP_OPRATOR");
  EXPECT_EQ(noise_model_names.at(PHASE_DAMPING_OPRATOR), "PHASE_DAMPING_OPRATOR");
  EXPECT_EQ(KorvoOptions::cout_options.at("precision"), 8);
  EXPECT_EQ(KorvoOptions::cout_options.at("param_show"), 1);
  EXPECT_EQ(KorvoOptions::cout_options.at("linewidth"), 120);
}

TEST(NameTables, EveryNameMapsBackToItsValue) {
  // The reverse need not hold: "RPhi" leads to RPHI, whose name is "RPHI".
  for (const auto& [type, name] : gate_type_names) EXPECT_EQ(gate_name_types.at(name), type) << name;
}

TEST(NameTables, UnnamedValuesAreRefused) {
  for (int v : {12, 38, 45, 52, -3, 57}) {
    try {
      gate_type_name(static_cast<GateType>(v));
      FAIL() << v;
    } catch (const std::out_of_range& e) {
      // This is the text of libstdc++'s own std::map::at, so a custom message would fail here.
      EXPECT_STREQ(e.what(), "map::at");
    }
  }
}
