#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"

namespace Korvo3 {
namespace {

namespace GM = GateUnitaryMatrix;

// How many leading parameters each kind reads; kinds absent here read none.
size_t parameters_read(GateType type) {
  switch (type) {
    case Korvo3::P: case Korvo3::RX: case Korvo3::RY: case Korvo3::RZ: case Korvo3::U1:
    case Korvo3::CP: case Korvo3::RXX: case Korvo3::RYY: case Korvo3::RZX: case Korvo3::RZZ:
      return 1;
    case Korvo3::RPHI: case Korvo3::U2:
      return 2;
    case Korvo3::U3:
      return 3;
    case Korvo3::U4: case Korvo3::CU:
      return 4;
    default:
      return 0;
  }
}

// Kinds with a matrix of their own (ORACLE carries one in the gate instead).
bool has_kind_matrix(GateType type) {
  return (type >= Korvo3::P0 && type <= Korvo3::TOFFOLI) && type != 12 && type != Korvo3::MS &&
         type != Korvo3::ORACLE;
}

std::string invalid_type_text(GateType type) { return "invalid gate type : " + std::to_string(int(type)); }

// Calls `visit` with the kind's matrix as the generators make it (a fixed-size
// matrix for every kind but TOFFOLI), and returns what it returns.
template <class Visit>
decltype(auto) with_kind_matrix(GateType type, const double* params, size_t count, Visit&& visit) {
  if (!has_kind_matrix(type)) KORVO_THROW(invalid_type_text(type));
  const size_t needed = parameters_read(type);
  if (count < needed)
    throw std::invalid_argument(fmt::format("the matrix of gate type {} needs {} parameter(s), got {}",
                                            gate_type_name(type), needed, count));
  switch (type) {
    case Korvo3::P0: return visit(GM::P0());
    case Korvo3::P1: return visit(GM::P1());
    case Korvo3::I: return visit(GM::I());
    case Korvo3::X: return visit(GM::X());
    case Korvo3::Y: return visit(GM::Y());
    case Korvo3::Z: return visit(GM::Z());
    case Korvo3::X1: return visit(GM::X1());
    case Korvo3::Y1: return visit(GM::Y1());
    case Korvo3::Z1: return visit(GM::Z1());
    case Korvo3::H: return visit(GM::H());
    case Korvo3::T: return visit(GM::T());
    case Korvo3::S: return visit(GM::S());
    case Korvo3::P00: return visit(GM::P00());
    case Korvo3::P11: return visit(GM::P11());
    case Korvo3::CNOT: return visit(GM::CNOT());
    case Korvo3::CZ: return visit(GM::CZ());
    case Korvo3::ISWAP: return visit(GM::ISWAP());
    case Korvo3::SQISWAP: return visit(GM::SQISWAP());
    case Korvo3::SWAP: return visit(GM::SWAP());
    case Korvo3::TOFFOLI: return visit(GM::TOFFOLI());
    case Korvo3::RPHI: return visit(GM::RPHI(params[0], params[1]));
    case Korvo3::U2: return visit(GM::U2(params[0], params[1]));
    case Korvo3::U3: return visit(GM::U3(params[0], params[1], params[2]));
    case Korvo3::U4: return visit(GM::U4(params[0], params[1], params[2], params[3]));
    case Korvo3::CU: return visit(GM::CU(params[0], params[1], params[2], params[3]));
    case Korvo3::P: return visit(GM::P(params[0]));
    case Korvo3::RX: return visit(GM::RX(params[0]));
    case Korvo3::RY: return visit(GM::RY(params[0]));
    case Korvo3::RZ: return visit(GM::RZ(params[0]));
    case Korvo3::U1: return visit(GM::U1(params[0]));
    case Korvo3::RXX: return visit(GM::RXX(params[0]));
    case Korvo3::RYY: return visit(GM::RYY(params[0]));
    case Korvo3::RZZ: return visit(GM::RZZ(params[0]));
    case Korvo3::RZX: return visit(GM::RZX(params[0]));
    case Korvo3::CP: return visit(GM::CP(params[0]));
    default: break;
  }
  KORVO_THROW("invalid type for gate_with_one_arg_functions.");
}

template <class Visit>
decltype(auto) with_kind_matrix(GateType type, const std::vector<double>& params, Visit&& visit) {
  return with_kind_matrix(type, params.data(), params.size(), std::forward<Visit>(visit));
}

// Copies a kind's matrix into `out` when it is a 2 x 2 one.
struct TakeTwoByTwo {
  Eigen::Matrix2cd& out;
  bool operator()(const Eigen::Matrix2cd& m) const {
    out = m;
    return true;
  }
  template <class Other>
  bool operator()(const Other&) const {
    return false;
  }
};

// Copies a kind's matrix into `out` when it is a 4 x 4 one.
struct TakeFourByFour {
  Eigen::Matrix4cd& out;
  bool operator()(const Eigen::Matrix4cd& m) const {
    out = m;
    return true;
  }
  template <class Other>
  bool operator()(const Other&) const {
    return false;
  }
};

}  // namespace

Eigen::Matrix2cd internal::one_qubit_kind_matrix(GateType type, const double* params, size_t count) {
  Eigen::Matrix2cd out;
  if (!with_kind_matrix(type, params, count, TakeTwoByTwo{out})) return Eigen::Matrix2cd(get_unitary_matrix(type, std::vector<double>(params, params + count)));
  return out;
}

Eigen::Matrix2cd internal::one_qubit_gate_matrix(const QGate& gate) {
  const GateType type = gate.gate_type();
  Eigen::Matrix2cd out;
  if (!gate.m_control_qubits.empty() || gate.m_target_qubits.size() != 1 || !has_kind_matrix(type) ||
      !with_kind_matrix(type, gate.m_parameters, TakeTwoByTwo{out}))
    return Eigen::Matrix2cd(gate.matrix(true));
  if (gate.is_dagger()) out.adjointInPlace();
  return out;
}

Eigen::Matrix4cd internal::two_qubit_gate_matrix(const QGate& gate) {
  const GateType type = gate.gate_type();
  Eigen::Matrix4cd out;
  if (!gate.m_control_qubits.empty() || gate.m_target_qubits.size() != 2 || !has_kind_matrix(type) ||
      !with_kind_matrix(type, gate.m_parameters, TakeFourByFour{out}))
    return Eigen::Matrix4cd(gate.matrix(true));
  // As get_unitary_matrix_order places the two targets.
  const std::vector<uint64_t>& targets = gate.m_target_qubits;
  const bool exchanged = ((type == Korvo3::CNOT || type == Korvo3::CU) && targets[0] <= targets[1]) ||
                         (type == Korvo3::RZX && targets[0] >= targets[1]);
  if (exchanged) out = SingletonPermutation::get_instance().apply(out);
  if (gate.is_dagger()) out.adjointInPlace();
  return out;
}

Eigen::MatrixXcd get_unitary_matrix(GateType type, const std::vector<double>& params) {
  return with_kind_matrix(type, params, [](const auto& m) { return Eigen::MatrixXcd(m); });
}

void kind_matrix_row_major(GateType type, const std::vector<double>& params, std::vector<std::complex<double>>& out) {
  with_kind_matrix(type, params, [&out](const auto& m) {
    out.resize(size_t(m.rows() * m.cols()));
    for (Eigen::Index r = 0; r < m.rows(); ++r)
      for (Eigen::Index c = 0; c < m.cols(); ++c) out[size_t(r * m.cols() + c)] = m(r, c);
  });
}

Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, const std::vector<double>& params) {
  const GateType type = gate.gate_type();
  if (!has_kind_matrix(type) && type != Korvo3::ORACLE) KORVO_THROW(invalid_type_text(type));
  const std::vector<uint64_t>& targets = gate.m_target_qubits;
  const auto require_held = [&](const Eigen::MatrixXcd& matrix) {
    if (targets.size() >= 63 || matrix.rows() != (Eigen::Index(1) << targets.size()))
      throw std::invalid_argument(fmt::format("gate {} on {} target(s) cannot hold its {} by {} matrix",
                                              gate_type_name(type), targets.size(), matrix.rows(), matrix.cols()));
  };
  // Bit k belongs to the k-th listed target, as on every kernel path; the
  // oracle's matrix is read where the gate holds it.
  if (type == Korvo3::ORACLE) {
    require_held(gate.m_matrix);
    return GateUnitaryMatrixUtils::order_by_ascending_targets(gate.m_matrix, targets);
  }
  Eigen::MatrixXcd matrix = get_unitary_matrix(type, params);
  require_held(matrix);
  const auto& exchange = SingletonPermutation::get_instance();
  switch (type) {
    // The bare matrix holds the first target on the high bit.
    case Korvo3::CNOT:
    case Korvo3::CU:
      return targets[0] <= targets[1] ? Eigen::MatrixXcd(exchange.apply(matrix)) : matrix;
    // The bare matrix holds the first target (Z) on the low bit.
    case Korvo3::RZX:
      return targets[0] >= targets[1] ? Eigen::MatrixXcd(exchange.apply(matrix)) : matrix;
    // Like the named two-qubit kinds, the bare matrix holds the first target on
    // the high bit: the first two listed qubits are the controls and the third
    // is flipped, as create_gate("TOFFOLI"), the ElvanIR reader and the
    // transpiler's unrolling read it.
    case Korvo3::TOFFOLI:
      return GateUnitaryMatrixUtils::order_by_ascending_targets(
          matrix, std::vector<size_t>(targets.rbegin(), targets.rend()));
    default:
      return matrix;
  }
}

const SingletonPermutation& SingletonPermutation::get_instance() {
  static const SingletonPermutation instance;
  return instance;
}

Eigen::Matrix4cd SingletonPermutation::apply(const Eigen::Matrix4cd& matrix) const {
  Eigen::Matrix4cd result;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) result(m_permutation[i], m_permutation[j]) = matrix(i, j);
  return result;
}

}  // namespace Korvo3
