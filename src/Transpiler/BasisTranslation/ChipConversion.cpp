/*
 * Turns one X, X1, RZ or CZ gate into chip form by keeping rotations about Z as a running phase
 * per qubit instead of as gates. An RZ only changes its qubit's phase, and an X or X1 becomes an
 * RPHI that reads the phase as its second angle. The phases carry over from call to call, so gates
 * must come in circuit order with the same vector. With phase 0 on qubit 0, RZ(0.5) leaves -0.5
 * there, and a following X becomes RPHI(pi, -0.5).
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Transpiler/BasisTranslation/BasicTranslationPass.h"

namespace Korvo3 {

namespace {
constexpr double kPi = 3.141592653589793;
}

QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& phases, const CompensateMap& compensate_map,
                        const bool& compensate) {
  const std::vector<size_t> qubits = gate.qubits();
  auto checked_phase = [&phases](size_t q) -> double& {
    if (q >= phases.size())
      throw std::out_of_range(fmt::format("decompose_to_RPhi: qubit {} has no phase entry ({} qubits)", q, phases.size()));
    return phases[q];
  };
  auto rphi = [&](double theta) {
    if (qubits.empty()) throw std::invalid_argument("decompose_to_RPhi: the gate has no qubit");
    return QGate(RPHI, std::vector<size_t>{qubits[0]}, {theta, checked_phase(qubits[0])});
  };
  switch (gate.gate_type()) {
    case X:
      return rphi(kPi);
    case X1:
      return rphi(gate.is_dagger() ? -kPi / 2 : kPi / 2);
    case RZ: {
      if (qubits.empty() || gate.m_parameters.empty())
        throw std::invalid_argument("decompose_to_RPhi: an RZ gate needs a qubit and an angle");
      const double theta = gate.m_parameters[0];
      checked_phase(qubits[0]) -= gate.is_dagger() ? -theta : theta;
      return QGate(I, std::vector<size_t>{0}, {});
    }
    case CZ: {
      if (qubits.size() != 2) throw std::invalid_argument("decompose_to_RPhi: a CZ gate needs two qubits");
      if (compensate) {
        const size_t low = std::min(qubits[0], qubits[1]), high = std::max(qubits[0], qubits[1]);
        auto entry = compensate_map.find({low, high});
        if (entry == compensate_map.end())
          throw std::runtime_error(fmt::format("invaild compensate qubit pair {}, {}", qubits[0], qubits[1]));
        // A phase that is not finite would vanish unseen on a qubit with no
        // later gate, and make the next gate's angle NaN on one with one.
        if (!std::isfinite(entry->second.first) || !std::isfinite(entry->second.second))
          throw std::invalid_argument(
              fmt::format("decompose_to_RPhi: the compensation of the qubit pair {}, {} is ({}, {}), not finite", low,
                          high, entry->second.first, entry->second.second));
        // Both entries are looked up before either is changed, so a qubit beyond the vector throws
        // with the phases untouched. For a CZ on qubits 5 and 2, the pair sought is {2, 5}.
        double& low_phase = checked_phase(low);
        double& high_phase = checked_phase(high);
        // CZ is symmetric: the entry's values belong to the smaller and larger qubit.
        low_phase -= entry->second.first;
        high_phase -= entry->second.second;
      }
      return gate;
    }
    default:
      throw std::runtime_error(fmt::format("decompose_to_RPhi: Not case {}", gate_type_name(gate.gate_type())));
  }
}

}  // namespace Korvo3
