/*
 * Models constant expressions as a tree: constants are the leaves, and unary and binary nodes hold
 * their operands through shared pointers. A caller asks the root for a double, bool, signed or
 * unsigned value, and the requested type selects the getter instead of being stored in the tree.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace CompilerParser {

// A node of a constant expression, evaluated on demand in the type the caller asks for.
class Expression {
 public:
  virtual ~Expression() = default;
  virtual std::string getName() = 0;
  virtual double getFP() const = 0;
  virtual bool getBool() const = 0;
  virtual int64_t getSInt() const = 0;
  virtual uint64_t getUInt() const = 0;
};

class Constant : public Expression {
 public:
  std::variant<int64_t, double, bool> value;
  // The flags are stored beside the variant exactly as the constructor receives them, so whoever
  // builds a constant must keep them in agreement with the alternative held.
  bool isSigned = false;
  bool isFloat = false;
  bool isBool = false;

  Constant(std::variant<int64_t, double, bool> value, bool isSigned, bool isFloat, bool isBool)
      : value(value), isSigned(isSigned), isFloat(isFloat), isBool(isBool) {}

  std::string getName() override { return "Constant"; }
  double getFP() const override;
  bool getBool() const override;
  int64_t getSInt() const override;
  uint64_t getUInt() const override;
  virtual double asFP() const;
};

// A node must already be owned by a shared_ptr before shared_from_this is called on it; otherwise
// that call throws std::bad_weak_ptr.
class UnaryExpression : public Expression, public std::enable_shared_from_this<UnaryExpression> {
 public:
  std::shared_ptr<Expression> operand;
  int32_t op = 0;

  UnaryExpression(std::shared_ptr<Expression> operand, int32_t op) : operand(std::move(operand)), op(op) {}

  std::string getName() override { return "UnaryExpr"; }
  double getFP() const override;
  bool getBool() const override;
  int64_t getSInt() const override;
  uint64_t getUInt() const override;
};

class BinaryExpression : public Expression, public std::enable_shared_from_this<BinaryExpression> {
 public:
  int32_t op = 0;
  std::shared_ptr<Expression> left;
  std::shared_ptr<Expression> right;

  BinaryExpression(int32_t op, std::shared_ptr<Expression> left, std::shared_ptr<Expression> right)
      : op(op), left(std::move(left)), right(std::move(right)) {}

  std::string getName() override { return "BinaryExpr"; }
  double getFP() const override;
  bool getBool() const override;
  int64_t getSInt() const override;
  uint64_t getUInt() const override;
};

// Conversions of a double that C++ leaves undefined outside [-2^63, 2^64)
// (and for NaN) are refused; inside, negative values wrap modulo 2^64.
int64_t double_to_signed(double value);
// For example, -1.0 gives 2^64 - 1, while 2^64 itself is refused because the upper bound is
// exclusive.
uint64_t double_to_unsigned(double value);

}  // namespace CompilerParser
