#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "UniformlyControlledChecks.h"
#include "Utils/UniformlyControlledGates.h"

namespace Korvo3 {
namespace {

// Rotations this small are left out of the ladder; a NaN is kept, for the
// gate to refuse as it refuses an infinity.
constexpr double kAngleThreshold = 1e-10;
// The peak of a ladder and its circuit, in bytes per angle (heap blocks with
// their headers): two gates an angle, 704 bytes measured at 14 to 17
// controls while the circuit's list doubled as it grew; made whole at once,
// the list leaves the peak a little lower.
constexpr size_t kLadderRoom = 768;
// The same for a diagonal, per phase: its ladders together hold as many
// angles as it has phases, but the longest only half of them: 536 bytes
// measured at 14 and 16 qubits while that list doubled as it grew.
constexpr size_t kDiagonalRoom = 640;

QGate make(GateType type, std::vector<size_t> targets, std::vector<double> parameters) {
  return make_gate(type, std::move(targets), std::move(parameters));
}

// The Shannon recursion calls this thousands of times with short lists, so
// small loops stay on the calling thread.
template <class Body>
void parallel_indices(uint64_t count, Body&& body) {
  parallel::for_range(count, parallel::full_team(count), [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t i = begin; i < end; ++i) body(i);
  });
}

// The ladder of CNOTs and rotations, the arguments checked.
QCircuit ladder_of(GateType rotation, const std::vector<size_t>& controls, size_t target, std::vector<double> angles) {
  QCircuit circuit;
  if (controls.empty()) {
    if (!(std::abs(angles[0]) <= kAngleThreshold)) circuit << make(rotation, {target}, {angles[0]});
    return circuit;
  }
  const std::vector<double> theta = _compute_theta(std::move(angles));
  const auto n = static_cast<int32_t>(controls.size());
  const uint64_t count = uint64_t{1} << n;
  const std::vector<int32_t> gray = _gray_code(n);
  std::vector<int> flipped_bit(count);
  parallel_indices(count, [&](uint64_t i) {
    flipped_bit[i] = std::countr_zero(static_cast<uint32_t>(gray[(i + 1) % count] ^ gray[i]));
  });
  // A rotation and a CNOT at most per angle: the list is made once, not
  // doubled and moved as it grows.
  circuit.m_nodes.reserve(2 * count);
  for (uint64_t i = 0; i < count; ++i) {
    if (!(std::abs(theta[i]) <= kAngleThreshold)) circuit << make(rotation, {target}, {theta[i]});
    circuit << make(CNOT, {controls[flipped_bit[i]], target}, {});
  }
  return circuit;
}

QCircuit rotation_ladder(GateType rotation, const char* function, std::vector<size_t> controls, size_t target,
                         std::vector<double> angles) {
  uniformly_controlled::check_controls(function, controls, target);
  uniformly_controlled::check_list_length(function, angles.size(), controls.size());
  return synthesis::within_room(function, "angles", int64_t(angles.size()), 1, kLadderRoom,
                                [&] { return ladder_of(rotation, controls, target, std::move(angles)); });
}

}  // namespace

QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
  return rotation_ladder(RY, "ucry_decomposition", std::move(controls), target, std::move(angles));
}

QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
  return rotation_ladder(RZ, "ucrz_decomposition", std::move(controls), target, std::move(angles));
}

QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
  uniformly_controlled::check_controls("ucry_circuit", controls, target);
  uniformly_controlled::check_list_length("ucry_circuit", angles.size(), controls.size());
  std::sort(controls.begin(), controls.end());
  const size_t n = controls.size();
  QCircuit circuit;
  for (uint64_t pos = 0; pos < (uint64_t{1} << n); ++pos) {
    QCircuit flips;
    for (size_t i = 0; i < n; ++i)
      if (((pos >> (n - 1 - i)) & 1u) == 0) flips << make(X, {controls[i]}, {});
    circuit << flips;
    circuit << make(RY, {target}, {angles[pos]}).control(controls);
    circuit << std::move(flips);
  }
  return circuit;
}

QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diagonal) {
  const size_t count_total = diagonal.size();
  const auto k = count_total == 0 ? int32_t{0} : static_cast<int32_t>(std::log2(static_cast<double>(count_total)));
  if (static_cast<double>(count_total) != std::pow(2.0, k) && count_total != 0)
    throw std::runtime_error("diag size must be 2^k");
  if (static_cast<size_t>(k) > qubits.size())
    throw std::invalid_argument("diagonal_decomposition: " + std::to_string(qubits.size()) +
                                " qubits cannot carry a diagonal of 2^" + std::to_string(k) + " entries");
  if (static_cast<size_t>(k) > uniformly_controlled::kMaxControls + 1)
    throw std::invalid_argument("diagonal_decomposition: more than 31 qubits are not supported");
  return synthesis::within_room("diagonal_decomposition", "phases", int64_t(count_total), 1, kDiagonalRoom,
                                [&] { return uniformly_controlled::diagonal_gates(qubits, diagonal); });
}

QCircuit uniformly_controlled::diagonal_gates(const std::vector<size_t>& qubits,
                                              const std::vector<std::complex<double>>& diagonal) {
  const size_t count_total = diagonal.size();
  const auto k = count_total == 0 ? int32_t{0} : static_cast<int32_t>(std::log2(static_cast<double>(count_total)));
  std::vector<double> phases;
  phases.reserve(count_total);
  for (const auto& entry : diagonal) {
    // Written so that a NaN modulus fails it too.
    if (!(std::abs(std::abs(entry) - 1.0) <= 1e-10))
      throw_runtime_error(__FILE__, 169, "diagonal_decomposition", "val error");
    phases.push_back(std::arg(entry));
  }
  QCircuit circuit;
  size_t count = count_total;
  while (count > 1) {
    std::vector<double> differences;
    differences.reserve(count / 2);
    for (size_t i = 0; i < count; i += 2) {
      differences.push_back(phases[i + 1] - phases[i]);
      phases[i / 2] = (phases[i] + phases[i + 1]) * 0.5;
    }
    const auto s = static_cast<size_t>(k - static_cast<int32_t>(std::log2(static_cast<double>(count))));
    const std::vector<size_t> controls(qubits.begin() + s + 1, qubits.begin() + k);
    uniformly_controlled::check_controls("ucrz_decomposition", controls, qubits[s]);
    circuit << ladder_of(RZ, controls, qubits[s], std::move(differences));
    count /= 2;
  }
  return circuit;
}

}  // namespace Korvo3

std::vector<int32_t> _gray_code(int32_t n) {
  if (n < 0 || n > static_cast<int32_t>(Korvo3::uniformly_controlled::kMaxControls))
    throw std::invalid_argument("_gray_code: the width must lie in [0, 30]");
  const uint64_t count = uint64_t{1} << n;
  std::vector<int32_t> codes(count);
  Korvo3::parallel_indices(count, [&](uint64_t i) { codes[i] = static_cast<int32_t>(i ^ (i >> 1)); });
  return codes;
}

int32_t _matrix_M_entry(int32_t a, int32_t b) {
  const auto bits = static_cast<uint32_t>(a) & (static_cast<uint32_t>(b) ^ (static_cast<uint32_t>(b) >> 1));
  return std::popcount(bits) % 2 ? -1 : 1;
}

std::vector<double> _compute_theta(std::vector<double> alpha) {
  const uint64_t count = alpha.size();
  if (count == 0) return {};
  const auto k = static_cast<int32_t>(std::log2(static_cast<double>(count)));
  const double divisor = static_cast<double>(int32_t{1} << k);
  std::vector<double> theta(count);
  Korvo3::parallel_indices(count, [&](uint64_t i) {
    double sum = 0;
    for (uint64_t j = 0; j < count; ++j)
      sum = std::fma(_matrix_M_entry(static_cast<int32_t>(j), static_cast<int32_t>(i)), alpha[j], sum);
    theta[i] = sum / divisor;
  });
  return theta;
}
