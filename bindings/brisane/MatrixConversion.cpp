#include <pybind11/complex.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "brisane/BrisaneBindings.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "brisane/ArrayRoom.h"

namespace brisane_bindings {

// Elements copied between two looks at the signals (some 10 ms where they
// are read one by one), in pieces of kRows rows.
constexpr py::ssize_t kElementsBetweenSignals = py::ssize_t{1} << 22;
constexpr py::ssize_t kRows = 64;
// Elements copied into a new array between two looks at the signals: a few
// milliseconds at the memory's pace, on one thread.
constexpr py::ssize_t kCopiedBetweenSignals = py::ssize_t{1} << 20;
// The side of the squares in which a band of kRows rows is copied across:
// the square's reads (kTile elements of each of kTile columns) and writes
// (kTile elements of each of kTile rows) stay in the first-level cache, so
// each line of the matrix and of the array is read and written whole once.
constexpr py::ssize_t kTile = 32;

namespace {

// Rows [first, last) of `out` (rows x cols, stored by rows) from `in` (the
// same, stored by columns), square by square.
void transposed_rows(std::complex<double>* out, const std::complex<double>* in, py::ssize_t rows, py::ssize_t cols,
                     py::ssize_t first, py::ssize_t last) {
  for (py::ssize_t top = first; top < last; top += kTile) {
    const py::ssize_t bottom = std::min(last, top + kTile);
    for (py::ssize_t left = 0; left < cols; left += kTile) {
      const py::ssize_t right = std::min(cols, left + kTile);
      for (py::ssize_t i = top; i < bottom; ++i) {
        std::complex<double>* const row = out + i * cols;
        for (py::ssize_t j = left; j < right; ++j) row[j] = in[i + j * rows];
      }
    }
  }
}

// Calls copy(first, last) over [0, count) units of `unit_elements`
// elements each, a run between two looks at the signals at a time, each
// run on the team of a copy of its size.
template <class Copy>
void copy_between_signals(py::ssize_t count, py::ssize_t unit_elements, Copy&& copy) {
  namespace parallel = Korvo3::parallel;
  const py::ssize_t run = std::max<py::ssize_t>(1, kCopiedBetweenSignals / std::max<py::ssize_t>(unit_elements, 1));
  for (py::ssize_t first = 0; first < count; first += run) {
    if (first > 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    const py::ssize_t last = std::min(count, first + run);
    const int team = parallel::team(parallel::Work::copy, uint64_t(last - first) * uint64_t(unit_elements));
    parallel::for_range(uint64_t(last - first), team, [&](uint64_t begin, uint64_t end, int) {
      copy(first + py::ssize_t(begin), first + py::ssize_t(end));
    });
  }
}

}  // namespace

Korvo3::HeldAsk room_for_bytes(size_t bytes, const char* what) {
  Korvo3::HeldAsk held = Korvo3::ask_held(bytes);
  if (!held.answer)
    throw Korvo3::refused(what, Korvo3::byte_size(bytes), Korvo3::more_than_left(*held.answer.left_short));
  return held;
}

Korvo3::HeldAsk room_for_arrays(py::handle source, const char* what) {
  size_t bytes = 0;
  const auto add = [&bytes](py::handle item) {
    if (py::isinstance<py::array>(item))
      bytes += size_t(py::reinterpret_borrow<py::array>(item).size()) * sizeof(std::complex<double>);
  };
  add(source);
  if (py::isinstance<py::list>(source) || py::isinstance<py::tuple>(source))
    for (py::handle item : source) add(item);
  return room_for_bytes(bytes, what);
}

ComplexArray measured_array(py::detail::any_container<py::ssize_t> shape, const char* what) {
  size_t count = 1;
  for (const py::ssize_t extent : *shape) count *= size_t(extent);
  const size_t bytes = count * sizeof(std::complex<double>);
  Korvo3::parallel::MemoryAnswer answer = Korvo3::ask_memory(bytes);
  if (!answer) throw Korvo3::refused(what, Korvo3::byte_size(bytes), Korvo3::more_than_left(*answer.left_short));
  ComplexArray array(std::move(shape));
  if (bytes < Korvo3::kMeasuredAllocation) return array;
  const int team = Korvo3::parallel::team(Korvo3::parallel::Work::copy, count);
  // A gigabyte's pages take a noticeable time to write: Ctrl-C may end it.
  const auto look_at_signals = [] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  if (const std::optional<size_t> left =
          Korvo3::write_pages_in_stretches(array.mutable_data(), bytes, answer.grant, team, look_at_signals))
    throw Korvo3::refused(what, Korvo3::byte_size(bytes), Korvo3::more_than_left(*left));
  return array;
}

ComplexArray to_ndarray(const CMatrix& matrix) {
  const auto rows = static_cast<py::ssize_t>(matrix.row_total());
  const auto cols = static_cast<py::ssize_t>(matrix.col_total());
  ComplexArray array = measured_array({rows, cols}, "a NumPy array of the matrix");
  std::complex<double>* const out = array.mutable_data();
  const std::complex<double>* const in = matrix.dense().data();
  // Bands of kRows rows, taken by the team's threads in turn, with a look at
  // the signals now and then: a matrix of 13 qubits is a gigabyte.
  copy_between_signals((rows + kRows - 1) / kRows, kRows * cols, [&](py::ssize_t first, py::ssize_t last) {
    transposed_rows(out, in, rows, cols, first * kRows, std::min(rows, last * kRows));
  });
  return array;
}

ComplexArray values_to_ndarray(const std::complex<double>* values, size_t count) {
  ComplexArray array = measured_array({static_cast<py::ssize_t>(count)}, "a NumPy array of the values");
  std::complex<double>* const out = array.mutable_data();
  copy_between_signals(py::ssize_t(count), 1, [&](py::ssize_t first, py::ssize_t last) {
    std::copy(values + first, values + last, out + first);
  });
  return array;
}

namespace {

// read_matrix's copy, into a matrix or (one dimension) a column vector.
template <class Dense>
Dense read_dense(const py::array_t<std::complex<double>, py::array::forcecast>& array, const std::string& argument) {
  if (array.ndim() < 1 || array.ndim() > 2)
    throw py::type_error("__init__(): incompatible constructor arguments: " + argument +
                         " must be a matrix (an array of one or two dimensions), got " + std::to_string(array.ndim()) +
                         " dimensions");
  const py::ssize_t rows = array.shape(0);
  const py::ssize_t cols = array.ndim() == 2 ? array.shape(1) : 1;
  // Strides in bytes: a view may step by other than whole elements.
  const py::ssize_t row_step = array.strides(0);
  const py::ssize_t col_step = array.ndim() == 2 ? array.strides(1) : 0;
  const char* const source = reinterpret_cast<const char*>(array.data());
  Dense matrix = with_signals_between_stretches(double(rows) * double(cols), [&] {
    return Korvo3::measured_matrix<Dense>(Eigen::Index(rows), Eigen::Index(cols), [&] {
      return "a copy of the array " + argument + " of " + std::to_string(rows) + " x " + std::to_string(cols) +
             " elements";
    });
  });
  // As to_ndarray copies, the other way.
  const py::ssize_t pieces_between =
      std::max<py::ssize_t>(1, kElementsBetweenSignals / (kRows * std::max<py::ssize_t>(cols, 1)));
  bool finite = true;
  for (py::ssize_t first = 0, piece = 0; first < rows; first += kRows, ++piece) {
    if (piece % pieces_between == pieces_between - 1 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    const py::ssize_t last = std::min(rows, first + kRows);
    for (py::ssize_t j = 0; j < cols; ++j)
      for (py::ssize_t i = first; i < last; ++i) {
        std::complex<double> value;
        std::memcpy(&value, source + i * row_step + j * col_step, sizeof value);
        finite = finite && std::isfinite(value.real()) && std::isfinite(value.imag());
        matrix(Eigen::Index(i), Eigen::Index(j)) = value;
      }
  }
  if (!finite) {
    if constexpr (std::is_same_v<Dense, CMatrix::Dense>)
      if (array.ndim() == 2) require_finite(argument, matrix);
    // The elements of one dimension are named by their position alone.
    require_finite(argument, matrix.data(), size_t(matrix.size()));
  }
  return matrix;
}

}  // namespace

CMatrix::Dense read_matrix(const py::array_t<std::complex<double>, py::array::forcecast>& array,
                           const std::string& argument) {
  return read_dense<CMatrix::Dense>(array, argument);
}

Eigen::VectorXcd read_column(const py::array_t<std::complex<double>, py::array::forcecast>& array,
                             const std::string& argument) {
  return read_dense<Eigen::VectorXcd>(array, argument);
}

py::str numpy_text(const py::handle& array) { return py::str(array); }

bool same_matrix(const CMatrix& a, const CMatrix& b) {
  if (a.kind() != b.kind() || a.row_total() != b.row_total() || a.col_total() != b.col_total()) return false;
  const auto& x = a.dense();
  const auto& y = b.dense();
  for (Eigen::Index j = 0; j < x.cols(); ++j)
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      const std::complex<double> u = x(i, j), v = y(i, j);
      if (!(std::abs(u.real() - v.real()) < 1e-4 && std::abs(u.imag() - v.imag()) < 1e-4)) return false;
    }
  return true;
}

namespace {

bool is_finite(std::complex<double> value) { return std::isfinite(value.real()) && std::isfinite(value.imag()); }

}  // namespace

void require_finite(const std::string& argument, const std::string& element, std::complex<double> value) {
  if (is_finite(value)) return;
  const std::string text = py::str(py::cast(value));
  throw py::value_error(argument + ": " + element + " is " + text + "; the values must be finite numbers");
}

void require_finite(const std::string& argument, const std::complex<double>* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!is_finite(values[i])) require_finite(argument, "element " + std::to_string(i), values[i]);
}

void require_finite(const std::string& argument, const CMatrix::Dense& matrix) {
  for (Eigen::Index i = 0; i < matrix.rows(); ++i)
    for (Eigen::Index j = 0; j < matrix.cols(); ++j)
      if (!is_finite(matrix(i, j)))
        require_finite(argument, "element (" + std::to_string(i) + ", " + std::to_string(j) + ")", matrix(i, j));
}

void require_finite(const std::string& argument, const std::vector<std::vector<std::complex<double>>>& rows) {
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j)
      if (!is_finite(rows[i][j]))
        require_finite(argument, "element (" + std::to_string(i) + ", " + std::to_string(j) + ")", rows[i][j]);
}

}  // namespace brisane_bindings
