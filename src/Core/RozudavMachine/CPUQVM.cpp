#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/internal/CPUQVM.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/internal/ClassicalControl.h"
#include "Core/RozudavCircuit/internal/NestedCircuits.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "ShotRuns.h"
#include "Transpiler/internal/Transpiler.h"
#include "Utils/internal/DeepStack.h"

namespace Korvo3 {
namespace {

// Gathering gates into blocks of at most four qubits pays as soon as the
// gates would each open a thread team (from 11 qubits) and there are enough
// gates to share passes over the state; the sweep of
// bench/engine_entry_bench.cpp places the break-even between 10 and 11 qubits
// from 1.5 gates per qubit on, for 2 to 8 threads. Below that, or for the many
// short circuits of gradient code, the gates are applied as they come.
constexpr size_t kBlockMinQubits = 11;
// Beyond this a 64-bit index cannot address the amplitudes.
constexpr size_t kAddressableQubits = 62;

bool worth_blocking(size_t qubits, size_t gates) {
  return qubits >= kBlockMinQubits && 2 * gates >= 3 * qubits;  // 1.5 gates per qubit
}

// As many as circuit.gate_operations() would list, without listing them.
size_t flattened_gate_count(const QCircuit& circuit) {
  size_t count = 0;
  for_each_circuit_in(circuit, [&count](const QCircuit& level) {
    for (const QCircuitNode& node : level.m_nodes) count += std::holds_alternative<QGate>(node) ? 1 : 0;
  });
  return count;
}

// Measurements, echoes and idles act on nothing in an evolution, as in
// process_gate; fused blocks would need their matrices, which they have none
// of, so plans are made without them whatever the circuit's length.
bool inert(const QGate& gate) { return gate.gate_type() > BARRIER; }

bool holds_inert_gates(const QCircuit& circuit) {
  bool found = false;
  for_each_circuit_in(circuit, [&found](const QCircuit& level) {
    for (const QCircuitNode& node : level.m_nodes)
      if (const auto* gate = std::get_if<QGate>(&node); gate && inert(*gate)) found = true;
  });
  return found;
}

QCircuit without_inert_gates(const QCircuit& circuit) {
  QCircuit acting;
  for (QGate& gate : circuit.gate_operations(false))
    if (!inert(gate)) acting << std::move(gate);
  return acting;
}

size_t gate_count(const std::vector<QProgNode>& operations) {
  return static_cast<size_t>(std::count_if(operations.begin(), operations.end(),
                                           [](const QProgNode& node) { return std::holds_alternative<QGate>(node); }));
}

// The engine's own preparation of large programs: fused into blocks of at
// most four qubits, which gives the same state with fewer passes over the
// amplitudes. Blocks are built from one- and two-qubit gates of a static
// program; any other program runs as it is, with the same result.
QProg blocks_for_large_program(const QProg& prog) {
  if (prog.m_is_dynamic) return prog;
  for (const QProgNode& node : prog.operations()) {
    const auto* gate = std::get_if<QGate>(&node);
    if (gate && gate->qubits_num() > 2 && gate->gate_type() != BARRIER) return prog;
  }
  return prog.collect_nq_blocks(4);
}

// Above this many qubits a noise-free static program is first simplified by
// the default transpiler (no coupling graph, level 2, no basis translation).
constexpr size_t kTranspileAboveQubits = 17;
constexpr size_t kTranspileEvolveAboveGates = 1000;
// Below a rounding error of a unit amplitude.
constexpr double kNegligiblePhase = 1e-15;
std::atomic<bool> g_transpile_large_programs{true};

// Only programs of gates and measurements are transpiled: a noise node's
// error belongs to the user's gates, which transpilation would fuse away, and
// nested programs are kept whole.
bool plain_static_program(const QProg& prog) {
  if (prog.m_is_dynamic) return false;
  for (const QProgNode& node : prog.operations())
    if (!std::holds_alternative<QGate>(node) && !std::holds_alternative<QMeasure>(node)) return false;
  return true;
}

bool transpiler_road_size(size_t qubits) {
  return qubits > kTranspileAboveQubits && g_transpile_large_programs.load();
}

// The transpiler leaves out global phases (a block that collapses to the
// identity up to a phase, for one); an engine's amplitudes must not lose
// them. The phase goes back as one U4 gate ahead of the program, on the
// first gate's qubit, where the blocks take it in at no extra pass.
QProg with_global_phase(internal::PhasedProgram transpiled) {
  const double phase = std::remainder(transpiled.global_phase, 2 * std::numbers::pi);
  if (std::abs(phase) <= kNegligiblePhase) return std::move(transpiled.program);
  size_t qubit = 0;
  for (const QProgNode& node : transpiled.program.m_nodes)
    if (const auto* gate = std::get_if<QGate>(&node)) {
      qubit = gate->qubits().front();
      break;
    }
  QProg phased;
  phased << QGate(U4, {qubit}, {phase, 0.0, 0.0, 0.0});
  for (QProgNode& node : transpiled.program.m_nodes) phased << std::move(node);
  return phased;
}

// The transpiler's passes, and the first use of its tables (whose making
// other threads wait on, binding the runtime's symbols as they wait), take
// more stack than a thread of a caller's region at the smallest
// OMP_STACKSIZE has: there they run on a thread of a known stack.
QProg transpiled_blocks(const QProg& prog) {
  return Utils::with_lapack_stack(
      [&] { return blocks_for_large_program(with_global_phase(internal::transpile_keeping_phase(prog, 2))); });
}

// The gates gate_operations() lists, moved out of a program of gates alone
// (as fusion makes them) rather than copied: a long circuit's blocks are not
// held twice.
std::vector<QGate> gates_taken_from(QProg&& prog) {
  const auto is_gate = [](const QProgNode& node) { return std::holds_alternative<QGate>(node); };
  const bool flat = !prog.m_is_dynamic && std::all_of(prog.m_nodes.begin(), prog.m_nodes.end(), is_gate);
  if (!flat) return prog.gate_operations(false);
  std::vector<QGate> gates;
  gates.reserve(prog.m_nodes.size());
  for (QProgNode& node : prog.m_nodes) gates.push_back(std::move(std::get<QGate>(node)));
  return gates;
}

}  // namespace

namespace internal {
bool set_transpile_large_programs(bool enabled) { return g_transpile_large_programs.exchange(enabled); }
}  // namespace internal

template <typename T>
void CPUQVM<T>::run(QProg prog, size_t shots, const NoiseModel& model) {
  run(std::move(prog), shots, NoiseLookup(model));
}

template <typename T>
void CPUQVM<T>::run(QProg prog, size_t shots, const NoiseLookup& noise) {
  internal::refuse_classical_control(prog, "CPUQVM::run");
  const bool noisy = noise.model().is_enabled();
  this->reset_traversal_for_run();
  const size_t n = prog.qubits_num();
  // Checked before anything is sized by n: a gate on a huge qubit index
  // would otherwise allocate the result's qubit list first.
  if (n > kAddressableQubits) {
    const std::string message = fmt::format("a state of {} qubits cannot be addressed", n);
    KORVO_ERROR_LINE(message);
    throw std::length_error(message);
  }
  std::vector<QProgNode> operations = prog.operations();
  const bool large = worth_blocking(n, gate_count(operations));
  // A noisy program is prepared after its errors are inserted: blocks built
  // first would hide the gates the errors belong to.
  if (!noisy && transpiler_road_size(n) && plain_static_program(prog))
    operations = transpiled_blocks(prog).operations();
  else if (large && !noisy)
    operations = blocks_for_large_program(prog).operations();
  run_operations(*this, operations, n, shots, noise, large ? &blocks_for_large_program : nullptr);
}

template <typename T>
BlockedGates CPUQVM<T>::evolve_plan(const QCircuit& circuit, size_t qubits) {
  if (holds_inert_gates(circuit)) return evolve_plan(without_inert_gates(circuit), qubits);
  const size_t gates = flattened_gate_count(circuit);
  if (gates > kTranspileEvolveAboveGates && transpiler_road_size(qubits))
    return BlockedGates(gates_taken_from(transpiled_blocks(QProg(circuit))));
  std::vector<QGate> flat = circuit.gate_operations(false);
  // As blocks_for_large_program: a gate of more than two qubits leaves the
  // circuit as it is.
  const auto wide = [](const QGate& gate) { return gate.qubits_num() > 2 && gate.gate_type() != BARRIER; };
  if (worth_blocking(qubits, gates) && std::none_of(flat.begin(), flat.end(), wide))
    return BlockedGates(std::move(flat), 4);
  return BlockedGates(std::move(flat));
}

template <typename T>
std::vector<QGate> CPUQVM<T>::evolve_gates(const QCircuit& circuit, size_t qubits) {
  return evolve_plan(circuit, qubits).all();
}

template <typename T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve_prepared(const std::vector<QGate>& gates) {
  // As a circuit's walk: a dagger set around it reverses the order, and a
  // cancelled call may end between two gates.
  if (this->m_traversal_info.dagger) {
    for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
      cancellation::checkpoint();
      this->process_gate(*it);
    }
  } else {
    for (const QGate& gate : gates) {
      cancellation::checkpoint();
      this->process_gate(gate);
    }
  }
  return current_state();
}

template <typename T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit) {
  return evolve_prepared(evolve_gates(circuit, this->m_state.qubits_num()));
}

template <typename T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit, const std::vector<std::complex<T>>& initial) {
  std::vector<std::complex<T>>& amplitudes = current_state();
  if (initial.size() != amplitudes.size()) {
    const std::string message = fmt::format(
        "evolve: the initial state holds {} amplitudes but the current state {}", initial.size(), amplitudes.size());
    KORVO_ERROR_LINE(message);
    throw std::invalid_argument(message);
  }
  const std::complex<T>* source = initial.data();
  std::complex<T>* target = amplitudes.data();
  parallel::for_range(initial.size(), parallel::team(parallel::Work::copy, initial.size()),
                      [=](uint64_t first, uint64_t last, int) { std::copy(source + first, source + last, target + first); });
  return evolve(circuit);
}

template class CPUQVM<double>;
template class CPUQVM<float>;

}  // namespace Korvo3
