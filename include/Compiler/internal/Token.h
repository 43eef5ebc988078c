/*
 * Carries what a scanner read to the parser: a kind to branch on, the span in the text, and the
 * decoded number or text. Parsers keep tokens by value in a three-token window, so a token owns
 * its data and holds no pointer back to its scanner. The texts for messages are not in the token
 * either; they come from a KindTexts map that the caller passes in.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace CompilerParser {

// One token of an IR text. Kind values are fixed: parsers compare against
// them and messages print them.
struct Token {
  // Each value is written out, so inserting a kind does not shift the others. A new kind must take
  // a number not yet used, because the compiler accepts two enumerators with the same value
  // silently.
  enum Kind : int32_t {
    // A default-constructed token has this kind, which is distinct from EndOfFile (62).
    None = 0,
    VersionKeyword = 1,
    GateKeyword = 7,
    OpaqueKeyword = 8,
    IfKeyword = 14,
    ElseKeyword = 15,
    GPhaseKeyword = 41,
    InvKeyword = 42,
    PowKeyword = 43,
    CtrlKeyword = 44,
    AltCtrlKeyword = 45,
    ResetKeyword = 49,
    MeasureKeyword = 50,
    BarrierKeyword = 51,
    True = 52,
    False = 53,
    LBracket = 54,
    RBracket = 55,
    LBrace = 56,
    RBrace = 57,
    LParen = 58,
    RParen = 59,
    Colon = 60,
    Semicolon = 61,
    EndOfFile = 62,
    Dot = 63,
    Comma = 64,
    Equals = 65,
    Arrow = 66,
    Plus = 67,
    DoublePlus = 68,
    Minus = 69,
    Asterisk = 70,
    DoubleAsterisk = 71,
    Slash = 72,
    Percent = 73,
    Pipe = 74,
    DoublePipe = 75,
    Ampersand = 76,
    DoubleAmpersand = 77,
    Caret = 78,
    At = 79,
    Tilde = 80,
    ExclamationPoint = 81,
    DoubleEquals = 82,
    NotEquals = 83,
    PlusEquals = 84,
    MinusEquals = 85,
    AsteriskEquals = 86,
    SlashEquals = 87,
    AmpersandEquals = 88,
    PipeEquals = 89,
    TildeEquals = 90,
    CaretEquals = 91,
    DoubleLessEquals = 92,
    DoubleGreaterEquals = 93,
    PercentEquals = 94,
    DoubleAsteriskEquals = 95,
    LessThan = 96,
    LessThanEquals = 97,
    GreaterThan = 98,
    GreaterThanEquals = 99,
    LeftShift = 100,
    RightShift = 101,
    SGateKeyword = 109,
    DoubleQuote = 110,
    SingleQuote = 111,
    Backslash = 112,
    Identifier = 113,
    StringLiteral = 115,
    IntegerLiteral = 116,
    FloatLiteral = 117,
    Sin = 118,
    Cos = 119,
    Tan = 120,
    Exp = 121,
    Ln = 122,
    Sqrt = 123,
    InputQubitsComment = 124,
    OutputQubitsComment = 125,
    ELVANIR = 126,
    INCLUDE = 127,
    PI = 128,
    QINIT = 129,
    CREG = 130,
    Q_KEY = 131,
    C_KEY = 132,
    BARRIER = 133,
    QGATE = 134,
    ENDQGATE = 135,
    ECHO = 136,
    H = 137,
    X = 138,
    NOT = 139,
    P = 140,
    T = 141,
    S = 142,
    Y = 143,
    Z = 144,
    X1 = 145,
    Y1 = 146,
    Z1 = 147,
    I = 148,
    U2 = 149,
    RPHI = 150,
    U3 = 151,
    U4 = 152,
    RX = 153,
    RY = 154,
    RZ = 155,
    CRX = 156,
    CRY = 157,
    CRZ = 158,
    U1 = 159,
    CNOT = 160,
    CZ = 161,
    CU = 162,
    ISWAP = 163,
    SQISWAP = 164,
    SWAP = 165,
    ISWAPTHETA = 166,
    CR = 167,
    CP = 168,
    RXX = 169,
    RYY = 170,
    RZZ = 171,
    RZX = 172,
    IDLE = 173,
    TOFFOLI = 174,
    DAGGER = 175,
    ENDDAGGER = 176,
    CONTROL = 177,
    ENDCONTROL = 178,
    QIF = 179,
    // Separate from ElseKeyword (15): a test for one does not match the other. The same holds for
    // RESET and ResetKeyword.
    ELSE = 180,
    ENDQIF = 181,
    QWHILE = 182,
    ENDQWHILE = 183,
    MEASURE_KEY = 184,
    RESET = 185,
    REALEXP = 188,
    DoubleSlash = 189,
    SlashAsterisk = 190,
    AsteriskSlash = 191,
  };

  struct Position {
    uint64_t line = 0;
    uint64_t column = 0;
    bool operator==(const Position&) const = default;
  };

  using KindTexts = std::unordered_map<Kind, std::string>;

  Kind kind = None;
  Position start;
  Position end;
  // The same bits serve -1 and 18446744073709551615, so intValue alone does not tell which was
  // meant; a cast to uint64_t recovers the unsigned one.
  int64_t intValue = 0;  // the bits of an unsigned value; a negative literal holds its two's complement
  double floatValue = 0.0;
  bool isSigned = false;
  std::string text;
  // A token that stands for a lexical error: `text` holds the message and
  // `start` where the bad text begins. Raised once a parser reaches it.
  bool isError = false;

  // Stores the texts of the kinds that every language shares.
  static void init_kind2string(const std::shared_ptr<KindTexts>& texts);
  // Static, so it also serves a kind with no token at hand, such as the one a parser expected.
  static std::string kindToString(Kind kind, const std::shared_ptr<const KindTexts>& texts);
  std::string toString(const std::shared_ptr<const KindTexts>& texts) const;
};

}  // namespace CompilerParser
