/*
 * Holds gradients as a flat list with the shape of the parameter they belong to, finds them by
 * flat or multi-dimensional index, and prints them. ResN gathers one such result per group and
 * prints the groups without their own headers, under a single common one.
 */
#include "Variational/GradientResults.h"

#include <stdexcept>
#include <type_traits>

namespace Korvo3::AmbrelResult {

ResGradients::ResGradients(std::vector<double> gradients, const std::vector<size_t>& dim_size_s)
    : m_gradients(std::move(gradients)) {
  // A temporary shape checks the sizes and computes the strides, which are then copied into this
  // object.
  NdArrayBase shape;
  shape.set_dim_size_s(dim_size_s);
  m_dim_size_s = shape.m_dim_size_s;
  m_strides = shape.m_strides;
  m_element_total = shape.m_element_total;
}

double ResGradients::at(size_t idx) const {
  if (idx >= m_gradients.size()) throw std::out_of_range(out_of_range_text("gradient", idx, m_gradients.size()));
  return m_gradients[idx];
}

double ResGradients::at(const std::vector<size_t>& idx_s) const {
  NdArrayBase shape{m_dim_size_s, m_strides, m_element_total};
  return at(shape.flat_position(idx_s));
}

std::string ResGradients::gradients_text() const {
  std::string text = "{";
  for (size_t n = 0; n < m_gradients.size(); ++n) {
    text += "Parameter.at([";
    size_t rest = n;
    // Dividing by each stride in turn recovers the index list: with strides {3, 1}, n = 4 gives 4
    // / 3 = 1, rest 1, then 1 / 1 = 1, printed as Parameter.at([1,1]).
    for (size_t k = 0; k < m_strides.size(); ++k) {
      if (k) text += ',';
      text += std::to_string(rest / m_strides[k]);
      rest %= m_strides[k];
    }
    text += "]):" + default_double_text(m_gradients[n]);
    if (n + 1 < m_gradients.size()) text += ",";
  }
  return text + "}";
}

std::string ResGradients::to_string(bool with_header) const {
  if (!with_header) return gradients_text();
  return "{gradient(double):" + gradients_text() + "}";
}

std::string ResGradientsAndExpectation::to_string(bool with_header) const {
  std::string text = with_header ? "(gradient and expectation)" : "";
  return text + "{\"expectation\":" + default_double_text(m_expectation) + ",\"gradients\":" + gradients_text() + "}";
}

template <typename T>
const T& ResN<T>::at(size_t idx) const {
  if (idx >= m_results.size())
    throw std::out_of_range(
        out_of_range_text(std::string("ResN<") + ResultName<T>::name + ">::at : group", idx, m_results.size()));
  return m_results[idx];
}

template <typename T>
std::vector<typename ResultName<T>::data_item> ResN<T>::data() const {
  std::vector<typename ResultName<T>::data_item> items;
  for (size_t g = 0; g < size(); ++g) {
    // Chosen at compile time, so each result type needs only the accessor used in its own branch.
    if constexpr (std::is_same_v<T, ResGradients>)
      items.push_back(at(g).gradients());
    else
      items.push_back(at(g).data());
  }
  return items;
}

template <typename T>
std::string ResN<T>::to_string() const {
  std::string text = std::string("(") + ResultName<T>::header + "):[";
  for (size_t g = 0; g < m_results.size(); ++g) {
    if (g) text += ',';
    text += m_results[g].to_string(false);
  }
  return text + "]";
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. A new result type needs its own line.
template class ResN<ResGradients>;
template class ResN<ResGradientsAndExpectation>;

}  // namespace Korvo3::AmbrelResult
