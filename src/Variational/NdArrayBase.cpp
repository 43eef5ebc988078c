/*
 * Maps between index lists and positions in a flat array whose last dimension varies fastest, and
 * supplies the range texts, checked product and number format that go with it.
 */
#include "Variational/NdArrayBase.h"

#include <limits>
#include <sstream>
#include <stdexcept>

namespace Korvo3 {

void NdArrayBase::set_dim_size_s(const std::vector<size_t>& dim_size_s) {
  // An empty list leaves the present shape untouched.
  if (dim_size_s.empty()) return;
  m_element_total = dim_size_s[0];
  for (size_t i = 1; i < dim_size_s.size(); ++i) {
    // The zero test guards the division. It refuses {0, 3}, while {3, 0} passes with a total of 0.
    if (m_element_total == 0 || std::numeric_limits<size_t>::max() / m_element_total <= dim_size_s[i])
      throw std::runtime_error("NdArrayBase : failed to set dim_size_s\n");
    m_element_total *= dim_size_s[i];
  }
  m_dim_size_s = dim_size_s;
  m_strides.assign(dim_size_s.size(), 1);
  // Filled from the back: sizes {2, 3, 4} give strides {12, 4, 1}.
  for (size_t i = dim_size_s.size() - 1; i > 0; --i) m_strides[i - 1] = dim_size_s[i] * m_strides[i];
}

// Fewer entries than dimensions are allowed and count as trailing zeros: with strides {12, 4, 1},
// {1, 2} gives 12 + 8 = 20.
size_t NdArrayBase::flat_position(const std::vector<size_t>& idx_s) const {
  if (idx_s.size() > m_strides.size())
    throw std::out_of_range("the index list has " + std::to_string(idx_s.size()) + " entries for " +
                            std::to_string(m_strides.size()) + " dimensions");
  size_t pos = 0;
  for (size_t k = 0; k < idx_s.size(); ++k) {
    const size_t stride = m_strides[k];
    // Each entry is held to its own dimension: an entry past it would name
    // another element whose flat position happens to be in range.
    if (idx_s[k] >= m_dim_size_s[k])
      throw IndexOutOfBoundsException(out_of_range_text(
          "entry " + std::to_string(k) + " of the index list, index", idx_s[k], m_dim_size_s[k]));
    pos += idx_s[k] * stride;
  }
  return pos;
}

// The reverse of flat_position: with strides {12, 4, 1}, 17 gives {1, 1, 1}. A position outside
// the shape gives an empty list, not an exception.
std::vector<size_t> NdArrayBase::nd_index(size_t pos) const {
  std::vector<size_t> idx_s;
  if (m_strides.empty() || pos >= m_element_total) return idx_s;
  for (size_t stride : m_strides) {
    idx_s.push_back(pos / stride);
    pos %= stride;
  }
  return idx_s;
}

std::string out_of_range_text(const std::string& what, size_t index, size_t size) {
  return what + " " + std::to_string(index) + " is out of range for size " + std::to_string(size);
}

size_t checked_product(size_t a, size_t b, const char* what) {
  if (a != 0 && std::numeric_limits<size_t>::max() / a < b)
    throw std::invalid_argument(std::string(what) + ": the number of values does not fit in 64 bits");
  return a * b;
}

// Default stream formatting keeps six significant digits, so 0.1234567 becomes 0.123457.
std::string default_double_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace Korvo3
