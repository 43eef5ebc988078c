#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Utils/NumberText.h"

TEST(TextHelpers, FileName) {
  using Korvo3::_file_name;
  EXPECT_EQ(_file_name("src/Core/RozudavCircuit/QCircuit"), "QCircuit");
  EXPECT_EQ(_file_name("QCircuit.cpp"), "QCircuit.cpp");
  EXPECT_EQ(_file_name("src/dir/"), "");
  EXPECT_EQ(_file_name("a\\b\\c.cpp"), "c.cpp");
  EXPECT_EQ(_file_name("a/b\\c"), "b\\c");
}

TEST(TextHelpers, NumberToBaseString) {
  struct Case { uint64_t value, base; const char* text; };
  for (const Case& c : {Case{255, 16, "FF"}, Case{35, 36, "Z"}, Case{36, 36, "10"}, Case{0, 10, ""},
                        Case{5, 2, "101"}, Case{UINT64_MAX, 16, "FFFFFFFFFFFFFFFF"}})
    EXPECT_EQ(Utils::number_to_base_string(c.value, c.base), c.text) << c.value << " base " << c.base;
  for (uint64_t bad : {0u, 1u, 37u}) EXPECT_THROW(Utils::number_to_base_string(5, bad), std::invalid_argument);
}

TEST(TextHelpers, BinaryAndDecimalDigits) {
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 4), "0101");
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 2), "01");
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 0), "");
  EXPECT_EQ(Utils::convert_int_to_str(0, 2), "0");
  EXPECT_EQ(Utils::convert_int_to_str(10, 2), "1010");
  EXPECT_EQ(Utils::convert_int_to_str(255, 10), "255");
  try {
    Utils::convert_int_to_str(5, 11);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Utils::convert_int_to_str base must be between 2 and 10.");
  }
}

namespace {
void failing_operation() { KORVO_THROW("something went wrong"); }
}  // namespace

TEST(TextHelpers, ErrorLineThenRuntimeError) {
  testing::internal::CaptureStderr();
  std::string what;
  try {
    failing_operation();
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(what, "something went wrong");
  EXPECT_EQ(line.rfind("TextHelpersTest.cpp ", 0), 0u) << line;
  EXPECT_NE(line.find(" failing_operation something went wrong\n"), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}
