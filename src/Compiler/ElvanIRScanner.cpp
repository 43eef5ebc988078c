/*
 * Splits ElvanIR text into tokens, adding this language's keywords and its rule for minus signs to
 * a shared scanner base. Two tables feed it: one gives each keyword kind a display text, the other
 * maps spellings in the source to kinds. Each call of next() skips blanks and comments, picks a
 * consumer by the first character and remembers the kind it produced, because the meaning of a
 * following minus depends on it. An error ends the stream: from then on next() returns the error
 * token.
 */
#include "Compiler/internal/ElvanIRScanner.h"

#include <utility>
#include <vector>

namespace CompilerElvanIR {
namespace {

using K = Token;

// The text pointers refer to string literals, so they stay valid for the whole run.
struct KindText {
  Token::Kind kind;
  const char* text;
};

// The tables below are never destroyed: a thread of the program may still
// read ElvanIR text while the process exits.

// Display texts of the ElvanIR keyword kinds.
const std::vector<KindText>& keyword_kind_texts() {
  // Built once, on the first call; initialization of a function-local static is thread-safe. Kinds
  // appear here once each, with the text used for display, so MEASURE_KEY shows as "MEASURE_KEY"
  // although programs spell it "MEASURE".
  static const auto* const texts = new std::vector<KindText>{
      {K::ELVANIR, "elvanir"}, {K::INCLUDE, "include"}, {K::PI, "PI"}, {K::QINIT, "QINIT"}, {K::CREG, "CREG"},
      {K::Q_KEY, "q"}, {K::C_KEY, "c"}, {K::BARRIER, "BARRIER"}, {K::QGATE, "QGATE"}, {K::ENDQGATE, "ENDQGATE"},
      {K::ECHO, "ECHO"}, {K::H, "H"}, {K::X, "X"}, {K::NOT, "NOT"}, {K::P, "P"}, {K::T, "T"}, {K::S, "S"},
      {K::Y, "Y"}, {K::Z, "Z"}, {K::X1, "X1"}, {K::Y1, "Y1"}, {K::Z1, "Z1"}, {K::I, "I"}, {K::U2, "U2"},
      {K::RPHI, "RPhi"}, {K::U3, "U3"}, {K::U4, "U4"}, {K::RX, "RX"}, {K::RY, "RY"}, {K::RZ, "RZ"},
      {K::CRX, "CRX"}, {K::CRY, "CRY"}, {K::CRZ, "CRZ"}, {K::U1, "U1"}, {K::CNOT, "CNOT"}, {K::CZ, "CZ"},
      {K::CU, "CU"}, {K::ISWAP, "ISWAP"}, {K::SQISWAP, "SQISWAP"}, {K::SWAP, "SWAP"},
      {K::ISWAPTHETA, "ISWAPTHETA"}, {K::CR, "CR"}, {K::CP, "CP"}, {K::RXX, "RXX"}, {K::RYY, "RYY"},
      {K::RZZ, "RZZ"}, {K::RZX, "RZX"}, {K::IDLE, "IDLE"}, {K::TOFFOLI, "TOFFOLI"}, {K::DAGGER, "DAGGER"},
      {K::ENDDAGGER, "ENDDAGGER"}, {K::CONTROL, "CONTROL"}, {K::ENDCONTROL, "ENDCONTROL"}, {K::QIF, "QIF"},
      {K::ELSE, "ELSE"}, {K::ENDQIF, "ENDQIF"}, {K::QWHILE, "QWHILE"}, {K::ENDQWHILE, "ENDQWHILE"},
      {K::MEASURE_KEY, "MEASURE_KEY"}, {K::RESET, "RESET"}, {K::REALEXP, "REALEXP"},
      {K::DoubleSlash, "//"}, {K::SlashAsterisk, "/*"}, {K::AsteriskSlash, "*/"},
  };
  return *texts;
}

// Spellings as they appear in source text. Several may share one kind, as "RPhi" and "RPHI" do,
// but a spelling must not be repeated with another kind, because the later entry would win when
// the table is loaded.
const std::vector<KindText>& keyword_table() {
  static const auto* const keywords = new std::vector<KindText>{
      {K::ELVANIR, "elvanir"}, {K::INCLUDE, "include"}, {K::PI, "PI"}, {K::QINIT, "QINIT"}, {K::CREG, "CREG"},
      {K::Q_KEY, "q"}, {K::C_KEY, "c"}, {K::BARRIER, "BARRIER"}, {K::QGATE, "QGATE"}, {K::ENDQGATE, "ENDQGATE"},
      {K::ECHO, "ECHO"}, {K::H, "H"}, {K::X, "X"}, {K::NOT, "NOT"}, {K::T, "T"}, {K::S, "S"}, {K::Y, "Y"},
      {K::Z, "Z"}, {K::X1, "X1"}, {K::Y1, "Y1"}, {K::Z1, "Z1"}, {K::I, "I"}, {K::P, "P"}, {K::U2, "U2"},
      {K::RPHI, "RPhi"}, {K::RPHI, "RPHI"}, {K::U3, "U3"}, {K::U4, "U4"}, {K::RX, "RX"}, {K::RY, "RY"},
      {K::RZ, "RZ"}, {K::CRX, "CRX"}, {K::CRY, "CRY"}, {K::CRZ, "CRZ"}, {K::U1, "U1"}, {K::CNOT, "CNOT"},
      {K::CZ, "CZ"}, {K::CU, "CU"}, {K::ISWAP, "ISWAP"}, {K::SQISWAP, "SQISWAP"}, {K::SWAP, "SWAP"},
      {K::ISWAPTHETA, "ISWAPTHETA"}, {K::CR, "CR"}, {K::TOFFOLI, "TOFFOLI"}, {K::CP, "CP"}, {K::IDLE, "IDLE"},
      {K::RXX, "RXX"}, {K::RYY, "RYY"}, {K::RZZ, "RZZ"}, {K::RZX, "RZX"}, {K::DAGGER, "DAGGER"},
      {K::ENDDAGGER, "ENDDAGGER"}, {K::CONTROL, "CONTROL"}, {K::ENDCONTROL, "ENDCONTROL"}, {K::QIF, "QIF"},
      {K::ELSE, "ELSE"}, {K::ENDQIF, "ENDQIF"}, {K::QWHILE, "QWHILE"}, {K::ENDQWHILE, "ENDQWHILE"},
      {K::MEASURE_KEY, "MEASURE"}, {K::RESET, "RESET"}, {K::IntegerLiteral, "IntegerLiteral"},
      {K::FloatLiteral, "FloatLiteral"}, {K::REALEXP, "REALEXP"}, {K::DoubleSlash, "//"},
      {K::SlashAsterisk, "/*"}, {K::AsteriskSlash, "*/"},
  };
  return *keywords;
}

// Plain ASCII range tests, independent of the locale and defined for negative values too, unlike
// std::isdigit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// After these a minus sign is subtraction, not the sign of a literal.
bool ends_operand(Token::Kind kind) {
  // In "a-1", "2-1", "PI-1", ")-1" and "]-1" the minus follows a finished operand; in "(-1)" or
  // ",-1" it starts a literal. A new kind that can end an operand has to be added here, or "x-1"
  // after it would scan as two operands with no operator between them.
  return kind == K::Identifier || kind == K::IntegerLiteral || kind == K::FloatLiteral || kind == K::PI ||
         kind == K::RParen || kind == K::RBracket;
}

}  // namespace

void ElvanIRTokenHelper::prepare_token_class() {
  // Has to come first: the map behind m_kindTexts is dereferenced on the next line.
  Token::init_kind2string(m_kindTexts);
  auto& texts = *m_kindTexts;
  texts[K::None] = "None";
  texts[K::StringLiteral] = "StringLiteral";
  texts[K::IntegerLiteral] = "Integer_Literal";
  texts[K::FloatLiteral] = "FloatLiteral";
  for (const auto& [kind, text] : keyword_kind_texts()) texts[kind] = text;
}

// The base is initialized before the members, so it receives copies of callTree and kindTexts;
// moving them there would leave the members below empty. Only input, which is not kept here, is
// moved into the base.
ElvanIRScanner::ElvanIRScanner(std::shared_ptr<DebugCallTree> callTree, std::shared_ptr<std::istream> input,
                               std::shared_ptr<const Token::KindTexts> kindTexts)
    : Scanner(callTree, std::move(input), kindTexts),
      m_ownKindTexts(std::move(kindTexts)),
      m_ownCallTree(std::move(callTree)) {}

void ElvanIRScanner::prepare_scanner_class() {
  for (const auto& [kind, text] : keyword_table()) m_keywords[text] = kind;
}

Token ElvanIRScanner::next() {
  // Errors are tested on entry, after skipping and after consuming, since each of those stages can
  // be where one is first seen.
  if (hasError()) return errorToken();
  // Qubit-list comments mean nothing to an ElvanIR program: skip them like any comment.
  while (consumeWhitespaceAndComments()) {
  }
  if (hasError()) return errorToken();

  Token token;
  // Order matters for the shared first characters: "." starts a number only before a digit, as in
  // ".5", and a minus needs a digit right after it, so "-.5" gives a separate minus and then ".5".
  if (m_ch == '_' || is_letter(m_ch))
    token = consumeName();
  else if (is_digit(m_ch) || (m_ch == '.' && is_digit(peek())))
    token = consumeNumberLiteral();
  else if (m_ch == '-' && is_digit(peek()) && !ends_operand(m_previousKind))
    token = consumeNumberLiteral();
  else if (m_ch == '"' || m_ch == '\'')
    token = consumeString();
  else
    token = consumeSpecialChars();
  if (hasError()) return errorToken();
  // Updated only for a good token, so it names the last token actually handed out.
  m_previousKind = token.kind;
  return token;
}

}  // namespace CompilerElvanIR
