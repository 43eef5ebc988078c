#include "Transpiler/BasisTranslation/BasicTranslationPass.h"

#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <stdexcept>

#include "ChunkRunner.h"
#include "GateTranslator.h"
#include "MeasureGate.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"
#include "Transpiler/internal/Graph/ReadAhead.h"

namespace Korvo3 {

// Never destroyed, as the table below: a thread of the program may still
// read them (or transpile) while the process exits.
const std::unordered_set<GateType>& support_set = *new std::unordered_set<GateType>{H, X, Y, Z, RX, RY, RZ, P, U1};
const std::unordered_set<GateType>& merge_set = *new std::unordered_set<GateType>{X1, Y1, Z1, RX, RY, RZ, P, U1};

namespace {

// Kinds every basis keeps as they are: they have no operator to translate.
// ECHO and IDLE only hold a qubit for a time, which a device reads.
constexpr GateType kAlwaysKept[] = {Measure, BARRIER, ECHO, IDLE};

constexpr size_t kSerialGateLimit = 2000;
constexpr size_t kChunkCount = 10;

// Cuts n gates into ten chunks of n / 10 rounded up (the last may be shorter)
// and runs `step` on the gates of each; the outputs keep chunk order.
template <class Step>
std::vector<std::vector<QGate>> translate_in_chunks(const std::vector<QGate>& gates, Step step) {
  const size_t size = (gates.size() + kChunkCount - 1) / kChunkCount;
  std::vector<std::vector<QGate>> outputs(kChunkCount);
  detail::run_chunks(kChunkCount, [&](size_t k) {
    const size_t first = std::min(gates.size(), k * size);
    const size_t last = k + 1 == kChunkCount ? gates.size() : std::min(gates.size(), (k + 1) * size);
    outputs[k].reserve(4 * (last - first));
    for (size_t i = first; i < last; ++i) step(gates[i], outputs[k]);
  });
  return outputs;
}

void append_measure_or_gate(QProg& prog, const QGate& gate) {
  if (gate.gate_type() == Measure)
    prog << detail::measure_from_gate(gate);
  else
    prog << gate;
}

// Translates, in output order, the gates the workers left untranslated.
void finish_on_calling_thread(const GateTranslator& translator, std::vector<std::vector<QGate>>& outputs) {
  for (auto& output : outputs) {
    bool any = false;
    for (const QGate& gate : output) any = any || translator.on_calling_thread(gate);
    if (!any) continue;
    std::vector<QGate> finished;
    finished.reserve(output.size());
    for (QGate& gate : output) {
      if (!translator.on_calling_thread(gate))
        finished.push_back(std::move(gate));
      else
        translator.translate(gate, finished);
    }
    output = std::move(finished);
  }
}

// 38 .. 52 follow the one-qubit kinds 4 .. 20 in order, X and P skipped.
// They exist for the equivalence rules only: no gate matrix, engine or
// drawing knows them.
const std::map<GateType, GateType>& controlled_kinds() {
  static const auto* const kinds = new std::map<GateType, GateType>{
      {Y, CY},     {X1, CX1}, {Y1, CY1}, {Z1, CZ1}, {H, CH},   {T, CT},   {S, CS},
      {static_cast<GateType>(12), static_cast<GateType>(45)}, {RX, CRX}, {RY, CRY},
      {RZ, CRZ},   {RPHI, CRPHI}, {U1, CU1}, {U2, CU2}, {U3, CU3}};
  return *kinds;
}

}  // namespace

void restore_named_kind(QGate& gate) {
  if (gate.m_control_qubits.empty()) return;
  for (const auto& [named, controlled] : controlled_kinds())
    if (gate.gate_type() == controlled) {
      gate.m_gate_type = named;
      return;
    }
}

BasicTranslationPass::BasicTranslationPass(const std::string& name, int option) : TranspilationPass(name, option) {
  m_equivalence_library = EquivalenceLibrary::get_std_library();
}

BasicTranslationPass::~BasicTranslationPass() = default;

void BasicTranslationPass::handle_control(QGate& gate) const {
  if (gate.m_control_qubits.empty()) return;
  if (gate.gate_type() == I) {
    // Controls select when the identity acts, which changes nothing: the
    // plain identity has the same operator and a rule of its own.
    QGate plain = QGateImplementation::getInstance().implement(I, gate.target_qubits(), {}, {});
    plain.set_dagger(gate.is_dagger());
    gate = plain;
    return;
  }
  const std::vector<size_t> qubits = gate.qubits();
  if (qubits.size() > 2) throw std::runtime_error("BasicTranslationPass only supports one and two qubit gates.");
  auto rebuild = [&](GateType kind, std::vector<double> parameters) {
    QGate rebuilt = QGateImplementation::getInstance().implement(kind, qubits, {}, parameters);
    rebuilt.set_dagger(gate.is_dagger());
    gate = rebuilt;
  };
  const std::vector<double>& p = gate.m_parameters;
  // On the number: kind 12 has no name, and a switch on the enumeration
  // warns (-Wswitch) at a label outside it.
  switch (static_cast<int32_t>(gate.gate_type())) {
    case X:
      return rebuild(CNOT, {});
    case Z:
      return rebuild(CZ, {});
    case P:
      if (p.empty()) throw std::invalid_argument("handle_control: a P gate needs its angle");
      return rebuild(CP, {p[0]});
    case U4:
      if (p.size() < 4) throw std::invalid_argument("handle_control: a U4 gate needs four parameters");
      return rebuild(CU, {p[0], p[1], p[2], p[3]});
    case Y:
    case X1:
    case Y1:
    case Z1:
    case H:
    case T:
    case S:
    case 12:
    case RX:
    case RY:
    case RZ:
    case RPHI:
    case U1:
    case U2:
    case U3:
      // The control stays on the gate; only the kind changes, so that
      // restore_named_kind can undo it.
      gate.m_gate_type = controlled_kinds().at(gate.gate_type());
      return;
    default:
      return;
  }
}

void BasicTranslationPass::operate(DAGQCircuit& graph, const TranspilationParameter& param) const {
  std::vector<GateType> basic = param.basic_gates;
  if (basic.empty()) return;
  basic.insert(basic.end(), std::begin(kAlwaysKept), std::end(kAlwaysKept));
  // The gates are read where they are; only those that handle_control or
  // the oracle admission may change are copied.
  std::list<DAGNode>& nodes = graph.m_node_list;
  std::deque<QGate> changed;  // stable addresses
  std::vector<QGate*> sources;
  sources.reserve(nodes.size());
  // The kinds met, marked in a table for the common ones rather than hashed
  // gate by gate.
  constexpr int kMarkedKinds = 64;
  bool marked[kMarkedKinds] = {};
  std::unordered_set<GateType> kinds;
  const auto meet = [&](GateType kind) {
    const int k = static_cast<int>(kind);
    if (k >= 0 && k < kMarkedKinds)
      marked[k] = true;
    else
      kinds.insert(kind);
  };
  internal::ReadAhead ahead(nodes, graph.m_node_index);
  for (DAGNode& node : nodes) {
    ahead.at(node);
    if (node.gate.m_control_qubits.empty() && node.gate.gate_type() != ORACLE) {
      sources.push_back(&node.gate);
      meet(node.gate.gate_type());
      continue;
    }
    changed.push_back(node.gate);
    sources.push_back(&changed.back());
  }
  if (!changed.empty()) {
    std::vector<QGate> admitted(std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()));
    admit_oracles(admitted);
    for (size_t k = 0; k < admitted.size(); ++k) {
      handle_control(admitted[k]);
      changed[k] = std::move(admitted[k]);
      meet(changed[k].gate_type());
    }
  }
  for (int k = 0; k < kMarkedKinds; ++k)
    if (marked[k]) kinds.insert(static_cast<GateType>(k));
  const GateTranslator translator(m_equivalence_library.basic_chains(kinds, basic));

  // Whatever may refuse a gate runs before the graph changes, so that a
  // refusal leaves it as it was: chains on values run once making nothing,
  // and chains on gates (oracles) are translated up front, in order.
  // What the chains on values make is kept from the check for the writing.
  std::vector<std::vector<QGate>> aside;
  SpecStore made;
  std::vector<uint32_t> made_counts;
  for (size_t k = 0; k < sources.size(); ++k) {
    const QGate* gate = sources[k];
    if (k + internal::ReadAhead::kNodes < sources.size())
      internal::prefetch_gate(sources[k + internal::ReadAhead::kNodes]);
    if (k + internal::ReadAhead::kLists < sources.size())
      internal::prefetch_lists(*sources[k + internal::ReadAhead::kLists]);
    if (!translator.on_values(*gate))
      aside.push_back(translator.translated(*gate));
    else if (translator.translates(*gate))
      made_counts.push_back(static_cast<uint32_t>(translator.check_into(*gate, made)));
  }

  // The graph is rewritten node by node, numbering the nodes on the way: a
  // translated gate's node takes the first gate of its translation and the
  // others go in after it (its node goes when the translation is empty); a
  // gate kept as it is keeps its node.
  std::vector<DAGNode*>& index = graph.m_node_index;
  const std::vector<DAGNode*> read_order(index.begin(), index.end());
  index.clear();
  internal::ReadAhead ahead_of_writing(nodes, read_order);
  struct NodeSink {
    std::list<DAGNode>& nodes;
    std::vector<DAGNode*>& index;
    std::list<DAGNode>::iterator spare;  // the translated gate's node until a made gate takes it
    std::list<DAGNode>::iterator before;
    void add(DAGNode& node) {
      node.index = index.size();
      index.push_back(&node);
    }
    DAGNode& next() {
      if (spare == nodes.end()) return *nodes.emplace(before);
      DAGNode& node = *spare;
      spare = nodes.end();
      return node;
    }
    void made(const rules::GateSpec& spec, bool dagger) {
      DAGNode& node = next();
      GateTranslator::write_gate(node.gate, spec, dagger);
      add(node);
    }
    void kept(QGate&& gate) {
      DAGNode& node = next();
      node.gate = std::move(gate);
      add(node);
    }
  } sink{nodes, index, nodes.end(), nodes.begin()};
  size_t next_aside = 0, next_count = 0, next_made = 0;
  auto node = nodes.begin();
  for (QGate* gate : sources) {
    ahead_of_writing.at(*node);
    // The pass leaves no edges; the lists' blocks go to the gates made after
    // this one.
    DAGNodeList().swap(node->pre_nodes);
    DAGNodeList().swap(node->post_nodes);
    if (!translator.translates(*gate)) {
      if (gate != &node->gate) node->gate = std::move(*gate);
      sink.add(*node);
      ++node;
      continue;
    }
    sink.spare = node;
    sink.before = std::next(node);
    if (translator.on_values(*gate)) {
      const size_t count = made_counts[next_count++];
      GateTranslator::replay(made, next_made, count, gate->is_dagger(), sink);
      next_made += count;
      made.release_before(next_made);
    } else {
      for (QGate& made : aside[next_aside]) sink.kept(std::move(made));
      std::vector<QGate>().swap(aside[next_aside++]);
    }
    if (sink.spare == node) nodes.erase(node);
    node = sink.before;
  }
  graph.m_next_index = index.size();
  graph.m_circuit_stale = true;
}

DAGQCircuit BasicTranslationPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error("DAGQCircuit BasicTranslationPass::operate() has been deprecated");
}

void BasicTranslationPass::operate(DAGQCircuit& graph, QProg& prog, std::vector<GateType>& basic_gates) const {
  if (basic_gates.empty()) return;
  basic_gates.push_back(Measure);
  basic_gates.push_back(BARRIER);
  std::vector<QGate> gates = graph.gate_list();
  admit_oracles(gates);
  std::unordered_set<GateType> kinds;
  for (QGate& gate : gates) {
    handle_control(gate);
    kinds.insert(gate.gate_type());
  }
  for (const QGate& gate : gates)
    if (gate.gate_type() == Measure) detail::measure_from_gate(gate);
  std::vector<GateType> basic = basic_gates;
  basic.insert(basic.end(), std::begin(kAlwaysKept), std::end(kAlwaysKept));
  const GateTranslator translator(m_equivalence_library.basic_chains(kinds, basic));
  auto step = [&translator](const QGate& gate, std::vector<QGate>& out) {
    if (gate.gate_type() == Measure || gate.qubits_num() == 1 || translator.on_calling_thread(gate))
      out.push_back(gate);
    else
      translator.translate(gate, out);
  };
  if (gates.size() <= kSerialGateLimit) {
    std::vector<std::vector<QGate>> outputs(1);
    for (const QGate& gate : gates) step(gate, outputs[0]);
    finish_on_calling_thread(translator, outputs);
    for (const QGate& gate : outputs[0]) append_measure_or_gate(prog, gate);
    return;
  }
  std::vector<std::vector<QGate>> outputs = translate_in_chunks(gates, step);
  finish_on_calling_thread(translator, outputs);
  for (const auto& output : outputs)
    for (const QGate& gate : output) append_measure_or_gate(prog, gate);
}

}  // namespace Korvo3
