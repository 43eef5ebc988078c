#pragma once
// The ElvanIR compile pipeline: token helper, scanner, and the parser that
// feeds the program builder statement by statement.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compiler/internal/BuildQProg.h"
#include "Compiler/internal/ElvanIRScanner.h"
#include "Compiler/internal/Parser.h"

namespace CompilerElvanIR {

using CompilerParser::Expression;
using CompilerParser::GateModifier;
using CompilerParser::GateOperand;
using CompilerParser::IdentifierList;
using CompilerParser::ReaderLimits;
using CompilerParser::RozudavStatement;
using CompilerParser::Statement;

class IRQProgNodeCollectorParser : public CompilerParser::Parser {
 public:
  std::shared_ptr<DebugCallTree> m_callTree;
  KorvoCompiler::QProgNodeCollector m_collector;
  std::shared_ptr<const Token::KindTexts> m_kindTexts;

  IRQProgNodeCollectorParser(std::shared_ptr<CompilerParser::Scanner> scanner, std::shared_ptr<DebugCallTree> callTree,
                             std::shared_ptr<const Token::KindTexts> kindTexts, ReaderLimits limits = {});

  std::shared_ptr<Statement> parseVersionDeclaration() override;
  std::vector<std::shared_ptr<Statement>> parseProgram() override;
  std::shared_ptr<Statement> parseStatement() override;
  std::shared_ptr<RozudavStatement> parseRozudavStatement() override;
  std::shared_ptr<Statement> parseInclude() override;
  std::shared_ptr<Statement> parseAssignmentStatement() override;
  std::shared_ptr<Statement> parseMeasureStatement() override;
  std::shared_ptr<RozudavStatement> parseResetStatement() override;
  std::shared_ptr<RozudavStatement> parseBarrierStatement() override;
  std::shared_ptr<Statement> parseDeclaration(bool) override { return nullptr; }
  std::shared_ptr<Statement> parseGateDefinition() override;
  std::shared_ptr<Statement> parseOpaqueGateDefinition() override;
  std::shared_ptr<RozudavStatement> parseGateCallStatement() override;
  std::shared_ptr<GateModifier> parseGateModifier() override;
  std::shared_ptr<GateOperand> parseGateOperand() override;
  std::shared_ptr<CompilerParser::DeclarationExpression> parseDeclarationExpression() override;
  std::shared_ptr<Expression> parseMeasureExpression() override;
  std::shared_ptr<IdentifierList> parseIdentifierList() override;
  std::shared_ptr<Expression> parseTypeDesignator() override;
  std::shared_ptr<Statement> parseIfStatement() override;
  std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() override;

  bool try_parse_block_statement();

  // Gate statements.
  bool try_parse_rozudav_gate_declaration();
  static bool is_single_gate_without_parameter(Token::Kind kind);
  static bool is_single_gate_with_one_parameter(Token::Kind kind);
  static bool is_single_gate_with_two_parameter(Token::Kind kind);
  static bool is_single_gate_with_three_parameter(Token::Kind kind);
  static bool is_single_gate_with_four_parameter(Token::Kind kind);
  static bool is_double_gate_without_parameter(Token::Kind kind);
  static bool is_double_gate_with_one_parameter(Token::Kind kind);
  static bool is_double_gate_with_four_parameter(Token::Kind kind);
  static bool is_triple_gate_without_parameter(Token::Kind kind);
  bool parse_single_gate_without_parameter();
  bool parse_single_gate_with_one_parameter();
  bool parse_single_gate_with_two_parameter();
  bool parse_single_gate_with_three_parameter();
  bool parse_single_gate_with_four_parameter();
  bool parse_double_gate_without_parameter();
  bool parse_double_gate_with_one_parameter();
  bool parse_double_gate_with_four_parameter();
  bool parse_triple_gate_without_parameter();
  uint64_t parse_qbit_index();
  uint64_t parse_index();

  // Declarations, measurements, barriers and block statements.
  bool parse_declaration(bool);
  bool parse_qinit_declaration();
  bool parse_cinit_declaration();
  bool parse_measure_statement();
  bool parse_barrier_statement();
  [[noreturn]] void parse_reset_statement();
  bool parse_assign_statement();
  bool parse_dagger_statement();
  bool parse_control_statement();
  bool parse_qif_statement();
  bool parse_qwhile_statement();
  std::vector<uint64_t> parse_controlbit_list();

 private:
  // An open block statement: what it is and where it opened.
  struct OpenBlock {
    Token::Kind keyword;
    Token opened;
  };
  std::vector<OpenBlock> m_openBlocks;
  // Nodes produced so far, those of branches read but not taken included.
  uint64_t m_nodesCharged = 0;
  // Refuses at `at` when `nodes` more would pass limits.maxNodes.
  void charge_nodes(const Token& at, uint64_t nodes);

  bool parse_single_gate_with_parameters(size_t count);
  bool parse_double_gate(size_t count, const char* sameQubitsText);
  std::vector<double> parse_parameters(size_t count);
  uint64_t qubit_index_at(const Token& at, const std::shared_ptr<Expression>& index, uint64_t total, bool isQubit);
  uint64_t parse_register_count();
  void add_gate(Token::Kind keyword, std::vector<uint64_t> qubits, std::vector<double> params);
  void open_block(const Token& keyword);
  void close_block();
  void read_body(Token::Kind end);
  void read_braced_body();
  void read_keyword_body(Token::Kind end, const char* endOfInputText);
  // The head both gate definitions share: keyword, name, optional
  // parenthesised parameter names and the qubit names.
  struct GateHead {
    Token keyword, name;
    std::shared_ptr<IdentifierList> params, qubits;
  };
  GateHead parse_gate_head(Token::Kind keyword);
  [[noreturn]] void refuse_stray_end(const Token& token);
  // What a branch that is read but not taken must leave as it was.
  struct BuilderMark {
    size_t nodes;
    uint64_t qubits;
    uint64_t cbits;
  };
  BuilderMark mark() const;
  void restore(const BuilderMark& mark);
  // Reads a QIF or QWHILE condition; empty when it cannot be decided while reading.
  std::optional<bool> read_condition(std::string& why);
  [[noreturn]] void refuse_at(const Token& token, const std::string& message);
  // The text a user reads for a failed evaluation or builder call.
  static std::string failure_text(const std::exception& failure);
  std::string unknown_name_text(const Token& keyword) const;
};

// The pipeline: builds every part over one input and parses it whole.
class IRQProgNodeCollector {
 public:
  std::shared_ptr<ElvanIRTokenHelper> m_tokenHelper;
  std::shared_ptr<ElvanIRScanner> m_scanner;
  std::shared_ptr<IRQProgNodeCollectorParser> m_parser;
  std::shared_ptr<DebugCallTree> m_callTree;

  IRQProgNodeCollector(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> callTree,
                       ReaderLimits limits = {});
  ~IRQProgNodeCollector();
};

}  // namespace CompilerElvanIR
