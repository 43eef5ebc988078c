// The chain itself: building it, copying it, contracting blocks of it, and
// the checks every entry point makes before it changes anything.

#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/QStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/PairSplit.h"
#include "Core/RozudavMachine/MPSQVM/internal/Scratch.h"
#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"
#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamProduct.h"

namespace Korvo3 {
namespace {

// Never destroyed: a thread of the program may still run while the process
// exits.
const SchmidtVector& trivial_schmidt() {
  // The one value 1 stands for the bond beyond either end of the chain: outer_left and outer_right
  // return it there, so the end sites take the same scaling steps as the inner ones.
  static const auto* const one = new SchmidtVector(SchmidtVector::Constant(1, 1.0));
  return *one;
}

// Matrix 0 takes the first half of the columns (rounded down), matrix 1 the rest.
MPS_Tensor split_columns(const MPSMatrix& m) {
  // The last remainder of init_matrix_state has an even number of columns, so there the halves are
  // equal: 6 columns give 3 for digit 0 and 3 for digit 1.
  const Eigen::Index half = m.cols() / 2;
  return MPS_Tensor(m.leftCols(half), m.rightCols(m.cols() - half));
}

}  // namespace

// A qubit count of zero is what marks a chain as not built.
void QStateMPS::check_built() const {
  if (m_qubits_num == 0) throw std::invalid_argument("the chain holds no qubit: build it with init_state first");
}

// The built test comes first, so an empty chain is reported as such and not as a qubit out of a
// range of 0.
void QStateMPS::check_qubit(size_t qubit) const {
  check_built();
  if (qubit >= m_qubits_num)
    throw std::out_of_range(fmt::format("qubit {} is out of range for a chain of {} qubits", qubit, m_qubits_num));
}

void QStateMPS::check_qubits(const std::vector<size_t>& qubits) const {
  if (qubits.empty()) throw std::invalid_argument("the qubit list is empty");
  // One or two qubits, as every gate and node has, without the list of marks.
  if (qubits.size() == 1) return check_qubit(qubits[0]);
  if (qubits.size() == 2) return check_qubit_pair(qubits[0], qubits[1]);
  // On a chain not built this list is empty, but check_qubit throws before any mark is read.
  std::vector<bool> seen(m_qubits_num, false);
  for (size_t q : qubits) {
    // The range test has to come before seen[q], which does not check its index.
    check_qubit(q);
    if (seen[q]) throw std::invalid_argument(fmt::format("qubit {} is listed more than once", q));
    seen[q] = true;
  }
}

void QStateMPS::check_qubit_pair(size_t first, size_t second) const {
  check_qubit(first);
  check_qubit(second);
  if (second == first) throw std::invalid_argument(fmt::format("qubit {} is listed more than once", second));
}

void QStateMPS::check_position(size_t position) const {
  check_built();
  if (position >= m_qubits_num)
    throw std::out_of_range(
        fmt::format("position {} is out of range for a chain of {} positions", position, m_qubits_num));
}

void QStateMPS::check_positions(const std::vector<size_t>& positions) const {
  if (positions.empty()) throw std::invalid_argument("the position list is empty");
  std::vector<bool> seen(m_qubits_num, false);
  for (size_t p : positions) {
    check_position(p);
    if (seen[p]) throw std::invalid_argument(fmt::format("position {} is listed more than once", p));
    seen[p] = true;
  }
}

// Takes amplitudes to hold for a later chain; the chain itself is left as it is. An empty list
// drops the held ones, after which the three-argument overload builds the product state.
void QStateMPS::init_state(size_t qubits, const matrix_list& amplitudes) {
  // Refused before the held amplitudes are dropped: a NaN sum would pass the
  // norm test below.
  for (size_t i = 0; i < amplitudes.size(); ++i)
    if (!std::isfinite(amplitudes[i].real()) || !std::isfinite(amplitudes[i].imag()))
      throw std::invalid_argument(fmt::format("init_state: amplitude {} is not a finite number", i));
  m_init_state.clear();
  if (amplitudes.empty()) return;
  double sum = 0.0;
  for (const auto& a : amplitudes) {
    const double x = std::abs(a);
    sum = std::fma(x, x, sum);
  }
  // The test is on the sum of squared moduli: 0.6 and 0.8 give 0.36 + 0.64 = 1 and pass. By now
  // the old amplitudes are gone, so a refused list leaves none held.
  if (std::abs(sum - 1.0) > 1e-6) KORVO_THROW("state error");
  m_init_state = amplitudes;
  m_has_init_state = true;
}

void QStateMPS::init_state() {
  if (!m_has_init_state) return;
  // Moved out first, because the overload clears m_init_state before it copies its argument: given
  // the member itself, it would clear what it is to copy.
  const matrix_list held = std::move(m_init_state);
  init_state(held.size(), held);
}

// Builds a chain of n qubits, either with every qubit in 0 when no amplitudes are held, or by
// splitting the held amplitudes. The amplitudes stay held afterwards, so a further call builds
// from them again.
void QStateMPS::init_state(size_t, size_t, size_t n) {
  if (n == 0) throw std::invalid_argument("a chain needs at least one qubit");
  if (m_init_state.empty()) {
    // Made beside the chain and swapped in: a refused chain leaves it whole.
    std::vector<MPS_Tensor> gammas;
    std::vector<SchmidtVector> lambdas;
    std::vector<size_t> order, positions;
    internal::sized_step(
        internal::sites_entries(n, 2), [&] { return fmt::format("a chain of {} qubits", n); },
        [&] {
          // Matrix 0 is [1] and matrix 1 is [0] at each site, so the product along the chain is 1
          // for all digits zero and 0 for any other digits.
          gammas.assign(n, MPS_Tensor(MPSMatrix::Constant(1, 1, 1.0), MPSMatrix::Zero(1, 1)));
          // One bond between neighbours, hence n - 1 of them: a single qubit has none.
          lambdas.assign(n - 1, trivial_schmidt());
          order.resize(n);
          std::iota(order.begin(), order.end(), size_t{0});
          positions = order;
        });
    m_qubits_num = n;
    m_gammas.swap(gammas);
    m_lambdas.swap(lambdas);
    m_qubit_at_position.swap(order);
    m_position_of_qubit.swap(positions);
    m_discarded_weight = m_discarded_bound = 0.0;
    return;
  }
  // The bound on n is tested first, which keeps the shift within size_t. Three qubits need exactly
  // 8 amplitudes.
  if (n >= 63 || m_init_state.size() != (size_t{1} << n))
    throw std::invalid_argument(
        fmt::format("{} held amplitudes cannot build a chain of {} qubits", m_init_state.size(), n));
  // The row, its remainder and folded copies, and their decompositions'
  // copies and factors.
  internal::sized_step(
      internal::block_entries(1, 1, m_init_state.size(), 10),
      [&] { return fmt::format("a chain of {} qubits from its amplitudes", n); },
      [&] {
        MPSMatrix row(1, static_cast<Eigen::Index>(m_init_state.size()));
        for (size_t i = 0; i < m_init_state.size(); ++i) row(0, static_cast<Eigen::Index>(i)) = m_init_state[i];
        init_matrix_state(n, row);
      });
  // Splitting a row in halves takes the highest bit of the index first, so position 0 holds qubit
  // n - 1: with n = 3, columns 4 to 7 are digit 1 of position 0, which is qubit 2. The map is its
  // own inverse, so both lists take the same values. It must follow init_matrix_state, which sets
  // them to the identity.
  for (size_t p = 0; p < n; ++p) m_qubit_at_position[p] = m_position_of_qubit[p] = n - 1 - p;
}

// Splits the matrix into n sites from the left, one singular value decomposition per bond. The
// columns are the n digits, highest first, times a right outer bond: 24 columns over 3 positions
// leave a last site whose matrices have 3 columns. Results are gathered in locals, so a refusal on
// the way leaves the chain as it was.
void QStateMPS::init_matrix_state(size_t n, const MPSMatrix& matrix) {
  if (n == 0) throw std::invalid_argument("a chain needs at least one position");
  if (n >= 63 || matrix.rows() == 0 || matrix.cols() == 0 ||
      static_cast<size_t>(matrix.cols()) % (size_t{1} << n) != 0)
    throw std::invalid_argument(fmt::format("a {} x {} matrix does not split into {} positions", matrix.rows(),
                                            matrix.cols(), n));
  if (!matrix.allFinite()) throw std::invalid_argument("the matrix holds a number that is not finite");
  std::vector<MPS_Tensor> gammas;
  std::vector<SchmidtVector> lambdas;
  double weight = 0.0, bound = 0.0;
  MPSMatrix remainder = matrix;
  for (size_t step = 0; step + 1 < n; ++step) {
    const Eigen::Index r = remainder.rows();
    const Eigen::Index half = remainder.cols() / 2;
    // The next digit moves from the columns to the rows: the half for digit 0 on top, that for
    // digit 1 below. A 1 x 8 row folds to 2 x 4; if both values are kept, the 2 x 4 remainder
    // folds to 4 x 2, and the last 2 x 2 one is split by columns.
    Eigen::MatrixXcd folded(2 * r, half);
    folded << remainder.leftCols(half), remainder.rightCols(half);
    internal::ThinSvd svd;
    if (!internal::thin_svd(folded, svd))
      KORVO_THROW(fmt::format("init_matrix_state: the singular value decomposition at split {} of {} gave a "
                              "number that is not finite",
                              step + 1, n - 1));
    const Eigen::VectorXd& s = svd.s;
    // The count serves below as the length of a prefix of s, u and v, so it relies on the singular
    // values coming in descending order.
    Eigen::Index kept = 0;
    for (Eigen::Index i = 0; i < s.size(); ++i)
      if (s(i) > kSchmidtCut) ++kept;
    if (kept == 0)
      KORVO_THROW(fmt::format("init_matrix_state: the {} x {} matrix is too small to split into {} positions: "
                              "at split {} no singular value is above {:g} (the largest is {:g})",
                              matrix.rows(), matrix.cols(), n, step + 1, kSchmidtCut, s.size() > 0 ? s(0) : 0.0));
    const double dropped = s.tail(s.size() - kept).squaredNorm();
    weight += dropped;
    // The weight adds the squared lengths dropped, the bound the lengths themselves, as errors may
    // add up at worst. Drops of 4e-20 and 9e-20 give a weight of 1.3e-19 and a bound of 2e-10 +
    // 3e-10 = 5e-10.
    bound += std::sqrt(dropped);

    const Eigen::MatrixXcd u = svd.u.leftCols(kept);
    MPS_Tensor gamma(u.topRows(r), u.bottomRows(r));
    // The remainder came in with the previous bond's Schmidt values on its rows, so they are
    // divided out of this site: the chain stores them apart, in m_lambdas. This must run before
    // the new vector is pushed, while back() is still the left bond. The first site has no such
    // bond.
    if (step > 0) gamma.handle_gamma_by_lambda(lambdas.back(), false, false);
    gammas.push_back(std::move(gamma));
    lambdas.push_back(s.head(kept));
    // Between splits the remainder carries the singular values, so that the next decomposition
    // weighs its own values rightly. The last remainder becomes a site itself and goes without
    // them, as they are already stored in lambdas.
    if (step + 2 == n)
      remainder = svd.v.leftCols(kept).adjoint();
    else
      remainder = mul_v_by_s(svd.v.leftCols(kept), s.head(kept)).adjoint();
  }
  gammas.push_back(split_columns(remainder));

  // Reached once nothing is left to refuse: the new chain replaces the old one, with qubit p at
  // position p.
  m_gammas = std::move(gammas);
  m_lambdas = std::move(lambdas);
  m_qubits_num = n;
  m_qubit_at_position.resize(n);
  std::iota(m_qubit_at_position.begin(), m_qubit_at_position.end(), size_t{0});
  m_position_of_qubit = m_qubit_at_position;
  m_discarded_weight = weight;
  m_discarded_bound = bound;
}

void QStateMPS::init_state(const QStateMPS& other) {
  // Copying a chain onto itself changes nothing, so the second set of its matrices is spared.
  if (&other == this) return;
  const size_t entries = other.chain_entries();
  // Copied beside this chain and swapped in: a refused copy leaves it whole.
  QStateMPS copy;
  internal::sized_step(
      entries, [&] { return fmt::format("a copy of a chain of {} qubits", other.m_qubits_num); },
      [&] {
        copy.m_gammas = other.m_gammas;
        copy.m_lambdas = other.m_lambdas;
        copy.m_qubit_at_position = other.m_qubit_at_position;
        copy.m_position_of_qubit = other.m_position_of_qubit;
      });
  // The truncation record comes along with the matrices it describes. Held amplitudes are not
  // copied: this state keeps its own.
  m_qubits_num = other.m_qubits_num;
  m_gammas.swap(copy.m_gammas);
  m_lambdas.swap(copy.m_lambdas);
  m_qubit_at_position.swap(copy.m_qubit_at_position);
  m_position_of_qubit.swap(copy.m_position_of_qubit);
  m_discarded_weight = other.m_discarded_weight;
  m_discarded_bound = other.m_discarded_bound;
}

const SchmidtVector& QStateMPS::outer_left(size_t position) const {
  // Bond i lies between positions i and i + 1, so the one to the left of position 3 is
  // m_lambdas[2] and the one to its right m_lambdas[3].
  return position == 0 ? trivial_schmidt() : m_lambdas[position - 1];
}

const SchmidtVector& QStateMPS::outer_right(size_t position) const {
  return position + 1 >= m_qubits_num ? trivial_schmidt() : m_lambdas[position];
}

// Gives the site multiplied by the Schmidt vectors on both sides, in a copy: the stored site stays
// without them.
void QStateMPS::site_with_schmidt(size_t position, MPS_Tensor& site) const {
  check_position(position);
  site = m_gammas[position];
  site.handle_gamma_by_lambda(outer_left(position), false, true);
  site.handle_gamma_by_lambda(outer_right(position), true, true);
}

MPS_Tensor QStateMPS::convert_qstate_to_mps_form(size_t first, size_t last) const {
  check_position(first);
  check_position(last);
  if (first > last) throw std::invalid_argument(fmt::format("block {}..{} runs backwards", first, last));
  MPS_Tensor block = m_gammas[first];
  block.handle_gamma_by_lambda(outer_left(first), false, true);
  // Each inner bond's Schmidt vector enters once, between its two sites, and the outer two are put
  // on at the ends. The number of matrices doubles with each position: a block of 3 has 8.
  for (size_t a = first + 1; a <= last; ++a) block = MPS_Tensor::contract(block, m_lambdas[a - 1], m_gammas[a]);
  block.handle_gamma_by_lambda(outer_right(last), true, true);
  return block;
}

MPSMatrix QStateMPS::mul_v_by_s(const MPSMatrix& m, const SchmidtVector& s) {
  // A trivial vector returns before the length test, so it scales nothing whatever the number of
  // columns.
  if (is_trivial_schmidt(s)) return m;
  // More values than columns are accepted, and those past the last column are not read.
  if (s.size() < m.cols())
    throw std::invalid_argument(fmt::format("{} Schmidt values cannot scale {} columns", s.size(), m.cols()));
  MPSMatrix result(m.rows(), m.cols());
  const uint64_t rows = static_cast<uint64_t>(m.rows());
  // The work is divided by rows, so the ranges write separate entries of the result.
  parallel::for_range(rows, parallel::full_team(rows), [&](uint64_t begin, uint64_t end, int) {
    for (Eigen::Index i = static_cast<Eigen::Index>(begin); i < static_cast<Eigen::Index>(end); ++i)
      for (Eigen::Index j = 0; j < m.cols(); ++j) result(i, j) = m(i, j) * s(j);
  });
  return result;
}

void QStateMPS::resplit_pair(size_t left, const MPSMatrix* matrix, bool exchange, bool trade_digits,
                             bool normalise) {
  // The left, shared and right bonds of the pair. Matrix 0 is enough to read them from, as both
  // matrices of a site have the same shape.
  const size_t dl = size_t(m_gammas[left].m_data[0].rows());
  const size_t m = size_t(m_gammas[left].m_data[0].cols());
  const size_t dr = size_t(m_gammas[left + 1].m_data[0].cols());
  internal::sized_step(
      internal::split_entries(dl, m, dr),
      [&] {
        return fmt::format("the split of positions {} and {} of the chain (bonds {}, {} and {})", left, left + 1, dl,
                           m, dr);
      },
      [&] { resplit_pair_here(left, matrix, exchange, trade_digits, normalise); });
}

// Joins two neighbouring sites, applies the matrix if there is one, and splits the result again,
// which renews the bond between them. The chain is written to only after the split has succeeded,
// so an exception before that leaves its sites and bond as they were.
void QStateMPS::resplit_pair_here(size_t left, const MPSMatrix* matrix, bool exchange, bool trade_digits,
                                  bool normalise) {
  const size_t right = left + 1;
  // These references stay good to the end: the swap below changes m_lambdas[left], while the outer
  // bonds are its neighbours or the trivial vector.
  const SchmidtVector& lo = outer_left(left);
  const SchmidtVector& ro = outer_right(right);
  // The thread's scratch (internal/Scratch.h): the sites are copied into it,
  // the new ones made in it and swapped into the chain, whose old sites then
  // serve the next split.
  internal::MpsScratch& scratch = internal::mps_scratch();
  MPS_Tensor &a = scratch.a, &b = scratch.b, &pair = scratch.pair;
  MPS_Tensor &new_left = scratch.new_left, &new_right = scratch.new_right;
  SchmidtVector& lambda = scratch.lambda;
  a = m_gammas[left];
  b = m_gammas[right];
  a.handle_gamma_by_lambda(lo, false, true);
  b.handle_gamma_by_lambda(ro, true, true);
  // The factored split is tried first, on sites that carry their outer Schmidt vectors, with the
  // shared one passed apart. Normalising needs the joined pair, so it takes the other path, as
  // does a factored split that returns false.
  double dropped = 0.0;
  // A matrix that is not finite is refused by apply_matrix below.
  const bool factored = !normalise && (!matrix || matrix->allFinite()) &&
                        internal::split_factored(a, m_lambdas[left], b, matrix, exchange, trade_digits, new_left,
                                                 lambda, new_right, dropped);
  if (!factored) {
    // MPS_Tensor::contract's products, on a scaled in place.
    a.handle_gamma_by_lambda(m_lambdas[left], true, true);
    // The products come in the order 00, 01, 10, 11, the left site's digit first.
    pair.m_data.resize(a.m_data.size() * b.m_data.size());
    size_t k = 0;
    for (const auto& x : a.m_data)
      for (const auto& y : b.m_data) {
        MPSMatrix& product = pair.m_data[k++];
        product.resize(x.rows(), y.cols());
        parallel::team_product(product, x, y);
      }
    if (matrix) pair.apply_matrix(*matrix, exchange);
    // The pair with its outer Schmidt vectors carries the whole state's norm.
    if (normalise && !pair.normalise()) refuse_zero_result({m_qubit_at_position[left], m_qubit_at_position[right]});
    // Entries 1 and 2 are digits 01 and 10, so swapping them exchanges the two sites' digits. It
    // comes after the matrix, which thus acts on the digits as they stood.
    if (trade_digits) std::swap(pair.m_data[1], pair.m_data[2]);
    dropped = MPS_Tensor::decompose_counting(pair, new_left, lambda, new_right);
  }
  // The outer Schmidt vectors multiplied in above are divided out again, since the neighbouring
  // bonds still store them.
  new_left.handle_gamma_by_lambda(lo, false, false);
  new_right.handle_gamma_by_lambda(ro, true, false);
  // Both sites and their bond change together, as the new bond may have another size than the old
  // one and the three must agree.
  std::swap(m_gammas[left], new_left);
  std::swap(m_gammas[right], new_right);
  m_lambdas[left].swap(lambda);
  m_discarded_weight += dropped;
  m_discarded_bound += std::sqrt(dropped);
  // After the swaps new_left and new_right hold the chain's old sites, so those buffers are let go
  // here too if large.
  for (MPS_Tensor* t : {&a, &b, &pair, &new_left, &new_right}) internal::release_if_large(*t);
  internal::release_if_large(lambda);
}

// Finds the largest split among neighbouring pairs at the present bond sizes and puts it through
// the size test with an empty body, so nothing is computed or changed. Of equal splits the message
// names the leftmost.
void QStateMPS::check_sweep_fits() const {
  size_t largest = 0, at = 0;
  for (size_t left = 0; left + 1 < m_qubits_num; ++left) {
    const size_t entries =
        internal::split_entries(size_t(m_gammas[left].m_data[0].rows()), size_t(m_gammas[left].m_data[0].cols()),
                                size_t(m_gammas[left + 1].m_data[0].cols()));
    if (entries > largest) largest = entries, at = left;
  }
  internal::sized_step(
      largest, [&] { return fmt::format("the sweep through the chain after a gate (its split of positions {} and {})", at, at + 1); },
      [] {});
}

// The block grows one site at a time, and its largest stage need not be the last. With 2 rows and
// right bonds of 8 and then 1, the first stage has 2 x 2 x 8 = 32 entries and the second 4 x 2 x 1
// = 8, so 32 counts.
size_t QStateMPS::block_step_entries(size_t first, size_t last, size_t copies) const {
  const size_t rows = size_t(m_gammas[first].m_data[0].rows());
  size_t largest = 0;
  for (size_t a = first; a <= last; ++a) {
    // From 63 positions on the count is set to the largest size_t instead of being shifted.
    const size_t count = a - first + 1 < 63 ? size_t{1} << (a - first + 1) : SIZE_MAX;
    largest = std::max(largest, internal::block_entries(count, rows, size_t(m_gammas[a].m_data[0].cols()), 1));
  }
  return internal::block_entries(largest, 1, 1, copies);
}

MPS_Tensor QStateMPS::read_block(size_t first, size_t last) const {
  // Both positions are checked before block_step_entries, which indexes the sites without a check.
  // A backwards range is sized by its first position alone and then refused in
  // convert_qstate_to_mps_form.
  check_position(first);
  check_position(last);
  return internal::sized_step(
      block_step_entries(first, std::max(first, last), 6),
      [&] { return fmt::format("the block of positions {} to {} of the chain", first, last); },
      [&] { return convert_qstate_to_mps_form(first, last); });
}

size_t QStateMPS::chain_entries() const {
  size_t entries = 0;
  for (const MPS_Tensor& site : m_gammas)
    for (const MPSMatrix& m : site.m_data) entries += size_t(m.size());
  // The matrices are already counted above, so the allowance per site is asked for with 0 entries,
  // where a new product chain passes 2 for its two 1 x 1 matrices.
  return entries + internal::sites_entries(m_gammas.size(), 0);
}

// Renews the bonds on both sides of a changed block, moving away from it. With 6 qubits and a
// block of 2 to 3, the pairs are (3,4), (4,5), then (1,2), (0,1). A side ends early at a bond of
// one value: the parts on its two sides are then a plain product, so the change does not reach
// across.
void QStateMPS::sweep_outwards(size_t first, size_t last) {
  for (size_t i = last; i + 1 < m_qubits_num && m_lambdas[i].size() > 1; ++i) resplit_pair(i, nullptr, false, false);
  for (size_t j = first; j-- > 0 && m_lambdas[j].size() > 1;) resplit_pair(j, nullptr, false, false);
}

// Reads the squared norm of the whole state from site 0 with its Schmidt vectors. This rests on
// the rest of the chain being orthonormal as seen from that site.
double QStateMPS::chain_weight() const {
  check_built();
  MPS_Tensor& site = internal::mps_scratch().read_site;
  site_with_schmidt(0, site);
  const double weight = site.m_data[0].squaredNorm() + site.m_data[1].squaredNorm();
  internal::release_if_large(site);
  return weight;
}

namespace internal {
// The truncation record, which the state keeps private.
struct QStateMPSAccess {
  static double discarded_weight(const QStateMPS& state) { return state.m_discarded_weight; }
  static double discarded_bound(const QStateMPS& state) { return state.m_discarded_bound; }
};

// The two sums start at zero with a new product chain, or at the drops of init_matrix_state, and
// grow with each split made by resplit_pair_here.
double mps_discarded_weight(const QStateMPS& state) { return QStateMPSAccess::discarded_weight(state); }
double mps_discarded_bound(const QStateMPS& state) { return QStateMPSAccess::discarded_bound(state); }
}  // namespace internal

}  // namespace Korvo3
