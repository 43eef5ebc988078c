#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/ForkSafeMutex.h"
#include "Variational/NdArrayBase.h"

namespace Korvo3 {

// The N-dimensional array of a variational circuit's mutable parameters.
// Values are borrowed from the caller for one call (bind_data ... unbind);
// the gradient slots and the expectation accumulator are owned. Always held
// by shared pointers: the circuit, its template, its expressions and its
// estimator share one.
class Parameter {
 public:
  Parameter() = default;
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  // Refused with std::runtime_error when the sizes differ from the present
  // ones while expressions refer to elements: their positions would then
  // name other elements or lie past the end.
  void set_dims_info(const std::vector<size_t>& dim_size_s);
  void set_dims_info(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s);

  // Borrows `data`, which must hold size() values until unbind(); clears the
  // gradients and the accumulator.
  void bind_data(const double* data);
  // Forgets the borrowed values, keeping a copy of them for last_values();
  // later reads raise until the next binding.
  void unbind();
  bool is_bound() const { return m_bound && m_values != nullptr; }
  // A copy of the values bound last, taken when that binding ended; empty
  // before any binding and after a change of shape.
  const std::vector<double>& last_values() const { return m_last_values; }

  // Raises std::runtime_error "NdArray: No data is bound" while nothing is bound.
  double val_at(size_t pos) const;
  size_t size() const { return m_value_shape.m_element_total; }
  const std::vector<size_t>& dims() const { return m_value_shape.m_dim_size_s; }
  size_t dims_total() const { return m_value_shape.m_dim_size_s.size(); }
  size_t dim_size_of(size_t dim) const;
  size_t dim_size_of(std::string dim_label) const;
  std::string label_of_dim(size_t dim) const;
  std::string label_of_element_at(size_t pos) const;

  size_t pos_at(std::vector<size_t> idx_s) const;
  // Templates so that a braced multi-index such as {0} never reads as a label.
  template <class Label>
    requires std::convertible_to<const Label&, std::string>
  size_t pos_at(const Label& label) const {
    return pos_of_label(std::string(label));
  }
  size_t pos_at(std::vector<size_t> idx_s, const std::string& label);
  size_t operator()(std::vector<size_t> idx_s) const { return pos_at(std::move(idx_s)); }
  template <class Label>
    requires std::convertible_to<const Label&, std::string>
  size_t operator()(const Label& label) const {
    return pos_of_label(std::string(label));
  }
  size_t operator()(std::vector<size_t> idx_s, const std::string& label) { return pos_at(std::move(idx_s), label); }
  void set_label_of_element(std::vector<size_t> idx_s, std::string label);
  std::vector<size_t> Nd_idx(size_t pos) const { return m_value_shape.nd_index(pos); }
  const std::vector<size_t>& strides() const { return m_value_shape.m_strides; }

  const std::vector<double>& gradients() const { return m_gradients; }
  double gradient_at(size_t pos) const;
  void collect_gradient(size_t pos, double g);
  void set_gradient_zero(size_t pos);
  double expectation_val() const { return m_expectation; }
  double collect_expectation_val(double x) { return m_expectation += x; }

  // Element references (expression variables) register here while they live.
  void add_reference() { ++m_references; }
  void drop_reference() { --m_references; }
  size_t reference_count() const { return m_references; }

  // Guards the array and everything that shares it (the circuits, their
  // templates, the expressions over its elements) for callers on several
  // threads: every use of any of them takes it. A call may hold it for
  // hours (a gradient), so a wait for it inside a cancellable call can end
  // meanwhile.
  ForkSafeMutex& mutex() const { return m_mutex; }

 private:
  size_t pos_of_label(std::string label) const;
  void check_position(size_t pos) const;
  void refuse_reshape_in_use(const std::vector<size_t>& dim_size_s) const;
  void take_shape(const std::vector<size_t>& dim_size_s);

  std::unordered_map<size_t, std::string> m_element_labels;
  std::unordered_map<std::string, size_t> m_element_positions;
  std::vector<std::string> m_dim_labels;
  std::unordered_map<std::string, size_t> m_dim_indices;
  NdArrayBase m_value_shape;
  const double* m_values = nullptr;
  std::vector<double> m_last_values;
  NdArrayBase m_gradient_shape;
  std::vector<double> m_gradients;
  bool m_bound = false;
  double m_expectation = 0.0;
  std::atomic<size_t> m_references{0};
  mutable ForkSafeMutex m_mutex{ForkSafeMutex::Wait::cancellable};
};

// Binds values to a Parameter for one scope and unbinds when the scope ends,
// by return or by exception, so no borrowed buffer outlives the call.
class ParameterBinding {
 public:
  ParameterBinding(Parameter& parameter, const double* data) : m_parameter(parameter) {
    try {
      m_parameter.bind_data(data);
    } catch (...) {
      m_parameter.unbind();
      throw;
    }
  }
  ~ParameterBinding() { m_parameter.unbind(); }
  ParameterBinding(const ParameterBinding&) = delete;
  ParameterBinding& operator=(const ParameterBinding&) = delete;
  void rebind(const double* data) { m_parameter.bind_data(data); }

 private:
  Parameter& m_parameter;
};

}  // namespace Korvo3
