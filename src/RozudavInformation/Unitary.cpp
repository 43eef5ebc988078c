/*
 * Builds the matrix of a circuit or a single gate and hands it out as an Eigen matrix. Given an
 * ordered qubit list, the gates are first rewritten onto positions in that list, and
 * circuit_operator then forms the matrix of the rewritten circuit. The constructors store the
 * result in m_data. Separate helpers give fixed gate matrices, find the largest qubit index of a
 * circuit and run a program on a CPU machine.
 */
#include "RozudavInformation/Unitary.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/internal/NestedCircuits.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "CircuitOperator.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation {
namespace {

using Complex = std::complex<double>;

const char* const kNoQubitList =
    "\nError: \t<Code Pos> : Unitary Unitary::Unitary\n\t<Requirement>: The input all_qbits_with_order.size() "
    "shuldn't be 0.\n\t<Problem>:Here, all_qbits_with_order.size() == 0.\n";
const char* const kGateQubitMissing =
    "\nError:\n\t<Code Pos>Unitary Unitary::from_gate\n\t<Requstment>qgate's qbits must be in "
    "all_qbits_with_order.\n\t<Problem>Here,some qbits of qgate aren't in all_qbits_with_order..\n";
const char* const kCircuitNoQubitList =
    "\nError:\n\t<Code Pos>Unitary Unitary::from_circuit\n\t<Requstment>all_qbits_with_order.size() shuldn't be "
    "0\n\t<Problem>Here,all_qbits_with_order.size() == 0.\n";

bool has_gate_matrix(GateType type) {
  return (type >= P0 && type <= S) || (type >= P && type <= TOFFOLI) || type == BARRIER;
}

// The gates on qubits n-1-p for the p-th listed qubit, so that the list's
// first qubit is the most significant bit; barriers act as the identity.
QCircuit relabelled_on_positions(const std::vector<QGate>& gates, const std::vector<size_t>& ordered) {
  const size_t n = ordered.size();
  // The list {5, 2, 7} gives 5 -> 2, 2 -> 1, 7 -> 0. A qubit listed twice would need two labels,
  // so it is refused.
  std::unordered_map<size_t, size_t> label;
  for (size_t p = 0; p < n; ++p)
    if (!label.emplace(ordered[p], n - 1 - p).second)
      throw std::invalid_argument("Unitary: qubit " + std::to_string(ordered[p]) +
                                  " is listed twice in all_qbits_with_order");
  QCircuit local;
  // Each gate is taken by value, since its qubit lists are overwritten below and the caller's
  // gates must stay as they are.
  for (QGate gate : gates) {
    for (size_t q : gate.qubits())
      if (!label.count(q)) throw std::runtime_error(kGateQubitMissing);
    if (!has_gate_matrix(gate.gate_type()))
      throw std::runtime_error(
          "\nError: \t<Code Pos> : Unitary Unitary::from_gate\n\t<Problem>:Don't support the GateType with enum val :" +
          std::to_string(static_cast<int>(gate.gate_type())) + "\n");
    // Skipped only after the checks above, so a barrier on an unlisted qubit is still an error.
    if (gate.gate_type() == BARRIER) continue;
    for (auto& q : gate.m_target_qubits) q = label.at(q);
    for (auto& q : gate.m_control_qubits) q = label.at(q);
    local << gate;
  }
  return local;
}

}  // namespace

// No list is given here, so the qubits keep their own numbers and the circuit alone sets the size
// of the matrix.
Unitary::Unitary(const QCircuit& qcircuit, SystemType system_type) {
  m_data = circuit_operator(qcircuit, circuit_qubit_count(qcircuit));
  m_kind = SQUARE;
}

Unitary::Unitary(std::vector<size_t> all_qbits_with_order, const QGate& qgate, SystemType system_type) {
  if (all_qbits_with_order.empty()) throw std::runtime_error(kNoQubitList);
  m_data = from_gate(all_qbits_with_order, qgate, system_type).dense();
  m_kind = SQUARE;
}

Unitary::Unitary(std::vector<size_t> all_qbits_with_order, const QCircuit& qcircuit, SystemType system_type) {
  if (all_qbits_with_order.empty()) throw std::runtime_error(kNoQubitList);
  m_data = from_circuit(all_qbits_with_order, qcircuit, system_type).dense();
  m_kind = SQUARE;
}

Unitary::CMatrix Unitary::from_gate(std::vector<size_t>& all_qbits_with_order, const QGate& qgate,
                                    SystemType system_type) {
  const QCircuit local = relabelled_on_positions({qgate}, all_qbits_with_order);
  // The size comes from the list, not from the gate: a one-qubit gate with three listed qubits
  // gives an 8 x 8 matrix, acting as the identity on the other two.
  return CMatrix(circuit_operator(local, all_qbits_with_order.size()), UNCLASSIFIED);
}

Unitary::CMatrix Unitary::from_circuit(std::vector<size_t>& all_qbits_with_order, const QCircuit& qcircuit,
                                       SystemType system_type) {
  if (all_qbits_with_order.empty()) throw std::runtime_error(kCircuitNoQubitList);
  const QCircuit local = relabelled_on_positions(qcircuit.gate_operations(false), all_qbits_with_order);
  return CMatrix(circuit_operator(local, all_qbits_with_order.size()), UNCLASSIFIED);
}

Unitary::CMatrix Unitary::matrix_from_gate(const QGate& qgate) { return CMatrix(qgate.matrix(false), IDENTITY); }

Unitary::CMatrix Unitary::toffoli_matrix() {
  // Only the basis states 6 (110) and 7 (111) are exchanged: the two high bits are the controls
  // and the lowest bit is the target.
  Eigen::MatrixXcd toffoli = Eigen::MatrixXcd::Identity(8, 8);
  toffoli(6, 6) = toffoli(7, 7) = 0;
  toffoli(6, 7) = toffoli(7, 6) = 1;
  return CMatrix(toffoli, IDENTITY);
}

// Returns 0 both for a circuit without gates and for one that uses qubit 0 alone, so the result
// cannot tell the two apart. Controls count as well as targets. A node that is neither a gate nor
// a circuit, such as a measurement, is an error.
size_t Unitary::get_circuit_max_qbit_idx(const QCircuit& qcircuit) {
  size_t largest = 0;
  for_each_circuit_in(qcircuit, [&largest](const QCircuit& level) {
    for (const QCircuitNode& node : level.m_nodes) {
      if (const auto* gate = std::get_if<QGate>(&node)) {
        for (size_t q : gate->control_qubits()) largest = std::max(largest, q);
        for (size_t q : gate->target_qubits()) largest = std::max(largest, q);
      } else if (!std::holds_alternative<QCircuit>(node)) {
        throw std::runtime_error("\nError: \t<Code Pos> : Unitary Unitary::get_circuit_qbit_idxs_\n");
      }
    }
  });
  return largest;
}

// The input amplitudes must be set before the run. The program runs for one shot with a default
// noise model, and the final state replaces whatever output held.
void Unitary::evolve_cols(QProg& prog, const std::vector<Complex>& input, std::vector<Complex>& output) {
  CPUQVM<double> machine;
  machine.init_state(input);
  machine.run(prog, 1, NoiseModel());
  output = machine.result().m_state_vector;
}

Eigen::MatrixXcd Unitary::to_eigen() const& {
  // The row count is taken as a power of two, so its trailing zero bits give the qubit number for
  // the error text: 8 rows are 3 qubits.
  return measured_copy(m_data, [&] {
    return "Unitary: a copy of the matrix of " + std::to_string(std::countr_zero(size_t(m_data.rows()))) + " qubits";
  });
}

// Chosen for an expiring object: the matrix is moved out without a second buffer, and the object
// should not be read for its matrix afterwards.
Eigen::MatrixXcd Unitary::to_eigen() && { return std::move(m_data); }

Unitary::CMatrix Unitary::get_state_data() const { return CMatrix(m_data, m_kind); }

Unitary::CMatrix Unitary::get_density_matrix() const { return CMatrix(); }

}  // namespace Korvo3::RozudavInformation
