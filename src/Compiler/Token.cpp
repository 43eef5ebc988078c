/*
 * Turns token kinds and whole tokens into readable text. A fixed table pairs kinds with their
 * spelling or name; init_kind2string copies it into a map the caller owns. kindToString and
 * toString read that map and not the table, so it has to be filled before either is called.
 */
#include "Compiler/internal/Token.h"

#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace CompilerParser {
namespace {

// Built on the first call; the language makes other threads that arrive meanwhile wait until it is
// complete. A kind without an entry here is not put into the caller's map by init_kind2string, and
// kindToString then throws for it unless the map got the entry in another way.
const std::vector<std::pair<Token::Kind, const char*>>& shared_kind_texts() {
  using K = Token;
  // Never destroyed: a thread of the program may still read text while the
  // process exits.
  static const auto* const texts = new std::vector<std::pair<Token::Kind, const char*>>{
      {K::LBracket, "["}, {K::RBracket, "]"}, {K::LBrace, "{"}, {K::RBrace, "}"}, {K::LParen, "("},
      {K::RParen, ")"}, {K::Colon, ":"}, {K::Semicolon, ";"}, {K::EndOfFile, "EOF"}, {K::Dot, "."},
      {K::Comma, ","}, {K::Equals, "="}, {K::Arrow, "->"}, {K::Plus, "+"}, {K::DoublePlus, "++"},
      {K::Minus, "-"}, {K::Asterisk, "*"}, {K::DoubleAsterisk, "**"}, {K::Slash, "/"}, {K::Percent, "%"},
      {K::Pipe, "|"}, {K::DoublePipe, "||"}, {K::Ampersand, "&"}, {K::DoubleAmpersand, "&&"},
      {K::Caret, "^"}, {K::At, "@"}, {K::Tilde, "~"}, {K::ExclamationPoint, "!"}, {K::DoubleEquals, "=="},
      {K::NotEquals, "!="}, {K::PlusEquals, "+="}, {K::MinusEquals, "-="}, {K::AsteriskEquals, "*="},
      {K::SlashEquals, "/="}, {K::AmpersandEquals, "&="}, {K::PipeEquals, "|="}, {K::TildeEquals, "~="},
      {K::CaretEquals, "^="}, {K::DoubleLessEquals, "<<="}, {K::DoubleGreaterEquals, ">>="},
      {K::PercentEquals, "%="}, {K::DoubleAsteriskEquals, "**="}, {K::LessThan, "<"},
      {K::LessThanEquals, "<="}, {K::GreaterThan, ">"}, {K::GreaterThanEquals, ">="}, {K::LeftShift, "<<"},
      {K::RightShift, ">>"}, {K::DoubleQuote, "\""}, {K::SingleQuote, "'"}, {K::Backslash, "\\"},
      {K::Identifier, "Identifier"},
      // Kinds that only generic grammars use: named so that any message can render them.
      {K::VersionKeyword, "VersionKeyword"}, {K::GateKeyword, "GateKeyword"},
      {K::OpaqueKeyword, "OpaqueKeyword"}, {K::IfKeyword, "IfKeyword"}, {K::ElseKeyword, "ElseKeyword"},
      {K::GPhaseKeyword, "GPhaseKeyword"}, {K::InvKeyword, "InvKeyword"}, {K::PowKeyword, "PowKeyword"},
      {K::CtrlKeyword, "CtrlKeyword"}, {K::AltCtrlKeyword, "AltCtrlKeyword"},
      {K::ResetKeyword, "ResetKeyword"}, {K::MeasureKeyword, "MeasureKeyword"},
      {K::BarrierKeyword, "BarrierKeyword"}, {K::True, "True"}, {K::False, "False"},
      {K::SGateKeyword, "SGateKeyword"}, {K::Sin, "Sin"}, {K::Cos, "Cos"}, {K::Tan, "Tan"}, {K::Exp, "Exp"},
      {K::Ln, "Ln"}, {K::Sqrt, "Sqrt"}, {K::InputQubitsComment, "InputQubitsComment"},
      {K::OutputQubitsComment, "OutputQubitsComment"},
  };
  return *texts;
}

}  // namespace

// The map must exist, as the pointer is used unchecked. Entries of listed kinds are overwritten
// and others stay, so a second call changes nothing more.
void Token::init_kind2string(const std::shared_ptr<KindTexts>& texts) {
  for (const auto& [kind, text] : shared_kind_texts()) (*texts)[kind] = text;
}

// A null map and a kind missing from the map end in the same exception. Its text carries the
// enum's number, since there is no name to print.
std::string Token::kindToString(Kind kind, const std::shared_ptr<const KindTexts>& texts) {
  if (texts) {
    auto found = texts->find(kind);
    if (found != texts->end()) return found->second;
  }
  throw std::runtime_error(
      "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is " +
      std::to_string(static_cast<int32_t>(kind)));
}

// The kind's text is looked up before the switch, so a kind missing from the map throws whatever
// the token carries. An Identifier with text q gives "Identifier (q)"; a Plus takes the default
// branch and gives just "+".
std::string Token::toString(const std::shared_ptr<const KindTexts>& texts) const {
  std::string result = kindToString(kind, texts);
  switch (kind) {
    case Identifier:
    case InputQubitsComment:
    case OutputQubitsComment:
      return result + " (" + text + ")";
    case StringLiteral:
      return result + " (\"" + text + "\")";
    case IntegerLiteral:
      return result + " (" + std::to_string(intValue) + ")";
    case FloatLiteral: {
      std::ostringstream out;
      // A new stream starts with the global locale, which may write a decimal comma or group
      // digits; the classic one keeps the text the same under any setting.
      out.imbue(std::locale::classic());
      out << floatValue;
      return result + " (" + out.str() + ")";
    }
    default:
      return result;
  }
}

}  // namespace CompilerParser
