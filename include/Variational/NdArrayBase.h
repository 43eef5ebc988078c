#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Korvo3 {

// A multi-index entry not below its dimension, or a flat position past the
// end of an N-dimensional array. An out-of-range error, so that Python sees
// IndexError; its text names the index and the size it was held to.
class IndexOutOfBoundsException : public std::out_of_range {
 public:
  explicit IndexOutOfBoundsException(const std::string& text) : std::out_of_range(text) {}
};

// "<what> <index> is out of range for size <size>": the text of every
// refused position.
std::string out_of_range_text(const std::string& what, size_t index, size_t size);

// The shape of an N-dimensional array: sizes outermost first, row-major
// strides (the last index varies fastest) and the element count.
struct NdArrayBase {
  std::vector<size_t> m_dim_size_s;
  std::vector<size_t> m_strides;
  size_t m_element_total = 0;

  // An empty list leaves the shape as it was. The count is formed from the
  // first size on; a 0 before the last size or an overflow raises
  // std::runtime_error "NdArrayBase : failed to set dim_size_s\n" and keeps
  // the earlier sizes and strides.
  void set_dim_size_s(const std::vector<size_t>& dim_size_s);

  // Row-major flat position of a multi-index; an empty one is 0 and a short
  // one stands for its leading indices. More entries than dimensions raise
  // std::out_of_range, an entry not below its dimension
  // IndexOutOfBoundsException; both texts name the index and the size.
  size_t flat_position(const std::vector<size_t>& idx_s) const;

  // The multi-index of a flat position below the element count; empty
  // otherwise, and empty while no shape is set.
  std::vector<size_t> nd_index(size_t pos) const;
};

// a * b, raising std::invalid_argument naming `what` when it does not fit in 64 bits.
size_t checked_product(size_t a, size_t b, const char* what);

// The text a default-formatted output stream writes for a double: six
// significant digits in general notation.
std::string default_double_text(double value);

}  // namespace Korvo3
