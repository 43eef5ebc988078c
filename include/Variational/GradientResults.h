#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Variational/NdArrayBase.h"

namespace Korvo3::AmbrelResult {

// Gradients of an expectation value for one set of parameter values, one per
// element of the Parameter, addressed by flat position or multi-index.
class ResGradients {
 public:
  ResGradients() = default;
  ResGradients(std::vector<double> gradients, const std::vector<size_t>& dim_size_s);

  const std::vector<double>& gradients() const { return m_gradients; }
  size_t size() const { return m_gradients.size(); }
  // std::out_of_range for a position not below size().
  double at(size_t idx) const;
  // std::out_of_range for more entries than dimensions or a position past the
  // values; IndexOutOfBoundsException for an entry not below its dimension.
  double at(const std::vector<size_t>& idx_s) const;
  std::string to_string(bool with_header) const;
  const std::vector<size_t>& dims() const { return m_dim_size_s; }

 protected:
  std::string gradients_text() const;

  std::vector<double> m_gradients;
  std::vector<size_t> m_dim_size_s;
  std::vector<size_t> m_strides;
  size_t m_element_total = 0;
};

class ResGradientsAndExpectation : public ResGradients {
 public:
  ResGradientsAndExpectation() = default;
  ResGradientsAndExpectation(double expectation, std::vector<double> gradients, const std::vector<size_t>& dim_size_s)
      : ResGradients(std::move(gradients), dim_size_s), m_expectation(expectation) {}

  double expectation_val() const { return m_expectation; }
  std::pair<double, std::vector<double>> data() const { return {m_expectation, m_gradients}; }
  std::string to_string(bool with_header) const;

 private:
  using ResGradients::size;
  double m_expectation = 0.0;
};

template <typename T>
struct ResultName;
template <>
struct ResultName<ResGradients> {
  static constexpr const char* name = "ResGradients";
  static constexpr const char* header = "gradient(double)";
  using data_item = std::vector<double>;
};
template <>
struct ResultName<ResGradientsAndExpectation> {
  static constexpr const char* name = "ResGradientsAndExpectation";
  static constexpr const char* header = "(gradient and expectation)";
  using data_item = std::pair<double, std::vector<double>>;
};

// One result per parameter group, in group order.
template <typename T>
class ResN {
 public:
  ResN() = default;
  explicit ResN(std::vector<T> results) : m_results(std::move(results)) {}

  size_t size() const { return m_results.size(); }
  const T& at(size_t idx) const;
  // Each group's gradients (with its expectation value), in group order.
  std::vector<typename ResultName<T>::data_item> data() const;
  std::string to_string() const;

 private:
  std::vector<T> m_results;
};

extern template class ResN<ResGradients>;
extern template class ResN<ResGradientsAndExpectation>;

}  // namespace Korvo3::AmbrelResult
