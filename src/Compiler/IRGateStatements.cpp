// ElvanIR gate statements: keyword, qubit operands, parameters.
#include <cmath>
#include <string>
#include <vector>

#include "Compiler/internal/IRQProgNodeCollector.h"

namespace CompilerElvanIR {
namespace {

const char* const kSameDoubleNoParameter =
    "parse_double_gate_without_parameter: qbit idxs of double gate should be different. Here, there are same.Exit.";
const char* const kSameDouble = "qbit idxs of double gate should be different. Here, there are same.Exit.";
const char* const kSameTriple = "qbit idxs of triple gate should be different. Here, there are same.";

bool one_of(Token::Kind kind, std::initializer_list<Token::Kind> kinds) {
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

}  // namespace

bool IRQProgNodeCollectorParser::is_single_gate_without_parameter(Token::Kind k) {
  return one_of(k, {Token::ECHO, Token::H, Token::X, Token::T, Token::S, Token::Y, Token::Z, Token::X1, Token::Y1,
                    Token::Z1, Token::I});
}
bool IRQProgNodeCollectorParser::is_single_gate_with_one_parameter(Token::Kind k) {
  return one_of(k, {Token::P, Token::RX, Token::RY, Token::RZ, Token::U1, Token::IDLE});
}
bool IRQProgNodeCollectorParser::is_single_gate_with_two_parameter(Token::Kind k) {
  return one_of(k, {Token::U2, Token::RPHI});
}
bool IRQProgNodeCollectorParser::is_single_gate_with_three_parameter(Token::Kind k) { return k == Token::U3; }
bool IRQProgNodeCollectorParser::is_single_gate_with_four_parameter(Token::Kind k) { return k == Token::U4; }
bool IRQProgNodeCollectorParser::is_double_gate_without_parameter(Token::Kind k) {
  return one_of(k, {Token::CNOT, Token::CZ, Token::ISWAP, Token::SQISWAP, Token::SWAP});
}
bool IRQProgNodeCollectorParser::is_double_gate_with_one_parameter(Token::Kind k) {
  return one_of(k, {Token::CRX, Token::CRY, Token::CRZ, Token::ISWAPTHETA, Token::CR, Token::CP, Token::RXX,
                    Token::RYY, Token::RZZ, Token::RZX});
}
bool IRQProgNodeCollectorParser::is_double_gate_with_four_parameter(Token::Kind k) { return k == Token::CU; }
bool IRQProgNodeCollectorParser::is_triple_gate_without_parameter(Token::Kind k) { return k == Token::TOFFOLI; }

// The predicates share no token kind, so their order does not matter now; a keyword listed in two
// of them would follow the first match. False leaves the token unconsumed for the caller.
bool IRQProgNodeCollectorParser::try_parse_rozudav_gate_declaration() {
  const Token::Kind k = currentKind();
  if (is_single_gate_without_parameter(k)) return parse_single_gate_without_parameter();
  if (is_single_gate_with_one_parameter(k)) return parse_single_gate_with_one_parameter();
  if (is_single_gate_with_two_parameter(k)) return parse_single_gate_with_two_parameter();
  if (is_single_gate_with_three_parameter(k)) return parse_single_gate_with_three_parameter();
  if (is_single_gate_with_four_parameter(k)) return parse_single_gate_with_four_parameter();
  if (is_double_gate_without_parameter(k)) return parse_double_gate_without_parameter();
  if (is_double_gate_with_one_parameter(k)) return parse_double_gate_with_one_parameter();
  if (is_double_gate_with_four_parameter(k)) return parse_double_gate_with_four_parameter();
  if (is_triple_gate_without_parameter(k)) return parse_triple_gate_without_parameter();
  return false;
}

// Turns an index expression into a number below total and reports every failure at the given
// token. With a total of 4 it accepts 0 to 3; with a total of 0 it accepts nothing.
uint64_t IRQProgNodeCollectorParser::qubit_index_at(const Token& at, const std::shared_ptr<Expression>& index,
                                                    uint64_t total, bool isQubit) {
  uint64_t value = 0;
  try {
    // The value is looked at as a floating-point number first, because a sign or an infinity could
    // no longer be recognised once it is an unsigned integer.
    const double number = index->getFP();
    if (!std::isfinite(number) || number < 0.0) refuse_at(at, "Index is negative or not a finite number");
    value = index->getUInt();
  } catch (const CompilerParser::CompilerError&) {
    // An error that already has the parser's own type goes on unchanged. Without this handler the
    // general one below could catch it and wrap its text a second time.
    throw;
  } catch (const std::exception& e) {
    refuse_at(at, failure_text(e));
  }
  if (value >= total)
    refuse_at(at, isQubit ? "too little qubits is allocated" : "add_measure_literal too little cbits is allocated");
  return value;
}

uint64_t IRQProgNodeCollectorParser::parse_index() {
  skip(Token::LBracket);
  const Token at = current();
  const auto index = parseExpression();
  skip(Token::RBracket);
  // The bound is the largest 64-bit value, so this reader checks the form and sign of an index but
  // compares it with no register. Unlike parse_qbit_index, it reports at the first token inside
  // the brackets.
  return qubit_index_at(at, index, ~uint64_t{0}, true);
}

uint64_t IRQProgNodeCollectorParser::parse_qbit_index() {
  const Token at = expect(Token::Q_KEY);
  skip(Token::LBracket);
  const auto index = parseExpression();
  skip(Token::RBracket);
  // Compared with the total at this moment, so a register size set later has no effect on an index
  // already read.
  return qubit_index_at(at, index, m_collector.get_qubits_size(), true);
}

void IRQProgNodeCollectorParser::add_gate(Token::Kind keyword, std::vector<uint64_t> qubits,
                                          std::vector<double> params) {
  // The keyword's text doubles as the gate name handed to the collector, so both sides have to
  // agree on the spelling.
  m_collector.add_qgate(Token::kindToString(keyword, m_kindTexts), std::move(qubits), std::move(params));
}

// Reads exactly count values: too few fail at the expected comma, too many at the closing
// parenthesis. Each expression is evaluated at once, so the gate receives plain numbers.
std::vector<double> IRQProgNodeCollectorParser::parse_parameters(size_t count) {
  skip(Token::LParen);
  std::vector<double> params;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) expect(Token::Comma);
    const Token at = current();
    const auto expression = parseExpression();
    double value = 0.0;
    try {
      value = expression->getFP();
    } catch (const std::exception& e) {
      refuse_at(at, failure_text(e));
    }
    // Division by zero and similar expressions can evaluate without an exception, so infinity and
    // NaN need this separate test.
    if (!std::isfinite(value)) refuse_at(at, "Gate parameter is not a finite number");
    params.push_back(value);
  }
  skip(Token::RParen);
  return params;
}

// Applies the gate to one or more operands. H q[0], q[2] adds two gates, while H q on three qubits
// adds three, for qubits 0, 1 and 2.
bool IRQProgNodeCollectorParser::parse_single_gate_without_parameter() {
  const Token::Kind keyword = currentKind();
  scan();
  // An operand: q[i] names one qubit, a bare q every qubit.
  auto operand = [&] {
    const Token q = expect(Token::Q_KEY);
    if (currentKind() != Token::LBracket) {
      // The whole count is charged before the first gate is added, so a refusal there leaves no
      // partly filled register.
      charge_nodes(q, m_collector.get_qubits_size());
      for (uint64_t i = 0; i < m_collector.get_qubits_size(); ++i) add_gate(keyword, {i}, {});
      return false;
    }
    skip(Token::LBracket);
    const auto index = parseExpression();
    skip(Token::RBracket);
    const uint64_t qubit = qubit_index_at(q, index, m_collector.get_qubits_size(), true);
    charge_nodes(q, 1);
    add_gate(keyword, {qubit}, {});
    return true;
  };
  // A bare q in first place already covers the register and ends the statement, so a following
  // comma is not read here. In later places the result is ignored: H q[0], q acts on qubit 0 and
  // then on every qubit, 0 included.
  if (!operand()) return true;
  while (currentKind() == Token::Comma) {
    scan();
    operand();
  }
  return true;
}

// Accepts a single operand, a comma and then the parameters in parentheses, as in RX q[1],(0.5).
// The parameters come after the operand in the text, so the index has to be remembered until they
// are read.
bool IRQProgNodeCollectorParser::parse_single_gate_with_parameters(size_t count) {
  const Token::Kind keyword = currentKind();
  scan();
  const Token q = expect(Token::Q_KEY);
  // Separate from index, because 0 is a valid qubit and cannot also stand for a missing bracket.
  bool bare = true;
  uint64_t index = 0;
  if (currentKind() == Token::LBracket) {
    skip(Token::LBracket);
    const auto expression = parseExpression();
    skip(Token::RBracket);
    index = qubit_index_at(q, expression, m_collector.get_qubits_size(), true);
    bare = false;
  }
  skip(Token::Comma);
  const auto params = parse_parameters(count);
  if (!bare) {
    charge_nodes(q, 1);
    add_gate(keyword, {index}, params);
  } else {
    charge_nodes(q, m_collector.get_qubits_size());
    // Each qubit gets the same values: the parameters were evaluated once, before the loop, and
    // are passed on unchanged.
    for (uint64_t i = 0; i < m_collector.get_qubits_size(); ++i) add_gate(keyword, {i}, params);
  }
  return true;
}

bool IRQProgNodeCollectorParser::parse_single_gate_with_one_parameter() { return parse_single_gate_with_parameters(1); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_two_parameter() { return parse_single_gate_with_parameters(2); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_three_parameter() { return parse_single_gate_with_parameters(3); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_four_parameter() { return parse_single_gate_with_parameters(4); }

// Common reader for gates on two qubits. A count of 0 means that neither a comma nor parentheses
// follow the second operand; otherwise both are required. The qubits are passed on in the order
// they were written.
bool IRQProgNodeCollectorParser::parse_double_gate(size_t count, const char* sameQubitsText) {
  const Token::Kind keyword = currentKind();
  scan();
  // Saved before the operands are consumed, so a repeated qubit is reported at the first operand.
  const Token first = current();
  const uint64_t a = parse_qbit_index();
  skip(Token::Comma);
  const uint64_t b = parse_qbit_index();
  // Compared by value after evaluation, so q[1] and q[2-1] count as the same qubit. The test comes
  // before the parameters, whose errors are therefore reported only for distinct qubits.
  if (a == b) refuse_at(first, sameQubitsText);
  std::vector<double> params;
  if (count > 0) {
    skip(Token::Comma);
    params = parse_parameters(count);
  }
  charge_nodes(first, 1);
  add_gate(keyword, {a, b}, params);
  return true;
}

bool IRQProgNodeCollectorParser::parse_double_gate_without_parameter() { return parse_double_gate(0, kSameDoubleNoParameter); }
bool IRQProgNodeCollectorParser::parse_double_gate_with_one_parameter() { return parse_double_gate(1, kSameDouble); }
bool IRQProgNodeCollectorParser::parse_double_gate_with_four_parameter() { return parse_double_gate(4, kSameDouble); }

bool IRQProgNodeCollectorParser::parse_triple_gate_without_parameter() {
  const Token::Kind keyword = currentKind();
  scan();
  const Token first = current();
  const uint64_t a = parse_qbit_index();
  skip(Token::Comma);
  const uint64_t b = parse_qbit_index();
  skip(Token::Comma);
  const uint64_t c = parse_qbit_index();
  // All three pairs need testing: q[0], q[1], q[0] has different neighbours and is caught only by
  // comparing the first with the third.
  if (a == b || a == c || b == c) refuse_at(first, kSameTriple);
  charge_nodes(first, 1);
  add_gate(keyword, {a, b, c}, {});
  return true;
}

}  // namespace CompilerElvanIR
