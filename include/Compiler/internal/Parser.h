#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compiler/CompilerError.h"
#include "Compiler/DebugInfo.h"
#include "Compiler/internal/Scanner.h"
#include "Compiler/internal/Statement.h"
#include "Compiler/internal/Token.h"

namespace CompilerParser {

// Bounds on what a few bytes of text may ask for. Internal: a C++-only hook
// (tests and fuzz targets lower them); the defaults stand everywhere else.
struct ReaderLimits {
  uint64_t maxRegisterSize = uint64_t{1} << 20;  // qubits or classical bits
  size_t maxBlockDepth = 256;                    // nested block statements
  size_t maxExpressionDepth = 256;               // nested operators and parentheses
  // Program nodes a read may produce, checked before a statement adds its
  // nodes: a bare register operand expands to one node per qubit, so a few
  // bytes can ask for millions. A barrier weighs one node per qubit it lists.
  // About 600 bytes each: the default keeps a read near 2.5 GB.
  uint64_t maxNodes = uint64_t{1} << 22;
};

// Base of every parser: the token window over a stack of scanners, the
// primitive steps of the statement readers and the expression grammar.
class Parser {
 public:
  struct ScannerState {
    std::shared_ptr<const Token::KindTexts> kindTexts;
    Token previousToken;
    Token currentToken;
    Token nextToken;
    std::shared_ptr<Scanner> scanner;
    std::optional<std::string> fileName;
  };

  std::deque<ScannerState> scannerStates;
  std::shared_ptr<DebugInfo> parentDebugInfo;
  std::shared_ptr<const Token::KindTexts> kindTexts;
  std::shared_ptr<DebugCallTree> callTree;
  ReaderLimits limits;

  Parser(std::shared_ptr<const Token::KindTexts> kindTexts, std::shared_ptr<DebugCallTree> callTree)
      : kindTexts(std::move(kindTexts)), callTree(std::move(callTree)) {}
  virtual ~Parser() = default;

  virtual std::shared_ptr<Statement> parseVersionDeclaration() = 0;
  virtual std::vector<std::shared_ptr<Statement>> parseProgram() = 0;
  virtual std::shared_ptr<Statement> parseStatement() = 0;
  virtual std::shared_ptr<RozudavStatement> parseRozudavStatement() = 0;
  virtual std::shared_ptr<Statement> parseInclude() = 0;
  virtual std::shared_ptr<Statement> parseAssignmentStatement() = 0;
  virtual std::shared_ptr<Statement> parseMeasureStatement() = 0;
  virtual std::shared_ptr<RozudavStatement> parseResetStatement() = 0;
  virtual std::shared_ptr<RozudavStatement> parseBarrierStatement() = 0;
  virtual std::shared_ptr<Statement> parseDeclaration(bool) = 0;
  virtual std::shared_ptr<Statement> parseGateDefinition() = 0;
  virtual std::shared_ptr<Statement> parseOpaqueGateDefinition() = 0;
  virtual std::shared_ptr<RozudavStatement> parseGateCallStatement() = 0;
  virtual std::shared_ptr<GateModifier> parseGateModifier() = 0;
  virtual std::shared_ptr<GateOperand> parseGateOperand() = 0;
  virtual std::shared_ptr<DeclarationExpression> parseDeclarationExpression() { return nullptr; }
  virtual std::shared_ptr<Expression> parseMeasureExpression() { return nullptr; }
  virtual std::shared_ptr<IdentifierList> parseIdentifierList() = 0;
  virtual std::shared_ptr<Expression> parseTypeDesignator() = 0;
  virtual std::shared_ptr<Statement> parseIfStatement() = 0;
  virtual std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() = 0;

  Token current() const;
  // The current token's kind, without copying the token.
  Token::Kind currentKind() const { return top().currentToken.kind; }
  // Advances the window; true only when an exhausted nested scanner was dropped.
  bool scan();
  Token expect(Token::Kind kind, std::optional<std::string> context = std::nullopt);
  // expect without handing back the token, for readers that do not use it.
  void skip(Token::Kind kind);
  [[noreturn]] void error(const Token& token, const std::string& message);
  std::shared_ptr<DebugInfo> makeDebugInfo(const Token& token) const;

  std::shared_ptr<Expression> parseExpression();
  std::shared_ptr<Expression> comparison();
  std::shared_ptr<Expression> term();
  std::shared_ptr<Expression> factor();
  std::shared_ptr<Expression> exponentiation();

  // Reads from `scanner` first; its tokens come before the rest.
  void pushScanner(std::shared_ptr<Scanner> scanner, std::optional<std::string> fileName = std::nullopt);

 private:
  // A subtree with its height, so that deep trees are refused while parsing.
  struct Sub {
    std::shared_ptr<Expression> node;
    size_t height = 1;
  };
  size_t m_recursion = 0;
  ScannerState& top();
  const ScannerState& top() const;
  Sub parseExpressionSub();
  Sub comparisonSub();
  Sub termSub();
  Sub factorSub();
  Sub exponentiationSub();
  Sub binary(int32_t op, Sub left, Sub right, const Token& at);
  Sub unary(int32_t op, Sub operand, const Token& at);
  void enter(const Token& at);
};

}  // namespace CompilerParser
