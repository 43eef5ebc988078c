/*
 * Gathers gates, measurements and barriers as nodes on a stack of blocks. The bottom block is the
 * top level of the program; opening a block pushes a new one, and closing it folds its nodes into
 * a single circuit appended to the block below. Indices are checked against the qubit and
 * classical bit totals as nodes are added, so those totals must be set first. Long top levels are
 * moved aside in pieces and finally handed out in their original order, with memory given back
 * along the way.
 */
#include <sys/mman.h>

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "Compiler/internal/BuildQProg.h"

namespace KorvoCompiler {
namespace {

using Korvo3::QCircuit;
using Korvo3::QGate;
using Korvo3::QMeasure;

// add_qgate leaves out an operand with this index before the range check, which would refuse it.
// Measurements and barriers do not make this exception.
constexpr uint64_t kDroppedIndex = ~uint64_t{0};

const char* const kTooFewQubits = "too little qubits is allocated";

// Valid indices run from 0 to total - 1: with a total of 3, index 2 passes and 3 throws. While the
// total is 0, every index is refused.
void check_qubit(uint64_t qubit, uint64_t total) {
  if (qubit >= total) throw std::runtime_error(kTooFewQubits);
}

}  // namespace

QProgNodeCollector::QProgNodeCollector() : QProgNodeCollector(nullptr) {}

QProgNodeCollector::QProgNodeCollector(std::shared_ptr<DebugCallTree> callTree)
    : m_debug_call_tree(std::move(callTree)) {
  // The bottom block must exist from the start, since the other methods take the front and back of
  // the stack without checking.
  m_blocks.emplace_back();
  prepare_create_gate_fun();
  for (const auto& entry : m_gate_creators) m_supported_gates.insert(entry.first);
}

void QProgNodeCollector::call_creator(const std::string& name, const std::vector<uint64_t>& qubits,
                                      const std::vector<double>& params) {
  // Passes the operands on without the range check or rollback of add_qgate; a name not in the
  // table throws from at().
  m_gate_creators.at(name)(qubits, params);
}

void QProgNodeCollector::add_qgate(std::string name, std::vector<uint64_t> qubits, std::vector<double> params) {
  // The supported names are exactly the creator table's keys: one hash lookup serves both.
  const auto creator = m_gate_creators.find(name);
  if (creator == m_gate_creators.end())
    throw std::runtime_error("BuildQProg | QProgNodeCollector | add_qgate |" + name +
                             " is not supported by QGate. exit.\n");
  std::vector<uint64_t> kept;
  kept.reserve(qubits.size());
  for (uint64_t qubit : qubits) {
    if (qubit == kDroppedIndex) continue;
    check_qubit(qubit, m_qbit_total);
    kept.push_back(qubit);
  }
  // A refused call leaves the block as it was, composites included.
  auto& block = m_blocks.back();
  // A creator may append several nodes before it throws. If the block held 5 and two were added,
  // the erase brings it back to 5.
  const size_t before = block.size();
  try {
    creator->second(kept, params);
  } catch (const std::exception& e) {
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(before), block.end());
    throw std::runtime_error(std::string("BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate") +
                             e.what());
  }
}

void QProgNodeCollector::add_measure_literal(uint64_t qubit, uint64_t cbit) {
  if (cbit >= m_cbit_total) throw std::runtime_error("add_measure_literal too little cbits is allocated");
  check_qubit(qubit, m_qbit_total);
  m_blocks.back().emplace_back(QMeasure(Korvo3::Qubit(qubit), Korvo3::CBit(0, cbit)));
}

void QProgNodeCollector::add_barrier_all_qbit() {
  std::vector<uint64_t> all(m_qbit_total);
  for (uint64_t q = 0; q < m_qbit_total; ++q) all[q] = q;
  add_barrier_literal(all);
}

void QProgNodeCollector::add_barrier_literal(const std::vector<uint64_t>& qubits) {
  // Every index is checked before the gate is built, so a refused barrier adds nothing.
  for (uint64_t qubit : qubits) check_qubit(qubit, m_qbit_total);
  std::vector<size_t> targets(qubits.begin(), qubits.end());
  append_gate(Korvo3::QGateImplementation::getInstance().implement(Korvo3::BARRIER, targets, {}, {}));
}

// Raised, not written: the reader reports it once, at its line.
void QProgNodeCollector::add_reset_literal(uint64_t) {
  throw std::runtime_error(
      "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation will be ok in "
      "future.Now, it doesn't work.Exit.\nRESET is not supported: remove the RESET line (a program cannot reset a "
      "qubit)");
}

void QProgNodeCollector::start_add_block_qprog_nodes() { m_blocks.emplace_back(); }

void QProgNodeCollector::end_add_block_qprog_nodes(const std::vector<uint64_t>& controls, bool dagger) {
  // A single remaining block is the top level, which has no parent to receive a circuit.
  if (m_blocks.size() < 2) throw std::logic_error("QProgNodeCollector: no open block to close");
  auto& block = m_blocks.back();
  // Runs before any node is moved, so a refusal leaves the block's contents whole. It also means
  // that whatever is not a gate in the loop below can be taken as a circuit.
  for (const auto& node : block)
    if (std::holds_alternative<QMeasure>(node))
      throw std::runtime_error(
          "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n");
  QCircuit circuit;
  circuit.m_nodes.reserve(block.size());
  for (auto& node : block) {
    if (auto* gate = std::get_if<QGate>(&node))
      circuit << std::move(*gate);
    else
      circuit << std::get<QCircuit>(node);
  }
  circuit.control_in_place(std::vector<size_t>(controls.begin(), controls.end()));
  if (dagger) circuit.dagger_in_place();
  // The nodes are already in the circuit, so the block can go; only after the pop does back() mean
  // the parent.
  m_blocks.pop_back();
  m_blocks.back().emplace_back(std::move(circuit));
}

// Takes pages straight from the system, so that freeing a piece returns its memory at once instead
// of leaving it in the heap. The division guards the byte count against overflow, and mmap signals
// failure with MAP_FAILED, not null.
template <class T>
T* QProgNodeCollector::MappedPages<T>::allocate(size_t count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
  void* pages = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return static_cast<T*>(pages);
}

template <class T>
void QProgNodeCollector::MappedPages<T>::deallocate(T* first, size_t count) noexcept {
  munmap(first, count * sizeof(T));
}

// The member definitions are only in this source file, so the one instantiation in use has to be
// emitted here for other units to link.
template struct QProgNodeCollector::MappedPages<CollectorNode>;

void QProgNodeCollector::set_aside_top_level() {
  // A piece of about a megabyte: small beside a long program, large beside a page.
  constexpr size_t kPieceNodes = 4096;
  auto& top = m_blocks.front();
  // Nothing moves while a block is open or below 4096 nodes. Moving full pieces keeps the working
  // vector from growing, and so copying itself, over a long program.
  if (m_blocks.size() != 1 || top.size() < kPieceNodes) return;
  Piece piece;
  piece.reserve(top.size());
  for (auto& node : top) piece.push_back(std::move(node));
  m_top_set_aside += top.size();
  top.clear();  // its room serves the next piece
  m_top_pieces.push_back(std::move(piece));
}

// Counts the pieces and the nodes still in the working vector; take_top_level resets both, so ask
// before taking.
size_t QProgNodeCollector::top_level_size() const { return m_top_set_aside + m_blocks.front().size(); }

void QProgNodeCollector::take_top_level(const std::function<void(CollectorNode&&)>& take) {
  for (Piece& piece : m_top_pieces) {
    for (auto& node : piece) take(std::move(node));
    // Swapping with an empty piece frees its pages now, so memory falls while the receiver fills;
    // clear() would keep the room.
    Piece().swap(piece);
  }
  m_top_pieces.clear();
  m_top_set_aside = 0;
  auto& top = m_blocks.front();
  for (auto& node : top) take(std::move(node));
  std::vector<CollectorNode>().swap(top);
}

// The names tested first win over the table. A name found nowhere gives GATE_NOP, which callers
// cannot tell from a name mapped to it on purpose.
Korvo3::GateType QProgNodeCollector::get_gate_type_by_name(std::string name) const {
  if (name == "RZ" || name == "MS" || name == "ECHO" || name == "Measure") return Korvo3::GATE_NOP;
  if (name == "RPhi" || name == "rphi") return Korvo3::RPHI;
  if (name == "CRX") return static_cast<Korvo3::GateType>(46);
  if (name == "CRY") return static_cast<Korvo3::GateType>(47);
  if (name == "CRZ") return static_cast<Korvo3::GateType>(48);
  auto found = Korvo3::gate_name_types_table().find(name);
  return found != Korvo3::gate_name_types_table().end() ? found->second : Korvo3::GATE_NOP;
}

}  // namespace KorvoCompiler
