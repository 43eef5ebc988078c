/*
 * Collects gates in a template whose placeholders refer to one shared Parameter, then evaluates
 * that template for arrays of parameter values. The dims are set through set_Param before Param
 * hands out expressions for single elements. Evaluation splits the flat data into equally long
 * groups and binds them one after another, either to produce a concrete circuit per group or to
 * run the reverse gradient estimator. Since all groups go through the same Parameter, each group's
 * results are read from it before the next group is bound.
 */
#include "Variational/VariationalRozudavCircuit.h"

#include <iostream>
#include <stdexcept>

#include "Core/Cancellation.h"

namespace Korvo3 {
namespace {

// Handed down to gradients_for_groups, so that a count error names the public method that was
// called.
const char* const kGradientsCountText =
    "Ambrel.get_gradients : total of params should be same with total of parameter which self used.";
const char* const kGradientsAndExpectationCountText =
    "Ambrel.get_gradients_and_expectation : total of params should be same with total of parameter which self used.";

// Reads what run_unique left in the parameter, so it belongs between that call and the next
// rebind. The branch not taken is discarded at compile time, so a result type needs only the
// constructor used for it.
template <class Result>
Result make_result(const Parameter& parameter) {
  if constexpr (std::is_same_v<Result, AmbrelResult::ResGradients>)
    return Result(parameter.gradients(), parameter.dims());
  else
    return Result(parameter.expectation_val(), parameter.gradients(), parameter.dims());
}

}  // namespace

VariationalRozudavCircuit::VariationalRozudavCircuit(bool pre_split)
    : m_parameter(std::make_shared<Parameter>()),
      m_template(std::make_shared<AmbrelTemplate>()),
      m_pre_split(pre_split) {
  // The template and the circuit must hold the same Parameter: values bound through m_parameter
  // are the ones the template's placeholders read.
  m_template->set_parameter(m_parameter);
}

VariationalRozudavCircuit& VariationalRozudavCircuit::operator<<(const QGate& gate) {
  m_template->append(gate);
  return *this;
}

VariationalRozudavCircuit& VariationalRozudavCircuit::operator<<(const QCircuit& circuit) {
  m_template->append(circuit);
  return *this;
}

VariationalRozudavCircuit& VariationalRozudavCircuit::operator<<(const VariationalRozudavGate& gate) {
  // The template receives a temporary copy, so the caller's gate is not moved from.
  m_template->append(VariationalRozudavGate(gate));
  return *this;
}

// The map leads from positions in the other circuit to positions in this one. With 2 parameters
// there and 4 here, 1 to 3 is accepted, while 2 to 0 is refused because the other circuit has only
// positions 0 and 1.
VariationalRozudavCircuit& VariationalRozudavCircuit::append(const VariationalRozudavCircuit& other,
                                                             const VQCParamSystem::PositionMap& map) {
  for (const auto& [from, to] : map)
    if (from >= other.mutable_parameter_total() || to >= mutable_parameter_total())
      throw std::runtime_error("Ambrel.append : the dict for mapping placeholders of self and subvqc are invalid.");
  // Re-bound on a copy of the gate list first: the other circuit may be this
  // one, and a failure must leave this circuit as it was.
  AmbrelTemplate rebound = other.m_template->another_object(m_parameter, map);
  m_template->append(rebound);
  return *this;
}

// Turns pairs of expressions into a position map and leaves the rebinding to the other overload.
// The left expression belongs to the appended circuit and the right one to this circuit, and each
// must be a bare placeholder, not a computed expression.
VariationalRozudavCircuit& VariationalRozudavCircuit::append(
    const VariationalRozudavCircuit& other, const std::vector<std::pair<ParamExpression, ParamExpression>>& pairs) {
  VQCParamSystem::PositionMap map;
  for (const auto& [left, right] : pairs) {
    VQCParamSystem::ParamPlaceholder left_element, right_element;
    if (!left.is_variable(left_element) || !right.is_variable(right_element))
      throw std::runtime_error(
          "Ambrel.append : the placeholders' map of self and subvqc are invalid. Here, ParamExpression object should "
          "just have only one placeholder ");
    // Ownership is decided by comparing Parameter pointers, so a swapped pair is refused when the
    // two circuits have different parameters.
    if (left_element.m_parameter != other.m_parameter || right_element.m_parameter != m_parameter)
      throw std::runtime_error(
          "Ambrel.append : the placeholders' map of self and subvqc are invalid.parameters of self and subvqc are "
          "error. ParamExpression object with one subvqc's placeholder should be at left, and ParamExpression object "
          "with one self's placeholder should be at right");
    // A left placeholder given twice keeps only its last target.
    map[left_element.m_pos] = right_element.m_pos;
  }
  // The keys are distinct, so the pairs 0 to 1 and 0 to 2 count once and do not cover a circuit
  // with two parameters. Together with the range check in append, an equal count means that each
  // position of the other circuit is mapped.
  if (map.size() != other.mutable_parameter_total())
    throw std::runtime_error(
        "Ambrel.append : the placeholders' map of self and subvqc are invalid. Should set all placeholders of subvqc");
  return append(other, map);
}

// The expression refers to a position in the shared parameter, not to a value, so it can be made
// before any data is bound.
ParamExpression VariationalRozudavCircuit::param_by_label(std::string label) const {
  return ParamExpression(VQCParamSystem::ParamPlaceholder{m_parameter, m_parameter->pos_at(std::move(label))});
}

// Not const, because it records the label for the element. Index errors are rethrown as
// std::runtime_error, while the error for a label already in use passes through unchanged.
ParamExpression VariationalRozudavCircuit::Param(std::vector<size_t> idx_s, const std::string& label) {
  try {
    return ParamExpression(VQCParamSystem::ParamPlaceholder{m_parameter, m_parameter->pos_at(std::move(idx_s), label)});
  } catch (const IndexOutOfBoundsException&) {
    throw std::runtime_error("Ambrel Param: index out of bounds");
  }
}

ParamExpression VariationalRozudavCircuit::Param(std::vector<size_t> idx_s) const {
  try {
    return ParamExpression(VQCParamSystem::ParamPlaceholder{m_parameter, m_parameter->pos_at(std::move(idx_s))});
  } catch (const IndexOutOfBoundsException&) {
    throw std::runtime_error("Ambrel Param: index out of bounds");
  }
}

// Throws if expressions already use the parameter and the new dims differ from the current ones.
void VariationalRozudavCircuit::set_Param(const std::vector<size_t>& dim_size_s) {
  m_parameter->set_dims_info(dim_size_s);
}

void VariationalRozudavCircuit::set_Param(const std::vector<size_t>& dim_size_s,
                                          const std::vector<std::string>& dim_label_s) {
  m_parameter->set_dims_info(dim_size_s, dim_label_s);
}

// Prints the template's text and also returns that same text.
std::string VariationalRozudavCircuit::display_debug_info() const {
  const std::string text = m_template->to_string();
  std::cout << text;
  return text;
}

std::string VariationalRozudavCircuit::display_ansatz() const { return display_debug_info(); }

// Makes one circuit per group and returns how many leading entries of shape are group dimensions.
// With own dims (2, 3) and shape (4, 5, 2, 3), two entries are left for groups, giving 20 groups;
// at 6 parameters each, length must be 120.
size_t VariationalRozudavCircuit::generate_qcircuit(const double* data, size_t length,
                                                    const std::vector<size_t>& shape,
                                                    std::vector<QCircuit>& circuits) {
  const size_t own_dims = m_parameter->dims_total();
  if (shape.size() < own_dims) {
    std::string wanted;
    for (size_t dim : m_parameter->dims()) wanted += (wanted.empty() ? "" : ", ") + std::to_string(dim);
    // A single dim is written as (3,), the way Python writes a tuple of one element.
    if (own_dims == 1) wanted += ",";
    throw std::out_of_range(
        "Ambrel : the shape of the parameter values has fewer entries than the parameter's dims; pass an array of "
        "shape (" + wanted + "), with any group dimensions before it");
  }
  const size_t group_dims = shape.size() - own_dims;
  // Starting from 1 makes a shape without group dimensions one group, while a group dimension of 0
  // gives no groups at all.
  size_t groups = 1;
  // The product is checked for overflow, since a wrapped result could happen to equal length and
  // let reads run past the data.
  for (size_t k = 0; k < group_dims; ++k) groups = checked_product(groups, shape[k], "Ambrel");
  const size_t per_group = mutable_parameter_total();
  const size_t needed = checked_product(groups, per_group, "Ambrel");
  if (needed != length)
    throw std::invalid_argument("Ambrel : the parameter values hold " + std::to_string(length) + " values but " +
                                std::to_string(groups) + " groups of " + std::to_string(per_group) +
                                " parameters need " + std::to_string(needed));
  // Built aside and moved out at the end, so a failure or cancellation midway leaves the caller's
  // vector as it was.
  std::vector<QCircuit> made(groups);
  // Without groups there is nothing to bind, and data may then be null, which bind_data refuses.
  // The caller gets an empty vector.
  if (groups > 0) {
    ParameterBinding binding(*m_parameter, data);
    for (size_t g = 0; g < groups; ++g) {
      cancellation::checkpoint();
      // Groups lie one after another in data: with 6 parameters each, group 2 starts at data[12].
      binding.rebind(data + g * per_group);
      m_template->to_qcircuit_by_reset(made[g], false);
    }
  }
  circuits = std::move(made);
  return group_dims;
}

AmbrelResultOld VariationalRozudavCircuit::apply_params(const double* data, size_t length,
                                                        const std::vector<size_t>& shape) {
  std::vector<QCircuit> circuits;
  const size_t group_dims = generate_qcircuit(data, length, shape, circuits);
  // Only the group dimensions shape the result, so (4, 5, 2, 3) gives a 4 by 5 arrangement of 20
  // circuits.
  std::vector<size_t> dims(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(group_dims));
  // A call without group dimensions made exactly one circuit, which is stored as a list of length
  // 1.
  if (dims.empty()) dims = {1};
  AmbrelResultOld result;
  result.set_data(std::move(circuits), dims);
  return result;
}

// Shared path of the gradient calls. The result type decides whether the expectation is computed
// as well, and results come back in group order.
template <class Result>
std::vector<Result> VariationalRozudavCircuit::gradients_for_groups(const double* data, size_t length,
                                                                    const PauliOperator& op, size_t groups,
                                                                    DiffMethod method, const char* count_text) {
  // An enum variable can hold an integer that none of its names stands for, so the value is
  // checked before any work is done.
  if (!is_diff_method(method))
    throw std::invalid_argument("Ambrel : diff_method " + std::to_string(static_cast<int>(method)) +
                                " names no differentiation method");
  const size_t per_group = mutable_parameter_total();
  size_t needed = 0;
  try {
    needed = checked_product(groups, per_group, "Ambrel");
  } catch (const std::invalid_argument&) {
    // A product too large to represent cannot match length either, so it is reported as the same
    // count error.
    throw std::runtime_error(count_text);
  }
  if (needed != length) throw std::runtime_error(count_text);
  const bool with_expectation = std::is_same_v<Result, AmbrelResult::ResGradientsAndExpectation>;
  std::vector<Result> results;
  // The runs live for the call only: kept in the circuit they would be
  // copied with it (every Python append returns a copy) and outlive a
  // failed call.
  ReverseEstimatorGradient estimator(m_template, m_parameter);
  // Splitting depends on the gates and not on the bound values, so one split serves all groups.
  estimator.split();
  // Returns before the binding is made, since an empty batch may come with a null pointer.
  if (groups == 0) return results;
  ParameterBinding binding(*m_parameter, data);
  for (size_t g = 0; g < groups; ++g) {
    binding.rebind(data + g * per_group);
    estimator.run_unique(op, with_expectation);
    // Must happen before the next rebind, because the following group collects into the same
    // parameter.
    results.push_back(make_result<Result>(*m_parameter));
  }
  return results;
}

AmbrelResult::ResGradients VariationalRozudavCircuit::get_gradients(const double* data, size_t length,
                                                                    const PauliOperator& op, DiffMethod method) {
  // One group yields exactly one result, so front() has an element to return.
  return gradients_for_groups<AmbrelResult::ResGradients>(data, length, op, 1, method, kGradientsCountText).front();
}

AmbrelResult::ResGradients VariationalRozudavCircuit::get_gradients(const double* data, size_t length,
                                                                    const Hamiltonian& hamiltonian,
                                                                    DiffMethod method) {
  // A Hamiltonian is reduced to its Pauli form here, so both operator types share the same checks
  // and estimator.
  return get_gradients(data, length, hamiltonian.paulis(), method);
}

// The number of groups comes from the caller and is checked against length: 3 groups of 6
// parameters need exactly 18 values. Zero groups with zero length give an empty list.
std::vector<AmbrelResult::ResGradients> VariationalRozudavCircuit::get_gradients(const double* data, size_t length,
                                                                                 const PauliOperator& op,
                                                                                 size_t groups, DiffMethod method) {
  return gradients_for_groups<AmbrelResult::ResGradients>(data, length, op, groups, method, kGradientsCountText);
}

std::vector<AmbrelResult::ResGradients> VariationalRozudavCircuit::get_gradients(const double* data, size_t length,
                                                                                 const Hamiltonian& hamiltonian,
                                                                                 size_t groups, DiffMethod method) {
  return get_gradients(data, length, hamiltonian.paulis(), groups, method);
}

// Differs from get_gradients in its result type, which makes run_unique collect the expectation
// from the same forward state it uses for the gradients.
AmbrelResult::ResGradientsAndExpectation VariationalRozudavCircuit::get_gradients_and_expectation(
    const double* data, size_t length, const PauliOperator& op, DiffMethod method) {
  return gradients_for_groups<AmbrelResult::ResGradientsAndExpectation>(data, length, op, 1, method,
                                                                        kGradientsAndExpectationCountText)
      .front();
}

AmbrelResult::ResGradientsAndExpectation VariationalRozudavCircuit::get_gradients_and_expectation(
    const double* data, size_t length, const Hamiltonian& hamiltonian, DiffMethod method) {
  return get_gradients_and_expectation(data, length, hamiltonian.paulis(), method);
}

std::vector<AmbrelResult::ResGradientsAndExpectation> VariationalRozudavCircuit::get_gradients_and_expectation(
    const double* data, size_t length, const PauliOperator& op, size_t groups, DiffMethod method) {
  return gradients_for_groups<AmbrelResult::ResGradientsAndExpectation>(data, length, op, groups, method,
                                                                        kGradientsAndExpectationCountText);
}

std::vector<AmbrelResult::ResGradientsAndExpectation> VariationalRozudavCircuit::get_gradients_and_expectation(
    const double* data, size_t length, const Hamiltonian& hamiltonian, size_t groups, DiffMethod method) {
  return get_gradients_and_expectation(data, length, hamiltonian.paulis(), groups, method);
}

// Generators nest as circuits, then layers, then rules. Each add call works on the last entry of
// the level above, so the order of calls decides where a rule ends up.
void ParamGenerator::add_CircuitParamGenerator() { m_generators.emplace_back(); }

void ParamGenerator::add_LayerCircuitParamGenerator() {
  // A layer needs a circuit to sit in, so the first layer opens one when there is none.
  if (m_generators.empty()) add_CircuitParamGenerator();
  m_generators.back().emplace_back();
}

// Opens the missing levels first: on an empty generator, one call creates a circuit, a layer in it
// and then the rule. Later rules join that layer until a new layer or circuit is added.
void ParamGenerator::add_ParamGenerateRule(const Rule& rule) {
  if (m_generators.empty()) add_CircuitParamGenerator();
  // A circuit that was just added has no layers, and calling back() on an empty vector is
  // undefined.
  if (m_generators.back().empty()) add_LayerCircuitParamGenerator();
  m_generators.back().back().push_back(rule);
}

}  // namespace Korvo3
