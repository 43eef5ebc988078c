/*
 * Provides the token handling and the expression grammar that a concrete parser builds on.
 * Scanners sit on a stack, each with its previous, current and next token, and reading works on
 * the topmost until it runs out. Expressions are parsed by recursive descent, from loosest to
 * tightest: plus and minus, comparisons, asterisk and slash, caret, then single operands. Every
 * step passes a tree together with its height, and both the recursion and the height are held to
 * the same limit. Errors leave by exception with the position of the token at fault.
 */
#include "Compiler/internal/Parser.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace CompilerParser {
namespace {

// Leaves the grammar's recursion counter as it found it.
struct RecursionGuard {
  size_t& depth;
  ~RecursionGuard() { --depth; }
};

}  // namespace

Parser::ScannerState& Parser::top() {
  if (scannerStates.empty()) throw std::runtime_error("No scanner available");
  return scannerStates.back();
}

const Parser::ScannerState& Parser::top() const {
  if (scannerStates.empty()) throw std::runtime_error("No scanner available");
  return scannerStates.back();
}

// Reads nothing yet: the new state starts with three default tokens, and two scans are needed
// before its first real token is current. The scanner below keeps its tokens until this one ends.
void Parser::pushScanner(std::shared_ptr<Scanner> scanner, std::optional<std::string> fileName) {
  scannerStates.push_back(ScannerState{kindTexts, Token{}, Token{}, Token{}, std::move(scanner), std::move(fileName)});
}

Token Parser::current() const { return top().currentToken; }

// Shifts the token window by one. Returns true only when a stacked scanner reached its end and was
// dropped, which makes the current token of the scanner below current again. The last scanner
// stays on its EndOfFile token, so callers can go on testing for it.
bool Parser::scan() {
  ScannerState& state = top();
  state.previousToken = std::move(state.currentToken);
  state.currentToken = std::move(state.nextToken);
  state.nextToken = state.scanner->next();
  // A lexical error stays a lookahead until the parser reaches it.
  raise_if_error(state.currentToken);
  if (state.currentToken.kind != Token::EndOfFile || scannerStates.size() <= 1) return false;
  // The reference state points into this stack and is dead after the pop. The debug chain steps
  // back one level along with it, so later errors no longer name the finished input as their
  // context.
  scannerStates.pop_back();
  if (parentDebugInfo) parentDebugInfo = parentDebugInfo->parent;
  return true;
}

// expect is called only on a mismatch, where it raises the error; a matching token is passed over
// by the scan.
void Parser::skip(Token::Kind kind) {
  if (currentKind() != kind) expect(kind);
  scan();
}

Token Parser::expect(Token::Kind kind, std::optional<std::string> context) {
  const Token token = current();
  if (token.kind == kind) {
    scan();
    return token;
  }
  std::string message =
      "Expected '" + Token::kindToString(kind, kindTexts) + "', got '" + Token::kindToString(token.kind, kindTexts) + "'.";
  if (context) message += " " + *context;
  message += "\nExpected(int) '" + std::to_string(int(kind)) + "', got(int) '" + std::to_string(int(token.kind)) + "'.";
  error(token, message);
}

// Does not return, which is why expect and the default case of exponentiationSub end without a
// value after calling it.
void Parser::error(const Token& token, const std::string& message) {
  raise_compiler_error(message, makeDebugInfo(token));
}

std::shared_ptr<DebugInfo> Parser::makeDebugInfo(const Token& token) const {
  const auto& fileName = scannerStates.empty() ? std::optional<std::string>() : scannerStates.back().fileName;
  return std::make_shared<DebugInfo>(token.start.line, token.start.column, fileName.value_or("<input>"),
                                     parentDebugInfo);
}

// ---- Expression grammar

std::shared_ptr<Expression> Parser::parseExpression() { return parseExpressionSub().node; }
std::shared_ptr<Expression> Parser::comparison() { return comparisonSub().node; }
std::shared_ptr<Expression> Parser::term() { return termSub().node; }
std::shared_ptr<Expression> Parser::factor() { return factorSub().node; }
std::shared_ptr<Expression> Parser::exponentiation() { return exponentiationSub().node; }

// Bounds the parser's own recursion. Parentheses, function arguments and repeated minus signs all
// come back through exponentiationSub, so checking there covers every nesting.
void Parser::enter(const Token& at) {
  if (m_recursion >= limits.maxExpressionDepth)
    error(at, "Expression nested deeper than " + std::to_string(limits.maxExpressionDepth) + " levels");
  ++m_recursion;
}

// Bounds the tree, which can grow without recursion: a+b+c+d is read in one loop yet stacks three
// nodes on its left side. Whoever walks the tree recursively depends on this height limit.
Parser::Sub Parser::binary(int32_t op, Sub left, Sub right, const Token& at) {
  const size_t height = std::max(left.height, right.height) + 1;
  if (height > limits.maxExpressionDepth)
    error(at, "Expression nested deeper than " + std::to_string(limits.maxExpressionDepth) + " levels");
  return {std::make_shared<BinaryExpression>(op, std::move(left.node), std::move(right.node)), height};
}

Parser::Sub Parser::unary(int32_t op, Sub operand, const Token& at) {
  if (operand.height + 1 > limits.maxExpressionDepth)
    error(at, "Expression nested deeper than " + std::to_string(limits.maxExpressionDepth) + " levels");
  return {std::make_shared<UnaryExpression>(std::move(operand.node), op), operand.height + 1};
}

Parser::Sub Parser::parseExpressionSub() {
  const Token::Kind lead = currentKind();
  Sub tree;
  if (lead == Token::Minus || lead == Token::ExclamationPoint || lead == Token::Tilde) {
    const Token first = current();
    scan();
    // Unary codes are numbered apart from binary ones: 0 is tilde here but caret in factorSub, and
    // 1 is the exclamation point here but plus below.
    const int32_t op = first.kind == Token::Minus ? 2 : first.kind == Token::ExclamationPoint ? 1 : 0;
    // A leading sign covers a whole term, so -a*b+c becomes (-(a*b))+c. A minus met later, inside
    // a term, is handled by exponentiationSub and covers a single operand.
    tree = unary(op, termSub(), first);
  } else {
    tree = comparisonSub();
  }
  for (;;) {
    if (currentKind() != Token::Plus && currentKind() != Token::Minus) return tree;
    const Token op = current();
    scan();
    // The tree so far becomes the left operand, which makes a-b-c mean (a-b)-c. The other levels
    // use the same loop.
    tree = binary(op.kind == Token::Plus ? 1 : 2, std::move(tree), comparisonSub(), op);
  }
}

// Comparisons bind tighter than plus and minus here: a+b<c is built as a+(b<c).
Parser::Sub Parser::comparisonSub() {
  Sub tree = termSub();
  for (;;) {
    int32_t code = -1;
    switch (currentKind()) {
      case Token::DoubleEquals: code = 12; break;
      case Token::NotEquals: code = 13; break;
      case Token::LessThan: code = 8; break;
      case Token::LessThanEquals: code = 9; break;
      case Token::GreaterThan: code = 10; break;
      case Token::GreaterThanEquals: code = 11; break;
      default: return tree;
    }
    const Token op = current();
    scan();
    tree = binary(code, std::move(tree), termSub(), op);
  }
}

Parser::Sub Parser::termSub() {
  Sub tree = factorSub();
  for (;;) {
    if (currentKind() != Token::Asterisk && currentKind() != Token::Slash) return tree;
    const Token op = current();
    scan();
    tree = binary(op.kind == Token::Asterisk ? 3 : 4, std::move(tree), factorSub(), op);
  }
}

// Caret groups from the left as well, so a^b^c becomes (a^b)^c.
Parser::Sub Parser::factorSub() {
  Sub tree = exponentiationSub();
  for (;;) {
    if (currentKind() != Token::Caret) return tree;
    const Token op = current();
    scan();
    tree = binary(0, std::move(tree), exponentiationSub(), op);
  }
}

Parser::Sub Parser::exponentiationSub() {
  const Token token = current();
  enter(token);
  // Made only after enter has succeeded, because enter throws before counting and the guard would
  // then take away a level never added.
  RecursionGuard guard{m_recursion};
  switch (token.kind) {
    case Token::True:
    case Token::False:
      scan();
      return {std::make_shared<Constant>(token.kind == Token::True, false, false, true)};
    case Token::LParen: {
      scan();
      Sub inner = parseExpressionSub();
      skip(Token::RParen);
      // Parentheses add no node and no height; they count only towards the recursion limit while
      // open.
      return inner;
    }
    case Token::Minus:
      scan();
      return unary(2, exponentiationSub(), token);
    case Token::Identifier:
    case Token::PI:  // the keyword stands for pi, as the identifier "PI" does
      scan();
      return {std::make_shared<IdentifierExpression>(token.kind == Token::PI ? std::string("PI") : token.text)};
    case Token::IntegerLiteral:
      scan();
      return {std::make_shared<Constant>(token.intValue, token.isSigned, false, false)};
    case Token::FloatLiteral:
      scan();
      return {std::make_shared<Constant>(token.floatValue, true, true, false)};
    case Token::Sin:
    case Token::Cos:
    case Token::Tan:
    case Token::Exp:
    case Token::Ln:
    case Token::Sqrt: {
      scan();
      skip(Token::LParen);
      Sub argument = parseExpressionSub();
      skip(Token::RParen);
      // The operator code is 4 plus the distance of the kind from Sin, so Sin gives 4. The order
      // of these kinds in the token enumeration is therefore part of the operator numbering, and a
      // kind inserted among them would shift the codes.
      return unary(4 + (token.kind - Token::Sin), std::move(argument), token);
    }
    default:
      error(token, "Expected expression, got " + token.toString(kindTexts) + ".");
  }
}

}  // namespace CompilerParser
