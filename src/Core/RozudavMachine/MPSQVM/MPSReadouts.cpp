// Dense read-outs of the chain (state vector, reduced density matrices) and
// expectation values; none of them changes the state.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "ChainOrder.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/Scratch.h"
#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"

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
  const MPS_Tensor block = read_block(0, m_qubits_num - 1);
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
  const MPS_Tensor block = copy.read_block(target.front(), target.back());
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

double QStateMPS::branch_weight(const std::vector<size_t>& qubits, const matrix_list& matrix) const {
  if (qubits.size() == 1 || qubits.size() == 2) return get_expectation_value(qubits, matrix);
  const MPSMatrix rho = density_matrix(qubits);
  const size_t k = qubits.size();
  const size_t d = size_t{1} << k;
  if (matrix.size() != d * d)
    throw std::invalid_argument(
        fmt::format("a matrix on {} qubits needs {} entries, got {}", k, d * d, matrix.size()));
  // rho's bits follow the chain (the smallest position is the high bit); the
  // matrix's bit j belongs to qubits[j].
  std::vector<size_t> rank(k, 0);
  for (size_t j = 0; j < k; ++j)
    for (size_t i = 0; i < k; ++i)
      if (m_position_of_qubit[qubits[i]] < m_position_of_qubit[qubits[j]]) ++rank[j];
  std::vector<Eigen::Index> at(d, 0);
  for (size_t a = 0; a < d; ++a)
    for (size_t j = 0; j < k; ++j)
      if ((a >> j) & 1u) at[a] |= Eigen::Index{1} << (k - 1 - rank[j]);
  // Tr(M rho M^dagger), row by row of M.
  double weight = 0.0;
  std::vector<std::complex<double>> row(d);
  for (size_t r = 0; r < d; ++r) {
    for (size_t b = 0; b < d; ++b) {
      std::complex<double> sum = 0.0;
      for (size_t a = 0; a < d; ++a) sum += matrix[r * d + a] * rho(at[a], at[b]);
      row[b] = sum;
    }
    for (size_t b = 0; b < d; ++b) weight += (row[b] * std::conj(matrix[r * d + b])).real();
  }
  return weight;
}

namespace {
void check_side(const MPSMatrix& m, Eigen::Index side) {
  if (m.rows() != side || m.cols() != side)
    throw std::invalid_argument(fmt::format("the matrix must be {} x {}, got {} x {}", side, side, m.rows(), m.cols()));
  if (!m.allFinite()) throw std::invalid_argument("the matrix holds a number that is not finite");
}

// Site p's two matrices with the Schmidt vectors `left` and `right` (either
// may be the trivial one) multiplied into their rows and columns.
MPS_Tensor site_within(const MPS_Tensor& gamma, const SchmidtVector* left, const SchmidtVector* right) {
  MPS_Tensor site = gamma;
  if (left) site.handle_gamma_by_lambda(*left, false, true);
  if (right) site.handle_gamma_by_lambda(*right, true, true);
  return site;
}

// The reduced density matrix, not normalised (its trace is the chain's
// squared norm), of chain positions first <= second: rho(a, b) with
// a = s + 2 t for the digit s at `first` and t at `second` (a = s alone when
// they are one position). The chain's canonical form stands for every site
// outside first..second: left of `first` the Schmidt vector's squares, right
// of `second` likewise; the sites between are traced out one at a time, so
// the cost is that of a few products of bond matrices per site between.
MPSMatrix reduced_density_on_chain(const std::vector<MPS_Tensor>& gammas, const std::vector<SchmidtVector>& lambdas,
                                   size_t first, size_t second) {
  const size_t n = gammas.size();
  const SchmidtVector* const outer_left = first == 0 ? nullptr : &lambdas[first - 1];
  const SchmidtVector* const outer_right = second + 1 >= n ? nullptr : &lambdas[second];
  if (first == second) {
    const MPS_Tensor x = site_within(gammas[first], outer_left, outer_right);
    MPSMatrix rho(2, 2);
    for (int s = 0; s < 2; ++s)
      for (int r = 0; r < 2; ++r) rho(s, r) = x.m_data[s].cwiseProduct(x.m_data[r].conjugate()).sum();
    return rho;
  }
  // w[s][r] = X_r^dagger X_s, carried right through the sites between:
  // w <- sum_u Y_u^dagger w Y_u.
  const MPS_Tensor x = site_within(gammas[first], outer_left, &lambdas[first]);
  const Eigen::Index bond = x.m_data[0].cols();
  const parallel::ProductTeam team(parallel::DenseWork::product(double(bond), double(bond), double(bond)));
  MPSMatrix w[2][2];
  for (int s = 0; s < 2; ++s)
    for (int r = 0; r < 2; ++r) w[s][r] = x.m_data[r].adjoint() * x.m_data[s];
  for (size_t j = first + 1; j < second; ++j) {
    const MPS_Tensor y = site_within(gammas[j], nullptr, &lambdas[j]);
    for (auto& row : w)
      for (MPSMatrix& part : row) {
        MPSMatrix carried = y.m_data[0].adjoint() * part * y.m_data[0];
        carried.noalias() += y.m_data[1].adjoint() * part * y.m_data[1];
        part = std::move(carried);
      }
  }
  const MPS_Tensor z = site_within(gammas[second], nullptr, outer_right);
  MPSMatrix rho(4, 4);
  for (int t = 0; t < 2; ++t)
    for (int s = 0; s < 2; ++s) {
      for (int u = 0; u < 2; ++u)
        for (int r = 0; r < 2; ++r) {
          const MPSMatrix carried = w[s][r] * z.m_data[t];
          rho(s + 2 * t, r + 2 * u) = carried.cwiseProduct(z.m_data[u].conjugate()).sum();
        }
    }
  return rho;
}
}  // namespace

double QStateMPS::single_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const {
  check_qubit(qubits.at(0));
  check_side(matrix, 2);
  return weight_on_chain(qubits, matrix);
}

double QStateMPS::double_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const {
  check_qubit(qubits.at(0));
  check_qubit(qubits.at(1));
  check_side(matrix, 4);
  if (qubits[0] == qubits[1])
    KORVO_THROW(fmt::format("double_expectation_value: qubit {} is listed twice; the matrix needs two qubits",
                            qubits[0]));
  return weight_on_chain({qubits[1], qubits[0]}, matrix);
}

double QStateMPS::weight_on_chain(const std::vector<size_t>& qubits, const MPSMatrix& matrix) const {
  const size_t a = m_position_of_qubit[qubits[0]];
  const size_t b = qubits.size() == 2 ? m_position_of_qubit[qubits[1]] : a;
  const MPSMatrix chain_rho = reduced_density_on_chain(m_gammas, m_lambdas, std::min(a, b), std::max(a, b));
  // Bit k of the matrix's index belongs to the k-th listed qubit; the
  // chain's index has the lower position on bit 0.
  MPSMatrix rho = chain_rho;
  if (b < a) {
    static constexpr int sigma[4] = {0, 2, 1, 3};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) rho(r, c) = chain_rho(sigma[r], sigma[c]);
  }
  // |M psi|^2 = Tr(M rho M^dagger), over the chain's own squared norm.
  const double weight = rho.trace().real();
  const double transformed = std::max(0.0, (matrix * rho * matrix.adjoint()).trace().real());
  return weight > 0.0 ? transformed / weight : transformed;
}

Eigen::Matrix2cd QStateMPS::qubit_density(size_t qubit) const {
  check_qubit(qubit);
  // reduced_density_on_chain's one-position case, on the thread's scratch.
  // The site is kept for apply_scaled_one_qubit_after_density.
  internal::MpsScratch& scratch = internal::mps_scratch();
  MPS_Tensor& x = scratch.density_site;
  const size_t position = m_position_of_qubit[qubit];
  site_with_schmidt(position, x);
  Eigen::Matrix2cd rho;
  for (int s = 0; s < 2; ++s)
    for (int r = 0; r < 2; ++r) rho(s, r) = x.m_data[s].cwiseProduct(x.m_data[r].conjugate()).sum();
  internal::release_if_large(x);
  scratch.density_chain = this;
  scratch.density_position = position;
  return rho;
}

double QStateMPS::weight_from_density(const Eigen::Matrix2cd& rho, const matrix_list& matrix) {
  if (matrix.size() != 4)
    throw std::invalid_argument(fmt::format("the matrix must be 2 x 2, got {} entries", matrix.size()));
  for (const auto& x : matrix)
    if (!std::isfinite(x.real()) || !std::isfinite(x.imag()))
      throw std::invalid_argument("the matrix holds a number that is not finite");
  // weight_on_chain's Tr(M rho M^dagger) over Tr(rho), entry by entry: every
  // sum has two terms, so the order of Eigen's products does not change it
  // (at most the sign of a zero, which the clamp to 0 below removes).
  using cd = std::complex<double>;
  const cd m[2][2] = {{matrix[0], matrix[1]}, {matrix[2], matrix[3]}};
  cd trace = 0.0;
  for (int i = 0; i < 2; ++i) {
    cd t[2];
    for (int j = 0; j < 2; ++j) t[j] = m[i][0] * rho(0, j) + m[i][1] * rho(1, j);
    const cd d = t[0] * std::conj(m[i][0]) + t[1] * std::conj(m[i][1]);
    trace = i == 0 ? d : trace + d;
  }
  const double weight = rho(0, 0).real() + rho(1, 1).real();
  const double transformed = std::max(0.0, trace.real());
  return weight > 0.0 ? transformed / weight : transformed;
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
