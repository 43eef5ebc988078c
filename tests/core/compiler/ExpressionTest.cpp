/*
 * Builds small constant expression trees by hand and pins what getFP, getBool, getSInt and getUInt
 * return for them, or the text they throw. The short helpers create the nodes, and the main table
 * holds one root node per row with four expected strings. Because outcome turns a value or an
 * exception into a string, a row can mix results and failures. A second test covers node names,
 * asFP and the sign of a negated zero.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Compiler/internal/Expression.h"

namespace {

using namespace CompilerParser;
using Node = std::shared_ptr<Expression>;

// The first flag is set here for negative values, which tells asFP how to read the 64 bits: I(-1)
// reads as -1.0, while the pattern from Ubits, also negative as int64_t, reads as 1e19.
Node I(int64_t v) { return std::make_shared<Constant>(v, v < 0, false, false); }
Node Ubits(uint64_t v) { return std::make_shared<Constant>(static_cast<int64_t>(v), false, false, false); }
Node F(double v) { return std::make_shared<Constant>(v, true, true, false); }
Node B(bool v) { return std::make_shared<Constant>(v, false, false, true); }
// UnaryExpression takes the operand before the code and BinaryExpression the other way round;
// these two wrappers give both the same order.
Node U(int32_t op, Node x) { return std::make_shared<UnaryExpression>(x, op); }
Node Bin(int32_t op, Node l, Node r) { return std::make_shared<BinaryExpression>(op, l, r); }

// The leading '!' is put there by outcome. NV and NVFP differ by a trailing newline, as do DZ and
// DZS, so it matters which constant a row names.
const std::string NV = "!Statement | The expression is not valid or not be supported. Exit. \n";
const std::string NVFP = "!Statement | The expression is not valid or not be supported. Exit. ";
const std::string DZ = "!Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n";
const std::string DZS = "!Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";
const std::string WRONG = "!wrong alternative";

// bad_variant_access has to be caught before std::exception, its base class; otherwise the WRONG
// rows would compare against the library's own what() text, which varies by implementation.
template <typename F>
std::string outcome(F&& get) {
  try {
    return get();
  } catch (const std::bad_variant_access&) {
    return WRONG;
  } catch (const std::exception& e) {
    return "!" + std::string(e.what());
  }
}

std::string fp_text(double v) {
  // A NaN with its sign bit set may be printed as -nan, so NaN gets one spelling here. For other
  // values 17 digits tell neighbouring doubles apart.
  if (std::isnan(v)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

struct Row {
  const char* label;
  Node expr;
  std::string fp, boolean, sint, uint;
};

// The getters compute in their own types instead of converting one shared result. For -7/2 getFP
// gives -3.5, getSInt truncates to -3, and getUInt divides 2^64-7 by 2 to get 9223372036854775804.
TEST(ConstantExpressions, FourGettersFollowCSemantics) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  // A float constant of 1e19 wraps in getSInt to 1e19-2^64 = -8446744073709551616, but 2^64 and
  // the next double below -2^63 are refused. Shift counts act modulo 64, so 1<<65 is 1<<1 = 2. The
  // numeric getters throw on a boolean constant, which is how the 0&&true and 1||true rows prove
  // that the right side is not evaluated.
  const std::vector<Row> rows = {
      {"7/2", Bin(4, I(7), I(2)), "3.5", NV, "3", "3"},
      {"-7/2", Bin(4, I(-7), I(2)), "-3.5", NV, "-3", "9223372036854775804"},
      {"-7%2", Bin(5, I(-7), I(2)), "-1", NV, "-1", "1"},
      {"7.9%2", Bin(5, F(7.9), I(2)), "1", NV, "1", "1"},
      {"1/0.0", Bin(4, I(1), F(0.0)), DZ, NV, DZS, DZ},
      {"1/-0.0", Bin(4, I(1), F(-0.0)), DZ, NV, DZS, DZ},
      {"1/0", Bin(4, I(1), I(0)), DZ, NV, DZS, DZ},
      {"true/0: divisor first", Bin(4, B(true), I(0)), DZ, NV, DZS, DZ},
      {"5%0", Bin(5, I(5), I(0)), DZ, NV, DZS, DZ},
      {"min/-1", Bin(4, I(min), I(-1)), "9.2233720368547758e+18", NV, DZS, "0"},
      {"min%-1", Bin(5, I(min), I(-1)), DZ, NV, DZS, "9223372036854775808"},
      {"0.5&&1", Bin(17, F(0.5), I(1)), "0", "true", "1", NV},
      {"0&&true: right not read", Bin(17, I(0), B(true)), "0", "false", "0", NV},
      {"0||1", Bin(18, I(0), I(1)), "1", "true", "1", NV},
      {"1||true: right not read", Bin(18, I(1), B(true)), "1", "true", "1", NV},
      {"-1", I(-1), "-1", "true", "-1", "18446744073709551615"},
      {"integer 1e19", Ubits(10000000000000000000ull), "-8.4467440737095516e+18", "true", "-8446744073709551616",
       "10000000000000000000"},
      {"float 1e19", F(1e19), "1e+19", "true", "-8446744073709551616", "10000000000000000000"},
      {"-1.5", F(-1.5), "-1.5", "true", "-1", "18446744073709551615"},
      {"-2^63", F(-9223372036854775808.0), "-9.2233720368547758e+18", "true", "-9223372036854775808",
       "9223372036854775808"},
      {"below -2^63", F(-9223372036854777856.0), "-9.2233720368547779e+18", "true", NV, NV},
      {"2^64", F(18446744073709551616.0), "1.8446744073709552e+19", "true", NV, NV},
      {"NaN", F(nan), "nan", "true", NV, NV},
      {"inf", F(inf), "inf", "true", NV, NV},
      {"true", B(true), WRONG, "true", WRONG, WRONG},
      {"false", B(false), WRONG, "false", WRONG, WRONG},
      {"-(NaN)", U(2, F(nan)), "nan", "true", NV, NV},
      {"-(1)", U(2, I(1)), "-1", "true", "-1", "18446744073709551615"},
      {"-(min)", U(2, I(min)), "9.2233720368547758e+18", "true", "-9223372036854775808", "9223372036854775808"},
      {"~0", U(0, I(0)), "-1", "true", "-1", "18446744073709551615"},
      {"!0", U(1, I(0)), "1", "true", "1", "1"},
      {"!2.5", U(1, F(2.5)), "0", "false", "0", "0"},
      {"sqrt(-1)", U(9, I(-1)), "nan", "true", NV, "4294967296"},
      {"exp(1000)", U(7, I(1000)), "inf", "true", NV, NV},
      {"ln(1)", U(8, I(1)), "0", "false", "0", "0"},
      {"unknown unary code", U(3, I(1)), NV, NV, NV, NV},
      {"2^-1", Bin(0, I(2), I(-1)), "0.5", NV, "0", NV},
      {"2^10", Bin(0, I(2), I(10)), "1024", NV, "1024", "1024"},
      {"1<<65", Bin(6, I(1), I(65)), "2", NV, "2", "2"},
      {"-8>>1", Bin(7, I(-8), I(1)), "-4", NV, "-4", "9223372036854775804"},
      {"6&3", Bin(14, I(6), I(3)), "2", NV, "2", "2"},
      {"6^3", Bin(15, I(6), I(3)), "5", NV, "5", "5"},
      {"6|3", Bin(16, I(6), I(3)), "7", NV, "7", "7"},
      {"max+1", Bin(1, I(max), I(1)), "9.2233720368547758e+18", NV, "-9223372036854775808", "9223372036854775808"},
      {"3*-2", Bin(3, I(3), I(-2)), "-6", NV, "-6", "18446744073709551610"},
      {"1<2", Bin(8, I(1), I(2)), "1", NV, "1", "1"},
      {"NaN<1", Bin(8, F(nan), I(1)), "0", NV, NV, NV},
      {"NaN==NaN", Bin(12, F(nan), F(nan)), "0", "true", NV, NV},
      {"NaN!=1", Bin(13, F(nan), I(1)), "1", "false", NV, NV},
      {"true==5", Bin(12, B(true), I(5)), WRONG, "true", WRONG, WRONG},
      {"unknown binary code", Bin(19, I(1), I(1)), NVFP, NV, NV, NV},
  };
  for (const auto& row : rows) {
    const Expression& e = *row.expr;
    EXPECT_EQ(outcome([&] { return fp_text(e.getFP()); }), row.fp) << row.label;
    EXPECT_EQ(outcome([&] { return std::string(e.getBool() ? "true" : "false"); }), row.boolean) << row.label;
    EXPECT_EQ(outcome([&] { return std::to_string(e.getSInt()); }), row.sint) << row.label;
    EXPECT_EQ(outcome([&] { return std::to_string(e.getUInt()); }), row.uint) << row.label;
  }
}

TEST(ConstantExpressions, NegatedZeroIsPositiveAndNamesAndAsFP) {
  // -0.0 and 0.0 compare equal, so the sign bit is tested directly. Plain IEEE negation of 0.0
  // would set it; this getter must not.
  EXPECT_FALSE(std::signbit(U(2, F(0.0))->getFP()));
  EXPECT_EQ(I(1)->getName(), "Constant");
  EXPECT_EQ(U(2, I(1))->getName(), "UnaryExpr");
  EXPECT_EQ(Bin(1, I(1), I(1))->getName(), "BinaryExpr");
  auto as_fp = [](const Node& n) { return std::dynamic_pointer_cast<Constant>(n)->asFP(); };
  EXPECT_EQ(as_fp(I(-1)), -1.0);
  // The same node read through getFP gives -8.4467440737095516e+18 in the table above; asFP is the
  // one that honours the unsigned reading.
  EXPECT_EQ(as_fp(Ubits(10000000000000000000ull)), 1e19);
  EXPECT_EQ(as_fp(F(2.5)), 2.5);
  EXPECT_THROW(as_fp(B(true)), std::bad_variant_access);
}

}  // namespace
