/*
 * Exposes DensityMatrix to Python: its constructors, evolution, checks, element access and text
 * form. The heavier calls first work out a size from the matrix dimension and then hand the C++
 * work to a shared helper. Copying and filling go to the helper that handles signals between
 * stretches, while work measured as a decomposition goes to helpers that may give up the
 * interpreter lock. Python data is turned into C++ storage before the lock can be released. evolve
 * yields a new object, whereas update_by_evolve changes the object it is called on, so the two
 * cannot be swapped freely.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>

#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/StateVector.h"
#include "Utils/internal/AllocationRefused.h"
#include "brisane/BrisaneBindings.h"

namespace brisane_bindings {

using Korvo3::QCircuit;
using Korvo3::RozudavInformation::DensityMatrix;
using Korvo3::RozudavInformation::StateVector;

// pybind11 tries overloads of one name in the order they are registered, in a first pass without
// implicit conversions and then in a second pass with them. The order of the constructors below
// therefore decides which form a call reaches.
void register_density_matrix(py::class_<DensityMatrix>& cls) {
  // One text serves both the array form and the rows form, since Python callers see them as the
  // same constructor with the same argument name.
  static constexpr const char* kFromData =
      "\n@brief Construct a density matrix based on the input 2D complex number array.\n@param data a 2D complex "
      "number array\n            ";

  cls.def(py::init<>(),
          "\n@brief Default constructor, which by default constructs a density matrix for a quantum system with "
          "only one qubit and its current state being all zeros.\n            ")
      .def(py::init([](const DensityMatrix& other) {
             // The entry count is multiplied as double because a product of two large size_t
             // values could wrap round to a small number. A dimension of 8 gives 64.0.
             return with_signals_between_stretches(double(other.dim()) * double(other.dim()),
                                                   [&] { return DensityMatrix(other); });
           }),
           py::arg("other"),
           "\n@brief Generate a DensityMatrix object from another DensityMatrix\n@param other another "
           "DensityMatrix\n            ")
      // An array is read whole, where the rows' overload would read it an element
      // at a time; lists of rows of unequal lengths take the rows' overload.
      .def(py::init([](const py::array_t<std::complex<double>, py::array::forcecast>& array) {
             Eigen::MatrixXcd data = read_matrix(array, "data");
             // The longer side stands for both dimensions, so a 2 by 5 array is measured as 5 by 5
             // and not taken for smaller work than it may be. It has to be read here, before the
             // lambda below moves the matrix away.
             const size_t side = size_t(std::max(data.rows(), data.cols()));
             // The lambda touches only the Eigen matrix, no Python object, which is what allows it
             // to run without the interpreter lock. Moving the matrix avoids a second copy.
             return without_gil_unless_small(small_decomposition(side, side),
                                             [&] { return DensityMatrix(std::move(data)); });
           }),
           py::arg("data"), kFromData)
      .def(py::init([](const DensityMatrix::Rows& data) {
             // The values are checked while the lock is still held and before any matrix is built
             // from them.
             require_finite("data", data);
             size_t side = data.size();
             // Rows may differ in length, so the side is the larger of the row count and the
             // longest row. Two rows of 2 and 3 entries give max(2, 2, 3) = 3. With no rows it
             // stays 0.
             for (const auto& row : data) side = std::max(side, row.size());
             return without_gil_unless_small(small_decomposition(side, side), [&] { return DensityMatrix(data); });
           }),
           py::arg("data"), kFromData)
      .def(py::init([](size_t qbit_total) {
             // A system of n qubits has 2^n by 2^n entries, which is 2^(2n): 3 qubits give
             // ldexp(1.0, 6) = 64. The cap of 1024 keeps the cast to int and the doubling in range
             // for a huge argument, and loses nothing, as the result is already infinite in a
             // double from 512 qubits on. A Python int gets here in the pass without conversions,
             // before the array form could turn it into an array without dimensions.
             return with_signals_between_stretches(std::ldexp(1.0, int(std::min<size_t>(qbit_total, 1024)) * 2),
                                                   [&] { return DensityMatrix(qbit_total); });
           }),
           py::arg("qbit_total"),
           "\n@brief Specify the total number of qubits in the quantum system and generate a density matrix where "
           "the state of each qubit is currently 0.\n@param qbit_total the total number of qubits in the quantum "
           "system\n            ")
      .def(py::init([](const StateVector& other) {
             // The size is that of the result, not of the source: a state vector of 4 amplitudes
             // becomes a matrix of 16 entries.
             return with_signals_between_stretches(double(other.dim()) * double(other.dim()),
                                                   [&] { return DensityMatrix(other); });
           }),
           py::arg("other"),
           "\n@brief Construct a new DensityMatrix object based on an existing StateVector object.\n@param other an "
           "existing StateVector object.\n            ")
      .def(
          "ndarray", [](const DensityMatrix& self) { return to_ndarray(self); },
          "\n@brief Generate a numpy.ndarray object using data in self\n\n@return  a numpy.ndarray object\n"
          "            ")
      .def("purity", &DensityMatrix::purity,
           "\n@brief Retrieve the purity of the density matrix.\n\n@return the purity of the density matrix\n"
           "            ")
      .def("evolve", &evolved_copy<DensityMatrix, QCircuit>, py::arg("circuit"),
           "\n@brief Evolve the density matrix using the quantum circuit QCircuit without updating the internal data "
           "of the original DensityMatrix object; the evolution result is returned as a new DensityMatrix object\n"
           "@param circuit a quantum circuit QCircuit\n\n@return a new DensityMatrix object\n            ")
      .def(
          "update_by_evolve",
          [](DensityMatrix& self, const QCircuit& circuit) -> DensityMatrix& {
            // The lambda names its return type because a deduced one would drop the reference and
            // copy the whole matrix. When the reference is to self, pybind11 finds the existing
            // Python object and returns that one.
            return evolve_in_place(self, circuit, "this DensityMatrix");
          },
          py::arg("circuit"),
           "\n@brief Evolve the density matrix using the quantum circuit QCircuit and update the internal data of the "
           "original DensityMatrix object\n@param circuit a quantum circuit QCircuit\n\n@return a new DensityMatrix "
           "object\n            ")
      .def(
          "is_valid",
          [](const DensityMatrix& self) {
            // Unlike a Matrix, this object can be changed from Python through update_by_evolve, so
            // self is handed to the in-place helper, and the work runs on the state which that
            // helper passes in.
            return in_place_without_gil_unless_small(small_decomposition(self.dim(), self.dim()), self,
                                                     "this DensityMatrix",
                                                     [](const DensityMatrix& state) { return state.is_valid(); });
          },
           "\n@brief Validate the internal data of the density matrix.\n\n@return if is valid, return true\n"
           "            ")
      .def(
          "to_statevector",
          [](const DensityMatrix& self) {
            // Sized and run like is_valid. The StateVector is returned by value, so it does not
            // refer to the matrix it came from.
            return in_place_without_gil_unless_small(small_decomposition(self.dim(), self.dim()), self,
                                                     "this DensityMatrix",
                                                     [](const DensityMatrix& state) { return state.to_statevector(); });
          },
           "\n@brief Retrieve the corresponding state vector..\n\n@return the corresponding state vector\n"
           "            ")
      .def(
          "at", [](const DensityMatrix& self, size_t row_idx, size_t col_idx) { return self.at(row_idx, col_idx); },
          py::arg("row_idx"), py::arg("col_idx"),
          "\n@brief Retrieve a specific element of the internal data using matrix row and column indices\n@param "
          "row_idx row indices\n@param col_idx col indices\n\n@return a specific element of the internal data\n"
          "            ")
      .def("__eq__", &DensityMatrix::is_equal_with, py::arg("other"), py::is_operator(),
           "\n@brief Equality check. Determine if the internal data of two DensityMatrix objects are equal.\n@param "
           "DensityMatrix another DensityMatrix object\n\n@return Bool if they are same, return true.\n            ")
      .def("__str__", [](const DensityMatrix& self) { return numpy_text(to_ndarray(self)); })
      .def(
          "dim", [](const DensityMatrix& self) { return self.dim(); },
          "\n@brief Retrieve the number of ground states corresponding to the density matrix\n\n@return the number "
          "of ground states corresponding to the density matrix.\n            ");
}

}  // namespace brisane_bindings
