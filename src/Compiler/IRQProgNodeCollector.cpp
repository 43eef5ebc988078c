/*
 * Reads ElvanIR text into circuit nodes. Constructing the collector builds the token helper, the
 * scanner and the parser in that order, then parses the whole input, so refused text leaves the
 * constructor as an exception. Each statement is chosen by its leading token and puts its nodes
 * into the shared builder, while the returned statement pointers stay null. Failures raised below
 * the parser are given the position of their statement, and a stack of open blocks lets a
 * misplaced end token name the block it fails to close.
 */
#include "Compiler/internal/IRQProgNodeCollector.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace CompilerElvanIR {
namespace {

const char* const kOracleNotCarried =
    "ORACLE: ElvanIR text does not carry an oracle's matrix, so a program with an oracle cannot be read back";

// Both parseStatement and try_parse_block_statement rely on this list. A new block form needs its
// end token here, or a stray one is reported as an invalid statement instead of a misplaced end.
bool is_end_kind(Token::Kind kind) {
  return kind == Token::RBrace || kind == Token::ENDDAGGER || kind == Token::ENDCONTROL || kind == Token::ENDQIF ||
         kind == Token::ENDQWHILE;
}

}  // namespace

IRQProgNodeCollector::IRQProgNodeCollector(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> callTree,
                                           ReaderLimits limits)
    : m_callTree(std::move(callTree)) {
  m_tokenHelper = std::make_shared<ElvanIRTokenHelper>();
  m_tokenHelper->prepare_token_class();
  m_scanner = std::make_shared<ElvanIRScanner>(m_callTree, std::move(input), m_tokenHelper->m_kindTexts);
  m_scanner->prepare_scanner_class();
  m_parser = std::make_shared<IRQProgNodeCollectorParser>(m_scanner, m_callTree, m_tokenHelper->m_kindTexts, limits);
  // When this throws, the destructor does not run; the members already built release what they
  // hold themselves.
  m_parser->parseProgram();
}

IRQProgNodeCollector::~IRQProgNodeCollector() {
  m_callTree.reset();
  m_parser.reset();
  m_scanner.reset();
  m_tokenHelper.reset();
}

IRQProgNodeCollectorParser::IRQProgNodeCollectorParser(std::shared_ptr<CompilerParser::Scanner> scanner,
                                                       std::shared_ptr<DebugCallTree> callTree,
                                                       std::shared_ptr<const Token::KindTexts> kindTexts,
                                                       ReaderLimits readerLimits)
    : Parser(kindTexts, callTree), m_callTree(callTree), m_collector(callTree), m_kindTexts(kindTexts) {
  // The limits live in the base parser, which checks expression depth against them, so they are
  // assigned here rather than in the initialiser list.
  limits = readerLimits;
  pushScanner(std::move(scanner));
}

void IRQProgNodeCollectorParser::refuse_at(const Token& token, const std::string& message) { error(token, message); }

std::string IRQProgNodeCollectorParser::failure_text(const std::exception& failure) {
  if (const auto* unknown = dynamic_cast<const CompilerParser::UnknownIdentifier*>(&failure))
    return "Unknown name '" + unknown->name + "' in an expression (only numbers and pi have a value)";
  return failure.what();
}

// Counts nodes against the limit and refuses before the total changes. Comparing with the room
// left, instead of adding first, keeps a huge request from wrapping: with a limit of 10 and 7
// charged, 3 more pass and 4 are refused. The min keeps the subtraction from going below zero.
void IRQProgNodeCollectorParser::charge_nodes(const Token& at, uint64_t nodes) {
  if (nodes > limits.maxNodes - std::min(m_nodesCharged, limits.maxNodes))
    refuse_at(at, "The program would hold more than " + std::to_string(limits.maxNodes) +
                      " nodes (gates, measurements, barrier qubits), the reader's limit");
  m_nodesCharged += nodes;
}

// A fresh scanner state holds placeholder tokens, so the first loop scans until a real one is
// current, which takes two scans: one to fill the lookahead and one to move it up.
std::vector<std::shared_ptr<Statement>> IRQProgNodeCollectorParser::parseProgram() {
  std::vector<std::shared_ptr<Statement>> statements;
  while (currentKind() == Token::None) scan();
  // Statements leave nodes in the builder and no tree: a list of a null per
  // statement would only take room.
  while (currentKind() != Token::EndOfFile) {
    if (auto statement = parseStatement()) statements.push_back(std::move(statement));
    // Between statements no block is open, which is the condition the builder needs for moving
    // finished nodes out of its working vector.
    m_collector.set_aside_top_level();
  }
  return statements;
}

std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseStatement() {
  // A copy, because parsing the statement moves the scanner's tokens on and a later failure still
  // has to point here.
  const Token keyword = current();
  const Token::Kind k = keyword.kind;
  if (k == Token::EndOfFile) return nullptr;
  // A body loop stops at its own end token before calling here, so any end
  // token met here closes nothing: refuse it rather than loop on it.
  if (is_end_kind(k)) refuse_stray_end(keyword);
  try {
    if (k == Token::INCLUDE) {
      parseInclude();
      return nullptr;
    }
    if (parse_declaration(false)) return nullptr;
    if (try_parse_rozudav_gate_declaration()) return nullptr;
    switch (k) {
      case Token::MEASURE_KEY: parse_measure_statement(); return nullptr;
      case Token::RESET: parse_reset_statement(); return nullptr;
      case Token::C_KEY: parse_assign_statement(); return nullptr;
      case Token::BARRIER: parse_barrier_statement(); return nullptr;
      case Token::CONTROL: parse_control_statement(); return nullptr;
      case Token::QIF: parse_qif_statement(); return nullptr;
      case Token::QWHILE: parse_qwhile_statement(); return nullptr;
      case Token::DAGGER: parse_dagger_statement(); return nullptr;
      default: break;
    }
  } catch (const CompilerParser::CompilerError&) {
    // This error already has the exact position it was raised at; wrapping it would replace that
    // with the start of the statement.
    throw;
  } catch (const std::exception& e) {
    // Failures of the builder, of evaluation and of the circuit model are
    // reported at the statement they belong to.
    refuse_at(keyword, failure_text(e));
  }
  // The writer names an oracle without its matrix, so its line is all that is
  // left of the gate: say why it cannot be read rather than call it unknown.
  if (k == Token::Identifier && keyword.text == "ORACLE") refuse_at(keyword, kOracleNotCarried);
  refuse_at(keyword, "Error:\n\t<Expected> ElvanIR Statement\n\t<Problem> The string is invalid elvanir string.It's " +
                         keyword.toString(m_kindTexts) + "\n\t<Result> Exit.\n" + unknown_name_text(keyword));
}

// A statement starting with a name the reader does not know is most often a
// gate: say so, and name the keyword it differs from only by case.
std::string IRQProgNodeCollectorParser::unknown_name_text(const Token& keyword) const {
  if (keyword.kind != Token::Identifier) return {};
  std::string text = "unknown gate name " + keyword.text;
  std::string upper = keyword.text;
  // toupper is undefined for negative values, hence the unsigned char parameter. A name written rx
  // is looked up as RX in the keywords of every scanner on the stack, and RX is suggested only if
  // one of them has it.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  const bool known = std::any_of(scannerStates.begin(), scannerStates.end(), [&](const ScannerState& state) {
    return state.scanner && state.scanner->m_keywords.count(upper) > 0;
  });
  if (upper != keyword.text && known) text += "; names are case-sensitive: " + upper;
  return text;
}

// With no block open the token closes nothing; otherwise the innermost block is named with its
// opening position, since that is the one whose end was expected.
void IRQProgNodeCollectorParser::refuse_stray_end(const Token& token) {
  const std::string text = Token::kindToString(token.kind, m_kindTexts);
  if (m_openBlocks.empty()) refuse_at(token, "'" + text + "' closes no open block");
  const OpenBlock& open = m_openBlocks.back();
  refuse_at(token, "'" + text + "' does not close the " + Token::kindToString(open.keyword, m_kindTexts) +
                       " block opened at line " + std::to_string(open.opened.start.line) + ", column " +
                       std::to_string(open.opened.start.column));
}

// Takes either one bare statement or a braced body. The list gets a null for each statement
// parsed, so its length counts statements but its entries hold no tree.
std::vector<std::shared_ptr<Statement>> IRQProgNodeCollectorParser::parseBlockOrStatement() {
  std::vector<std::shared_ptr<Statement>> statements;
  if (currentKind() != Token::LBrace) {
    statements.push_back(parseStatement());
    return statements;
  }
  const Token brace = current();
  // Recorded before the body is read, so that a wrong end token inside it can name this block;
  // removed only once the closing brace has been accepted.
  open_block(brace);
  scan();
  while (currentKind() != Token::EndOfFile && currentKind() != Token::RBrace) statements.push_back(parseStatement());
  // Reported at the opening brace, because the end of the text would not show which block was left
  // open.
  if (currentKind() == Token::EndOfFile) refuse_at(brace, "Expected '}', got 'EOF'.\nExpected(int) '57', got(int) '62'.");
  expect(Token::RBrace);
  m_openBlocks.pop_back();
  return statements;
}

// For a block keyword, parses that block and passes on its result. Any other kind returns true
// with no token consumed, leaving the statement to the caller; end tokens and the end of input are
// refused first.
bool IRQProgNodeCollectorParser::try_parse_block_statement() {
  const Token token = current();
  if (is_end_kind(token.kind) || token.kind == Token::EndOfFile)
    refuse_at(token, "Error: Now, don't supprot:" + token.toString(m_kindTexts) + " Exit.\n");
  switch (token.kind) {
    case Token::CONTROL: return parse_control_statement();
    case Token::QIF: return parse_qif_statement();
    case Token::QWHILE: return parse_qwhile_statement();
    case Token::DAGGER: return parse_dagger_statement();
    default: return true;
  }
}

}  // namespace CompilerElvanIR
