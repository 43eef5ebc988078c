#pragma once
// A measured program and its noise model as the sampling roads of a noisy
// expectation value read them: the program's gates with their matrices, each
// error after its gate as a site of its own (a one-qubit error on a two-qubit
// gate as one site per qubit, the same channel and the same draws), and per
// term the change of basis, its errors and the read-out of the term's bits.
// Made once per call, so that no shot looks up, allocates or builds anything.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/ProgramNodes.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Operators/PauliOperator.h"

namespace Korvo3::noisy {

using cd = std::complex<double>;
using Matrix = std::vector<cd>;

struct GateStep {
  GateType type;
  bool dagger;
  std::vector<size_t> targets;   // bit k of the matrix on targets[k]
  std::vector<size_t> controls;  // ascending, no repeats
  Matrix matrix;                 // row-major, as the gate gives it
  Matrix effective;              // the dagger applied
};

// An error of the model on one or two qubits, or a noise node of the program
// on any number. Its Kraus list (bit k on qubits[k]) is the channel; where
// every operator is sqrt(p) times a unitary, the branches are those unitaries
// with fixed probabilities, drawn without reading the state.
struct ErrorSite {
  std::vector<size_t> qubits;
  std::vector<Matrix> karus;
  bool fixed = false;
  std::vector<double> cumulative;  // fixed: running sums of the branch probabilities
  std::vector<Matrix> unitaries;   // fixed: the branches
  std::vector<bool> identity;      // fixed: the branch changes nothing but a phase
  uint32_t likeliest = 0;          // fixed: the branch of the reference path
};

struct Step {
  bool gate;     // else an error site
  size_t index;  // into gates or sites
};

// Steps over gates and sites of their own.
struct StepList {
  std::vector<GateStep> gates;
  std::vector<ErrorSite> sites;
  std::vector<Step> steps;
};

struct TermPlan {
  double coefficient = 0.0;
  bool identity = false;  // no letters: the coefficient is its value
  StepList tail;          // the change of basis and its errors
  std::vector<size_t> qubits;
  // Per letter: P(read 0 | true r) - P(read 1 | true r) for r = 0, 1.
  std::vector<std::array<double, 2>> signs;
};

struct NoisyPlan {
  size_t qubits = 0;
  StepList circuit;
  std::vector<TermPlan> terms;
  // Every channel keeps the trace (sum K^dagger K = 1) and every gate is
  // unitary: the roads here need it, the shot-by-shot run has its own
  // reading of other lists and normalises what other gates leave.
  bool trace_preserving = true;
  bool all_fixed = true;
  bool read_out_plain = true;
};

// `operations` are the program's gates and noise nodes in their order (other
// nodes are passed over), `measures` its final measurements. Throws as the
// shot-by-shot run would for errors that cannot sit on their gate and for
// noise nodes it cannot apply.
NoisyPlan make_plan(const std::vector<QProgNode>& operations, const std::vector<QMeasure>& measures,
                    const PauliOperator& op, const NoiseLookup& noise);

// The term's value parity from the probabilities of the basis states: the
// probability that the term's read bits hold an odd number of ones.
double odd_probability(const TermPlan& term, const std::vector<double>& probabilities);
double odd_probability(const TermPlan& term, const std::complex<double>* amplitudes, size_t count);

}  // namespace Korvo3::noisy
