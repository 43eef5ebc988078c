/*
 * Checks how ElvanIR text is cut into tokens, with their kinds, values and positions, and which
 * error ends the scan. Most tests pass a whole text to scan_all, which returns the tokens up to
 * and including the end token or throws a CompilerError. The others step the scanner of a
 * ScannerSetup by hand, to see error tokens, comment tokens and single characters. Expected tokens
 * are written with the numeric value of their kind, so renumbering the kinds changes the expected
 * strings.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CompilerTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using compiler_test::scan_all;
using compiler_test::ScannerSetup;
using CompilerParser::Token;

// kind[text] i<int> f<float> s<signed> start-end
std::string describe(const Token& t) {
  // Room for the short tokens of these tests; snprintf cuts off anything longer.
  char buffer[160];
  // With 17 significant digits two different doubles never print alike, which is why .3 appears as
  // 0.29999999999999999 in the expected strings.
  std::snprintf(buffer, sizeof buffer, "%d[%s] i%lld f%.17g s%d %llu:%llu-%llu:%llu", int(t.kind), t.text.c_str(),
                static_cast<long long>(t.intValue), t.floatValue, int(t.isSigned),
                static_cast<unsigned long long>(t.start.line), static_cast<unsigned long long>(t.start.column),
                static_cast<unsigned long long>(t.end.line), static_cast<unsigned long long>(t.end.column));
  return buffer;
}

std::vector<std::string> describe_all(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& token : scan_all(text)) out.push_back(describe(token));
  return out;
}

struct TokenCase {
  std::string text;
  std::vector<std::string> tokens;  // the end token included
};

// Positions count lines and columns from 1, and an end lies just past the token: x at the start of
// a text is 1:1-1:2. In these rows a number with a fraction or an exponent has its end equal to
// its start. s1 marks a literal that took in its minus sign, as -1 does; in -.5 no digit follows
// the minus directly, so it stays a token of its own.
TEST(ScannerTokens, TextToTokens) {
  // Integers may go up to 2^64 - 1 but are shown as signed, so 18446744073709551615 appears as -1.
  // Base prefixes are lower case and unsigned: 0O17 and -0x5 both stop after the 0 and leave an
  // identifier, while 0x with no digits reads as 0. A second point starts a new number, so 1.2.3
  // becomes 1.2 and .3. Names are matched by exact case, as pi and PI show, and string tokens
  // carry their text without the quotes.
  const std::vector<TokenCase> cases = {
      {"", {"62[] i0 f0 s0 1:1-1:1"}},
      {" \t\r\n // plain\n /* block */ ", {"62[] i0 f0 s0 3:14-3:14"}},
      {"x - 1", {"113[x] i0 f0 s0 1:1-1:2", "69[] i0 f0 s0 1:3-1:4", "116[] i1 f1 s0 1:5-1:6", "62[] i0 f0 s0 1:6-1:6"}},
      {"-1", {"116[] i-1 f-1 s1 1:1-1:3", "62[] i0 f0 s0 1:3-1:3"}},
      {".5 5.", {"117[] i0 f0.5 s0 1:1-1:1", "117[] i0 f5 s0 1:4-1:4", "62[] i0 f0 s0 1:6-1:6"}},
      {"1e3 1E+3 1_000", {"117[] i0 f1000 s0 1:1-1:1", "117[] i0 f1000 s0 1:5-1:5", "116[] i1000 f1000 s0 1:10-1:15",
                          "62[] i0 f0 s0 1:15-1:15"}},
      {"2.5e-1", {"117[] i0 f0.25 s0 1:1-1:1", "62[] i0 f0 s0 1:7-1:7"}},
      {"0x1F 0x1f 0b101 0o17", {"116[] i31 f31 s0 1:1-1:5", "116[] i31 f31 s0 1:6-1:10", "116[] i5 f5 s0 1:11-1:16",
                                "116[] i15 f15 s0 1:17-1:21", "62[] i0 f0 s0 1:21-1:21"}},
      {"0O17", {"116[] i0 f0 s0 1:1-1:2", "113[O17] i0 f0 s0 1:2-1:5", "62[] i0 f0 s0 1:5-1:5"}},
      {"-0x5", {"116[] i0 f0 s1 1:1-1:3", "113[x5] i0 f0 s0 1:3-1:5", "62[] i0 f0 s0 1:5-1:5"}},
      {"0x ", {"116[] i0 f0 s0 1:1-1:3", "62[] i0 f0 s0 1:4-1:4"}},
      {"-.5", {"69[] i0 f0 s0 1:1-1:2", "117[] i0 f0.5 s0 1:2-1:2", "62[] i0 f0 s0 1:4-1:4"}},
      {"1.2.3", {"117[] i0 f1.2 s0 1:1-1:1", "117[] i0 f0.29999999999999999 s0 1:4-1:4", "62[] i0 f0 s0 1:6-1:6"}},
      {"18446744073709551615", {"116[] i-1 f-1 s0 1:1-1:21", "62[] i0 f0 s0 1:21-1:21"}},
      {"-9223372036854775808", {"116[] i-9223372036854775808 f-9.2233720368547758e+18 s1 1:1-1:21",
                                "62[] i0 f0 s0 1:21-1:21"}},
      {"a/**/b", {"113[a] i0 f0 s0 1:1-1:2", "113[b] i0 f0 s0 1:6-1:7", "62[] i0 f0 s0 1:7-1:7"}},
      {"a\tb\rd", {"113[a] i0 f0 s0 1:1-1:2", "113[b] i0 f0 s0 1:3-1:4", "113[d] i0 f0 s0 1:5-1:6",
                   "62[] i0 f0 s0 1:6-1:6"}},
      // A newline stands at column 0 of the line it starts.
      {"H\n  X", {"137[H] i0 f0 s0 1:1-2:0", "138[X] i0 f0 s0 2:3-2:4", "62[] i0 f0 s0 2:4-2:4"}},
      {"RPhi RPHI rphi Rx pi PI", {"150[RPhi] i0 f0 s0 1:1-1:5", "150[RPHI] i0 f0 s0 1:6-1:10",
                                   "113[rphi] i0 f0 s0 1:11-1:15", "113[Rx] i0 f0 s0 1:16-1:18",
                                   "113[pi] i0 f0 s0 1:19-1:21", "128[PI] i0 f0 s0 1:22-1:24",
                                   "62[] i0 f0 s0 1:24-1:24"}},
      {"MEASURE IntegerLiteral FloatLiteral REALEXP",
       {"184[MEASURE] i0 f0 s0 1:1-1:8", "116[IntegerLiteral] i0 f0 s0 1:9-1:23",
        "117[FloatLiteral] i0 f0 s0 1:24-1:36", "188[REALEXP] i0 f0 s0 1:37-1:44", "62[] i0 f0 s0 1:44-1:44"}},
      {"\"ab\" 'a\"\nb'", {"115[ab] i0 f0 s0 1:1-1:5", "115[a\"\nb] i0 f0 s0 1:6-2:3", "62[] i0 f0 s0 2:3-2:3"}},
      {"<<= >>= **= -> != && || ++ -= %", {"92[] i0 f0 s0 1:1-1:4", "93[] i0 f0 s0 1:5-1:8", "95[] i0 f0 s0 1:9-1:12",
                                           "66[] i0 f0 s0 1:13-1:15", "83[] i0 f0 s0 1:16-1:18",
                                           "77[] i0 f0 s0 1:19-1:21", "75[] i0 f0 s0 1:22-1:24",
                                           "68[] i0 f0 s0 1:25-1:27", "85[] i0 f0 s0 1:28-1:30",
                                           "73[] i0 f0 s0 1:31-1:32", "62[] i0 f0 s0 1:32-1:32"}},
      // Qubit-list comments are skipped like any other comment.
      {"// i 0 1 2\nH // rotate by pi 2\n// o 4", {"137[H] i0 f0 s0 2:1-2:2", "62[] i0 f0 s0 3:7-3:7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_all(c.text), c.tokens) << c.text;
}

// A minus sign directly before a digit is subtraction after an operand.
TEST(ScannerTokens, MinusBeforeADigitDependsOnWhatPrecedes) {
  // Only the kinds are kept, since whether the minus is its own token or part of the number
  // already shows there.
  auto kinds = [](const std::string& text) {
    std::vector<int> list;
    for (const auto& token : scan_all(text)) list.push_back(token.kind);
    return list;
  };
  const int I = Token::IntegerLiteral, F = Token::FloatLiteral, M = Token::Minus, E = Token::EndOfFile;
  // After an identifier, a number, PI or a closing parenthesis the minus is an operator. At the
  // start, or after an opening parenthesis, an operator or a keyword such as QINIT, it belongs to
  // the literal: a-1 gives three tokens before the end, 2*-1 gives 2, * and -1.
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"a-1", {Token::Identifier, M, I, E}},
      {"x-1", {Token::Identifier, M, I, E}},
      {"pi-1", {Token::Identifier, M, I, E}},
      {"PI-1", {Token::PI, M, I, E}},
      {"(x)-2", {Token::LParen, Token::Identifier, Token::RParen, M, I, E}},
      {"q[2-1]", {Token::Q_KEY, Token::LBracket, I, M, I, Token::RBracket, E}},
      {"1.5-2", {F, M, I, E}},
      {"-1", {I, E}},
      {"(-0.5", {Token::LParen, F, E}},
      {"2*-1", {I, Token::Asterisk, I, E}},
      {"2^-1", {I, Token::Caret, I, E}},
      {"QINIT -1", {Token::QINIT, I, E}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(kinds(text), expected) << text;
  const auto tokens = scan_all("q[2-1]");
  // Token 4 of q[2-1] is the number after the minus. Its value must be 1 and unsigned, or the sign
  // would count twice in the subtraction.
  EXPECT_EQ(tokens[4].intValue, 1);
  EXPECT_FALSE(tokens[4].isSigned);
  EXPECT_EQ(scan_all("2*-1")[2].intValue, -1);
}

struct ErrorCase {
  std::string text;
  std::string what;
};

TEST(ScannerErrors, FirstLexicalErrorEndsTheReadAtItsPosition) {
  const std::vector<ErrorCase> cases = {
      {"a \\", "Error at line 1, column 3: Unknown character '92'"},
      {"H q[0];\n  $", "Error at line 2, column 3: Unknown character '36'"},
      {"\v", "Error at line 1, column 1: Unknown character '11'"},
      {"\xc3\xa9", "Error at line 1, column 1: Unknown character '-61' (a byte outside ASCII: ElvanIR text is plain "
                   "ASCII)"},
      {"\xef\xbb\xbfQINIT 1", "Error at line 1, column 1: The text starts with a UTF-8 byte-order mark (bytes 239 187 "
                              "191): ElvanIR text is plain ASCII, save it without the mark"},
      {"H \xef\xbb\xbf", "Error at line 1, column 3: Unknown character '-17' (a byte outside ASCII: ElvanIR text is "
                        "plain ASCII)"},
      {std::string("H q\0[0]", 7), "Error at line 1, column 4: Unknown character '0'"},
      {"x \"abc\nH q", "Error at line 1, column 3: Expected '34', got 'EOF'"},
      {"'abc", "Error at line 1, column 1: Expected '39', got 'EOF'"},
      {"H\n x /* abc\n H q", "Error at line 2, column 4: Expected '42', got 'EOF'"},
      {"/*/ x", "Error at line 1, column 1: Expected '42', got 'EOF'"},
      {"0x-5", "Error at line 1, column 3: Negative numbers are only allowed in base 10"},
      {"0x1.8", "Error at line 1, column 4: Float literals are only allowed in base 10"},
      {"0b1e5", "Error at line 1, column 4: Float literals are only allowed in base 10"},
      {"18446744073709551616", "Error at line 1, column 1: Integer literal out of range"},
      {"q[18446744073709551617]", "Error at line 1, column 3: Integer literal out of range"},
      {"0x1_0000_0000_0000_0000", "Error at line 1, column 1: Integer literal out of range"},
      {"RX(1e400) q", "Error at line 1, column 4: Float literal out of range"},
      {"-1e999", "Error at line 1, column 1: Float literal out of range"},
      // The first error in text order wins, whatever follows.
      {"\\ \"abc", "Error at line 1, column 1: Unknown character '92'"},
      {"0x-5 \\", "Error at line 1, column 3: Negative numbers are only allowed in base 10"},
  };
  for (const auto& c : cases) {
    std::string what;
    // Other exception types are not caught here and fail the test.
    try {
      scan_all(c.text);
      what = "no error";
    } catch (const CompilerParser::CompilerError& e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.what) << c.text;
  }
}

TEST(ScannerErrors, EveryHighByteIsAnUnknownCharacter) {
  // The byte stands alone after "H ", so the byte-order mark message cannot appear, not even for
  // 239. Expected codes run from -128 for byte 128 to -1 for byte 255.
  for (int byte = 128; byte < 256; ++byte) {
    const std::string text = std::string("H ") + char(byte);
    EXPECT_EQ(reference::error_text([&] { scan_all(text); }),
              "Error at line 1, column 3: Unknown character '" + std::to_string(byte - 256) +
                  "' (a byte outside ASCII: ElvanIR text is plain ASCII)");
  }
}

TEST(ScannerErrors, ErrorCarriesMessageAndPositionAndComesAfterGoodTokens) {
  // Stepping by hand shows that next() does not throw: it returns a token with isError set, and
  // raise_if_error turns that token into the exception. Tokens before the error come out as usual.
  ScannerSetup setup("H \\ X");
  const Token first = setup.scanner->next();
  EXPECT_EQ(first.kind, Token::H);
  const Token bad = setup.scanner->next();
  EXPECT_TRUE(bad.isError);
  EXPECT_EQ(setup.scanner->next().isError, true);  // the error stays: nothing after it is read
  try {
    CompilerParser::raise_if_error(bad);
    // Reached only if raise_if_error returns without throwing.
    FAIL();
  } catch (const CompilerParser::CompilerError& e) {
    EXPECT_EQ(e.message, "Unknown character '92'");
    EXPECT_EQ(e.debugInfo->line, 1u);
    EXPECT_EQ(e.debugInfo->column, 3u);
    EXPECT_EQ(e.debugInfo->fileName, "<input>");
  }
}

TEST(ScannerComments, BaseScannerStillReturnsQubitListComments) {
  struct Case {
    std::string text;
    int kind;  // 0: no token
  };
  // A comment counts as a qubit list once an i or o is followed by a number, wherever it stands.
  // The end of "pi" before 2 is enough, while "i x 1" has something in between. If both letters
  // match, the input kind wins even when o comes first.
  const std::vector<Case> cases = {
      {"// i 0 1 2\n", Token::InputQubitsComment},       {"// qubits: i 3", Token::InputQubitsComment},
      {"// o 4", Token::OutputQubitsComment},            {"// io", 0},
      {"// rotate by pi 2", Token::InputQubitsComment},  {"// o 1 and i 2", Token::InputQubitsComment},
      {"// i x 1", 0},
  };
  for (const auto& c : cases) {
    ScannerSetup setup(c.text);
    const auto token = setup.scanner->consumeWhitespaceAndComments();
    // An ASSERT, because the checks below read the token; the rows that expect none leave the loop
    // body right after it.
    ASSERT_EQ(token.has_value(), c.kind != 0) << c.text;
    if (!token) continue;
    EXPECT_EQ(token->kind, c.kind) << c.text;
    std::string line = c.text;
    // The token's text stops before the newline.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    EXPECT_EQ(token->text, line);
    EXPECT_EQ(token->start, (Token::Position{1, 1}));
  }
  ScannerSetup setup("// i 0 1 2\nH");
  // The end does lie past the newline, at the first column of the next line, although the text
  // leaves it out.
  EXPECT_EQ(setup.scanner->consumeWhitespaceAndComments()->end, (Token::Position{2, 1}));
}

TEST(ScannerComments, MillionCharacterCommentLineScans) {
  std::string text = "// i";
  text.reserve(1000002);
  while (text.size() < 1000000) text += " 1";
  text += "\nH";
  {
    ScannerSetup setup(text);
    const auto token = setup.scanner->consumeWhitespaceAndComments();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->text.size(), 1000000u);
  }
  // The same text through scan_all: the comment is skipped, leaving H and the end token.
  const auto tokens = scan_all(text);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].kind, Token::H);
}

TEST(ScannerPrimitives, DigitsPeekAndIntegers) {
  using S = CompilerParser::Scanner;
  EXPECT_TRUE(S::isValidDigit(2, '1'));
  EXPECT_FALSE(S::isValidDigit(2, '2'));
  EXPECT_TRUE(S::isValidDigit(8, '7'));
  EXPECT_FALSE(S::isValidDigit(8, '8'));
  EXPECT_TRUE(S::isValidDigit(16, 'F'));
  EXPECT_FALSE(S::isValidDigit(16, 'g'));
  // A base other than those used by literals accepts no digit, not even 0.
  EXPECT_FALSE(S::isValidDigit(3, '0'));
  ScannerSetup setup("ab");
  EXPECT_EQ(setup.scanner->parseIntegerLiteral("ff", 16), 255u);
  // No digits give 0, in line with the token row where a bare 0x reads as 0.
  EXPECT_EQ(setup.scanner->parseIntegerLiteral("", 10), 0u);
  // peek() shows the character after the current one without moving. On a it gives b, on the last
  // character -1, and once past the end 0.
  EXPECT_EQ(setup.scanner->peek(), 'b');
  setup.scanner->nextCh();
  EXPECT_EQ(setup.scanner->peek(), -1);
  setup.scanner->nextCh();
  EXPECT_EQ(setup.scanner->peek(), 0);
  // The end token can be asked for repeatedly.
  EXPECT_EQ(setup.scanner->next().kind, Token::EndOfFile);
  EXPECT_EQ(setup.scanner->next().kind, Token::EndOfFile);
  // A plain Scanner returns None, even with three null arguments, so tests of real tokens have to
  // go through ScannerSetup or scan_all.
  CompilerParser::Scanner base(nullptr, nullptr, nullptr);
  EXPECT_EQ(base.next().kind, Token::None);
}

}  // namespace
