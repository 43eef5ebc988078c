// Measurements on the chain: the probability of an outcome comes from <Z> on
// the qubit's own tensor, and identity re-splits outwards bring the Schmidt
// vectors back after the projection.

#include <cmath>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavMachine/CPUQVM/ParallelLoop.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"

namespace Korvo3 {

bool QStateMPS::measure_natural(size_t qubit, double draw) {
  const double z = expectation_value_pauli({qubit}).real();
  const double p0 = (z + 1.0) * 0.5;
  const bool one = !(p0 > draw);
  MPSMatrix projector = MPSMatrix::Zero(2, 2);
  if (one)
    projector(1, 1) = 1.0 / std::sqrt(1.0 - p0);
  else
    projector(0, 0) = 1.0 / std::sqrt(p0);
  const size_t position = m_position_of_qubit[qubit];
  m_gammas[position].apply_matrix(projector, false);
  sweep_outwards(position, position);
  return one;
}

// The sweeps after a projection walk the chain by position from the measured
// qubit, which is the qubit's own place only in natural order.
bool QStateMPS::apply_measure(size_t qubit) {
  check_qubit(qubit);
  if (!are_positions_contiguous(m_position_of_qubit)) move_all_qubits_to_sorted_ordering();
  return measure_natural(qubit, random_generator19937(0.0, 1.0));
}

bool QStateMPS::measure_one_collapsing(size_t qubit) { return apply_measure(qubit); }

bool QStateMPS::qubit_measure(size_t qubit) { return apply_measure(qubit); }

std::vector<size_t> QStateMPS::apply_measure(std::vector<size_t> qubits) {
  for (size_t q : qubits) check_qubit(q);
  std::vector<size_t> outcomes;
  outcomes.reserve(qubits.size());
  for (size_t q : qubits) outcomes.push_back(apply_measure(q) ? 1 : 0);
  return outcomes;
}

std::vector<std::vector<size_t>> QStateMPS::measure_all_noncollapsing(std::vector<size_t> qubits, int shots) {
  if (shots < 0) throw std::invalid_argument(fmt::format("the shot count must not be negative, got {}", shots));
  for (size_t q : qubits) check_qubit(q);
  std::vector<std::vector<size_t>> table(static_cast<size_t>(shots), std::vector<size_t>(qubits.size(), 0));
  if (!are_positions_contiguous(m_position_of_qubit)) move_all_qubits_to_sorted_ordering();
  // One engine per shot, seeded here from the calling thread's engine: the
  // table then depends neither on the team size nor on the thread schedule.
  std::vector<uint64_t> seeds(table.size());
  for (auto& seed : seeds) seed = static_cast<uint64_t>(random_generator19937(0.0, 1.0) * 18446744073709551616.0);
  const uint64_t count = table.size();
  const int threads = count > 1 ? std::max(1, omp_get_max_threads()) : 1;
  parallel::for_range(count, threads, [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t s = begin; s < end; ++s) {
      QStateMPS copy;
      copy.init_state(*this);
      std::mt19937_64 engine(seeds[s]);
      for (size_t i = 0; i < qubits.size(); ++i)
        table[s][i] = copy.measure_natural(qubits[i], internal::unit_draw(engine)) ? 1 : 0;
    }
  });
  return table;
}

}  // namespace Korvo3
