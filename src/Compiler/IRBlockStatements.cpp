// ElvanIR declarations, measurements, barriers, resets, assignments,
// include lines and the DAGGER, CONTROL, QIF and QWHILE blocks.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Compiler/internal/IRQProgNodeCollector.h"

namespace CompilerElvanIR {

// False means that nothing was consumed, so the caller can try the same token as another kind of
// statement.
bool IRQProgNodeCollectorParser::parse_declaration(bool) {
  if (currentKind() == Token::QINIT) return parse_qinit_declaration();
  if (currentKind() == Token::CREG) return parse_cinit_declaration();
  return false;
}

uint64_t IRQProgNodeCollectorParser::parse_register_count() {
  const Token count = expect(Token::IntegerLiteral);
  // Must precede the cast: -1 would turn into 18446744073709551615 and be reported as too large
  // instead of negative.
  if (count.isSigned && count.intValue < 0) refuse_at(count, "A register size must not be negative");
  const uint64_t value = static_cast<uint64_t>(count.intValue);
  if (value > limits.maxRegisterSize)
    refuse_at(count, "A register size of " + std::to_string(value) + " is above the limit of " +
                         std::to_string(limits.maxRegisterSize));
  return value;
}

bool IRQProgNodeCollectorParser::parse_qinit_declaration() {
  skip(Token::QINIT);
  // The total set here is the bound for every later qubit index check, so it has to be known
  // before statements that use qubits are read.
  m_collector.set_qbit_total(parse_register_count());
  return true;
}

bool IRQProgNodeCollectorParser::parse_cinit_declaration() {
  skip(Token::CREG);
  m_collector.set_cbit_total(parse_register_count());
  return true;
}

// Takes two forms. MEASURE q[i], c[j] adds one measurement, while MEASURE q, c pairs whole
// registers; a bracket after q decides which.
bool IRQProgNodeCollectorParser::parse_measure_statement() {
  skip(Token::MEASURE_KEY);
  const Token q = expect(Token::Q_KEY);
  if (currentKind() == Token::LBracket) {
    skip(Token::LBracket);
    const auto qubitIndex = parseExpression();
    skip(Token::RBracket);
    const uint64_t qubit = qubit_index_at(q, qubitIndex, m_collector.get_qubits_size(), true);
    skip(Token::Comma);
    const Token c = expect(Token::C_KEY);
    skip(Token::LBracket);
    const auto bitIndex = parseExpression();
    skip(Token::RBracket);
    // The last argument selects the message about classical bits instead of the one about qubits;
    // the range check is the same.
    const uint64_t bit = qubit_index_at(c, bitIndex, m_collector.get_cbits_size(), false);
    charge_nodes(q, 1);
    m_collector.add_measure_literal(qubit, bit);
    return true;
  }
  skip(Token::Comma);
  skip(Token::C_KEY);
  // The whole-register form pairs equal positions, so both totals must match. With three of each
  // it adds the pairs 0-0, 1-1 and 2-2; with none of either it adds nothing.
  if (m_collector.get_qubits_size() != m_collector.get_cbits_size())
    refuse_at(q, "Error: For \"MEASURE q c\", qbits' total num should be same as cbits'. Here, they are different.");
  charge_nodes(q, m_collector.get_cbits_size());
  for (uint64_t k = 0; k < m_collector.get_cbits_size(); ++k) m_collector.add_measure_literal(k, k);
  return true;
}

bool IRQProgNodeCollectorParser::parse_barrier_statement() {
  skip(Token::BARRIER);
  const Token q = expect(Token::Q_KEY);
  std::vector<uint64_t> qubits;
  if (currentKind() == Token::LBracket) {
    skip(Token::LBracket);
    const auto index = parseExpression();
    skip(Token::RBracket);
    qubits.push_back(qubit_index_at(q, index, m_collector.get_qubits_size(), true));
  }
  while (currentKind() == Token::Comma) {
    scan();
    qubits.push_back(parse_qbit_index());
  }
  // A barrier over all qubits is charged by register size and a listed one by its operands: bare q
  // on five qubits counts 5, q[1], q[3] counts 2. The minimum of 1 covers an empty register, where
  // a barrier is still added.
  charge_nodes(q, std::max<uint64_t>(1, qubits.empty() ? m_collector.get_qubits_size() : qubits.size()));
  if (qubits.empty())
    m_collector.add_barrier_all_qbit();
  else
    m_collector.add_barrier_literal(qubits);
  return true;
}

void IRQProgNodeCollectorParser::parse_reset_statement() {
  skip(Token::RESET);
  const Token q = expect(Token::Q_KEY);
  if (currentKind() == Token::LBracket) {
    skip(Token::LBracket);
    const auto index = parseExpression();
    skip(Token::RBracket);
    qubit_index_at(q, index, m_collector.get_qubits_size(), true);
    while (currentKind() == Token::Comma) {
      scan();
      parse_qbit_index();
    }
  }
  m_collector.add_reset_literal(0);
}

bool IRQProgNodeCollectorParser::parse_assign_statement() {
  skip(Token::C_KEY);
  parse_index();
  skip(Token::Equals);
  parseExpression()->getFP();
  return true;
}

// Only steps over the line: the named file is not opened, and the null result tells the caller
// that there is no statement node. The semicolon is optional.
std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseInclude() {
  skip(Token::INCLUDE);
  skip(Token::StringLiteral);
  if (currentKind() == Token::Semicolon) scan();
  return nullptr;
}

// ---- Blocks

void IRQProgNodeCollectorParser::open_block(const Token& keyword) {
  // Tested before the push, so exactly maxBlockDepth blocks may be open at once. With a limit of
  // 2, the third nested keyword is refused.
  if (m_openBlocks.size() >= limits.maxBlockDepth)
    refuse_at(keyword, "Blocks nested deeper than " + std::to_string(limits.maxBlockDepth) + " levels");
  m_openBlocks.push_back({keyword.kind, keyword});
}

// Call it only after the body has been read, since the body readers take the position for an
// unclosed block from the last entry.
void IRQProgNodeCollectorParser::close_block() { m_openBlocks.pop_back(); }

void IRQProgNodeCollectorParser::read_body(Token::Kind end) {
  while (currentKind() != end && currentKind() != Token::EndOfFile) parseStatement();
}

// A braced body belongs to the innermost open block statement.
void IRQProgNodeCollectorParser::read_braced_body() {
  scan();
  read_body(Token::RBrace);
  // read_body stops at the brace or at the end of input without consuming either, so the two cases
  // have to be told apart here.
  if (currentKind() == Token::EndOfFile)
    refuse_at(m_openBlocks.back().opened, "Expected '}', got 'EOF'.\nExpected(int) '57', got(int) '62'.");
  skip(Token::RBrace);
}

// The opening keyword is the innermost open block; an unclosed body is reported there.
void IRQProgNodeCollectorParser::read_keyword_body(Token::Kind end, const char* endOfInputText) {
  read_body(end);
  if (currentKind() == Token::EndOfFile) {
    std::string text = endOfInputText ? endOfInputText : "";
    // A null text asks for the generic message, built from the name and number of the missing end
    // keyword.
    if (!endOfInputText)
      text = "Expected '" + Token::kindToString(end, m_kindTexts) + "', got 'EOF'.\nExpected(int) '" +
             std::to_string(int(end)) + "', got(int) '62'.";
    refuse_at(m_openBlocks.back().opened, text);
  }
  expect(end);
}

// The body lies between the start and end calls on the collector, which then close it as one block
// with no controls and the dagger flag set. Braces and ENDDAGGER are alternative endings: a braced
// body does not consume the keyword.
bool IRQProgNodeCollectorParser::parse_dagger_statement() {
  const Token keyword = expect(Token::DAGGER);
  open_block(keyword);
  m_collector.start_add_block_qprog_nodes();
  if (currentKind() == Token::LBrace)
    read_braced_body();
  else
    read_keyword_body(Token::ENDDAGGER, "Error: IRQProgNodeCollectorParser::parse_dagger_statement.");
  close_block();
  charge_nodes(keyword, 1);
  m_collector.end_add_block_qprog_nodes({}, true);
  return true;
}

bool IRQProgNodeCollectorParser::parse_control_statement() {
  const Token keyword = expect(Token::CONTROL);
  // The controls are read before the block is opened, so they are checked against the qubit total
  // in force outside the body.
  const auto controls = parse_controlbit_list();
  open_block(keyword);
  m_collector.start_add_block_qprog_nodes();
  if (currentKind() == Token::LBrace)
    read_braced_body();
  else
    read_keyword_body(Token::ENDCONTROL, nullptr);
  close_block();
  charge_nodes(keyword, 1);
  m_collector.end_add_block_qprog_nodes(controls, false);
  return true;
}

// Entries may be q[i] or a bare index expression, mixed freely: q[0], 2 gives 0 and 2. Both kinds
// are range checked, and the list ends at the first entry without a comma after it. Repeated
// entries are kept.
std::vector<uint64_t> IRQProgNodeCollectorParser::parse_controlbit_list() {
  std::vector<uint64_t> controls;
  for (;;) {
    if (currentKind() == Token::Q_KEY) {
      controls.push_back(parse_qbit_index());
    } else {
      const Token at = current();
      controls.push_back(qubit_index_at(at, parseExpression(), m_collector.get_qubits_size(), true));
    }
    if (currentKind() != Token::Comma) return controls;
    scan();
  }
}

IRQProgNodeCollectorParser::BuilderMark IRQProgNodeCollectorParser::mark() const {
  // The node list is reached through a non-const reference, but only its size is read, so mark
  // changes nothing.
  auto& self = const_cast<KorvoCompiler::QProgNodeCollector&>(m_collector);
  return {self.get_nodes().size(), m_collector.get_qubits_size(), m_collector.get_cbits_size()};
}

// Cuts the node list back to its marked length and puts back both register totals, which a QINIT
// or CREG in the discarded body may have changed. The list must not have become shorter than the
// mark, or the erase would start past its end.
void IRQProgNodeCollectorParser::restore(const BuilderMark& mark) {
  auto& nodes = m_collector.get_nodes();
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(mark.nodes), nodes.end());
  m_collector.set_qbit_total(mark.qubits);
  m_collector.set_cbit_total(mark.cbits);
}

// Returns true or false for a condition that can be evaluated now. An empty result means it cannot
// be, and why then holds the reason for the caller's message.
std::optional<bool> IRQProgNodeCollectorParser::read_condition(std::string& why) {
  const Token at = current();
  if (at.kind == Token::C_KEY) {
    scan();
    parse_index();
    why = "a classical bit";
    return std::nullopt;
  }
  const auto condition = parseExpression();
  try {
    return condition->getBool();
  } catch (const std::exception& e) {
    why = failure_text(e);
  }
  // getBool refuses comparisons; their numeric value decides as well.
  try {
    const double value = condition->getFP();
    // Infinity and NaN do not decide a condition. They fall through to the empty result, with the
    // reason still being the one from getBool.
    if (std::isfinite(value)) return value != 0.0;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool IRQProgNodeCollectorParser::parse_qif_statement() {
  const Token keyword = expect(Token::QIF);
  std::string why;
  const std::optional<bool> taken = read_condition(why);
  open_block(keyword);
  // A branch that is not taken is read in full, then undone.
  auto branch = [&](bool selected, auto read) {
    const BuilderMark before = mark();
    read();
    if (!selected) restore(before);
  };
  // An unknown condition counts as not taken here, and the else branch is selected only for a
  // known false one. So true keeps the first body, false keeps the second, and unknown keeps
  // neither.
  const bool first = taken.value_or(false);
  if (currentKind() != Token::LBrace) {
    branch(first, [&] { read_keyword_body(Token::ENDQIF, "Error: IRQProgNodeCollectorParser::parse_qif_statement."); });
  } else {
    branch(first, [&] { read_braced_body(); });
    if (currentKind() == Token::ELSE) {
      scan();
      if (currentKind() == Token::LBrace)
        branch(taken.has_value() && !first, [&] { read_braced_body(); });
      else
        branch(taken.has_value() && !first, [&] { read_keyword_body(Token::ENDQIF, nullptr); });
    }
  }
  close_block();
  // Refused only after the bodies have been read, so an error inside them is reported before this
  // one.
  if (!taken)
    refuse_at(keyword, "QIF needs a condition known while reading (a program read from ElvanIR holds no classical "
                       "control flow): " + why);
  return true;
}

// The body is read for its errors and then always undone. Only a known false condition passes, and
// such a loop contributes no nodes.
bool IRQProgNodeCollectorParser::parse_qwhile_statement() {
  const Token keyword = expect(Token::QWHILE);
  std::string why;
  const std::optional<bool> taken = read_condition(why);
  open_block(keyword);
  const BuilderMark before = mark();
  if (currentKind() == Token::LBrace)
    read_braced_body();
  else
    read_keyword_body(Token::ENDQWHILE, "Error: IRQProgNodeCollectorParser::parse_qwhile_statement. ");
  restore(before);
  close_block();
  if (!taken)
    refuse_at(keyword, "QWHILE needs a condition known while reading (a program read from ElvanIR holds no "
                       "classical control flow): " + why);
  // Reading taken is valid only because the empty case was refused just above, so the two tests
  // must keep this order.
  if (*taken) refuse_at(keyword, "QWHILE with a condition that is always true never ends");
  return true;
}

}  // namespace CompilerElvanIR
