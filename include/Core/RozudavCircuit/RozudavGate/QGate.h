#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/GateType.h"
#include "Utils/MeasuredMember.h"

namespace Korvo3 {

// Common head of gates and measurements. The field order is part of the
// binary layout shared with the companion Python module: do not reorder.
struct Operation {
  std::string m_name = "unknown";
  int32_t m_operation_type = 0;  // 0 gate, 1 measurement
  std::vector<uint64_t> m_target_qubits;
  std::vector<uint64_t> m_control_qubits;
  std::vector<uint64_t> m_reserved_qubits;  // kept for layout compatibility; never used
};

// An oracle's matrix, 4^n elements, goes wherever its gate is copied: each
// copy asks the memory account first (MeasuredMember).
struct OracleMatrixCopies {
  static size_t bytes(const Eigen::MatrixXcd& matrix) { return size_t(matrix.size()) * sizeof(std::complex<double>); }
  // Refused, the text names the matrix's size.
  static Eigen::MatrixXcd copy(const Eigen::MatrixXcd& matrix);
};

class QGate : public Operation {
 public:
  bool m_is_dagger = false;
  GateType m_gate_type = GATE_UNDEFINED;
  std::vector<double> m_parameters;
  // Empty unless the gate is an oracle built from a matrix.
  MeasuredMember<Eigen::MatrixXcd, OracleMatrixCopies> m_matrix;

  QGate(GateType type, std::vector<size_t> qubits, std::vector<double> parameters);
  // A control qubit named twice raises std::runtime_error naming it.
  QGate(GateType type, std::vector<size_t> targets, std::vector<size_t> controls, std::vector<double> parameters);
  // An ORACLE gate holding `matrix` on `qubits` (the first listed qubit is bit 0).
  QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits);

  QGate() = default;  // an undefined gate, named "unknown"
  QGate(const QGate&) = default;
  QGate(QGate&&) noexcept = default;
  // Copy then move: a copy refused midway (an oracle's matrix past the
  // memory account) leaves this gate as it was.
  QGate& operator=(const QGate& other) {
    if (this != &other) *this = QGate(other);
    return *this;
  }
  QGate& operator=(QGate&&) noexcept = default;
  ~QGate() = default;

  std::string name() const { return m_name; }
  GateType gate_type() const { return m_gate_type; }
  bool is_dagger() const { return m_is_dagger; }
  std::vector<size_t> target_qubits() const;
  std::vector<size_t> control_qubits() const;
  // Controls first, then targets, each in stored order.
  std::vector<size_t> qubits() const;
  size_t qubits_num() const { return m_target_qubits.size() + m_control_qubits.size(); }
  std::vector<double> parameters() const { return m_parameters; }

  QGate dagger() const;
  QGate& dagger_in_place();
  QGate& set_dagger(bool is_dagger);

  // The given qubits replace the controls; a target among them, or a qubit
  // named twice, raises std::runtime_error naming that qubit.
  QGate control(const std::vector<size_t>& controls) const;
  QGate control(size_t control_qubit) const;
  QGate& control_in_place(const std::vector<size_t>& controls);
  QGate add_control(size_t control_qubit);
  QGate& add_control_in_place(size_t control_qubit);
  QGate& add_control_in_place(const std::vector<size_t>& controls);
  void clear_control();

  // Bare matrix of the kind (expanded == false) or the full operator over all
  // the gate's qubits in ascending qubit order, controls and dagger applied.
  // An oracle's stored matrix has bit k on its k-th listed target.
  Eigen::MatrixXcd matrix(bool expanded = false) const;
  Eigen::MatrixXcd matrix_expanded() const;
  Eigen::MatrixXcd matrix_not_expanded() const;

  // Principal power of a one-target gate's bare 2x2 unitary, as a U4 gate that
  // keeps this gate's targets, controls and dagger flag. Gates with other than
  // one target come back unchanged.
  QGate power(double exponent) const;

  // One ElvanIR line; `precision` decimals for parameters.
  std::string ir_str(size_t precision = 8) const;
  // The same, raising `max_qubit` to cover every qubit written.
  std::string ir_str(size_t& max_qubit, size_t precision) const;

 private:
  void check_controllable() const;
};

class QGateImplementation {
 public:
  static QGateImplementation& getInstance();
  // Builds a gate, refusing a qubit that is both target and control; every
  // failure reaches the caller as std::runtime_error.
  QGate implement(const GateType& type, std::vector<size_t> targets, std::vector<size_t> controls,
                  const std::vector<double>& parameters);

 private:
  QGateImplementation() = default;
};

// Builds a gate from its ElvanIR name; unknown names raise std::runtime_error,
// too few qubits or parameters for the name std::invalid_argument.
QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> parameters);

QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix);

}  // namespace Korvo3
