/*
 * Keeps the shape, labels, gradients and expectation of a parameter array whose values stay in the
 * caller's memory. A shape has to be set before bind_data, which stores the data pointer and
 * clears the results of the previous evaluation. Gradients are then added up by flat position
 * until unbind copies the values and drops the pointer. Both set_dims_info overloads run their
 * checks first and change the shape only through take_shape.
 */
#include "Variational/Parameter.h"

#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace Korvo3 {

// An empty list or the current dims pass even while the parameter is in use, because positions
// already held by expressions then keep their meaning.
void Parameter::refuse_reshape_in_use(const std::vector<size_t>& dim_size_s) const {
  if (m_references > 0 && !dim_size_s.empty() && dim_size_s != dims())
    throw std::runtime_error(
        "Parameter: Error, set_dims_info, the dims can't be changed while expressions use the parameter");
}

// The new shape and gradient slots are made aside and taken together, so a
// refused size leaves the parameter as it was.
void Parameter::take_shape(const std::vector<size_t>& dim_size_s) {
  NdArrayBase shape = m_value_shape;
  // An empty list keeps the current shape.
  if (!dim_size_s.empty()) shape.set_dim_size_s(dim_size_s);
  std::vector<double> gradients = m_gradients;
  // Checked before the resize, so that an oversized shape is reported with its element count.
  if (shape.m_element_total > gradients.max_size())
    throw std::length_error("Parameter: the dims hold " + std::to_string(shape.m_element_total) +
                            " elements, more than the " + std::to_string(gradients.max_size()) +
                            " a parameter can hold");
  // Gradients already collected survive a resize: growing from 2 to 6 elements keeps the first two
  // and adds four zeros.
  gradients.resize(shape.m_element_total, 0.0);
  // Values kept from the last binding belong to the old shape. The comparison has to come before
  // m_value_shape is overwritten.
  if (shape.m_dim_size_s != m_value_shape.m_dim_size_s) m_last_values.clear();
  m_value_shape = shape;
  m_gradient_shape = std::move(shape);
  m_gradients = std::move(gradients);
}

void Parameter::set_dims_info(const std::vector<size_t>& dim_size_s) {
  refuse_reshape_in_use(dim_size_s);
  take_shape(dim_size_s);
  // Resized rather than reassigned: going from two labelled dims to three keeps both labels and
  // gives the third an empty one.
  m_dim_labels.resize(dim_size_s.size());
}

void Parameter::set_dims_info(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s) {
  if (dim_size_s.size() != dim_label_s.size())
    throw std::runtime_error(
        "Parameter: Error, set_dims_info, dim_size_s.size() should be same with dim_label_s.size()");
  // The labels a, b, a make a set of 2 against 3 labels and are refused. Two empty labels count as
  // equal too.
  const std::set<std::string> distinct(dim_label_s.begin(), dim_label_s.end());
  if (distinct.size() < dim_label_s.size())
    throw std::runtime_error("Parameter: Error, set_dims_info, can't use same labels");
  refuse_reshape_in_use(dim_size_s);
  take_shape(dim_size_s);
  m_dim_labels.resize(dim_size_s.size());
  for (size_t i = 0; i < dim_label_s.size(); ++i) {
    m_dim_labels[i] = dim_label_s[i];
    m_dim_indices[dim_label_s[i]] = i;
  }
  m_bound = false;
}

void Parameter::bind_data(const double* data) {
  m_bound = true;
  if (m_value_shape.m_dim_size_s.empty()) throw std::runtime_error("NdArray: Before bind data,should set dims first");
  if (data == nullptr) throw std::runtime_error("NdArray: No data to bind");
  // Only the pointer is stored, so the array must stay alive and hold size() values until unbind
  // has copied them.
  m_values = data;
  // collect_gradient adds to what is there, so leftovers from an earlier evaluation would end up
  // in the next one.
  std::fill(m_gradients.begin(), m_gradients.end(), 0.0);
  m_expectation = 0.0;
}

// Runs when a binding's scope ends, so it must not throw: without memory
// for the copy, no values are kept.
void Parameter::unbind() {
  if (is_bound()) {
    try {
      m_last_values.assign(m_values, m_values + size());
    } catch (const std::bad_alloc&) {
      m_last_values = {};
    }
  }
  m_bound = false;
  m_values = nullptr;
}

// Guards the three gradient accessors. Positions run from 0 to size - 1, so with 6 gradients
// position 6 is refused.
void Parameter::check_position(size_t pos) const {
  if (pos >= m_gradients.size())
    throw IndexOutOfBoundsException(out_of_range_text("Parameter: gradient position", pos, m_gradients.size()));
}

double Parameter::val_at(size_t pos) const {
  if (!is_bound()) throw std::runtime_error("NdArray: No data is bound");
  if (pos >= size()) throw IndexOutOfBoundsException(out_of_range_text("Parameter: position", pos, size()));
  return m_values[pos];
}

size_t Parameter::dim_size_of(size_t dim) const {
  if (dim >= dims().size()) throw std::runtime_error("Parameter: Error dim out range");
  return dims()[dim];
}

size_t Parameter::dim_size_of(std::string dim_label) const {
  const auto found = m_dim_indices.find(dim_label);
  if (found == m_dim_indices.end()) throw std::runtime_error("Parameter: no dim_label(" + dim_label + ")");
  // The label map can still hold an index from a shape with more dims; at() then throws instead of
  // reading past the end.
  return dims().at(found->second);
}

std::string Parameter::label_of_dim(size_t dim) const {
  if (dim >= m_dim_labels.size()) throw std::runtime_error("Parameter: Error dim out range");
  return m_dim_labels[dim];
}

// An element without a label gives an empty string, not an error.
std::string Parameter::label_of_element_at(size_t pos) const {
  const auto found = m_element_labels.find(pos);
  return found == m_element_labels.end() ? std::string() : found->second;
}

size_t Parameter::pos_at(std::vector<size_t> idx_s) const { return m_value_shape.flat_position(idx_s); }

size_t Parameter::pos_of_label(std::string label) const {
  const auto found = m_element_positions.find(label);
  if (found == m_element_positions.end())
    throw std::runtime_error("Parameter: Error, pos_at, no element with label(" + label + ")");
  // A label given before the shape shrank may name a position that no longer exists.
  if (found->second >= size())
    throw IndexOutOfBoundsException(
        out_of_range_text("Parameter: the position of label(" + label + ")", found->second, size()));
  return found->second;
}

size_t Parameter::pos_at(std::vector<size_t> idx_s, const std::string& label) {
  // Tested before anything is recorded, so a refused label leaves both maps unchanged.
  if (m_element_positions.count(label))
    throw std::runtime_error("Can't set same label to different data element of the parameter");
  set_label_of_element(idx_s, label);
  return m_value_shape.flat_position(idx_s);
}

// Writes both directions, position to label and label to position. Unlike the labelled pos_at, it
// accepts a label already in use, and lookups by that label then give the newer position.
void Parameter::set_label_of_element(std::vector<size_t> idx_s, std::string label) {
  const size_t pos = m_value_shape.flat_position(idx_s);
  m_element_labels[pos] = label;
  m_element_positions[label] = pos;
}

double Parameter::gradient_at(size_t pos) const {
  check_position(pos);
  return m_gradients[pos];
}

// Gates sharing a parameter each add their part: 0.5 followed by 0.25 leaves 0.75.
void Parameter::collect_gradient(size_t pos, double g) {
  check_position(pos);
  m_gradients[pos] += g;
}

void Parameter::set_gradient_zero(size_t pos) {
  check_position(pos);
  m_gradients[pos] = 0.0;
}

}  // namespace Korvo3
