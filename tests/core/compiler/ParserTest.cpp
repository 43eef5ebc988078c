/*
 * Drives the parser from three kinds of input: source text for the expression grammar,
 * hand-written token lists for statement rules, and short whole programs for the reader's limits.
 * TextParser and scripted build a parser and call scan twice, which brings the first token into
 * current; a test then calls a parse method and inspects the tree or the token left over. render
 * turns an expression into a string and failure turns a thrown CompilerError into its message, so
 * both compare as text.
 */
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CompilerTestSupport.h"
#include "Compiler/internal/IRQProgNodeCollector.h"

namespace {

using namespace CompilerParser;
using CompilerElvanIR::IRQProgNodeCollectorParser;
using compiler_test::elvanir_kind_texts;

// Renders an expression tree: add(1,mul(2,3)).
std::string render(const std::shared_ptr<Expression>& e) {
  // The operator codes index these tables, so the names must follow the order of the codes: binary
  // code 3 is mul, unary code 2 is neg. Unary code 3 has no operation name; its entry keeps sin at
  // 4 and the later names in place.
  static const char* const binary[] = {"pow", "add", "sub", "mul", "div", "mod", "shl", "shr", "lt", "le",
                                       "gt",  "ge",  "eq",  "ne",  "and", "xor", "or",  "land", "lor"};
  static const char* const unary[] = {"bnot", "not", "neg", "?", "sin", "cos", "tan", "exp", "ln", "sqrt"};
  if (auto c = std::dynamic_pointer_cast<Constant>(e)) {
    std::ostringstream out;
    if (c->isFloat) out << std::get<double>(c->value); else out << std::get<int64_t>(c->value);
    return out.str();
  }
  if (auto id = std::dynamic_pointer_cast<IdentifierExpression>(e)) return id->name;
  if (auto u = std::dynamic_pointer_cast<UnaryExpression>(e)) return std::string(unary[u->op]) + "(" + render(u->operand) + ")";
  auto b = std::dynamic_pointer_cast<BinaryExpression>(e);
  return std::string(binary[b->op]) + "(" + render(b->left) + "," + render(b->right) + ")";
}

struct TextParser {
  std::shared_ptr<IRQProgNodeCollectorParser> parser;
  explicit TextParser(const std::string& text) {
    auto texts = elvanir_kind_texts();
    auto scanner = std::make_shared<CompilerElvanIR::ElvanIRScanner>(std::make_shared<DebugCallTree>(),
                                                                     std::make_shared<std::istringstream>(text), texts);
    scanner->prepare_scanner_class();
    parser = std::make_shared<IRQProgNodeCollectorParser>(scanner, std::make_shared<DebugCallTree>(), texts);
    // The parser holds a current token and one token of look-ahead. The first scan loads the
    // look-ahead, the second moves it into current and loads the next; after a single call current
    // would not yet be the first token.
    parser->scan();
    parser->scan();
  }
};

// Comparison binds tighter than addition here: a + b < d groups as a + (b < d). Power groups to
// the left, so 2 ^ 3 ^ 2 means (2^3)^2 = 64 and not 512. A leading minus takes the whole product
// after it, giving -(a*b) for -a * b, while a minus between an operator and a number becomes part
// of the constant, as in 2*-1.
TEST(ExpressionGrammar, PrecedenceAndAssociativity) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 + 2 * 3", "add(1,mul(2,3))"},   {"(1 + 2) * 3", "mul(add(1,2),3)"},
      {"2 ^ 3 ^ 2", "pow(pow(2,3),2)"},   {"a + b < d", "add(a,lt(b,d))"},
      {"a < b + d", "add(lt(a,b),d)"},    {"-a * b", "neg(mul(a,b))"},
      {"2 * -a", "mul(2,neg(a))"},        {"-(a)", "neg(a)"},
      {"1 - 2 - 3", "sub(sub(1,2),3)"},   {"8 / 2 / 2", "div(div(8,2),2)"},
      {"1 == 2 != 3", "ne(eq(1,2),3)"},   {"!a", "not(a)"},
      {"~a", "bnot(a)"},                  {"a-1", "sub(a,1)"},
      {"pi-1", "sub(pi,1)"},              {"PI", "PI"},
      {"PI/2", "div(PI,2)"},              {"2*-1", "mul(2,-1)"},
      {"2^-1", "pow(2,-1)"},              {"(x)-2", "sub(x,2)"},
      {"1.5e1 <= 2 >= 3 > 4", "gt(ge(le(15,2),3),4)"},
  };
  for (const auto& [text, tree] : cases) {
    TextParser p(text);
    EXPECT_EQ(render(p.parser->parseExpression()), tree) << text;
    // A parse that stops early could still render the expected tree, so the text must also be used
    // up.
    EXPECT_EQ(p.parser->current().kind, Token::EndOfFile) << text;
  }
  // A leading minus does not reach across a comparison: the parse ends with neg(a) and leaves < to
  // the caller. A function name likewise comes back as a bare identifier with its parenthesis
  // unread.
  TextParser lt("-a < b");
  EXPECT_EQ(render(lt.parser->parseExpression()), "neg(a)");
  EXPECT_EQ(lt.parser->current().kind, Token::LessThan);
  TextParser call("sin(x)");
  EXPECT_EQ(render(call.parser->parseExpression()), "sin");
  EXPECT_EQ(call.parser->current().kind, Token::LParen);
}

TEST(ExpressionGrammar, ErrorsAndTheTokenWindow) {
  TextParser open("( 1");
  // Caught by hand instead of through failure, because the column is checked too. The text has
  // three characters, and the end of input is reported one past them, at column 4.
  try {
    open.parser->parseExpression();
    FAIL();
  } catch (const CompilerError& e) {
    EXPECT_EQ(e.message, "Expected ')', got 'EOF'.\nExpected(int) '59', got(int) '62'.");
    EXPECT_EQ(e.debugInfo->column, 4u);
  }
  TextParser comma(",");
  try {
    comma.parser->parseExpression();
    FAIL();
  } catch (const CompilerError& e) {
    EXPECT_STREQ(e.what(), "Error at line 1, column 1: Expected expression, got ,.");
  }
  TextParser window("q [");
  EXPECT_EQ(window.parser->expect(Token::Q_KEY).kind, Token::Q_KEY);  // the matched token, not the next
  EXPECT_EQ(window.parser->current().kind, Token::LBracket);
  window.parser->scan();
  window.parser->scan();
  EXPECT_EQ(window.parser->current().kind, Token::EndOfFile);
  EXPECT_EQ(window.parser->makeDebugInfo(window.parser->current())->fileName, "<input>");
}

// A scanner that hands out a fixed list of tokens, then the end.
class ScriptedScanner : public Scanner {
 public:
  explicit ScriptedScanner(std::vector<Token> tokens) : Scanner(nullptr, nullptr, nullptr), m_tokens(std::move(tokens)) {}
  Token next() override {
    if (m_next < m_tokens.size()) return m_tokens[m_next++];
    // Calls after the list keep returning the end token, which the look-ahead relies on: a
    // one-token list is already used up at the second priming scan.
    Token end;
    end.kind = Token::EndOfFile;
    return end;
  }

 private:
  std::vector<Token> m_tokens;
  size_t m_next = 0;
};

Token tok(Token::Kind kind, const std::string& text = "", int64_t value = 0) {
  Token t;
  t.kind = kind;
  t.text = text;
  t.intValue = value;
  t.floatValue = static_cast<double>(value);
  return t;
}
Token id(const std::string& name) { return tok(Token::Identifier, name); }
Token num(int64_t value) { return tok(Token::IntegerLiteral, "", value); }

std::shared_ptr<IRQProgNodeCollectorParser> scripted(std::vector<Token> tokens) {
  auto parser = std::make_shared<IRQProgNodeCollectorParser>(std::make_shared<ScriptedScanner>(std::move(tokens)),
                                                             std::make_shared<DebugCallTree>(), elvanir_kind_texts());
  parser->scan();
  parser->scan();
  return parser;
}

// Only CompilerError is turned into text; another exception type passes through and fails the
// test. A call that succeeds yields "no error", so acceptance can be checked in the same way.
template <typename Read>
std::string failure(Read read) {
  try {
    read();
  } catch (const CompilerError& e) {
    return e.message;
  }
  return "no error";
}

using K = Token;

TEST(GenericStatements, MeasureAssignAndDeclarationExpressions) {
  // measure q[1] -> c[0]; becomes an ordinary assignment: c[0] is the target with operator code 0,
  // and the measured qubit sits in the value as a MeasureExpression, whose getUInt gives the qubit
  // index 1.
  auto p = scripted({tok(K::MeasureKeyword), id("q"), tok(K::LBracket), num(1), tok(K::RBracket), tok(K::Arrow), id("c"),
                     tok(K::LBracket), num(0), tok(K::RBracket), tok(K::Semicolon)});
  auto measure = std::dynamic_pointer_cast<AssignmentStatement>(p->parseMeasureStatement());
  ASSERT_TRUE(measure);
  EXPECT_EQ(measure->op, 0);
  EXPECT_EQ(measure->target->name, "c");
  EXPECT_EQ(measure->index->getUInt(), 0u);
  auto measured = std::dynamic_pointer_cast<MeasureExpression>(measure->value->expression);
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->operand->name, "q");
  EXPECT_EQ(measured->getUInt(), 1u);

  auto assign = scripted({id("a"), tok(K::LBracket), num(1), tok(K::RBracket), tok(K::CaretEquals), num(4), tok(K::Semicolon)});
  auto node = std::dynamic_pointer_cast<AssignmentStatement>(assign->parseAssignmentStatement());
  EXPECT_EQ(node->op, 8);
  EXPECT_EQ(node->value->getSInt(), 4);

  EXPECT_EQ(failure([] {
              scripted({id("a"), tok(K::LBracket), num(1), tok(K::RBracket), tok(K::LBracket), num(2), tok(K::RBracket)})
                  ->parseAssignmentStatement();
            }),
            "Multidimensional indexing not supported yet.");
  EXPECT_EQ(failure([] {
              scripted({id("a"), tok(K::LBracket), num(1), tok(K::RBracket), tok(K::DoubleEquals)})->parseAssignmentStatement();
            }),
            "Expected assignment operator");
  EXPECT_EQ(failure([] { scripted({id("a"), tok(K::Equals), tok(K::LBracket)})->parseAssignmentStatement(); }),
            "Array expressions not supported yet");
  // The two numbers are the values of the token kinds. Adding a kind ahead of these in the
  // enumeration would shift them and change the expected text here and wherever else the tests
  // spell them out.
  EXPECT_EQ(failure([] { scripted({num(1)})->parseVersionDeclaration(); }),
            "Expected 'VersionKeyword', got 'Integer_Literal'.\nExpected(int) '1', got(int) '116'.");
  auto version = scripted({tok(K::VersionKeyword), tok(K::FloatLiteral), tok(K::Semicolon)});
  EXPECT_TRUE(std::dynamic_pointer_cast<VersionDeclaration>(version->parseVersionDeclaration()));
}

TEST(GenericStatements, GateCallsDefinitionsAndModifiers) {
  // inv @ pow(2) @ h q[0]; gives a single call node whose modifiers keep source order, so index 0
  // is inv and index 1 is pow.
  auto call = scripted({tok(K::InvKeyword), tok(K::At), tok(K::PowKeyword), tok(K::LParen), num(2), tok(K::RParen),
                        tok(K::At), id("h"), id("q"), tok(K::LBracket), num(0), tok(K::RBracket), tok(K::Semicolon)});
  auto node = std::dynamic_pointer_cast<GateCallStatement>(call->parseRozudavStatement());
  ASSERT_TRUE(node);
  ASSERT_EQ(node->modifiers.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<InvGateModifier>(node->modifiers[0]));
  EXPECT_EQ(std::dynamic_pointer_cast<PowGateModifier>(node->modifiers[1])->exponent->getSInt(), 2);
  EXPECT_EQ(node->name, "h");
  EXPECT_EQ(node->operands.size(), 1u);

  EXPECT_EQ(failure([] { scripted({tok(K::InvKeyword), id("h")})->parseGateCallStatement(); }),
            "Expected '@', got 'Identifier'.\nExpected(int) '79', got(int) '113'.");
  // gphase is accepted without operands, which the next check shows is an error for h. The parser
  // supplies the name itself, as the keyword token here has empty text.
  auto phase = scripted({tok(K::GPhaseKeyword), tok(K::LParen), num(1), tok(K::RParen), tok(K::Semicolon)});
  EXPECT_EQ(std::dynamic_pointer_cast<GateCallStatement>(phase->parseGateCallStatement())->name, "gphase");
  EXPECT_EQ(failure([] { scripted({id("h"), tok(K::Semicolon)})->parseGateCallStatement(); }), "Expected gate operands");
  EXPECT_EQ(failure([] { scripted({id("h"), tok(K::LBracket)})->parseGateCallStatement(); }),
            "Designator not yet supported for gate call statements");
  // Reads g(a,) q[0],; where a comma before the closing token is allowed in both lists and adds no
  // empty element.
  auto trailing = scripted({id("g"), tok(K::LParen), id("a"), tok(K::Comma), tok(K::RParen), id("q"), tok(K::LBracket),
                            num(0), tok(K::RBracket), tok(K::Comma), tok(K::Semicolon)});
  auto g = std::dynamic_pointer_cast<GateCallStatement>(trailing->parseGateCallStatement());
  EXPECT_EQ(g->arguments.size(), 1u);
  EXPECT_EQ(g->operands.size(), 1u);

  auto ctrl = scripted({tok(K::AltCtrlKeyword)});
  auto modifier = std::dynamic_pointer_cast<CtrlGateModifier>(ctrl->parseGateModifier());
  EXPECT_FALSE(modifier->usesCtrlKeyword);
  EXPECT_FALSE(modifier->count);
  EXPECT_EQ(failure([] { scripted({id("x")})->parseGateModifier(); }), "Expected gate modifier");

  // Without a parenthesised list, params is still an object with no identifiers, so it can be used
  // without a null test. The names after the gate's own name go to qubits.
  auto definition = scripted({tok(K::GateKeyword), id("g"), id("a"), tok(K::Comma), id("b"), tok(K::LBrace),
                              tok(K::BarrierKeyword), id("a"), tok(K::Semicolon), tok(K::ResetKeyword), id("b"),
                              tok(K::Semicolon), tok(K::RBrace)});
  auto gate = std::dynamic_pointer_cast<GateDeclaration>(definition->parseGateDefinition());
  EXPECT_TRUE(gate->params->identifiers.empty());
  EXPECT_EQ(gate->qubits->identifiers.size(), 2u);
  EXPECT_EQ(gate->body.size(), 2u);
  EXPECT_FALSE(gate->opaque);
  EXPECT_EQ(failure([] { scripted({tok(K::GateKeyword), id("g"), id("a"), tok(K::LBrace)})->parseGateDefinition(); }),
            "Expected a gate call, reset or barrier in the body of gate g");
  auto opaque = scripted({tok(K::OpaqueKeyword), id("o"), tok(K::LParen), id("t"), tok(K::RParen), id("a"), tok(K::Semicolon)});
  auto declared = std::dynamic_pointer_cast<GateDeclaration>(opaque->parseOpaqueGateDefinition());
  EXPECT_TRUE(declared->opaque);
  EXPECT_TRUE(declared->body.empty());
  EXPECT_EQ(declared->params->identifiers.size(), 1u);
  auto barrier = scripted({tok(K::BarrierKeyword), tok(K::Semicolon)});
  EXPECT_TRUE(std::dynamic_pointer_cast<BarrierStatement>(barrier->parseBarrierStatement())->operands.empty());
}

TEST(GenericStatements, IfStatements) {
  auto both = scripted({tok(K::IfKeyword), tok(K::LParen), num(1), tok(K::RParen), tok(K::LBrace), tok(K::RBrace),
                        tok(K::ElseKeyword), tok(K::LBrace), tok(K::RBrace)});
  auto node = std::dynamic_pointer_cast<IfStatement>(both->parseIfStatement());
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->thenBody.empty());
  EXPECT_TRUE(node->elseBody.empty());
  EXPECT_EQ(failure([] { scripted({tok(K::IfKeyword), num(1)})->parseIfStatement(); }),
            "Expected '(', got 'Integer_Literal'. after if keyword.\nExpected(int) '58', got(int) '116'.");
  EXPECT_EQ(failure([] { scripted({tok(K::IfKeyword), tok(K::LParen), num(1), tok(K::LBrace)})->parseIfStatement(); }),
            "Expected ')', got '{'. after if condition.\nExpected(int) '59', got(int) '56'.");
}

}  // namespace

namespace {

TEST(ParserCore, NestedScannerIsDroppedAtItsEnd) {
  auto p = scripted({id("outer")});
  EXPECT_EQ(p->current().text, "outer");
  // After the push, two scans are needed to bring inner into current. The outer scanner keeps its
  // window meanwhile, so dropping the inner one at its end shows outer again without another read.
  p->pushScanner(std::make_shared<ScriptedScanner>(std::vector<Token>{id("inner")}), std::string("inc.elvanir"));
  p->scan();
  p->scan();
  EXPECT_EQ(p->current().text, "inner");
  EXPECT_EQ(p->makeDebugInfo(p->current())->fileName, "inc.elvanir");
  EXPECT_TRUE(p->scan());  // the inner scanner ended and was dropped
  EXPECT_EQ(p->scannerStates.size(), 1u);
  EXPECT_EQ(p->current().text, "outer");
  p->scannerStates.clear();
  EXPECT_THROW(p->current(), std::runtime_error);
}

TEST(ParserCore, BlockStatementProbeAndReaderLimits) {
  TextParser end("ENDQIF");
  EXPECT_EQ(failure([&] { end.parser->try_parse_block_statement(); }), "Error: Now, don't supprot:ENDQIF Exit.\n");
  TextParser gate("H q[0]");
  // The probe answers true but consumes nothing, so current is still H afterwards.
  EXPECT_TRUE(gate.parser->try_parse_block_statement());
  EXPECT_EQ(gate.parser->currentKind(), Token::H);

  CompilerParser::ReaderLimits small;
  small.maxRegisterSize = 64;
  small.maxBlockDepth = 2;
  // small is captured by reference, so the maxNodes set further down applies to the later reads.
  // Reading happens in the collector's constructor; the object itself is not used.
  auto read = [&](const std::string& text) {
    return failure([&] {
      CompilerElvanIR::IRQProgNodeCollector pipeline(std::make_shared<std::istringstream>(text),
                                                     std::make_shared<DebugCallTree>(), small);
    });
  };
  EXPECT_EQ(read("QINIT 64\nCREG 65"), "A register size of 65 is above the limit of 64");
  EXPECT_EQ(read("QINIT 1\nDAGGER { DAGGER { H q[0] } }"), "no error");
  EXPECT_EQ(read("QINIT 1\nDAGGER { DAGGER { DAGGER { H q[0] } } }"), "Blocks nested deeper than 2 levels");

  // Every node counts, those of a branch read but not taken and the circuit
  // a block becomes included; a barrier weighs one node per qubit.
  small.maxNodes = 8;
  const std::string over = "The program would hold more than 8 nodes (gates, measurements, barrier qubits), the "
                           "reader's limit";
  // H q and MEASURE q,c on four qubits make 4 + 4 = 8, exactly the limit; the extra X in the next
  // read makes 9.
  EXPECT_EQ(read("QINIT 4\nCREG 4\nH q\nMEASURE q,c"), "no error");
  EXPECT_EQ(read("QINIT 4\nCREG 4\nH q\nMEASURE q,c\nX q[0]"), over);
  EXPECT_EQ(read("QINIT 4\nH q\nRX q,(1)\nCNOT q[0],q[1]"), over);
  EXPECT_EQ(read("QINIT 4\nQIF 0 { H q } ELSE { H q }\nT q[0]"), over);
  // The block counts 4 gates plus 1 for its circuit, and Z q adds 4, giving 9. Without the circuit
  // the sum would be 8, and the read would go on to the comma after the bare q, which is refused
  // with a different message.
  EXPECT_EQ(read("QINIT 4\nDAGGER { H q }\nZ q,q[1],q[2],q[3]"), over);
  EXPECT_EQ(read("QINIT 4\nBARRIER q\nBARRIER q\nBARRIER q[0]"), over);
  EXPECT_EQ(read("QINIT 9\nH q"), over);
}

}  // namespace
