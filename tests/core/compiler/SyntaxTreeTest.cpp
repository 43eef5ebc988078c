/*
 * Builds syntax tree nodes directly, without scanning or parsing a text, and checks what they
 * evaluate to, how they refuse and how visitors reach them. Expressions are asked for a floating,
 * boolean, signed and unsigned value, and a refusal is compared as whole message text through
 * reference::error_text. Statements are handed to visitors through their base type, which needs
 * them to be owned by a shared_ptr. The last test covers the text of a CompilerError and the
 * fields of two gate modifiers.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Compiler/internal/Statement.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace CompilerParser;

// Compared with EXPECT_EQ, so the evaluator has to return exactly this double, not a value close
// to it.
const double kPi = 3.141592653589793;

// The all-lower and all-upper spellings have a value, while a mixed one such as Pi throws like an
// unknown name.
TEST(SyntaxTree, IdentifiersEvaluateOnlyPi) {
  EXPECT_EQ(IdentifierExpression("pi").getFP(), kPi);
  EXPECT_EQ(IdentifierExpression("PI").getFP(), kPi);
  EXPECT_EQ(IdentifierExpression("q").getName(), "IdentifierExpr (q)");
  // The refusal message does not carry the identifier, so one expected text serves the three
  // names.
  for (const char* name : {"Pi", "pI", "theta"})
    EXPECT_EQ(reference::error_text([&] { IdentifierExpression(name).getFP(); }), "Error: <Pos>:IdentifierExpression getFP");
  // Having a floating value does not make pi convertible: it is refused as an integer rather than
  // cut to 3.
  IdentifierExpression pi("pi");
  EXPECT_EQ(reference::error_text([&] { pi.getBool(); }), "Error: <Pos>:IdentifierExpression getBool");
  EXPECT_EQ(reference::error_text([&] { pi.getSInt(); }), "Error: <Pos>:IdentifierExpression getSInt");
  EXPECT_EQ(reference::error_text([&] { pi.getUInt(); }), "Error: <Pos>:IdentifierExpression getUInt");
  // A list does not pass the request on to its element, even when its single element is pi, which
  // does have a value.
  IdentifierList list({std::make_shared<IdentifierExpression>("pi")});
  EXPECT_EQ(list.getName(), "IdentifierList");
  EXPECT_EQ(reference::error_text([&] { list.getFP(); }), "Error: <Pos>:IdentifierList getFP");
  EXPECT_EQ(reference::error_text([&] { list.getBool(); }), "Error: <Pos>:IdentifierList getBool");
  EXPECT_EQ(reference::error_text([&] { list.getSInt(); }), "Error: <Pos>:IdentifierList getSInt");
  EXPECT_EQ(reference::error_text([&] { list.getUInt(); }), "Error: <Pos>:IdentifierList getUInt");
}

// A measurement takes its numbers from the index of its operand, and a declaration from the
// expression it wraps.
TEST(SyntaxTree, MeasureAndDeclarationExpressions) {
  auto index = std::make_shared<Constant>(int64_t{3}, false, false, false);
  MeasureExpression measured(std::make_shared<GateOperand>("q", index));
  EXPECT_EQ(measured.getName(), "q");
  // False although the index is 3, so the truth value is not derived from the index being nonzero.
  EXPECT_FALSE(measured.getBool());
  EXPECT_EQ(measured.getFP(), 3.0);
  EXPECT_EQ(measured.getSInt(), 3);
  EXPECT_EQ(measured.getUInt(), 3u);
  // A null index means the whole register, which has no number to give: the getter throws instead
  // of returning 0.
  MeasureExpression whole(std::make_shared<GateOperand>("q", nullptr));
  EXPECT_EQ(reference::error_text([&] { whole.getUInt(); }), "Error: <Pos>:MeasureExpression getUInt");
  // The integer getters drop the fraction, 2.5 giving 2 and not 3, and a nonzero value counts as
  // true.
  DeclarationExpression value(std::make_shared<Constant>(2.5, true, true, false));
  EXPECT_EQ(value.getFP(), 2.5);
  EXPECT_TRUE(value.getBool());
  EXPECT_EQ(value.getSInt(), 2);
  EXPECT_EQ(value.getUInt(), 2u);
}

// Appends one entry per visit, so that the order of entries is the order of the accept calls;
// operations not overridden here fall back to DefaultInstVisitor.
struct RecordingVisitor : DefaultInstVisitor {
  std::vector<std::string> seen;
  void visitGateStatement(std::shared_ptr<GateDeclaration> n) override { seen.push_back("gate " + n->name); }
  void visitVersionDeclaration(std::shared_ptr<VersionDeclaration>) override { seen.push_back("version"); }
  void visitGateCallStatement(std::shared_ptr<GateCallStatement> n) override { seen.push_back("call " + n->name); }
  void visitAssignmentStatement(std::shared_ptr<AssignmentStatement>) override { seen.push_back("assign"); }
  void visitBarrierStatement(std::shared_ptr<BarrierStatement>) override { seen.push_back("barrier"); }
  void visitResetStatement(std::shared_ptr<ResetStatement>) override { seen.push_back("reset"); }
  void visitIfStatement(std::shared_ptr<IfStatement>) override { seen.push_back("if"); }
};

TEST(SyntaxTree, StatementsHandThemselvesToTheirVisitorOperation) {
  auto at = std::make_shared<DebugInfo>(2, 5, "<input>", nullptr);
  auto q = std::make_shared<GateOperand>("q", nullptr);
  auto opaque = std::make_shared<GateDeclaration>(at, "g", nullptr, std::make_shared<IdentifierList>(),
                                                  std::vector<std::shared_ptr<RozudavStatement>>{}, true);
  // An empty parameter list is kept as an empty list and does not turn into null.
  EXPECT_TRUE(opaque->params && opaque->params->identifiers.empty());
  // Held as base pointers, so accept has to find the visitor operation from the dynamic type. The
  // order here must match the expected words after the loop.
  const std::vector<std::shared_ptr<Statement>> statements = {
      opaque,
      std::make_shared<VersionDeclaration>(at, 3.0),
      std::make_shared<GateCallStatement>(at, "h", std::vector<std::shared_ptr<GateModifier>>{
                                                      std::make_shared<InvGateModifier>()},
                                          std::vector<std::shared_ptr<Expression>>{},
                                          std::vector<std::shared_ptr<GateOperand>>{q}),
      std::make_shared<AssignmentStatement>(at, 0, std::make_shared<IdentifierExpression>("c"), nullptr,
                                            std::make_shared<DeclarationExpression>(
                                                std::make_shared<MeasureExpression>(q))),
      std::make_shared<BarrierStatement>(at, std::vector<std::shared_ptr<GateOperand>>{}),
      std::make_shared<ResetStatement>(at, q),
      std::make_shared<IfStatement>(at, std::make_shared<Constant>(true, false, false, true),
                                    std::vector<std::shared_ptr<Statement>>{},
                                    std::vector<std::shared_ptr<Statement>>{}),
  };
  // Overrides nothing, so each accept call must also get through the default operations without
  // throwing.
  DefaultInstVisitor nothing;
  RecordingVisitor recorder;
  for (const auto& statement : statements) {
    statement->accept(&nothing);
    statement->accept(&recorder);
    EXPECT_EQ(statement->debugInfo->line, 2u);
  }
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"gate g", "version", "call h", "assign", "barrier", "reset", "if"}));
  // An object on the stack has no owning shared_ptr, so accept cannot produce the one the visitor
  // operations take and throws std::bad_weak_ptr.
  VersionDeclaration unowned(at, 2.0);
  EXPECT_THROW(unowned.accept(&nothing), std::bad_weak_ptr);
}

TEST(SyntaxTree, CompilerErrorIsARuntimeErrorWithItsPosition) {
  CompilerError error("Expected expression, got PI.", std::make_shared<DebugInfo>(4, 7, "<input>", nullptr));
  // Reading through the base reference shows that code catching std::runtime_error gets the text
  // with the position, while message keeps the bare words.
  const std::runtime_error& as_runtime = error;
  EXPECT_STREQ(as_runtime.what(), "Error at line 4, column 7: Expected expression, got PI.");
  EXPECT_EQ(error.message, "Expected expression, got PI.");
  EXPECT_EQ(error.debugInfo->column, 7u);
  CtrlGateModifier ctrl(false, nullptr);
  EXPECT_FALSE(ctrl.usesCtrlKeyword);
  PowGateModifier pow(std::make_shared<Constant>(2.0, true, true, false));
  EXPECT_EQ(pow.exponent->getFP(), 2.0);
}

}  // namespace
