/*
 * Pins the numeric values of Token::Kind together with their display texts, the keyword table of
 * the scanner and the text a token shows in messages. Display texts come from the table
 * elvanir_kind_texts returns, which is passed into each kindToString or toString call. The
 * expected texts are written as space-separated lines and split by a helper, so that a run of
 * consecutive kinds fits in one string.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CompilerTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using compiler_test::elvanir_kind_texts;
using compiler_test::ScannerSetup;
using CompilerParser::Token;

// Splits on whitespace, so an expected text must not contain a blank itself; an empty line gives
// an empty list.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> list;
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

// The word at position k belongs to kind first + k: starting at 54, "[" is 54 and "EOF", the ninth
// word, is 62. A kind inserted into the enumeration shifts the later ones and fails here.
void expect_texts_from(int first, const std::string& spaced) {
  const auto texts = elvanir_kind_texts();
  const auto expected = words(spaced);
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(Token::kindToString(static_cast<Token::Kind>(first + int(k)), texts), expected[k]) << first + k;
}

// Each call covers one unbroken run of numbers, since a gap in the enumeration would misplace the
// words after it.
TEST(TokenKinds, EveryKindHasItsDisplayText) {
  expect_texts_from(54,
                    "[ ] { } ( ) : ; EOF . , = -> + ++ - * ** / % | || & && ^ @ ~ ! == != += -= *= /= &= |= ~= ^= "
                    "<<= >>= %= **= < <= > >= << >>");
  // Sixty words fill 126 to 185; 186 and 187 have no text, so the next run starts at 188.
  expect_texts_from(126,
                    "elvanir include PI QINIT CREG q c BARRIER QGATE ENDQGATE ECHO H X NOT P T S Y Z X1 Y1 Z1 I U2 "
                    "RPhi U3 U4 RX RY RZ CRX CRY CRZ U1 CNOT CZ CU ISWAP SQISWAP SWAP ISWAPTHETA CR CP RXX RYY RZZ "
                    "RZX IDLE TOFFOLI DAGGER ENDDAGGER CONTROL ENDCONTROL QIF ELSE ENDQIF QWHILE ENDQWHILE "
                    "MEASURE_KEY RESET");
  expect_texts_from(188, "REALEXP // /* */");
  expect_texts_from(110, "\" ' \\ Identifier");
  expect_texts_from(115, "StringLiteral Integer_Literal FloatLiteral Sin Cos Tan Exp Ln Sqrt InputQubitsComment "
                         "OutputQubitsComment");
  const std::vector<std::pair<int, std::string>> single = {
      {0, "None"}, {1, "VersionKeyword"}, {7, "GateKeyword"}, {8, "OpaqueKeyword"}, {14, "IfKeyword"},
      {15, "ElseKeyword"}, {41, "GPhaseKeyword"}, {42, "InvKeyword"}, {43, "PowKeyword"}, {44, "CtrlKeyword"},
      {45, "AltCtrlKeyword"}, {49, "ResetKeyword"}, {50, "MeasureKeyword"}, {51, "BarrierKeyword"},
      {52, "True"}, {53, "False"}, {109, "SGateKeyword"}};
  for (const auto& [kind, text] : single) expect_texts_from(kind, text);
}

// The refused values include the gaps beside the runs above: 102 follows ">>" at 101, and 114 lies
// between Identifier at 113 and StringLiteral at 115.
TEST(TokenKinds, AValueWithoutKindIsRefusedWithItsNumber) {
  const auto texts = elvanir_kind_texts();
  for (int unused : {2, 102, 114, 186, 187, 300})
    reference::expect_error<std::runtime_error>(
        [&] { Token::kindToString(static_cast<Token::Kind>(unused), texts); },
        "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is " +
            std::to_string(unused));
}

TEST(TokenKinds, KeywordTableHoldsExactlyTheDialectKeys) {
  // The scanned text is empty, so the keywords looked at cannot come from the input.
  ScannerSetup setup("");
  const auto& keywords = setup.scanner->m_keywords;
  const auto keys = words(
      "elvanir include PI QINIT CREG q c BARRIER QGATE ENDQGATE ECHO H X NOT T S Y Z X1 Y1 Z1 I P U2 RPhi RPHI U3 "
      "U4 RX RY RZ CRX CRY CRZ U1 CNOT CZ CU ISWAP SQISWAP SWAP ISWAPTHETA CR TOFFOLI CP IDLE RXX RYY RZZ RZX DAGGER "
      "ENDDAGGER CONTROL ENDCONTROL QIF ELSE ENDQIF QWHILE ENDQWHILE MEASURE RESET IntegerLiteral FloatLiteral "
      "REALEXP // /* */");
  // Equal sizes together with a lookup of each listed word rule out an extra key in the table,
  // provided the list repeats no word.
  ASSERT_EQ(keys.size(), 67u);
  EXPECT_EQ(keywords.size(), 67u);
  const auto texts = elvanir_kind_texts();
  for (const auto& key : keys) {
    // Stops here on a missing key, because at() below would throw without naming it.
    ASSERT_EQ(keywords.count(key), 1u) << key;
    const Token::Kind kind = keywords.at(key);
    // A key is normally its own display text, with three exceptions; RPHI is a second spelling
    // that shows as RPhi.
    std::string expected = key;
    if (key == "RPHI") expected = "RPhi";
    if (key == "MEASURE") expected = "MEASURE_KEY";
    if (key == "IntegerLiteral") expected = "Integer_Literal";
    EXPECT_EQ(Token::kindToString(kind, texts), expected) << key;
  }
}

// Literals, identifiers and qubit comments show their content in parentheses, while a keyword
// shows its kind text alone: MEASURE prints as MEASURE_KEY. Floating values have six significant
// digits, so 1/3 becomes 0.333333 and 1e20 becomes 1e+20.
TEST(TokenText, FormsForMessages) {
  const auto texts = elvanir_kind_texts();
  auto make = [](Token::Kind kind, int64_t i, double f, const std::string& text) {
    Token token;
    token.kind = kind;
    token.intValue = i;
    token.floatValue = f;
    token.text = text;
    return token;
  };
  const std::vector<std::pair<Token, std::string>> cases = {
      {make(Token::IntegerLiteral, -3, -3.0, ""), "Integer_Literal (-3)"},
      {make(Token::FloatLiteral, 0, 2.5, ""), "FloatLiteral (2.5)"},
      {make(Token::FloatLiteral, 0, 1.0 / 3.0, ""), "FloatLiteral (0.333333)"},
      {make(Token::FloatLiteral, 0, 1e20, ""), "FloatLiteral (1e+20)"},
      {make(Token::StringLiteral, 0, 0, "ab"), "StringLiteral (\"ab\")"},
      {make(Token::EndOfFile, 0, 0, ""), "EOF"},
      {make(Token::MEASURE_KEY, 0, 0, "MEASURE"), "MEASURE_KEY"},
      {make(Token::QINIT, 0, 0, "QINIT"), "QINIT"},
      {make(Token::Identifier, 0, 0, "q1"), "Identifier (q1)"},
      {make(Token::InputQubitsComment, 0, 0, "// i 0"), "InputQubitsComment (// i 0)"},
      {make(Token::OutputQubitsComment, 0, 0, "// o 2"), "OutputQubitsComment (// o 2)"},
  };
  for (const auto& [token, text] : cases) EXPECT_EQ(token.toString(texts), text);
}

}  // namespace
