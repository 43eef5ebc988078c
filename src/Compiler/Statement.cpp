/*
 * Holds the out-of-line parts of a syntax tree's nodes: value getters of expressions, constructors
 * that take over their children, and the accept methods. A getter here returns a value or throws,
 * so asking an expression for a value it cannot give ends in an exception whose text names the
 * getter. accept passes the node itself to one visitor method and does not descend into child
 * nodes, so walking the bodies of an if or a gate is up to the visitor.
 */
#include "Compiler/internal/Statement.h"

#include <stdexcept>

namespace CompilerParser {
namespace {

constexpr double kPi = 3.141592653589793;

// Marked noreturn so that getters with a return type can consist of this call alone, without a
// return statement after it.
[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

}  // namespace

// Two spellings of one constant are the only names with a value here, and only as floating point:
// pi gives 3.14159..., while getSInt on the same node throws. The match is case sensitive, so Pi
// throws too.
double IdentifierExpression::getFP() const {
  if (name == "pi" || name == "PI") return kPi;
  throw UnknownIdentifier("Error: <Pos>:IdentifierExpression getFP", name);
}
bool IdentifierExpression::getBool() const {
  throw UnknownIdentifier("Error: <Pos>:IdentifierExpression getBool", name);
}
int64_t IdentifierExpression::getSInt() const {
  throw UnknownIdentifier("Error: <Pos>:IdentifierExpression getSInt", name);
}
uint64_t IdentifierExpression::getUInt() const {
  throw UnknownIdentifier("Error: <Pos>:IdentifierExpression getUInt", name);
}

double IdentifierList::getFP() const { refuse("Error: <Pos>:IdentifierList getFP"); }
bool IdentifierList::getBool() const { refuse("Error: <Pos>:IdentifierList getBool"); }
int64_t IdentifierList::getSInt() const { refuse("Error: <Pos>:IdentifierList getSInt"); }
uint64_t IdentifierList::getUInt() const { refuse("Error: <Pos>:IdentifierList getUInt"); }

// Finds the index expression the three getters below evaluate; a null operand and an operand
// without an index are refused alike. With an index that evaluates to 3, getUInt gives 3: the
// position, not a measured outcome. The reference stays valid only while the operand keeps that
// index.
const Expression& MeasureExpression::index(const char* getter) const {
  if (!operand || !operand->index) throw std::runtime_error(std::string("Error: <Pos>:MeasureExpression ") + getter);
  return *operand->index;
}
double MeasureExpression::getFP() const { return index("getFP").getFP(); }
int64_t MeasureExpression::getSInt() const { return index("getSInt").getSInt(); }
uint64_t MeasureExpression::getUInt() const { return index("getUInt").getUInt(); }

// A null params becomes an empty list, so code reading it after construction meets no null there.
// qubits gets no such replacement: a null passed in stays null.
GateDeclaration::GateDeclaration(std::shared_ptr<DebugInfo> debugInfo, std::string name,
                                 std::shared_ptr<IdentifierList> params, std::shared_ptr<IdentifierList> qubits,
                                 std::vector<std::shared_ptr<RozudavStatement>> body, bool opaque)
    : Statement(std::move(debugInfo)),
      name(std::move(name)),
      params(params ? std::move(params) : std::make_shared<IdentifierList>()),
      qubits(std::move(qubits)),
      body(std::move(body)),
      opaque(opaque) {}

GateCallStatement::GateCallStatement(std::shared_ptr<DebugInfo> debugInfo, std::string name,
                                     std::vector<std::shared_ptr<GateModifier>> modifiers,
                                     std::vector<std::shared_ptr<Expression>> arguments,
                                     std::vector<std::shared_ptr<GateOperand>> operands)
    : RozudavStatement(std::move(debugInfo)),
      name(std::move(name)),
      modifiers(std::move(modifiers)),
      arguments(std::move(arguments)),
      operands(std::move(operands)) {}

AssignmentStatement::AssignmentStatement(std::shared_ptr<DebugInfo> debugInfo, int op,
                                         std::shared_ptr<IdentifierExpression> target,
                                         std::shared_ptr<Expression> index,
                                         std::shared_ptr<DeclarationExpression> value)
    : Statement(std::move(debugInfo)), op(op), target(std::move(target)), index(std::move(index)),
      value(std::move(value)) {}

IfStatement::IfStatement(std::shared_ptr<DebugInfo> debugInfo, std::shared_ptr<Expression> condition,
                         std::vector<std::shared_ptr<Statement>> thenBody,
                         std::vector<std::shared_ptr<Statement>> elseBody)
    : Statement(std::move(debugInfo)), condition(std::move(condition)), thenBody(std::move(thenBody)),
      elseBody(std::move(elseBody)) {}

// shared_from_this gives the visitor shared ownership, so it may keep the node after the call. The
// node must already be owned by a shared_ptr: for one on the stack, the call throws
// std::bad_weak_ptr.
void GateDeclaration::accept(InstVisitor* visitor) { visitor->visitGateStatement(shared_from_this()); }
void VersionDeclaration::accept(InstVisitor* visitor) { visitor->visitVersionDeclaration(shared_from_this()); }
void GateCallStatement::accept(InstVisitor* visitor) { visitor->visitGateCallStatement(shared_from_this()); }
void AssignmentStatement::accept(InstVisitor* visitor) { visitor->visitAssignmentStatement(shared_from_this()); }
void BarrierStatement::accept(InstVisitor* visitor) { visitor->visitBarrierStatement(shared_from_this()); }
void ResetStatement::accept(InstVisitor* visitor) { visitor->visitResetStatement(shared_from_this()); }
void IfStatement::accept(InstVisitor* visitor) { visitor->visitIfStatement(shared_from_this()); }

}  // namespace CompilerParser
