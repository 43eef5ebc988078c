/*
 * Exposes the dense complex matrix type to Python under its own constructors, queries and products
 * of transposition. Input is checked for finite values once, on construction, and no method
 * registered here changes a matrix afterwards. Transposes and adjoints come back as new matrices
 * through one template that lets Ctrl-C end a long copy, while the L2 norm may run without the
 * interpreter lock.
 */
#include <pybind11/eigen.h>

#include "brisane/ArrayRoom.h"
#include "brisane/BrisaneBindings.h"

namespace brisane_bindings {

namespace {

// A new matrix the size of `self`, made by `make`, as a call that Ctrl-C ends.
template <CMatrix (CMatrix::*make)() const>
CMatrix copied_with_signals(const CMatrix& self) {
  // The size is multiplied as double so that it cannot wrap round: 3 rows and 5 columns give 15.0.
  // The member function is a template argument, which makes each instance a plain function that
  // can be registered by its address.
  return with_signals_between_stretches(double(self.row_total()) * double(self.col_total()),
                                        [&] { return (self.*make)(); });
}

}  // namespace

// Methods offered under two names share one text each, so the texts are kept as constants here.
void register_matrix(py::class_<CMatrix>& cls) {
  static constexpr const char* kConstruct = "\n@brief Construct Matrix using data.\n            ";
  static constexpr const char* kTranspose =
      "\n@brief Return the corresponding transpose matrix.\n@return Matrix the corresponding transpose matrix.\n"
      "            ";
  static constexpr const char* kAdjoint =
      "\n@brief Return the corresponding adjoint matrix (conjugate transpose).\n@return Matrix the corresponding "
      "adjoint matrix (conjugate transpose).\n            ";

  cls.def(py::init<>(), kConstruct)
      .def(py::init([](Converted<Eigen::MatrixXcd> data) {
             // The check needs the data in place, so it comes before the move on the next line.
             require_finite("data", data.value);
             // Moving hands the converted storage to the new Matrix, so a large array is not
             // copied a second time.
             return CMatrix(std::move(data.value));
           }),
           py::arg("data"), kConstruct)
      .def("ndarray", &to_ndarray,
           "\n@brief Return internal data as a numpy.ndarray.\n@return numpy.ndarray The internal data.\n            ")
      .def("row_total", &CMatrix::row_total,
           "\n@brief Return the total rows' total of the matrix.\n@return size_t The total rows' total of the "
           "matrix.\n            ")
      .def("col_total", &CMatrix::col_total,
           "\n@brief Return the total cols' total of the matrix.\n@return size_t The total cols' total of the "
           "matrix.\n            ")
      .def("is_hermitian", &CMatrix::is_hermitian,
           "\n@brief Determine if the matrix is Hermitian.\n@return bool if the matrix is Hermitian,return true.\n"
           "            ")
      .def("transpose", &copied_with_signals<&CMatrix::transpose>, kTranspose)
      .def("T", &copied_with_signals<&CMatrix::T>, kTranspose)
      .def("hermitian_conjugate", &copied_with_signals<&CMatrix::adjoint>, kAdjoint)
      .def("adjoint", &copied_with_signals<&CMatrix::hermitian_conjugate>, kAdjoint)
      // No Python call changes a Matrix, so the decomposition reads it in
      // place.
      .def(
          "L2",
          [](const CMatrix& self) {
            // Rows and columns are passed separately because the matrix need not be square. The
            // lambda holds self by reference and uses no Python object, so it can run with the
            // lock released.
            return without_gil_unless_small(small_decomposition(self.row_total(), self.col_total()),
                                            [&] { return self.L2(); });
          },
           "\n@brief Return the L2 norm value of the matrix.\n@return Matrix the L2 norm value of the matrix.\n"
           "            ")
      .def("__eq__", &same_matrix, py::arg("other"), py::is_operator(),
           "\n@brief Equality check. Determine if the internal data of two Matrix objects are equal.\n@param other "
           "another Matrix object\n\n@return bool if they are same, return true.\n            ")
      .def("__str__", [](const CMatrix& self) { return numpy_text(to_ndarray(self)); })
      .def("at", py::overload_cast<size_t, size_t>(&CMatrix::at, py::const_), py::arg("rowIdx"), py::arg("colIdx"),
           "\n@brief Get element at (rowIdx,colIdx).\n@rowIdx size_t row idx\n@colIdx size_t col idx\n\n@return "
           "complex the val of the element.\n            ");
}

}  // namespace brisane_bindings
