#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Compiler/DebugInfo.h"
#include "Compiler/internal/Token.h"

namespace CompilerParser {

// Character-level reading of an IR text. A lexical error does not stop the
// current token; the first one is kept and handed out as an error token by
// the dialect's `next`, so the read ends where the bad text starts.
class Scanner {
 public:
  Scanner(std::shared_ptr<DebugCallTree> callTree, std::shared_ptr<std::istream> input,
          std::shared_ptr<const Token::KindTexts> kindTexts);
  virtual ~Scanner() = default;

  virtual Token next();

  void nextCh();
  // The byte after the current one: 0 once the input is exhausted, -1 at its end.
  int peek() const;
  // One byte of the stream; 0 when nothing could be read.
  char readUtf8Codepoint(const std::shared_ptr<std::istream>& stream);
  static bool isValidDigit(uint8_t base, char c);
  uint64_t parseIntegerLiteral(const std::string& digits, uint8_t base);
  std::string consumeNumberLiteral(uint8_t base);
  Token consumeNumberLiteral();
  Token consumeName();
  Token consumeSpecialChars();
  Token consumeString();
  std::optional<Token> consumeWhitespaceAndComments();
  // Records a lexical error at the current position (the first one wins).
  void error(const std::string& message);
  void error(const std::string& message, Token::Position where);
  void expect(char c);
  // Like expect, but a failure is reported at `where` (the opening of the construct).
  void expect(char c, Token::Position where);

  bool atEnd() const { return m_atEnd; }
  bool hasError() const { return m_error.has_value(); }
  // A token carrying the first recorded error.
  Token errorToken() const;

 protected:
  std::shared_ptr<DebugCallTree> m_callTree;
  std::shared_ptr<std::istream> m_input;
  std::shared_ptr<const Token::KindTexts> m_kindTexts;
  char m_ch = 0;
  uint64_t m_line = 1;
  uint64_t m_column = 0;

 public:
  std::unordered_map<std::string, Token::Kind> m_keywords;

 protected:
  bool m_atEnd = false;
  struct LexicalError {
    std::string message;
    Token::Position where;
  };
  std::optional<LexicalError> m_error;
  Token::Position m_literalStart;

  Token::Position position() const { return {m_line, m_column}; }
  Token freshToken() const;
};

// Raises the error an error token carries; other tokens pass.
void raise_if_error(const Token& token);

// Whether a line comment holds a qubit list: the letter, a blank and a digit.
bool has_qubit_list(const std::string& comment, char letter);

}  // namespace CompilerParser
