#include "Core/Noise/NoiseUtils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Noise/internal/OperatorListRoom.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredVector.h"

namespace Korvo3::NoiseUtils {
namespace {

bool near_zero(double value) { return std::abs(value) <= karus_tolerance; }

bool is_zero_matrix(const KarusMatrix& m) {
  return std::all_of(m.begin(), m.end(),
                     [](const std::complex<double>& v) { return near_zero(v.real()) && near_zero(v.imag()); });
}

// Side of a flattened square matrix, or 0 when the entry count is not a square.
size_t square_side(size_t entries) {
  auto side = static_cast<size_t>(std::sqrt(static_cast<double>(entries)));
  while (side * side > entries) --side;
  while ((side + 1) * (side + 1) <= entries) ++side;
  return side * side == entries ? side : 0;
}

}  // namespace

void assert_probs_equal_to_one(const std::vector<double>& probs) {
  double sum = 0.0;
  for (double p : probs) sum += p;
  // Written so that a NaN sum fails as well.
  if (probs.empty() || !(std::abs(1.0 - sum) <= karus_tolerance))
    throw std::runtime_error("The sum of probabilities is not equal to 1");
}

bool matrix_equal(const KarusMatrix& a, const KarusMatrix& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!near_zero(a[i].real() - b[i].real()) || !near_zero(a[i].imag() - b[i].imag())) return false;
  }
  return true;
}

bool optimize_karus_matrices(KarusMatrices& matrices) {
  std::erase_if(matrices, is_zero_matrix);

  std::vector<double> scales;
  scales.reserve(matrices.size());
  for (auto& m : matrices) {
    double largest = 0.0;
    for (const auto& v : m) largest = std::max(largest, std::abs(v));
    for (auto& v : m) v /= largest;
    scales.push_back(largest);
  }

  // Operators c_i N and c_j N together act as sqrt(c_i^2 + c_j^2) N.
  for (size_t i = 0; i + 1 < matrices.size(); ++i) {
    for (size_t j = i + 1; j < matrices.size();) {
      if (matrix_equal(matrices[i], matrices[j])) {
        scales[i] = std::sqrt(scales[i] * scales[i] + scales[j] * scales[j]);
        matrices.erase(matrices.begin() + static_cast<std::ptrdiff_t>(j));
        scales.erase(scales.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }

  for (size_t i = 0; i < matrices.size(); ++i)
    for (auto& v : matrices[i]) v *= scales[i];
  return true;
}

namespace {

template <typename A, typename B>
PauliMap tensor_of(const A& a, const B& b) {
  PauliMap result;
  for (const auto& [key_a, prob_a] : a)
    for (const auto& [key_b, prob_b] : b) result[key_a + key_b] = prob_a * prob_b;
  return result;
}

}  // namespace

PauliMap tensor_map(const PauliMap& a, const PauliMap& b) { return tensor_of(a, b); }
PauliMap tensor_entries(const PauliEntries& a, const PauliEntries& b) { return tensor_of(a, b); }

size_t get_karus_error_qubit_num(const KarusMatrices& matrices) {
  if (matrices.empty()) throw std::runtime_error("karus matrices is empty");
  const size_t entries = matrices.front().size();
  for (const auto& m : matrices)
    if (m.size() != entries) throw std::runtime_error("matrices param error");
  // Only one- and two-qubit operators can reach a noise node; anything else
  // would be read past its end by the state kernels.
  if (entries == 4) return 1;
  if (entries == 16) return 2;
  throw std::runtime_error("karus matrices size error");
}

std::vector<double> get_tensor_probs(const std::vector<double>& a, const std::vector<double>& b) {
  assert_probs_equal_to_one(a);
  assert_probs_equal_to_one(b);
  if (a.size() != b.size()) throw std::runtime_error("probs size error");
  std::vector<double> result;
  result.reserve(a.size() * b.size());
  for (double pa : a)
    for (double pb : b) result.push_back(pa * pb);
  return result;
}

namespace {

constexpr size_t kEntryBytes = sizeof(std::complex<double>);

// The bytes of `count` operators of `entries` elements, SIZE_MAX past what a
// size holds.
size_t list_bytes(size_t count, size_t entries) {
  if (entries != 0 && count > SIZE_MAX / kEntryBytes / entries) return SIZE_MAX;
  return count * entries * kEntryBytes;
}

// The result of a product, made as it is: most operators are of one or two
// qubits.
struct PlainResult {
  KarusMatrix operator()(size_t entries) const { return KarusMatrix(entries); }
};

// The result of a large product (at least kMeasuredAllocation bytes), asked
// for alone and its pages written in checked stretches (MeasuredVector.h):
// "<caller>: a Kraus operator of <entries> elements".
struct LargeResult {
  const char* caller;
  KarusMatrix operator()(size_t entries) const {
    return measured_vector<std::complex<double>>(entries, [&] {
      return std::string(caller) + ": a Kraus operator of " + std::to_string(entries) + " elements";
    });
  }
};

// Most operators are of one or two qubits: they are made as they are,
// without a word to the account.
bool small_operator(size_t entries) { return entries < kMeasuredAllocation / kEntryBytes; }

// Inlined: a 2x2 product is a few hundred instructions, and a call beside it
// costs a few percent.
template <class Result = PlainResult>
[[gnu::always_inline]] inline KarusMatrix product_of(const KarusMatrix& a, const KarusMatrix& b,
                                                     const Result& result_of = {}) {
  const size_t n = square_side(a.size());
  if (a.size() != b.size() || (n == 0 && !a.empty()))
    throw std::invalid_argument("matrix product needs two square matrices of one size");
  KarusMatrix result = result_of(a.size());
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      std::complex<double> sum = 0.0;
      for (size_t k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
      result[i * n + j] = sum;
    }
  return result;
}

// Out of line, so that the small operators' road is the plain product alone.
[[gnu::noinline, gnu::cold]] KarusMatrix large_product(const KarusMatrix& a, const KarusMatrix& b) {
  return product_of(a, b, LargeResult{"NoiseUtils::operator*"});
}

}  // namespace

HeldAsk operator_list_room(const char* caller, size_t count, size_t entries, size_t scratch) {
  const size_t list = list_bytes(count, entries);
  const size_t bytes = list > SIZE_MAX - list_bytes(1, scratch) ? SIZE_MAX : list + list_bytes(1, scratch);
  const auto subject = [&] {
    return std::string(caller) + ": " + std::to_string(count) + " Kraus operators of " + std::to_string(entries) +
           " elements";
  };
  if (bytes == SIZE_MAX) throw refused(subject(), "more than 2^64 bytes", kMoreThanCanBeAllocated);
  if (bytes < kMeasuredAllocation) return {};
  HeldAsk held = ask_held(bytes);
  if (!held.answer) throw refused(subject(), byte_size(bytes), more_than_left(*held.answer.left_short));
  return held;
}

KarusMatrix operator*(const KarusMatrix& a, const KarusMatrix& b) {
  if (small_operator(a.size())) return product_of(a, b);
  return large_product(a, b);
}

bool is_rotation_gate(GateType type) { return type == RX || type == RY || type == RZ || type == CP; }

namespace {

// a (x) b, a on the high bits of the index; inlined as product_of is.
template <class Result = PlainResult>
[[gnu::always_inline]] inline KarusMatrix kronecker(const KarusMatrix& a, const KarusMatrix& b,
                                                    const Result& result_of = {}) {
  const size_t da = square_side(a.size());
  const size_t db = square_side(b.size());
  if ((da == 0 && !a.empty()) || (db == 0 && !b.empty()))
    throw std::invalid_argument("tensor product needs square matrices");
  const size_t d = da * db;
  KarusMatrix result = result_of(d * d);
  for (size_t ra = 0; ra < da; ++ra)
    for (size_t ca = 0; ca < da; ++ca)
      for (size_t rb = 0; rb < db; ++rb)
        for (size_t cb = 0; cb < db; ++cb)
          result[(ra * db + rb) * d + ca * db + cb] = a[ra * da + ca] * b[rb * db + cb];
  return result;
}

[[gnu::noinline, gnu::cold]] KarusMatrix large_kronecker(const KarusMatrix& a, const KarusMatrix& b) {
  return kronecker(a, b, LargeResult{"NoiseUtils::tensor"});
}

}  // namespace

KarusMatrix tensor_in_room(const KarusMatrix& a, const KarusMatrix& b) { return kronecker(a, b); }

KarusMatrix tensor(const KarusMatrix& a, const KarusMatrix& b) {
  // Factors of fewer than 512 elements (up to four qubits each) make fewer
  // than 2^18 (4 MiB): one comparison for both.
  static_assert(512 * 512 <= kMeasuredAllocation / kEntryBytes);
  if ((a.size() | b.size()) < 512) return kronecker(a, b);
  const size_t entries = a.size() > SIZE_MAX / std::max<size_t>(b.size(), 1) ? SIZE_MAX : a.size() * b.size();
  if (entries == SIZE_MAX)
    throw refused("NoiseUtils::tensor: a Kraus operator of more than 2^64 elements", "more than 2^64 bytes",
                  kMoreThanCanBeAllocated);
  return large_kronecker(a, b);
}

KarusMatrices get_compose_karus_matrices(const KarusMatrices& a, const KarusMatrices& b) {
  if (a.empty() || b.empty()) {
    // The other list, copied: as large as a composition of one operator.
    const KarusMatrices& other = a.empty() ? b : a;
    if (other.empty()) return other;
    size_t widest = 0;
    for (const KarusMatrix& m : other) widest = std::max(widest, m.size());
    const HeldAsk room =
        operator_list_room("NoiseUtils::get_compose_karus_matrices", other.size(), widest);
    return other;
  }
  const HeldAsk room =
      operator_list_room("NoiseUtils::get_compose_karus_matrices", a.size() * b.size(), a.front().size());
  KarusMatrices result;
  result.reserve(a.size() * b.size());
  for (const auto& ma : a)
    for (const auto& mb : b) result.push_back(product_of(ma, mb));
  optimize_karus_matrices(result);
  return result;
}

KarusMatrices get_tensor_matrices(const KarusMatrices& a, const KarusMatrices& b) {
  for (const auto* list : {&a, &b})
    for (const auto& m : *list)
      if (m.size() != 4) throw std::runtime_error("karus matrices size error");
  KarusMatrices result;
  result.reserve(a.size() * b.size());
  for (const auto& ma : a)
    for (const auto& mb : b) result.push_back(tensor_in_room(ma, mb));
  optimize_karus_matrices(result);
  return result;
}

void unique_vector(std::vector<size_t>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace Korvo3::NoiseUtils
