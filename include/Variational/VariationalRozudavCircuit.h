#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "Variational/AmbrelResultOld.h"
#include "Variational/AmbrelTemplate.h"
#include "Variational/GradientResults.h"
#include "Variational/ReverseEstimatorGradient.h"

namespace Korvo3 {

// The differentiation method. The gradient entry points refuse a value that
// names no method with std::invalid_argument.
enum DiffMethod : int { ADJOINT_DIFF = 1 };

inline bool is_diff_method(DiffMethod method) { return method == ADJOINT_DIFF; }

// A variational circuit over one Parameter array: gates built from
// expressions of its elements, evaluated for buffers of parameter values (one
// circuit per parameter group) and differentiated by the adjoint method.
// Copies share the Parameter and the template.
//
// Every entry point that reads a value buffer takes its length and refuses a
// buffer that does not hold exactly groups x mutable_parameter_total()
// values; the buffer is bound for the call only.
class VariationalRozudavCircuit {
 public:
  explicit VariationalRozudavCircuit(bool pre_split = true);
  VariationalRozudavCircuit(const VariationalRozudavCircuit&) = default;

  VariationalRozudavCircuit& operator<<(const QGate& gate);
  VariationalRozudavCircuit& operator<<(const QCircuit& circuit);
  VariationalRozudavCircuit& operator<<(const VariationalRozudavGate& gate);
  VariationalRozudavCircuit& append(const VariationalRozudavCircuit& other, const VQCParamSystem::PositionMap& map);
  VariationalRozudavCircuit& append(const VariationalRozudavCircuit& other,
                                    const std::vector<std::pair<ParamExpression, ParamExpression>>& pairs);

  // A template so that a braced multi-index such as {0} never reads as a label.
  template <class Label>
    requires std::convertible_to<const Label&, std::string>
  ParamExpression Param(const Label& label) const {
    return param_by_label(std::string(label));
  }
  ParamExpression Param(std::vector<size_t> idx_s, const std::string& label);
  ParamExpression Param(std::vector<size_t> idx_s) const;
  void set_Param(const std::vector<size_t>& dim_size_s);
  void set_Param(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s);
  std::vector<size_t> get_Param_dims() const { return m_parameter->dims(); }
  size_t mutable_parameter_total() const { return m_parameter->size(); }

  // The template's text, also written to standard output.
  std::string display_ansatz() const;
  std::string display_debug_info() const;

  // One circuit per group of `shape` (its leading entries beyond the
  // Parameter's dimensions); returns the number of group dimensions. A
  // length other than groups x mutable_parameter_total() raises
  // std::invalid_argument before anything is read.
  size_t generate_qcircuit(const double* data, size_t length, const std::vector<size_t>& shape,
                           std::vector<QCircuit>& circuits);
  AmbrelResultOld apply_params(const double* data, size_t length, const std::vector<size_t>& shape);
  AmbrelResultOld operator()(const double* data, size_t length, const std::vector<size_t>& shape) {
    return apply_params(data, length, shape);
  }

  // A length other than (groups x) mutable_parameter_total() raises
  // std::runtime_error with the count text of the entry point.
  AmbrelResult::ResGradients get_gradients(const double* data, size_t length, const PauliOperator& op,
                                           DiffMethod method);
  AmbrelResult::ResGradients get_gradients(const double* data, size_t length, const Hamiltonian& hamiltonian,
                                           DiffMethod method);
  std::vector<AmbrelResult::ResGradients> get_gradients(const double* data, size_t length, const PauliOperator& op,
                                                        size_t groups, DiffMethod method);
  std::vector<AmbrelResult::ResGradients> get_gradients(const double* data, size_t length,
                                                        const Hamiltonian& hamiltonian, size_t groups,
                                                        DiffMethod method);
  AmbrelResult::ResGradientsAndExpectation get_gradients_and_expectation(const double* data, size_t length,
                                                                         const PauliOperator& op, DiffMethod method);
  AmbrelResult::ResGradientsAndExpectation get_gradients_and_expectation(const double* data, size_t length,
                                                                         const Hamiltonian& hamiltonian,
                                                                         DiffMethod method);
  std::vector<AmbrelResult::ResGradientsAndExpectation> get_gradients_and_expectation(const double* data,
                                                                                      size_t length,
                                                                                      const PauliOperator& op,
                                                                                      size_t groups,
                                                                                      DiffMethod method);
  std::vector<AmbrelResult::ResGradientsAndExpectation> get_gradients_and_expectation(
      const double* data, size_t length, const Hamiltonian& hamiltonian, size_t groups, DiffMethod method);

  const std::shared_ptr<Parameter>& parameter() const { return m_parameter; }
  const std::shared_ptr<AmbrelTemplate>& circuit_template() const { return m_template; }
  // The Parameter's lock, shared by copies, which share the Parameter and the
  // template: callers on several threads take it around every use of the
  // circuit.
  ForkSafeMutex& shared_mutex() const { return m_parameter->mutex(); }

 private:
  ParamExpression param_by_label(std::string label) const;
  template <class Result>
  std::vector<Result> gradients_for_groups(const double* data, size_t length, const PauliOperator& op, size_t groups,
                                           DiffMethod method, const char* count_text);

  std::shared_ptr<Parameter> m_parameter;
  std::shared_ptr<AmbrelTemplate> m_template;
  bool m_pre_split;
};

// Containers of value-generating rules; nothing applies them.
class ParamGenerator {
 public:
  using Rule = std::function<double(double)>;
  void add_CircuitParamGenerator();
  void add_LayerCircuitParamGenerator();
  void add_ParamGenerateRule(const Rule& rule);
  const std::vector<std::vector<std::vector<Rule>>>& generators() const { return m_generators; }

 private:
  std::vector<std::vector<std::vector<Rule>>> m_generators;
};

}  // namespace Korvo3
