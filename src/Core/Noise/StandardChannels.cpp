/*
 * Builds the usual noise channels after checking their parameters. Flip and depolarizing channels
 * carry both a Pauli map and matching operators, phase damping reduces to a Z flip, and amplitude
 * damping and decoherence are given by matrices alone.
 */
#include "Core/Noise/StandardChannels.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Korvo3 {
namespace {

using NoiseUtils::operator*;

// Made per use: a program's own global noise model may be built before the
// library's static initialisation.
KarusMatrix identity() { return {1.0, 0.0, 0.0, 1.0}; }

KarusMatrix scaled(KarusMatrix m, double factor) {
  for (auto& v : m) v *= factor;
  return m;
}

void check_range(double value, double upper, const char* name) {
  // Written as a negated test so that NaN, which fails both comparisons, is refused too.
  if (!(value >= 0.0 && value <= upper))
    throw std::invalid_argument(std::string(name) + " must lie in [0, " + (upper == 1.0 ? "1" : "4/3") + "]");
}

RozudavError pauli_flip(char letter, const KarusMatrix& pauli, double p) {
  check_range(p, 1.0, "error probability");
  RozudavError error(PauliMap{{std::string(1, letter), p}, {"I", 1.0 - p}});
  // Identity first, then the letter, each scaled by the root of its weight: the form that
  // set_karus_matrices compares with the map and need not store.
  error.set_karus_matrices({scaled(identity(), std::sqrt(1.0 - p)), scaled(pauli, std::sqrt(p))});
  return error;
}

}  // namespace

RozudavError pauli_x_error(double p) { return pauli_flip('X', {0.0, 1.0, 1.0, 0.0}, p); }

RozudavError pauli_y_error(double p) {
  const std::complex<double> i(0.0, 1.0);
  return pauli_flip('Y', {0.0, -i, i, 0.0}, p);
}

RozudavError pauli_z_error(double p) { return pauli_flip('Z', {1.0, 0.0, 0.0, -1.0}, p); }

RozudavError depolarizing_error(double p) {
  check_range(p, 4.0 / 3.0, "depolarizing probability");
  const double x = p * 0.25;
  // The identity keeps 1 - 3p/4, rounded once by fma: p = 0.4 gives x = 0.1 and 0.7 here. At the
  // upper limit the result is still not negative, as the map constructor requires.
  const double identity_weight = std::fma(-3.0, x, 1.0);
  RozudavError error(PauliMap{{"X", x}, {"Y", x}, {"Z", x}, {"I", identity_weight}});
  // The same channel as the map: each Pauli with weight p/4.
  const std::complex<double> i(0.0, 1.0);
  const double pauli_scale = std::sqrt(x);
  error.set_karus_matrices({scaled(identity(), std::sqrt(identity_weight)),
                            scaled({0.0, 1.0, 1.0, 0.0}, pauli_scale),
                            KarusMatrix{0.0, -i * pauli_scale, i * pauli_scale, 0.0},
                            scaled({1.0, 0.0, 0.0, -1.0}, pauli_scale)});
  return error;
}

RozudavError amplitude_damping_error(double gamma) {
  check_range(gamma, 1.0, "damping parameter");
  // Read row-major, E1 = [[0, sqrt(gamma)], [0, 0]] takes |1> to |0>.
  return RozudavError(KarusMatrices{{1.0, 0.0, 0.0, std::sqrt(1.0 - gamma)}, {0.0, std::sqrt(gamma), 0.0, 0.0}});
}

RozudavError phase_damping_error(double gamma) {
  check_range(gamma, 1.0, "damping parameter");
  // A Z flip with probability q scales coherences by 1 - 2q, which must equal sqrt(1 - gamma). For
  // gamma = 0.75 this gives q = 0.25 and a factor of 0.5.
  return pauli_z_error(0.5 * (1.0 - std::sqrt(1.0 - gamma)));
}

RozudavError decoherence_error(double t1, double t2, double t) {
  if (!(t1 > 0.0) || !(t2 > 0.0) || !(t2 <= 2.0 * t1))
    throw std::invalid_argument("decoherence times need 0 < T2 <= 2 T1");
  if (!(t >= 0.0) || !std::isfinite(t)) throw std::invalid_argument("gate time must be finite and not negative");
  const double p1 = 1.0 - std::exp(-t / t1);
  // Damping alone already shrinks coherences by exp(-t / (2 T1)), so dephasing supplies only the
  // rest of exp(-t / T2). The bound T2 <= 2 T1 keeps the exponent at or below zero; at T2 = 2 T1
  // no dephasing is left.
  const double p2 = (1.0 - std::exp(-(t / t2 - t / (2.0 * t1)))) * 0.5;
  const KarusMatrix damping0 = {1.0, 0.0, 0.0, std::sqrt(1.0 - p1)};
  const KarusMatrix damping1 = {0.0, std::sqrt(p1), 0.0, 0.0};
  const KarusMatrix dephasing0 = scaled(identity(), std::sqrt(1.0 - p2));
  const KarusMatrix dephasing1 = scaled({1.0, 0.0, 0.0, -1.0}, std::sqrt(p2));
  return RozudavError(KarusMatrices{damping0 * dephasing0, damping0 * dephasing1, damping1 * dephasing0,
                                    damping1 * dephasing1});
}

}  // namespace Korvo3
