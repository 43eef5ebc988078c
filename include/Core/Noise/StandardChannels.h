#pragma once

#include "Core/Noise/RozudavError.h"

namespace Korvo3 {

// One-qubit channels. Arguments outside their physical range are refused with
// std::invalid_argument instead of producing NaN operators.

// Pauli flips: P with probability p, in [0, 1].
RozudavError pauli_x_error(double p);
RozudavError pauli_y_error(double p);
RozudavError pauli_z_error(double p);

// rho -> (1 - p) rho + p I/2; p in [0, 4/3].
RozudavError depolarizing_error(double p);

// |1> decays to |0> with probability gamma, in [0, 1].
RozudavError amplitude_damping_error(double gamma);

// Coherences shrink by sqrt(1 - gamma), gamma in [0, 1]; as a Z flip.
RozudavError phase_damping_error(double gamma);

// Relaxation time T1, dephasing time T2 (0 < T2 <= 2 T1) over a gate of
// duration t >= 0, all in one unit: rho11 decays by exp(-t/T1) towards |0>,
// coherences by exp(-t/T2).
RozudavError decoherence_error(double t1, double t2, double t);

}  // namespace Korvo3
