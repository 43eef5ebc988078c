// Readers of the general circuit grammar of the parser interface. No
// ElvanIR text reaches them; they build syntax-tree nodes only.
#include <string>
#include <vector>

#include "Compiler/internal/IRQProgNodeCollector.h"

namespace CompilerElvanIR {

using namespace CompilerParser;

// Chooses the reader from the current token alone and consumes nothing itself. A null result
// therefore means that the token is still waiting, and the caller has to stop or try something
// else; looping on null would never advance.
std::shared_ptr<RozudavStatement> IRQProgNodeCollectorParser::parseRozudavStatement() {
  switch (currentKind()) {
    case Token::InvKeyword:
    case Token::PowKeyword:
    case Token::CtrlKeyword:
    case Token::AltCtrlKeyword:
    case Token::Identifier:
    // gphase and s arrive as keyword tokens rather than identifiers, so they need their own cases
    // to reach the gate call reader.
    case Token::GPhaseKeyword:
    case Token::SGateKeyword:
      return parseGateCallStatement();
    case Token::ResetKeyword:
      return parseResetStatement();
    case Token::BarrierKeyword:
      return parseBarrierStatement();
    default:
      return nullptr;
  }
}

std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseVersionDeclaration() {
  const Token keyword = expect(Token::VersionKeyword);
  const Token version = expect(Token::FloatLiteral);
  skip(Token::Semicolon);
  return std::make_shared<VersionDeclaration>(makeDebugInfo(keyword), version.floatValue);
}

// Holds at least one name, and every comma must be followed by another, so neither an empty list
// nor a trailing comma fits.
std::shared_ptr<IdentifierList> IRQProgNodeCollectorParser::parseIdentifierList() {
  std::vector<std::shared_ptr<IdentifierExpression>> names;
  names.push_back(std::make_shared<IdentifierExpression>(expect(Token::Identifier).text));
  while (currentKind() == Token::Comma) {
    scan();
    names.push_back(std::make_shared<IdentifierExpression>(expect(Token::Identifier).text));
  }
  return std::make_shared<IdentifierList>(std::move(names));
}

// The index stays null when no bracket follows the name; that is how a later stage tells q from
// q[0].
std::shared_ptr<GateOperand> IRQProgNodeCollectorParser::parseGateOperand() {
  const Token name = expect(Token::Identifier);
  std::shared_ptr<Expression> index;
  if (currentKind() == Token::LBracket) {
    scan();
    index = parseExpression();
    skip(Token::RBracket);
  }
  return std::make_shared<GateOperand>(name.text, index);
}

std::shared_ptr<Expression> IRQProgNodeCollectorParser::parseTypeDesignator() {
  skip(Token::LBracket);
  auto expression = parseExpression();
  skip(Token::RBracket);
  return expression;
}

std::shared_ptr<Expression> IRQProgNodeCollectorParser::parseMeasureExpression() {
  skip(Token::MeasureKeyword);
  return std::make_shared<MeasureExpression>(parseGateOperand());
}

// A measurement is recognised only as the whole right-hand side, because the keyword is tested
// before parseExpression is entered. An opening bracket here would start an array literal, which
// is refused at that token.
std::shared_ptr<DeclarationExpression> IRQProgNodeCollectorParser::parseDeclarationExpression() {
  if (currentKind() == Token::MeasureKeyword) return std::make_shared<DeclarationExpression>(parseMeasureExpression());
  if (currentKind() == Token::LBracket) error(current(), "Array expressions not supported yet");
  return std::make_shared<DeclarationExpression>(parseExpression());
}

// Reads a target with at most one index, an operator and a value. For c[2] += 1; the node gets the
// name c, the index expression 2, operator number 1 and the value 1. The index is null for a plain
// name.
std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseAssignmentStatement() {
  const Token name = expect(Token::Identifier);
  auto target = std::make_shared<IdentifierExpression>(name.text);
  std::shared_ptr<Expression> index;
  if (currentKind() == Token::LBracket) {
    scan();
    index = parseExpression();
    skip(Token::RBracket);
    if (currentKind() == Token::LBracket) error(current(), "Multidimensional indexing not supported yet.");
  }
  // The numbers are the operator codes stored in the AssignmentStatement. parseMeasureStatement
  // writes 0 directly for plain assignment, so renumbering has to cover both places. The default
  // branch relies on error not returning; otherwise -1 would end up in the node.
  int op = -1;
  switch (currentKind()) {
    case Token::Equals: op = 0; break;
    case Token::PlusEquals: op = 1; break;
    case Token::MinusEquals: op = 2; break;
    case Token::AsteriskEquals: op = 3; break;
    case Token::SlashEquals: op = 4; break;
    case Token::AmpersandEquals: op = 5; break;
    case Token::PipeEquals: op = 6; break;
    case Token::TildeEquals: op = 7; break;
    case Token::CaretEquals: op = 8; break;
    case Token::DoubleLessEquals: op = 9; break;
    case Token::DoubleGreaterEquals: op = 10; break;
    case Token::PercentEquals: op = 11; break;
    case Token::DoubleAsteriskEquals: op = 12; break;
    default: error(current(), "Expected assignment operator");
  }
  // The switch only looked at the operator; this steps past it, so it must come before the value
  // is read.
  scan();
  auto value = parseDeclarationExpression();
  skip(Token::Semicolon);
  return std::make_shared<AssignmentStatement>(makeDebugInfo(name), op, target, index, value);
}

// The arrow form is turned into an ordinary assignment: measure q[0] -> c[1]; yields the same kind
// of node as c[1] = measure q[0]; with operator 0. Consumers of the tree thus need no separate
// case for it, though the debug info points at the measure keyword instead of the target name.
std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseMeasureStatement() {
  const Token keyword = expect(Token::MeasureKeyword);
  auto operand = parseGateOperand();
  skip(Token::Arrow);
  auto target = std::make_shared<IdentifierExpression>(expect(Token::Identifier).text);
  std::shared_ptr<Expression> index;
  if (currentKind() == Token::LBracket) {
    scan();
    index = parseExpression();
    skip(Token::RBracket);
  }
  skip(Token::Semicolon);
  auto value = std::make_shared<DeclarationExpression>(std::make_shared<MeasureExpression>(operand));
  return std::make_shared<AssignmentStatement>(makeDebugInfo(keyword), 0, target, index, value);
}

std::shared_ptr<RozudavStatement> IRQProgNodeCollectorParser::parseResetStatement() {
  const Token keyword = expect(Token::ResetKeyword);
  auto operand = parseGateOperand();
  skip(Token::Semicolon);
  return std::make_shared<ResetStatement>(makeDebugInfo(keyword), operand);
}

std::shared_ptr<RozudavStatement> IRQProgNodeCollectorParser::parseBarrierStatement() {
  const Token keyword = expect(Token::BarrierKeyword);
  std::vector<std::shared_ptr<GateOperand>> operands;
  // A barrier directly followed by a semicolon leaves the list empty, and the node is built all
  // the same. The separator is demanded only when the statement has not ended, so two operands
  // cannot stand side by side without a comma.
  while (currentKind() != Token::Semicolon) {
    operands.push_back(parseGateOperand());
    if (currentKind() != Token::Semicolon) expect(Token::Comma);
  }
  skip(Token::Semicolon);
  return std::make_shared<BarrierStatement>(makeDebugInfo(keyword), operands);
}

std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseIfStatement() {
  const Token keyword = expect(Token::IfKeyword);
  expect(Token::LParen, std::string("after if keyword."));
  auto condition = parseExpression();
  expect(Token::RParen, std::string("after if condition."));
  auto thenBody = parseBlockOrStatement();
  // Stays empty when there is no else, so the node does not distinguish a missing else from one
  // whose body holds no statements.
  std::vector<std::shared_ptr<Statement>> elseBody;
  if (currentKind() == Token::ElseKeyword) {
    skip(Token::ElseKeyword);
    elseBody = parseBlockOrStatement();
  }
  return std::make_shared<IfStatement>(makeDebugInfo(keyword), condition, thenBody, elseBody);
}

// Shared start of gate and opaque declarations: keyword, name, optional parameters in parentheses,
// then the qubit names. Once opened, the parentheses need at least one name, because
// parseIdentifierList begins by expecting one.
IRQProgNodeCollectorParser::GateHead IRQProgNodeCollectorParser::parse_gate_head(Token::Kind keyword) {
  // Elements of a braced initialiser are evaluated from left to right, so the keyword is consumed
  // before the name; a call with ordinary arguments would not guarantee that order. The parameter
  // list starts out empty rather than null, for gates that take none.
  GateHead head{expect(keyword), expect(Token::Identifier), std::make_shared<IdentifierList>(), nullptr};
  if (currentKind() == Token::LParen) {
    scan();
    head.params = parseIdentifierList();
    skip(Token::RParen);
  }
  head.qubits = parseIdentifierList();
  return head;
}

std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseGateDefinition() {
  const GateHead head = parse_gate_head(Token::GateKeyword);
  const Token& name = head.name;
  skip(Token::LBrace);
  std::vector<std::shared_ptr<RozudavStatement>> body;
  // Each turn must consume a statement or stop. parseRozudavStatement leaves the token in place
  // when it returns null, so without the check below an unfinished body would loop forever.
  while (currentKind() != Token::RBrace) {
    auto statement = parseRozudavStatement();
    // Nothing read, the end of the input included: the body cannot go on.
    if (!statement) error(current(), "Expected a gate call, reset or barrier in the body of gate " + name.text);
    body.push_back(statement);
  }
  skip(Token::RBrace);
  return std::make_shared<GateDeclaration>(makeDebugInfo(head.keyword), name.text, head.params, head.qubits, body,
                                           false);
}

std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseOpaqueGateDefinition() {
  const GateHead head = parse_gate_head(Token::OpaqueKeyword);
  skip(Token::Semicolon);
  // The final true marks the gate as opaque. The empty body alone would not do, since a normal
  // definition written with {} has an empty body too.
  return std::make_shared<GateDeclaration>(makeDebugInfo(head.keyword), head.name.text, head.params, head.qubits,
                                           std::vector<std::shared_ptr<RozudavStatement>>{}, true);
}

std::shared_ptr<GateModifier> IRQProgNodeCollectorParser::parseGateModifier() {
  // Copied before scan moves on, because the kind is needed again at the end to tell the two
  // control forms apart.
  const Token token = current();
  switch (token.kind) {
    case Token::InvKeyword:
      scan();
      return std::make_shared<InvGateModifier>();
    case Token::PowKeyword: {
      scan();
      skip(Token::LParen);
      auto exponent = parseExpression();
      skip(Token::RParen);
      return std::make_shared<PowGateModifier>(exponent);
    }
    case Token::CtrlKeyword:
    case Token::AltCtrlKeyword: {
      scan();
      // Remains null when the modifier has no parentheses. ctrl @ x and ctrl(1) @ x therefore give
      // different nodes, and the default count is left to whoever reads them.
      std::shared_ptr<Expression> count;
      if (currentKind() == Token::LParen) {
        scan();
        count = parseExpression();
        skip(Token::RParen);
      }
      return std::make_shared<CtrlGateModifier>(token.kind == Token::CtrlKeyword, count);
    }
    default:
      error(token, "Expected gate modifier");
  }
}

// Reads modifiers, name, arguments and operands in that order. In ctrl(2) @ pow(0.5) @ x a, b, c;
// the modifiers are stored as written, ctrl before pow, followed by the name x, no arguments and
// three operands.
std::shared_ptr<RozudavStatement> IRQProgNodeCollectorParser::parseGateCallStatement() {
  // Kept for the debug info, so that a call with modifiers is located at its first modifier and
  // not at the gate name.
  const Token first = current();
  std::vector<std::shared_ptr<GateModifier>> modifiers;
  while (currentKind() == Token::InvKeyword || currentKind() == Token::PowKeyword ||
         currentKind() == Token::CtrlKeyword || currentKind() == Token::AltCtrlKeyword) {
    modifiers.push_back(parseGateModifier());
    skip(Token::At);
  }
  // The keyword names are made, not assigned: g++ 12 warns (-Wrestrict) on
  // assigning a short literal to a string it cannot see is empty.
  const Token::Kind head = currentKind();
  const bool globalPhase = head == Token::GPhaseKeyword;
  std::string name = globalPhase                     ? std::string("gphase")
                     : head == Token::SGateKeyword ? std::string("s")
                                                   : std::string();
  // An empty name means that the head was neither keyword, so an identifier must follow and expect
  // consumes it. For gphase and s the text is already set, and their token still has to be stepped
  // over.
  if (name.empty())
    name = expect(Token::Identifier).text;
  else
    scan();
  std::vector<std::shared_ptr<Expression>> arguments;
  if (currentKind() == Token::LParen) {
    scan();
    // Empty parentheses skip the loop and give the same argument list as no parentheses at all.
    while (currentKind() != Token::RParen) {
      arguments.push_back(parseExpression());
      if (currentKind() != Token::RParen) expect(Token::Comma);
    }
    skip(Token::RParen);
  }
  if (currentKind() == Token::LBracket) error(current(), "Designator not yet supported for gate call statements");
  std::vector<std::shared_ptr<GateOperand>> operands;
  while (currentKind() != Token::Semicolon) {
    operands.push_back(parseGateOperand());
    if (currentKind() != Token::Semicolon) expect(Token::Comma);
  }
  // Only gphase may stand without operands, as a global phase acts on no particular qubit. The
  // test runs before the semicolon is skipped, so the error points at the end of this call and not
  // at the next statement.
  if (!globalPhase && operands.empty()) error(current(), "Expected gate operands");
  skip(Token::Semicolon);
  return std::make_shared<GateCallStatement>(makeDebugInfo(first), name, modifiers, arguments, operands);
}

}  // namespace CompilerElvanIR
