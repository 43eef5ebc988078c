/*
 * Pins down which backend names the expectation-value calls accept and how they refuse the rest.
 * "CPU" computes a value, "GPU" ends in a runtime_error, and other text ends in an
 * invalid_argument that quotes the rejected name. Both public calls are tried with an empty noise
 * model and with an enabled one, and the internal sampled call is tried directly, so a refusal
 * cannot depend on which way the value would have been computed.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/Noise/StandardChannels.h"
#include "ExpvalTestSupport.h"
#include "Operators/internal/ExpectationValue.h"

using namespace expval_test;
using Korvo3::expval_hamiltonian;
using Korvo3::expval_pauli_operator;
using Korvo3::Hamiltonian;

namespace {

// H is also the gate that bit_flip_model attaches its error to, so that model does touch this
// program.
QProg one_gate() {
  QProg p;
  p << QGate(H, {0}, {});
  return p;
}

NoiseModel bit_flip_model() {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(pauli_x_error(0.1), H);
  return model;
}

// The code position names expval_pauli_operator whichever of the three calls was made, so one text
// serves them all.
std::string unknown_backend_text(const std::string& backend) {
  return "\nError:\n\t<Code Pos>Korvo3::expval_pauli_operator\n\t<Requirement>backend must be \"CPU\" or "
         "\"GPU\".\n\t<Problem>Here,the backend is \"" +
         backend + "\".\n";
}

}  // namespace

TEST(ExpvalBackend, GpuFailsWithoutAGpuSimulator) {
  // If the model were not enabled, both passes of the loop would test the same noiseless case.
  ASSERT_TRUE(bit_flip_model().is_enabled());
  for (const NoiseModel& model : {NoiseModel(), bit_flip_model()}) {
    reference::expect_error<std::runtime_error>(
        [&] { expval_pauli_operator(one_gate(), single("X0"), 100, model, 1, "GPU"); }, "can't find gpu.");
    reference::expect_error<std::runtime_error>(
        [&] { expval_hamiltonian(one_gate(), Hamiltonian(single("X0")), 100, model, 1, "GPU"); }, "can't find gpu.");
  }
  reference::expect_error<std::runtime_error>(
      [&] { Korvo3::internal::expval_pauli_operator_sampled(one_gate(), single("X0"), 100, NoiseModel(), "GPU"); },
      "can't find gpu.");
}

TEST(ExpvalBackend, OtherTextsAreRefusedNamingTheAcceptedOnes) {
  // Near misses show that the match is exact: lower case, an empty name and a trailing space are
  // all refused.
  for (const std::string backend : {"cpu", "gpu", "", "CPU ", "MPS"}) {
    for (const NoiseModel& model : {NoiseModel(), bit_flip_model()}) {
      reference::expect_error<std::invalid_argument>(
          [&] { expval_pauli_operator(one_gate(), single("X0"), 100, model, 1, backend); },
          unknown_backend_text(backend));
      // Even an operator that needs no simulation is not evaluated.
      reference::expect_error<std::invalid_argument>(
          [&] { expval_hamiltonian(one_gate(), Hamiltonian(single("", 2.0)), 100, model, 1, backend); },
          unknown_backend_text(backend));
    }
    reference::expect_error<std::invalid_argument>(
        [&] { Korvo3::internal::expval_pauli_operator_sampled(one_gate(), single("X0"), 100, NoiseModel(), backend); },
        unknown_backend_text(backend));
  }
}

TEST(ExpvalBackend, CpuIsAccepted) {
  // H|0> is the +1 eigenstate of X, hence 1.0. Zero shots are accepted here because the value is
  // computed exactly.
  EXPECT_NEAR(expval_pauli_operator(one_gate(), single("X0"), 0, NoiseModel(), 1, "CPU"), 1.0, 1e-14);
}
