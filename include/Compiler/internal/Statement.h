/*
 * Statements, operands, modifiers and expressions are linked by shared pointers, so a subtree
 * lives as long as something still holds it. Code that processes the tree calls accept on a
 * Statement with an InstVisitor, which has one visit method for each concrete statement type here.
 * RozudavStatement narrows the statement type, so the compiler lets a gate body hold only its
 * subclasses. Expressions stand outside the visitor and yield values through four getters: getFP,
 * getBool, getSInt and getUInt.
 */
#pragma once
// Syntax tree of the parser framework: statements, the expressions it adds
// to the arithmetic ones, gate operands and modifiers, and the visitor.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compiler/CompilerError.h"
#include "Compiler/DebugInfo.h"
#include "Compiler/internal/Expression.h"

namespace CompilerParser {

class InstVisitor;
class GateDeclaration;
class VersionDeclaration;
class GateCallStatement;
class AssignmentStatement;
class BarrierStatement;
class ResetStatement;
class IfStatement;

class Statement {
 public:
  std::shared_ptr<DebugInfo> debugInfo;

  explicit Statement(std::shared_ptr<DebugInfo> debugInfo) : debugInfo(std::move(debugInfo)) {}
  virtual ~Statement() = default;
  // Pure virtual, so a new statement type stays abstract until it overrides accept, and it needs
  // its own visit method in InstVisitor to be told apart there.
  virtual void accept(InstVisitor* visitor) = 0;
};

// What a gate body may hold: gate calls, barriers and resets.
class RozudavStatement : public Statement {
 public:
  using Statement::Statement;
};

// What evaluating a name other than pi throws: the getter's own text, and
// the name, so that a reader can tell the user which name has no value.
class UnknownIdentifier : public std::runtime_error {
 public:
  UnknownIdentifier(const char* text, std::string name) : std::runtime_error(text), name(std::move(name)) {}
  std::string name;
};

class IdentifierExpression : public Expression, public std::enable_shared_from_this<IdentifierExpression> {
 public:
  std::string name;

  explicit IdentifierExpression(std::string name) : name(std::move(name)) {}
  // Gives a label, not the bare name: for theta it returns "IdentifierExpr (theta)". Compare or
  // look up through the name field instead.
  std::string getName() override { return "IdentifierExpr (" + name + ")"; }
  double getFP() const override;
  bool getBool() const override;
  int64_t getSInt() const override;
  uint64_t getUInt() const override;
};

// A list is an Expression too, so it can be passed where a single value is expected and carries
// all four getters. getName returns the same text whatever the list holds, even when it is empty.
class IdentifierList : public Expression, public std::enable_shared_from_this<IdentifierList> {
 public:
  std::vector<std::shared_ptr<IdentifierExpression>> identifiers;

  IdentifierList() = default;
  explicit IdentifierList(std::vector<std::shared_ptr<IdentifierExpression>> identifiers)
      : identifiers(std::move(identifiers)) {}
  std::string getName() override { return "IdentifierList"; }
  double getFP() const override;
  bool getBool() const override;
  int64_t getSInt() const override;
  uint64_t getUInt() const override;
};

// A register or qubit name, with its index expression when one was written.
class GateOperand {
 public:
  std::string name;
  // Null when the name stands alone, so test it before evaluating: q leaves it null, q[2] sets it
  // to the expression for 2.
  std::shared_ptr<Expression> index;

  GateOperand(std::string name, std::shared_ptr<Expression> index) : name(std::move(name)), index(std::move(index)) {}
};

class MeasureExpression : public Expression, public std::enable_shared_from_this<MeasureExpression> {
 public:
  std::shared_ptr<GateOperand> operand;

  explicit MeasureExpression(std::shared_ptr<GateOperand> operand) : operand(std::move(operand)) {}
  // Returns the register name without its index, so q[0] and q[1] both give "q"; a null operand
  // gives an empty string.
  std::string getName() override { return operand ? operand->name : std::string(); }
  double getFP() const override;
  // The operand is not consulted, so a missing operand or index makes no difference here, and
  // false says nothing about a measured result.
  bool getBool() const override { return false; }
  int64_t getSInt() const override;
  uint64_t getUInt() const override;

 private:
  const Expression& index(const char* getter) const;
};

// The right-hand side of an assignment; wraps an expression without being one.
class DeclarationExpression {
 public:
  std::shared_ptr<Expression> expression;

  explicit DeclarationExpression(std::shared_ptr<Expression> expression) : expression(std::move(expression)) {}
  // Each getter forwards to the wrapped expression and dereferences it without a test, so
  // expression must be non-null before the first call. Whatever the expression throws, such as
  // UnknownIdentifier, passes through to the caller.
  virtual double getFP() const { return expression->getFP(); }
  virtual bool getBool() const { return expression->getBool(); }
  virtual int64_t getSInt() const { return expression->getSInt(); }
  virtual uint64_t getUInt() const { return expression->getUInt(); }
  virtual ~DeclarationExpression() = default;
};

// The base holds no kind field; its virtual destructor makes it polymorphic, so code can tell the
// modifiers apart with a dynamic cast. shared_from_this on a derived modifier yields a
// GateModifier pointer.
class GateModifier : public std::enable_shared_from_this<GateModifier> {
 public:
  virtual ~GateModifier() = default;
};

class InvGateModifier : public GateModifier {};

class PowGateModifier : public GateModifier {
 public:
  std::shared_ptr<Expression> exponent;
  explicit PowGateModifier(std::shared_ptr<Expression> exponent) : exponent(std::move(exponent)) {}
};

class CtrlGateModifier : public GateModifier {
 public:
  // The class is the same for both values, so a dynamic cast to CtrlGateModifier does not tell
  // them apart; read this flag as well.
  bool usesCtrlKeyword = true;
  std::shared_ptr<Expression> count;
  CtrlGateModifier(bool usesCtrlKeyword, std::shared_ptr<Expression> count)
      : usesCtrlKeyword(usesCtrlKeyword), count(std::move(count)) {}
};

class GateDeclaration : public Statement, public std::enable_shared_from_this<GateDeclaration> {
 public:
  std::string name;
  std::shared_ptr<IdentifierList> params;
  std::shared_ptr<IdentifierList> qubits;
  std::vector<std::shared_ptr<RozudavStatement>> body;
  bool opaque = false;

  GateDeclaration(std::shared_ptr<DebugInfo> debugInfo, std::string name, std::shared_ptr<IdentifierList> params,
                  std::shared_ptr<IdentifierList> qubits, std::vector<std::shared_ptr<RozudavStatement>> body,
                  bool opaque);
  void accept(InstVisitor* visitor) override;
};

class VersionDeclaration : public Statement, public std::enable_shared_from_this<VersionDeclaration> {
 public:
  // Held as a number, so 3.1 and 3.10 are the same version here.
  double version = 0.0;

  VersionDeclaration(std::shared_ptr<DebugInfo> debugInfo, double version)
      : Statement(std::move(debugInfo)), version(version) {}
  void accept(InstVisitor* visitor) override;
};

class GateCallStatement : public RozudavStatement, public std::enable_shared_from_this<GateCallStatement> {
 public:
  std::string name;
  std::vector<std::shared_ptr<GateModifier>> modifiers;
  std::vector<std::shared_ptr<Expression>> arguments;
  std::vector<std::shared_ptr<GateOperand>> operands;

  GateCallStatement(std::shared_ptr<DebugInfo> debugInfo, std::string name,
                    std::vector<std::shared_ptr<GateModifier>> modifiers,
                    std::vector<std::shared_ptr<Expression>> arguments,
                    std::vector<std::shared_ptr<GateOperand>> operands);
  void accept(InstVisitor* visitor) override;
};

class AssignmentStatement : public Statement, public std::enable_shared_from_this<AssignmentStatement> {
 public:
  int op = 0;
  std::shared_ptr<IdentifierExpression> target;
  std::shared_ptr<Expression> index;
  std::shared_ptr<DeclarationExpression> value;

  AssignmentStatement(std::shared_ptr<DebugInfo> debugInfo, int op, std::shared_ptr<IdentifierExpression> target,
                      std::shared_ptr<Expression> index, std::shared_ptr<DeclarationExpression> value);
  void accept(InstVisitor* visitor) override;
};

class BarrierStatement : public RozudavStatement, public std::enable_shared_from_this<BarrierStatement> {
 public:
  std::vector<std::shared_ptr<GateOperand>> operands;

  BarrierStatement(std::shared_ptr<DebugInfo> debugInfo, std::vector<std::shared_ptr<GateOperand>> operands)
      : RozudavStatement(std::move(debugInfo)), operands(std::move(operands)) {}
  void accept(InstVisitor* visitor) override;
};

class ResetStatement : public RozudavStatement, public std::enable_shared_from_this<ResetStatement> {
 public:
  std::shared_ptr<GateOperand> operand;

  ResetStatement(std::shared_ptr<DebugInfo> debugInfo, std::shared_ptr<GateOperand> operand)
      : RozudavStatement(std::move(debugInfo)), operand(std::move(operand)) {}
  void accept(InstVisitor* visitor) override;
};

class IfStatement : public Statement, public std::enable_shared_from_this<IfStatement> {
 public:
  std::shared_ptr<Expression> condition;
  std::vector<std::shared_ptr<Statement>> thenBody;
  // An empty vector stands both for no else branch and for an else with an empty block; the node
  // cannot tell the two apart.
  std::vector<std::shared_ptr<Statement>> elseBody;

  IfStatement(std::shared_ptr<DebugInfo> debugInfo, std::shared_ptr<Expression> condition,
              std::vector<std::shared_ptr<Statement>> thenBody, std::vector<std::shared_ptr<Statement>> elseBody);
  void accept(InstVisitor* visitor) override;
};

// All visit methods are pure, so adding one leaves each direct implementer abstract until it
// supplies it, DefaultInstVisitor included. Nodes arrive as shared pointers, so a visitor may keep
// one beyond the visit.
class InstVisitor {
 public:
  virtual ~InstVisitor() = default;
  virtual void visitGateStatement(std::shared_ptr<GateDeclaration> node) = 0;
  virtual void visitVersionDeclaration(std::shared_ptr<VersionDeclaration> node) = 0;
  virtual void visitGateCallStatement(std::shared_ptr<GateCallStatement> node) = 0;
  virtual void visitAssignmentStatement(std::shared_ptr<AssignmentStatement> node) = 0;
  virtual void visitBarrierStatement(std::shared_ptr<BarrierStatement> node) = 0;
  virtual void visitResetStatement(std::shared_ptr<ResetStatement> node) = 0;
  virtual void visitIfStatement(std::shared_ptr<IfStatement> node) = 0;
};

// Lets a visitor override only the statements it cares about; the rest are ignored. The empty
// bodies do not descend, so they do not lead on to the statements inside a gate or an if. Keep the
// parameter types in step with InstVisitor, or override fails to compile.
class DefaultInstVisitor : public InstVisitor {
 public:
  void visitGateStatement(std::shared_ptr<GateDeclaration>) override {}
  void visitVersionDeclaration(std::shared_ptr<VersionDeclaration>) override {}
  void visitGateCallStatement(std::shared_ptr<GateCallStatement>) override {}
  void visitAssignmentStatement(std::shared_ptr<AssignmentStatement>) override {}
  void visitBarrierStatement(std::shared_ptr<BarrierStatement>) override {}
  void visitResetStatement(std::shared_ptr<ResetStatement>) override {}
  void visitIfStatement(std::shared_ptr<IfStatement>) override {}
};

}  // namespace CompilerParser
