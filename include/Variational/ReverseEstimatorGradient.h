#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Operators/PauliOperator.h"
#include "Variational/AmbrelTemplate.h"

namespace Korvo3 {

// Adjoint (reverse) gradients of <psi|op|psi> for a template bound to a
// Parameter: one forward simulation, op applied once, then the runs walked
// backwards with two state vectors.
class ReverseEstimatorGradient {
 public:
  // One run: the fixed gates since the previous run and one parameterised
  // gate (the last run also every fixed gate after it).
  struct Unitary {
    ParamExpression param_expression;
    AmbrelTemplate run_template;
  };

  ReverseEstimatorGradient() = default;
  ReverseEstimatorGradient(std::shared_ptr<AmbrelTemplate> circuit, std::shared_ptr<Parameter> parameter);

  void split();
  // Adds the derivative of every run into the Parameter's gradient slots and,
  // when asked, Re <psi|op|psi> into its expectation accumulator. Values must
  // be bound and split() called.
  void run_unique(const PauliOperator& op, bool need_expectation);
  void run_unique_V2(const PauliOperator&) {}
  void evolve_by_operator(const PauliOperator& op, const std::vector<std::complex<double>>& state,
                          std::vector<std::complex<double>>& out);
  const std::vector<Unitary>& runs() const { return m_runs; }

 private:
  // Copies share the template and the Parameter and own their runs.
  std::shared_ptr<AmbrelTemplate> m_template;
  std::vector<Unitary> m_runs;
  std::shared_ptr<Parameter> m_parameter;
};

// Gradients as lists of complex values, printed or split into parts.
class EstimatorGradientResult {
 public:
  EstimatorGradientResult() = default;
  explicit EstimatorGradientResult(std::vector<std::vector<std::complex<double>>> gradients)
      : m_gradients(std::move(gradients)) {}
  // Writes to standard output; mode "REAL" or "IMAG" prints that part, any
  // other text the complex value.
  void show_data(std::string mode) const;
  std::vector<std::vector<double>> real_gradients() const;
  std::vector<std::vector<double>> imag_gradients() const;

 private:
  std::vector<std::vector<std::complex<double>>> m_gradients;
};

}  // namespace Korvo3
