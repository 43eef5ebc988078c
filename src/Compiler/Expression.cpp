/*
 * Evaluates constant expressions held as a tree of constants, unary and binary nodes. A caller
 * asks the root for a double, bool, signed or unsigned result, and the request travels down mostly
 * in that same domain, so one tree can give different values: 7 / 2 is 3.5 as a double and 3 as an
 * integer. Nodes keep no results, so each request evaluates again. Integer arithmetic wraps modulo
 * 2^64, and unsupported operator codes, zero divisors and doubles that fit no 64-bit integer throw
 * std::runtime_error.
 */
#include "Compiler/internal/Expression.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace CompilerParser {
namespace {

// The paired texts differ only in their endings: a trailing line break, or none. Which one is
// thrown depends on the getter and the case, so callers that compare messages see the difference.
const char* const kNotValid = "Statement | The expression is not valid or not be supported. Exit. \n";
const char* const kNotValidFP = "Statement | The expression is not valid or not be supported. Exit. ";
const char* const kZeroDivisor = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n";
const char* const kZeroDivisorSInt = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";

// Being noreturn, it may end a switch branch of a value-returning function without a return after
// it.
[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

// Powers of two are exact as doubles, whereas the largest int64_t and uint64_t values are not;
// hence the strict upper bound in wrapped_bits.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr int64_t kMinSigned = std::numeric_limits<int64_t>::min();

// Drops the fraction and returns the 64-bit pattern, accepting -2^63 up to but not including 2^64.
// The negated test also refuses NaN, for which every comparison is false. Negative values go
// through int64_t because converting them straight to unsigned is undefined: -1.5 becomes -1 and
// then 2^64 - 1.
uint64_t wrapped_bits(double value) {
  const double whole = std::trunc(value);
  if (!(whole >= -kTwoTo63 && whole < kTwoTo64)) refuse(kNotValid);
  if (whole >= 0.0) return static_cast<uint64_t>(whole);
  return static_cast<uint64_t>(static_cast<int64_t>(whole));
}

uint64_t bits(int64_t value) { return static_cast<uint64_t>(value); }
// Reads the pattern as two's complement, so 2^64 - 1 becomes -1. Together with bits() it lets
// signed arithmetic run on unsigned values, where overflow wraps instead of being undefined.
int64_t from_bits(uint64_t value) { return static_cast<int64_t>(value); }

// One of the transcendental cells: code 4..9, or refused.
double apply_function(int32_t op, double x) {
  // Out-of-domain input is not refused here: sqrt(-1) yields NaN, which getFP passes on and the
  // integer getters refuse during conversion.
  switch (op) {
    case 4: return std::sin(x);
    case 5: return std::cos(x);
    case 6: return std::tan(x);
    case 7: return std::exp(x);
    case 8: return std::log(x);
    case 9: return std::sqrt(x);
    default: refuse(kNotValid);
  }
}

bool is_function(int32_t op) { return op >= 4 && op <= 9; }

}  // namespace

int64_t double_to_signed(double value) { return from_bits(wrapped_bits(value)); }
uint64_t double_to_unsigned(double value) { return wrapped_bits(value); }

// ---- Constant

double Constant::getFP() const {
  // The flags must agree with the alternative held in value, since std::get throws
  // std::bad_variant_access on a mismatch.
  if (isFloat) return std::get<double>(value);
  return static_cast<double>(std::get<int64_t>(value));
}

bool Constant::getBool() const {
  if (isBool) return std::get<bool>(value);
  if (isFloat) return std::get<double>(value) != 0.0;
  return std::get<int64_t>(value) != 0;
}

int64_t Constant::getSInt() const {
  if (isFloat) return double_to_signed(std::get<double>(value));
  return std::get<int64_t>(value);
}

uint64_t Constant::getUInt() const {
  if (isFloat) return double_to_unsigned(std::get<double>(value));
  return bits(std::get<int64_t>(value));
}

// Unlike getFP, this honours isSigned: a stored -1 with isSigned false gives about 1.8447e19,
// where getFP gives -1.0.
double Constant::asFP() const {
  if (isFloat) return getFP();
  if (isSigned) return static_cast<double>(getSInt());
  return static_cast<double>(getUInt());
}

// ---- UnaryExpression

double UnaryExpression::getFP() const {
  switch (op) {
    // The complement is taken on the operand's signed integer value, so 5.9 is cut to 5 and gives
    // -6.0.
    case 0: return static_cast<double>(~operand->getSInt());
    case 1: return operand->getBool() ? 0.0 : 1.0;
    case 2: return 0.0 - operand->getFP();
    default: return apply_function(op, operand->getFP());
  }
}

bool UnaryExpression::getBool() const {
  if (op == 1) return !operand->getBool();
  // Refuses an unknown code before the operand is evaluated, so this error comes ahead of any from
  // the operand.
  if (op != 0 && op != 2 && !is_function(op)) refuse(kNotValid);
  return getFP() != 0.0;
}

int64_t UnaryExpression::getSInt() const {
  switch (op) {
    case 0: return ~operand->getSInt();
    case 1: return operand->getBool() ? 0 : 1;
    // Subtracting in unsigned form makes the smallest int64_t negate to itself instead of
    // overflowing.
    case 2: return from_bits(uint64_t{0} - bits(operand->getSInt()));
    // Both ends are cut to integers: for an operand of 10.9, code 9 computes sqrt(10) = 3.16 and
    // returns 3.
    default: return double_to_signed(apply_function(op, static_cast<double>(operand->getSInt())));
  }
}

uint64_t UnaryExpression::getUInt() const {
  switch (op) {
    case 0: return ~operand->getUInt();
    case 1: return operand->getBool() ? 0 : 1;
    case 2: return uint64_t{0} - operand->getUInt();
    // The operand is read as unsigned first: for an integer constant -1, code 9 takes the root of
    // 2^64 and returns 4294967296, while getSInt meets NaN and refuses.
    default: return double_to_unsigned(apply_function(op, static_cast<double>(operand->getUInt())));
  }
}

// ---- BinaryExpression

double BinaryExpression::getFP() const {
  switch (op) {
    case 0: {
      // The right operand is evaluated before the left, so when both fail it is the right one's
      // error that is thrown. Division below does the same and rejects a zero divisor without
      // touching the left side.
      const double exponent = right->getFP();
      return std::pow(left->getFP(), exponent);
    }
    case 1: return left->getFP() + right->getFP();
    case 2: return left->getFP() - right->getFP();
    case 3: return left->getFP() * right->getFP();
    case 4: {
      const double divisor = right->getFP();
      if (divisor == 0.0) refuse(kZeroDivisor);
      return left->getFP() / divisor;
    }
    case 5: {
      const int64_t dividend = left->getSInt();
      const int64_t divisor = right->getSInt();
      // Remainder works on truncated integers, so 7.9 and 3.9 give 7 % 3 = 1. The smallest int64_t
      // with -1 is refused as well, because its quotient does not fit and the operation is
      // undefined; it shares the zero-divisor text.
      if (divisor == 0 || (dividend == kMinSigned && divisor == -1)) refuse(kZeroDivisor);
      return static_cast<double>(dividend % divisor);
    }
    case 6: {
      const uint64_t value = bits(left->getSInt());
      // Masking with 63 keeps the shift count in range, since shifting by 64 or more is undefined:
      // a count of 64 acts as 0 and -1 as 63.
      return static_cast<double>(from_bits(value << (bits(right->getSInt()) & 63)));
    }
    case 7: {
      const int64_t value = left->getSInt();
      return static_cast<double>(value >> (bits(right->getSInt()) & 63));
    }
    // Compared as doubles, so integers beyond 2^53 can collapse: 2^53 and 2^53 + 1 count as equal
    // here but differ in getSInt.
    case 8: return left->getFP() < right->getFP() ? 1.0 : 0.0;
    case 9: return left->getFP() <= right->getFP() ? 1.0 : 0.0;
    case 10: return left->getFP() > right->getFP() ? 1.0 : 0.0;
    case 11: return left->getFP() >= right->getFP() ? 1.0 : 0.0;
    case 12: return left->getFP() == right->getFP() ? 1.0 : 0.0;
    case 13: return left->getFP() != right->getFP() ? 1.0 : 0.0;
    case 14: return static_cast<double>(left->getSInt() & right->getSInt());
    case 15: return static_cast<double>(left->getSInt() ^ right->getSInt());
    case 16: return static_cast<double>(left->getSInt() | right->getSInt());
    case 17:
      // Truth is judged on the truncated integer, so 0.5 counts as false here. The right side is
      // skipped once the left decides the result.
      if (left->getSInt() == 0) return 0.0;
      return right->getSInt() != 0 ? 1.0 : 0.0;
    case 18:
      if (left->getSInt() != 0) return 1.0;
      return right->getSInt() != 0 ? 1.0 : 0.0;
    default: refuse(kNotValidFP);
  }
}

bool BinaryExpression::getBool() const {
  switch (op) {
    // Equality here compares truth values rather than numbers: constants 2 and 3 are equal because
    // both are nonzero, while getSInt gives 0 for them. Codes outside these four are refused, even
    // the ordering comparisons that the other getters accept.
    case 12: return left->getBool() == right->getBool();
    case 13: return left->getBool() != right->getBool();
    case 17: return left->getBool() && right->getBool();
    case 18: return left->getBool() || right->getBool();
    default: refuse(kNotValid);
  }
}

int64_t BinaryExpression::getSInt() const {
  switch (op) {
    case 0: {
      const double exponent = static_cast<double>(right->getSInt());
      // The power is computed in double, so results above 2^53 may be rounded. 2 to the -1 is 0.5
      // and becomes 0; 2 to the 63 still converts but reads as the smallest int64_t; 2 to the 64
      // is refused.
      return double_to_signed(std::pow(static_cast<double>(left->getSInt()), exponent));
    }
    case 1: return from_bits(bits(left->getSInt()) + bits(right->getSInt()));
    case 2: return from_bits(bits(left->getSInt()) - bits(right->getSInt()));
    case 3: return from_bits(bits(left->getSInt()) * bits(right->getSInt()));
    case 4: {
      const int64_t divisor = right->getSInt();
      // A zero divisor is refused before the left operand is evaluated; the overflow test needs
      // both values and so comes later.
      if (divisor == 0) refuse(kZeroDivisorSInt);
      const int64_t dividend = left->getSInt();
      if (dividend == kMinSigned && divisor == -1) refuse(kZeroDivisorSInt);
      return dividend / divisor;
    }
    case 5: {
      const int64_t dividend = left->getSInt();
      const int64_t divisor = right->getSInt();
      if (divisor == 0 || (dividend == kMinSigned && divisor == -1)) refuse(kZeroDivisorSInt);
      return dividend % divisor;
    }
    case 6: return from_bits(bits(left->getSInt()) << (bits(right->getSInt()) & 63));
    case 7: {
      const int64_t value = left->getSInt();
      return value >> (bits(right->getSInt()) & 63);
    }
    case 8: return left->getSInt() < right->getSInt() ? 1 : 0;
    case 9: return left->getSInt() <= right->getSInt() ? 1 : 0;
    case 10: return left->getSInt() > right->getSInt() ? 1 : 0;
    case 11: return left->getSInt() >= right->getSInt() ? 1 : 0;
    case 12: return left->getSInt() == right->getSInt() ? 1 : 0;
    case 13: return left->getSInt() != right->getSInt() ? 1 : 0;
    case 14: return left->getSInt() & right->getSInt();
    case 15: return left->getSInt() ^ right->getSInt();
    case 16: return left->getSInt() | right->getSInt();
    case 17:
      // The operands are asked for their truth value, so a constant 0.5 counts as true here,
      // unlike in getFP.
      if (!left->getBool()) return 0;
      return right->getBool() ? 1 : 0;
    case 18:
      if (left->getBool()) return 1;
      return right->getBool() ? 1 : 0;
    default: refuse(kNotValid);
  }
}

uint64_t BinaryExpression::getUInt() const {
  switch (op) {
    case 0: {
      const double exponent = static_cast<double>(right->getUInt());
      return double_to_unsigned(std::pow(static_cast<double>(left->getUInt()), exponent));
    }
    case 1: return left->getUInt() + right->getUInt();
    // Wraps below zero: 2 - 3 gives 2^64 - 1.
    case 2: return left->getUInt() - right->getUInt();
    case 3: return left->getUInt() * right->getUInt();
    case 4: {
      const uint64_t divisor = right->getUInt();
      // Zero is the only divisor to refuse, as unsigned division cannot overflow.
      if (divisor == 0) refuse(kZeroDivisor);
      return left->getUInt() / divisor;
    }
    case 5: {
      const uint64_t dividend = left->getUInt();
      const uint64_t divisor = right->getUInt();
      if (divisor == 0) refuse(kZeroDivisor);
      return dividend % divisor;
    }
    case 6: {
      const uint64_t value = left->getUInt();
      return value << (right->getUInt() & 63);
    }
    case 7: {
      const uint64_t value = left->getUInt();
      // A logical shift that fills with zeros: the pattern of -8 shifted by 1 gives
      // 9223372036854775804, not the -4 of getSInt.
      return value >> (right->getUInt() & 63);
    }
    case 8: return left->getUInt() < right->getUInt() ? 1 : 0;
    case 9: return left->getUInt() <= right->getUInt() ? 1 : 0;
    case 10: return left->getUInt() > right->getUInt() ? 1 : 0;
    case 11: return left->getUInt() >= right->getUInt() ? 1 : 0;
    case 12: return left->getUInt() == right->getUInt() ? 1 : 0;
    case 13: return left->getUInt() != right->getUInt() ? 1 : 0;
    case 14: return left->getUInt() & right->getUInt();
    case 15: return left->getUInt() ^ right->getUInt();
    case 16: return left->getUInt() | right->getUInt();
    // Codes 17 and 18, which getSInt evaluates, also end here, so logical and/or have no unsigned
    // form.
    default: refuse(kNotValid);
  }
}

}  // namespace CompilerParser
