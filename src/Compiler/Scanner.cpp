/*
 * Splits a byte stream into tokens, holding one current byte in m_ch and looking one byte ahead.
 * Each consume method starts with m_ch on the first byte of its token and leaves it on the first
 * byte after. Problems in the text are recorded rather than thrown: the first one is kept,
 * errorToken turns it into a token, and raise_if_error throws once the parser reaches that token.
 * nextCh alone moves the position, so lines and columns stay in step with the bytes read.
 */
#include "Compiler/internal/Scanner.h"

#include <charconv>
#include <limits>
#include <utility>

#include "Compiler/CompilerError.h"

namespace CompilerParser {
namespace {

// Plain range tests, because the library's character functions depend on the locale and are
// undefined for negative char values.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Gives the same number whether char is signed or not: 'A' is 65 and byte 239 is -17.
std::string signed_code(char c) { return std::to_string(static_cast<int>(static_cast<signed char>(c))); }

}  // namespace

Scanner::Scanner(std::shared_ptr<DebugCallTree> callTree, std::shared_ptr<std::istream> input,
                 std::shared_ptr<const Token::KindTexts> kindTexts)
    : m_callTree(std::move(callTree)), m_input(std::move(input)), m_kindTexts(std::move(kindTexts)) {
  // Loads the first byte, since the consume methods look at m_ch before reading on.
  nextCh();
}

Token Scanner::next() { return Token{}; }

// A stream that fails to read (a directory opened as a file throws from
// its buffer) ends the input and is marked bad, so the caller can tell a
// read failure from the end of the text.
char Scanner::readUtf8Codepoint(const std::shared_ptr<std::istream>& stream) {
  // Reads a single byte. The end of the input also returns 0, so only m_atEnd tells it from a zero
  // byte in the text.
  std::streambuf* buffer = stream ? stream->rdbuf() : nullptr;
  auto c = std::char_traits<char>::eof();
  try {
    // Reading from the buffer directly bypasses the stream's own state handling, which is why the
    // bad and eof bits are set by hand.
    if (buffer) c = buffer->sbumpc();
  } catch (const std::exception&) {
    stream->setstate(std::ios::badbit);
  }
  if (c == std::char_traits<char>::eof()) {
    m_atEnd = true;
    if (stream) stream->setstate(std::ios::eofbit);
    return 0;
  }
  return std::char_traits<char>::to_char_type(c);
}

void Scanner::nextCh() {
  // Past the end nothing is read and the position stands still, so repeated calls do no harm to
  // later error positions.
  if (m_atEnd) {
    m_ch = 0;
    return;
  }
  ++m_column;
  m_ch = readUtf8Codepoint(m_input);
  // The line advances as soon as the newline becomes current. Column 0 then belongs to the newline
  // itself, and the next byte gets column 1.
  if (m_ch == '\n' && !m_atEnd) {
    ++m_line;
    m_column = 0;
  }
}

// Returns 0 after the end was reached, -1 when the current byte is the last, and otherwise the
// next byte as 0 to 255. Compare bytes above 127 with their unsigned value, as the 0xBB test does.
int Scanner::peek() const {
  if (m_atEnd) return 0;
  std::streambuf* buffer = m_input ? m_input->rdbuf() : nullptr;
  if (!buffer) return -1;
  try {
    const auto c = buffer->sgetc();
    return c == std::char_traits<char>::eof() ? -1 : c;
  } catch (const std::exception&) {
    m_input->setstate(std::ios::badbit);
    return -1;
  }
}

bool Scanner::isValidDigit(uint8_t base, char c) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 10: return is_ascii_digit(c);
    case 16: return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return false;
  }
}

// Expects digits already checked for the base; an empty string gives 0. Setting bit 0x20 lowers a
// letter, so 'F' becomes 'f' and then 15. 18446744073709551615 still fits, one more is recorded as
// an error at the literal's start, because m_ch is past it by now.
uint64_t Scanner::parseIntegerLiteral(const std::string& digits, uint8_t base) {
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    const uint64_t digit = is_ascii_digit(c) ? uint64_t(c - '0') : uint64_t((c | 0x20) - 'a' + 10);
    overflow = overflow || __builtin_mul_overflow(value, uint64_t{base}, &value) ||
               __builtin_add_overflow(value, digit, &value);
  }
  if (overflow) error("Integer literal out of range", m_literalStart);
  return value;
}

// Underscores are dropped wherever they stand, so 1_000 yields 1000. The result is empty if no
// digit follows.
std::string Scanner::consumeNumberLiteral(uint8_t base) {
  std::string digits;
  for (;;) {
    if (isValidDigit(base, m_ch)) {
      digits += m_ch;
      nextCh();
    } else if (m_ch == '_') {
      nextCh();
    } else {
      return digits;
    }
  }
}

Token Scanner::consumeNumberLiteral() {
  Token token = freshToken();
  m_literalStart = token.start;
  uint8_t base = 10;
  bool negative = false;
  // The prefix is recognised by looking ahead, so a plain 0 is left unread for the decimal path.
  const int after = peek();
  if (m_ch == '0' && (after == 'b' || after == 'B')) base = 2;
  if (m_ch == '0' && (after == 'x' || after == 'X')) base = 16;
  if (m_ch == '0' && after == 'o') base = 8;
  if (base != 10) {
    nextCh();
    nextCh();
    if (m_ch == '-') {
      // Errors are only recorded, so the rest of the literal is still consumed and scanning goes
      // on behind it.
      error("Negative numbers are only allowed in base 10");
      nextCh();
      negative = true;
    }
  } else if (m_ch == '-') {
    nextCh();
    negative = true;
  }
  const std::string digits = consumeNumberLiteral(base);

  // In base 16 the letter e was already taken as a digit, so 0x1e5 is an integer and does not get
  // here through its e.
  if (m_ch == '.' || m_ch == 'e' || m_ch == 'E') {
    if (base != 10) error("Float literals are only allowed in base 10");
    // Rebuilt without underscores or the leading minus, which is applied at the end: -1_0.5e+3
    // becomes 10.5e+3, reads as 10500 and ends as -10500.
    std::string text = digits;
    if (m_ch == '.') {
      text += '.';
      nextCh();
      text += consumeNumberLiteral(base);
    }
    if (m_ch == 'e' || m_ch == 'E') {
      text += m_ch;
      nextCh();
      if (m_ch == '+' || m_ch == '-') {
        text += m_ch;
        nextCh();
      }
      text += consumeNumberLiteral(base);
    }
    // from_chars ignores the locale, so "0.5" reads the same everywhere.
    double value = 0.0;
    const auto [rest, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status == std::errc::invalid_argument) {
      error("Unable to parse float literal", token.start);
      value = 0.0;
    } else if (status == std::errc::result_out_of_range) {
      error("Float literal out of range", token.start);
      value = 0.0;
    }
    token.kind = Token::FloatLiteral;
    token.floatValue = negative ? -value : value;
    return token;  // a floating literal keeps its start as its end
  }

  uint64_t value = parseIntegerLiteral(digits, base);
  if (negative) {
    token.isSigned = true;
    // Unsigned subtraction wraps without undefined behaviour: for 5 it gives 2^64 - 5, which the
    // cast below turns into -5.
    value = uint64_t{0} - value;
  }
  token.kind = Token::IntegerLiteral;
  token.intValue = static_cast<int64_t>(value);
  // Integer tokens carry their value as a double too, rounded where it has more than 53
  // significant bits.
  token.floatValue = static_cast<double>(token.intValue);
  token.end = position();
  return token;
}

// The caller must start it on a letter or underscore: a digit would be taken into the name, and
// any other byte gives an empty name and consumes nothing. The keyword lookup uses the whole text
// and its exact case.
Token Scanner::consumeName() {
  Token token = freshToken();
  while (m_ch == '_' || is_ascii_letter(m_ch) || is_ascii_digit(m_ch)) {
    token.text += m_ch;
    nextCh();
  }
  auto keyword = m_keywords.find(token.text);
  token.kind = keyword != m_keywords.end() ? keyword->second : Token::Identifier;
  token.end = position();
  return token;
}

Token Scanner::consumeSpecialChars() {
  Token token = freshToken();
  if (m_atEnd) {
    token.kind = Token::EndOfFile;
    return token;
  }
  // Picks the longer form when the next byte completes it.
  auto longer = [this](char c) {
    // On a match m_ch moves to the second byte of the operator; the nextCh after the switch then
    // steps off the last byte, whatever the length.
    if (peek() != c) return false;
    nextCh();
    return true;
  };
  using K = Token;
  switch (m_ch) {
    case '[': token.kind = K::LBracket; break;
    case ']': token.kind = K::RBracket; break;
    case '{': token.kind = K::LBrace; break;
    case '}': token.kind = K::RBrace; break;
    case '(': token.kind = K::LParen; break;
    case ')': token.kind = K::RParen; break;
    case ':': token.kind = K::Colon; break;
    case ';': token.kind = K::Semicolon; break;
    case '.': token.kind = K::Dot; break;
    case ',': token.kind = K::Comma; break;
    case '@': token.kind = K::At; break;
    case '=': token.kind = longer('=') ? K::DoubleEquals : K::Equals; break;
    case '-': token.kind = longer('=') ? K::MinusEquals : longer('>') ? K::Arrow : K::Minus; break;
    case '+': token.kind = longer('+') ? K::DoublePlus : longer('=') ? K::PlusEquals : K::Plus; break;
    case '*':
      // Calls can be chained: for **= the first longer takes the second asterisk and the next one
      // takes the equals sign.
      if (longer('*'))
        token.kind = longer('=') ? K::DoubleAsteriskEquals : K::DoubleAsterisk;
      else
        token.kind = longer('=') ? K::AsteriskEquals : K::Asterisk;
      break;
    case '/': token.kind = longer('=') ? K::SlashEquals : K::Slash; break;
    case '%': token.kind = longer('=') ? K::PercentEquals : K::Percent; break;
    case '&': token.kind = longer('&') ? K::DoubleAmpersand : longer('=') ? K::AmpersandEquals : K::Ampersand; break;
    case '|': token.kind = longer('|') ? K::DoublePipe : longer('=') ? K::PipeEquals : K::Pipe; break;
    case '^': token.kind = longer('=') ? K::CaretEquals : K::Caret; break;
    case '~': token.kind = longer('=') ? K::TildeEquals : K::Tilde; break;
    case '!': token.kind = longer('=') ? K::NotEquals : K::ExclamationPoint; break;
    case '<':
      if (longer('<'))
        token.kind = longer('=') ? K::DoubleLessEquals : K::LeftShift;
      else
        token.kind = longer('=') ? K::LessThanEquals : K::LessThan;
      break;
    case '>':
      if (longer('>'))
        token.kind = longer('=') ? K::DoubleGreaterEquals : K::RightShift;
      else
        token.kind = longer('=') ? K::GreaterThanEquals : K::GreaterThan;
      break;
    default:
      // The cast matters where char is signed, since the byte would compare as -17. Only the very
      // first byte can begin a byte-order mark; elsewhere it gets the general message for bytes
      // outside ASCII.
      if (static_cast<unsigned char>(m_ch) == 0xEF && m_line == 1 && m_column == 1 && peek() == 0xBB)
        error("The text starts with a UTF-8 byte-order mark (bytes 239 187 191): ElvanIR text is plain ASCII, save "
              "it without the mark");
      else if (static_cast<unsigned char>(m_ch) >= 0x80)
        error("Unknown character '" + signed_code(m_ch) + "' (a byte outside ASCII: ElvanIR text is plain ASCII)");
      else
        error("Unknown character '" + signed_code(m_ch) + "'");
      break;
  }
  // Runs for unknown characters too, so an error never leaves the scanner stuck on the same byte.
  nextCh();
  token.end = position();
  return token;
}

// The string ends at the same quote that opened it and may span lines; a backslash has no special
// meaning. The text excludes the quotes, and a missing end is reported at the opening one.
Token Scanner::consumeString() {
  Token token = freshToken();
  const char quote = m_ch;
  nextCh();
  while (!m_atEnd && m_ch != quote) {
    token.text += m_ch;
    nextCh();
  }
  expect(quote, token.start);
  token.kind = Token::StringLiteral;
  token.end = position();
  return token;
}

// Skips blanks and comments until m_ch is on the start of a token, then returns nothing. Only a
// line comment with a qubit list comes back as a token, because its content is needed.
std::optional<Token> Scanner::consumeWhitespaceAndComments() {
  for (;;) {
    while (!m_atEnd && (m_ch == ' ' || m_ch == '\t' || m_ch == '\n' || m_ch == '\r')) nextCh();
    if (m_ch == '/' && peek() == '/') {
      Token token = freshToken();
      while (!m_atEnd && m_ch != '\n') {
        token.text += m_ch;
        nextCh();
      }
      if (m_ch == '\n' && !m_atEnd) nextCh();
      // A comment that matches both letters counts as input.
      const bool input = has_qubit_list(token.text, 'i');
      if (input || has_qubit_list(token.text, 'o')) {
        token.kind = input ? Token::InputQubitsComment : Token::OutputQubitsComment;
        token.end = position();
        return token;
      }
    } else if (m_ch == '/' && peek() == '*') {
      const Token::Position opened = position();
      nextCh();
      do {
        nextCh();
      } while (!m_atEnd && !(m_ch == '*' && peek() == '/'));
      expect('*', opened);
      expect('/', opened);
    } else {
      return std::nullopt;
    }
  }
}

void Scanner::error(const std::string& message) { error(message, position()); }

void Scanner::error(const std::string& message, Token::Position where) {
  // Only the first error is kept, since later ones may merely follow from it.
  if (!m_error) m_error = LexicalError{message, where};
}

void Scanner::expect(char c) { expect(c, position()); }

// On a mismatch the byte is left unread and the call returns normally; the error surfaces later
// through errorToken.
void Scanner::expect(char c, Token::Position where) {
  if (m_ch == c && !m_atEnd) {
    nextCh();
    return;
  }
  // The end of the input has no character of its own to show.
  const std::string got = m_atEnd ? std::string("EOF") : std::string(1, m_ch);
  error("Expected '" + signed_code(c) + "', got '" + got + "'", where);
}

Token Scanner::errorToken() const {
  Token token;
  token.isError = true;
  if (m_error) {
    token.text = m_error->message;
    token.start = token.end = m_error->where;
  }
  return token;
}

Token Scanner::freshToken() const {
  Token token;
  token.start = token.end = position();
  return token;
}

void raise_if_error(const Token& token) {
  if (!token.isError) return;
  raise_compiler_error(token.text, std::make_shared<DebugInfo>(token.start.line, token.start.column, "<input>", nullptr));
}

// Same meaning as searching for "<letter> (\d+ )*(\d+)": the shortest match
// is the letter, one blank and one digit, so that is all a match needs.
bool has_qubit_list(const std::string& comment, char letter) {
  // For letter i, "i 0 1" matches at its first three characters, while two blanks before the digit
  // do not match. Comments shorter than three characters never enter the loop.
  for (size_t i = 0; i + 2 < comment.size(); ++i)
    if (comment[i] == letter && comment[i + 1] == ' ' && is_ascii_digit(comment[i + 2])) return true;
  return false;
}

}  // namespace CompilerParser
