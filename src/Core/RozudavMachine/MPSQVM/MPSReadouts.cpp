// Dense read-outs of the chain (state vector, reduced density matrices) and
// expectation values; none of them changes the state.

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "ChainOrder.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"

namespace Korvo3 {

std::vector<std::complex<double>> QStateMPS::get_state_vector() const {
  std::vector<std::complex<double>> psi = chain_vector();
  const double weight = chain_weight();
  if (weight > 0.0 && weight != 1.0) {
    const double scale = 1.0 / std::sqrt(weight);
    const uint64_t count = psi.size();
    parallel::for_range(count, parallel::full_team(count), [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t i = begin; i < end; ++i) psi[i] *= scale;
    });
  }
  return psi;
}

std::vector<std::complex<double>> QStateMPS::chain_vector() const {
  check_built();
  if (m_qubits_num > 40)
    throw std::invalid_argument(fmt::format("a state vector of {} qubits is too large to hold", m_qubits_num));
  const MPS_Tensor block = convert_qstate_to_mps_form(0, m_qubits_num - 1);
  std::vector<std::complex<double>> chain(block.m_data.size());
  const uint64_t count = chain.size();
  parallel::for_range(count, parallel::full_team(count), [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t c = begin; c < end; ++c) chain[c] = block.m_data[c](0, 0);
  });
  // Every position is requested, so the rank of qubit q is its position.
  return chain_order::to_request_order(chain, m_position_of_qubit);
}

MPSMatrix QStateMPS::density_matrix(const std::vector<size_t>& qubits) const {
  check_qubits(qubits);
  const size_t k = qubits.size();
  if (k > 15) throw std::invalid_argument(fmt::format("a density matrix of {} qubits is too large to hold", k));
  std::vector<size_t> positions(k);
  for (size_t j = 0; j < k; ++j) positions[j] = m_position_of_qubit[qubits[j]];
  QStateMPS copy;
  copy.init_state(*this);
  std::vector<size_t> sorted, target;
  copy.centralize_and_sort_qubits(positions, sorted, target);
  const MPS_Tensor block = copy.convert_qstate_to_mps_form(target.front(), target.back());
  const Eigen::Index side = static_cast<Eigen::Index>(block.m_data.size());
  MPSMatrix rho(side, side);
  for (Eigen::Index i = 0; i < side; ++i)
    for (Eigen::Index j = 0; j < side; ++j)
      rho(i, j) = block.m_data[i].cwiseProduct(block.m_data[j].conjugate()).sum();
  // Of the normalised state: trace 1 (a chain without weight keeps its zeros).
  const double trace = rho.trace().real();
  if (trace > 0.0) rho /= trace;
  return rho;
}

double QStateMPS::get_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const {
  if (qubits.size() == 1) return single_expectation_value(qubits, matrix);
  if (qubits.size() == 2) return double_expectation_value({qubits[1], qubits[0]}, matrix);
  KORVO_THROW(fmt::format("get_expectation_value serves one or two qubits, got {}", qubits.size()));
}

double QStateMPS::get_expectation_value(std::vector<size_t> qubits, const matrix_list& matrix) const {
  const size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(matrix.size())));
  if (side * side != matrix.size())
    throw std::invalid_argument(fmt::format("{} entries do not form a square matrix", matrix.size()));
  MPSMatrix m(side, side);
  for (size_t i = 0; i < matrix.size(); ++i) m.data()[i] = matrix[i];
  return get_expectation_value(qubits, m);
}

namespace {
void check_side(const MPSMatrix& m, Eigen::Index side) {
  if (m.rows() != side || m.cols() != side)
    throw std::invalid_argument(fmt::format("the matrix must be {} x {}, got {} x {}", side, side, m.rows(), m.cols()));
  if (!m.allFinite()) throw std::invalid_argument("the matrix holds a number that is not finite");
}

double squared_norm(const std::vector<std::complex<double>>& psi) {
  double sum = 0.0;
  for (const auto& a : psi) {
    const double x = std::abs(a);
    sum = std::fma(x, x, sum);
  }
  return sum;
}
}  // namespace

double QStateMPS::single_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const {
  check_qubit(qubits.at(0));
  check_side(matrix, 2);
  // The copy's Schmidt vectors may go stale under a non-unitary matrix; the
  // full contraction below does not read them as such.
  QStateMPS copy;
  copy.init_state(*this);
  copy.m_gammas[copy.m_position_of_qubit[qubits[0]]].apply_matrix(matrix, false);
  const double weight = chain_weight();
  const double transformed = squared_norm(copy.chain_vector());
  return weight > 0.0 ? transformed / weight : transformed;
}

double QStateMPS::double_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const {
  check_qubit(qubits.at(0));
  check_qubit(qubits.at(1));
  check_side(matrix, 4);
  if (qubits[0] == qubits[1])
    KORVO_THROW(fmt::format("double_expectation_value: qubit {} is listed twice; the matrix needs two qubits",
                            qubits[0]));
  static constexpr int sigma[4] = {0, 2, 1, 3};
  MPSMatrix working = matrix;
  size_t a = qubits[1], b = qubits[0];
  if (qubits[0] < qubits[1]) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) working(r, c) = matrix(sigma[r], sigma[c]);
    a = qubits[0];
    b = qubits[1];
  }
  const std::vector<std::complex<double>> psi = get_state_vector();
  const uint64_t low_a = (uint64_t{1} << a) - 1;
  const uint64_t low_b = (uint64_t{1} << (b - 1)) - 1;
  const uint64_t groups = uint64_t{1} << (m_qubits_num - 2);
  double sum = 0.0;
  for (uint64_t i = 0; i < groups; ++i) {
    const uint64_t g = (i & low_a) | ((i & low_b & ~low_a) << 1) | ((i & ~low_b) << 2);
    const std::complex<double> alpha[4] = {psi[g], psi[g | (uint64_t{1} << a)], psi[g | (uint64_t{1} << b)],
                                           psi[g | (uint64_t{1} << a) | (uint64_t{1} << b)]};
    for (int r = 0; r < 4; ++r) {
      std::complex<double> w = 0.0;
      for (int c = 0; c < 4; ++c) w += working(r, c) * alpha[c];
      const double x = std::abs(w);
      sum = std::fma(x, x, sum);
    }
  }
  return sum;
}

std::complex<double> QStateMPS::expectation_value_pauli(const std::vector<size_t>& qubits) const {
  if (qubits.size() != 1)
    throw std::invalid_argument(
        fmt::format("expectation_value_pauli serves exactly one qubit, got {}", qubits.size()));
  check_qubit(qubits[0]);
  const size_t position = m_position_of_qubit[qubits[0]];
  return expectation_value_pauli_internal({position}, {Z}, position, position, 0);
}

std::complex<double> QStateMPS::expectation_value_pauli_internal(const std::vector<size_t>& positions,
                                                                 const std::vector<GateType>& paulis, size_t first,
                                                                 size_t last, size_t filled) const {
  check_position(first);
  check_position(last);
  if (first > last) throw std::invalid_argument(fmt::format("positions {}..{} run backwards", first, last));
  const size_t span = last - first + 1;
  if (positions.size() != paulis.size() + filled || positions.size() != span)
    throw std::invalid_argument("the position list must cover first..last once, one Pauli per requested position");
  std::vector<GateType> working(paulis.rbegin(), paulis.rend());
  working.resize(positions.size(), I);
  std::vector<GateType> sorted(span, GATE_UNDEFINED);
  for (size_t l = 0; l < positions.size(); ++l) {
    if (positions[l] < first || positions[l] > last || sorted[positions[l] - first] != GATE_UNDEFINED)
      throw std::invalid_argument("the position list must cover first..last once");
    sorted[positions[l] - first] = working[l];
  }

  auto site = [&](size_t p) {
    MPS_Tensor t = m_gammas[p];
    if (p > 0) t.handle_gamma_by_lambda(m_lambdas[p - 1], false, true);
    if (p == last && last + 1 < m_qubits_num) t.handle_gamma_by_lambda(m_lambdas[p], true, true);
    return t;
  };
  auto adjoints = [](const MPS_Tensor& t) { return MPS_Tensor(t.m_data[0].adjoint(), t.m_data[1].adjoint()); };

  MPS_Tensor t = site(first);
  MPS_Tensor c = adjoints(t);
  t.apply_pauli(sorted[0]);
  MPSMatrix r;
  MPS_Tensor::contract_2_dimensions(c, t, r);
  for (size_t l = first + 1; l <= last; ++l) {
    t = site(l);
    c = adjoints(t);
    t.apply_pauli(sorted[l - first]);
    const parallel::ProductTeam team(
        parallel::DenseWork::product(double(r.rows()), double(r.cols()), double(t.m_data[0].cols())));
    const MPS_Tensor b(r * t.m_data[0], r * t.m_data[1]);
    MPS_Tensor::contract_2_dimensions(c, b, r);
  }
  const double weight = chain_weight();
  return weight > 0.0 ? r.diagonal().sum() / weight : r.diagonal().sum();
}

}  // namespace Korvo3
