#include "CircuitOperator.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <omp.h>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "QubitCounts.h"

namespace Korvo3::RozudavInformation {
namespace {

using Complex = std::complex<double>;

// Below this many elements one machine does the whole matrix.
constexpr size_t kBlockedElements = size_t{1} << 14;
// Amplitudes of one block of columns: 1 MiB, within a core's L2 cache.
constexpr size_t kCacheElements = size_t{1} << 16;

size_t log2_exact(size_t length) {
  size_t bits = 0;
  while ((size_t{1} << bits) < length) ++bits;
  if ((size_t{1} << bits) != length) throw std::logic_error("not a power of two: " + std::to_string(length));
  return bits;
}

std::string qubits_text(size_t count) { return std::to_string(count) + (count == 1 ? " qubit" : " qubits"); }

int worker_count() {
  const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return std::max(1, std::min(omp_get_max_threads(), hardware));
}

// The machine's state becomes the `count` amplitudes starting at `data`,
// read as a state of log2(count) qubits; the columns' rows are its low bits.
void load_block(CPUQVM<double>& machine, const Complex* data, size_t count) {
  if (machine.current_state().size() != count) {
    machine.state().set_qubits_num(log2_exact(count));
    machine.state().init_state();
  }
  std::copy(data, data + count, machine.current_state().begin());
}

// The gates on those amplitudes, written back.
void evolve_block(CPUQVM<double>& machine, const std::vector<QGate>& gates, Complex* data, size_t count) {
  load_block(machine, data, count);
  std::vector<Complex>& amplitudes = machine.current_state();
  machine.evolve_prepared(gates);
  std::copy(amplitudes.begin(), amplitudes.end(), data);
}

}  // namespace

CircuitOnColumns::CircuitOnColumns(const QCircuit& circuit, size_t rows, size_t cols) : m_rows(rows), m_cols(cols) {
  const size_t total_bits = log2_exact(rows) + log2_exact(cols);
  if (total_bits == 0) return;
  if (total_bits > 60) throw std::bad_alloc();
  // Column-stacked, a block of columns is a state whose low bits are the row
  // index, so the circuit acts on all its columns in one pass. Blocks are
  // small enough to stay in a core's cache through every gate. Below
  // kBlockedElements, or for one column, the whole matrix is one block.
  const bool one_block = cols == 1 || rows * cols <= kBlockedElements;
  m_block_cols = one_block ? cols : std::min(cols, std::max<size_t>(1, kCacheElements / rows));
  // Every block is a state of the same size, so one plan of the gates an
  // engine would apply to one (the circuit fused, when it is long) serves
  // them all: the workers only read the pieces made from it.
  m_plan = CPUQVM<double>::evolve_plan(circuit, log2_exact(rows * m_block_cols));
}

void CircuitOnColumns::apply(Eigen::MatrixXcd& columns) const {
  if (size_t(columns.rows()) != m_rows || size_t(columns.cols()) != m_cols)
    throw std::logic_error("CircuitOnColumns: the gates were prepared for another shape");
  if (m_rows * m_cols == 1) return;
  // A piece of this many operations takes a few MB (four-qubit blocks), and
  // costs each block of columns one more copy in and out of a machine. Gates
  // applied one per operation are held by the plan already: they go whole.
  constexpr size_t kPieceOperations = 1024;
  const auto each_piece = [&](const auto& apply_gates) {
    if (const std::vector<QGate>* gates = m_plan.unblocked()) {
      if (!gates->empty()) apply_gates(*gates);
      return;
    }
    const size_t total = m_plan.size();
    for (size_t first = 0; first < total; first += kPieceOperations)
      apply_gates(m_plan.make(first, std::min(total, first + kPieceOperations)));
  };
  if (m_cols == m_block_cols) {
    // One block: it stays in one machine through every piece.
    CPUQVM<double> machine;
    Complex* data = columns.data();
    load_block(machine, data, m_rows * m_cols);
    each_piece([&](const std::vector<QGate>& gates) { machine.evolve_prepared(gates); });
    std::copy(machine.current_state().begin(), machine.current_state().end(), data);
    return;
  }
  each_piece([&](const std::vector<QGate>& gates) { apply_piece(gates, columns); });
}

void CircuitOnColumns::apply_piece(const std::vector<QGate>& gates, Eigen::MatrixXcd& columns) const {
  const size_t blocks = m_cols / m_block_cols, block_elements = m_rows * m_block_cols;
  Complex* data = columns.data();
  // Each worker runs its blocks one after the other on a single thread, so
  // no team has to meet at every gate.
  std::vector<std::exception_ptr> errors(blocks);
  const int workers = worker_count();
  parallel::for_range(blocks, std::min<int>(workers, int(std::min<size_t>(blocks, 1 << 20))),
                      [&](uint64_t first, uint64_t last, int) {
                        if (omp_in_parallel()) omp_set_num_threads(1);  // this task only
                        CPUQVM<double> machine;
                        for (uint64_t b = first; b < last; ++b) {
                          // Outside the try: a cancelled call skips the blocks
                          // left rather than starting each one to fail.
                          cancellation::checkpoint();
                          try {
                            evolve_block(machine, gates, data + b * block_elements, block_elements);
                          } catch (...) {
                            errors[b] = std::current_exception();
                          }
                        }
                      });
  // The lowest failing block's error, whatever the order the blocks ran in.
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
}

void apply_circuit_to_columns(const QCircuit& circuit, Eigen::MatrixXcd& columns) {
  CircuitOnColumns(circuit, size_t(columns.rows()), size_t(columns.cols())).apply(columns);
}

Eigen::MatrixXcd circuit_operator(const QCircuit& circuit, size_t qubit_count) {
  if (qubit_count == 0) return Eigen::MatrixXcd::Identity(1, 1);
  Eigen::MatrixXcd columns = written_matrix("Unitary", "the matrix", qubit_count, 2);
  columns.setIdentity();
  apply_circuit_to_columns(circuit, columns);
  return columns;
}

size_t circuit_qubit_count(const QCircuit& circuit) {
  const std::vector<size_t> qubits = circuit.qubits();
  if (qubits.empty()) return 0;
  return *std::max_element(qubits.begin(), qubits.end()) + 1;
}

void require_circuit_spans_state(const QCircuit& circuit, size_t state_dim, const char* caller,
                                 const char* state_name) {
  const size_t span = circuit_qubit_count(circuit);
  if (span <= kMaxQubits && (size_t{1} << span) == state_dim) return;
  const std::string state = std::string(state_name);
  const std::string state_width = std::has_single_bit(state_dim)
                                      ? "the " + state + " has " + qubits_text(size_t(std::countr_zero(state_dim)))
                                      : "the " + state + "'s dimension " + std::to_string(state_dim) +
                                            " is not a power of two";
  std::string remedy;
  if (std::has_single_bit(state_dim)) {
    const size_t n = size_t(std::countr_zero(state_dim));
    if (span < n)
      remedy = ": put an I gate on qubit " + std::to_string(n - 1) + " to widen the circuit to the " + state;
    else
      remedy = ": keep the circuit's qubits below " + std::to_string(n) + ", or make the " + state + " of " +
               qubits_text(span);
  }
  throw std::runtime_error(std::string(caller) + ": the circuit spans " + qubits_text(span) + " but " + state_width +
                           "; a circuit spans qubit 0 up to its highest qubit, and that span must equal the " + state +
                           "'s qubit count" + remedy);
}

}  // namespace Korvo3::RozudavInformation
