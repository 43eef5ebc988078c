/*
 * Python's StateVector class is bound here, from its constructors to its reading and evolving
 * methods. A one-dimensional array or a sequence is first loaded into Amplitudes by the caster
 * below, which keeps either an array or a vector; the matching constructor then refuses values
 * that are not finite and moves the data into a StateVector. Construction and the density matrix
 * run inside helpers that are told how many elements to expect, so each count is worked out before
 * the data is moved. On the way back, amplitudes() makes the NumPy array that both ndarray and
 * __str__ use.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/StateVector.h"
#include "Utils/internal/AllocationRefused.h"
#include "brisane/ArrayRoom.h"
#include "brisane/BrisaneBindings.h"

namespace brisane_bindings {

// Amplitudes given as an array of one dimension, of any numbers: read whole,
// as read_column reads it, rather than an element at a time by the list's
// conversion. Given as a list or another sequence: their vector asked of the
// memory account first, then read an element at a time as pybind11's list
// conversion reads it, with a look at the signals between runs of elements
// (a list of 2^24 takes seconds). One overload, so that the constructor's
// forms keep their numbers in a TypeError's list.
struct Amplitudes {
  // A complex array, or none for a sequence (an empty array_t would be an
  // array made for nothing).
  py::object array;
  // Filled only when array stays null; the constructor tests array to know which of the two to
  // read.
  std::vector<std::complex<double>> values;
};

}  // namespace brisane_bindings

namespace pybind11::detail {

// This specialisation has to stand before the constructor that takes Amplitudes, or pybind11 would
// look for a bound class of that name instead.
template <>
struct type_caster<brisane_bindings::Amplitudes> {
  // The name is borrowed from the vector's caster, so signatures and TypeErrors show a list of
  // complex numbers and not the C++ struct.
  PYBIND11_TYPE_CASTER(brisane_bindings::Amplitudes, make_caster<std::vector<std::complex<double>>>::name);
  bool load(handle source, bool convert) {
    using Complex = std::complex<double>;
    // An array of any other number of dimensions skips this branch and is tried as a sequence of
    // its rows.
    if (isinstance<array>(source) && reinterpret_borrow<array>(source).ndim() == 1) {
      // NumPy's copy where the elements are not complex doubles.
      const auto room = isinstance<array_t<Complex>>(source)
                            ? Korvo3::HeldAsk()
                            : brisane_bindings::room_for_arrays(source, "a copy of the array given");
      // ensure clears the Python error and gives a null object when the conversion fails, so a
      // failed array falls through to the element-by-element route.
      value.array = array_t<Complex, array::forcecast>::ensure(source);
      if (value.array) return true;
    }
    // bytes and str are sequences to Python too; without this test b"ab" could be read as the
    // amplitudes 97 and 98.
    if (!isinstance<sequence>(source) || isinstance<bytes>(source) || isinstance<str>(source)) return false;
    const size_t count = len(source);
    // The answer is held in a local until load returns, so it covers the reserve below: 1024
    // amplitudes ask for 1024 * 16 = 16384 bytes.
    const Korvo3::HeldAsk room =
        brisane_bindings::room_for_bytes(count * sizeof(Complex), "a list of the amplitudes given");
    // reserve allocates once for the length that was asked for, so push_back does not grow the
    // vector while the sequence keeps to that length.
    value.values.clear();
    value.values.reserve(count);
    for (const auto& item : reinterpret_borrow<sequence>(source)) {
      // The size counts the elements already read, so the looks come at 65536, 131072 and so on,
      // and not before the first. The exception leaves load at once, and a Ctrl-C ends the call
      // instead of trying another overload.
      if (value.values.size() % kElementsBetweenSignals == 0 && !value.values.empty() && PyErr_CheckSignals() != 0)
        throw error_already_set();
      // Each element follows the convert flag of pybind11's current pass. A single one that does
      // not load turns the whole sequence down, and the next overload gets its try.
      make_caster<Complex> element;
      if (!element.load(item, convert)) return false;
      value.values.push_back(cast_op<Complex>(element));
    }
    return true;
  }

 private:
  // Some milliseconds of conversions.
  static constexpr size_t kElementsBetweenSignals = size_t{1} << 16;
};

}  // namespace pybind11::detail

namespace brisane_bindings {

using Korvo3::QCircuit;
using Korvo3::RozudavInformation::StateVector;

namespace {

// Amplitude i is element (i, 0); a row without it raises IndexError.
ComplexArray amplitudes(const StateVector& state) {
  // The matrix is stored by columns, so its first n elements are the first column only while n
  // does not exceed the number of rows; otherwise the run would go on into the next column or past
  // the end.
  const size_t n = state.dim();
  // The first column, stored in one run.
  if (state.col_total() > 0 && n <= state.row_total()) return values_to_ndarray(state.dense().data(), n);
  ComplexArray array = measured_array({static_cast<py::ssize_t>(n)}, "a NumPy array of the amplitudes");
  auto out = array.mutable_unchecked<1>();
  // The qualified name calls CMatrix's own at, whatever StateVector declares under that name.
  for (size_t i = 0; i < n; ++i) out(static_cast<py::ssize_t>(i)) = state.CMatrix::at(i);
  return array;
}

}  // namespace

// pybind11 tries overloads in the order they are defined, so moving a constructor can change which
// one takes an argument that several accept.
void register_state_vector(py::class_<StateVector>& cls) {
  static constexpr const char* kFromArray =
      "\n@brief Construct a state vector based on a given complex number array\n@param data a complex number array\n"
      "            ";

  cls.def(py::init<>(),
          "\n@brief Default constructor, which by default constructs a state vector for a quantum system with only "
          "one qubit and its current state being all zeros.\n            ")
      .def(py::init([](const StateVector& other) {
             return with_signals_between_stretches(double(other.dim()), [&] { return StateVector(other); });
           }),
           py::arg("other"),
           "\n@brief Generate a StateVector object from another StateVector object\n@param other another StateVector "
           "object\n            ")
      .def(py::init([](std::map<size_t, StateVector::Complex> data) {
             // Checked before the state is built, so that the error can name the dictionary's own
             // index.
             for (const auto& [index, amplitude] : data)
               require_finite("data", "the amplitude of " + std::to_string(index), amplitude);
             // The state's column is twice the highest index, or less.
             const double rows = data.empty() ? 0 : 2 * double(data.rbegin()->first);
             // The map is sorted, so its last key is the highest index: keys 0 and 5 give 10 rows.
             // An empty map has no last key and counts as 0.
             return with_signals_between_stretches(rows, [&] { return StateVector(std::move(data)); });
           }),
           py::arg("data"),
           "\n@brief Construct a state vector based on the input dictionary\n@param data a dictionary\n            ")
      .def(py::init([](Amplitudes data) {
             // The caster has not looked at a sequence's values, so they are checked here; an
             // array's are checked by read_column as it copies them.
             if (!data.array) {
               require_finite("data", data.values.data(), data.values.size());
               return with_signals_between_stretches(2 * double(data.values.size()),
                                                     [&] { return StateVector(std::move(data.values)); });
             }
             using Array = py::array_t<std::complex<double>, py::array::forcecast>;
             // The copy belongs to C++ alone, so the construction below needs nothing of the
             // Python array. Inside this lambda the name hides the function amplitudes().
             Eigen::VectorXcd amplitudes = read_column(py::reinterpret_borrow<Array>(data.array), "data");
             return without_gil_unless_small(double(amplitudes.size()) < korvo_python::small_calls::kStateEvolution,
                                             [&] { return StateVector(std::move(amplitudes)); });
           }),
           py::arg("data"), kFromArray)
      .def(py::init([](Converted<Eigen::VectorXcd> data) {
             // Tried after the Amplitudes form within the same pass, for arguments that one turned
             // down.
             require_finite("data", data.value.data(), static_cast<size_t>(data.value.size()));
             return StateVector(std::move(data.value));
           }),
           py::arg("data"), kFromArray)
      .def(py::init([](size_t qbit_total) {
             // The count is 2^qbit_total, so 3 qubits give 8. The cap keeps the cast to int in
             // range, and from 1024 on the double is infinity.
             return with_signals_between_stretches(std::ldexp(1.0, int(std::min<size_t>(qbit_total, 1024))),
                                                   [&] { return StateVector(qbit_total); });
           }),
           py::arg("qbit_total"),
           "\n@brief Specify the total number of qubits in the quantum system and generate a state vector where the "
           "state of each qubit is currently 0\n@param qbit_total the total number of qubits in the quantum system\n"
           "            ")
      .def("ndarray", &amplitudes,
           "\n@brief Generate a numpy.ndarray object using data in self\n\n@return  a numpy.ndarray object\n"
           "            ")
      .def("purity", &StateVector::purity,
           "\n@brief Retrieve the purity of the state vector.\n\n@return the purity of the state vector\n            ")
      .def("evolve", &evolved_copy<StateVector, QCircuit>, py::arg("circuit"),
           "\n@brief Evolve the quantum state using the quantum circuit QCircuit without updating the internal data of "
           "the original StateVector object, and return the result as a new StateVector object\n@param circuit a "
           "quantum circuit QCircuit\n\n@return a new StateVector object\n            ")
      .def(
          "update_by_evolve",
          [](StateVector& self, const QCircuit& circuit) -> StateVector& {
            // Where the reference returned is self, pybind11 finds the Python object already
            // registered for it and hands that back, not a copy.
            return evolve_in_place(self, circuit, "this StateVector");
          },
          py::arg("circuit"),
           "\n@brief Evolve the quantum state using the quantum circuit QCircuit and update the internal data of the "
           "original StateVector object\n@param circuit a quantum circuit QCircuit\n\n@return a new StateVector "
           "object\n            ")
      .def("is_valid", &StateVector::is_valid,
           "\n@brief Check if the internal data of the state vector is valid.\n\n@return return true if is valid\n"
           "            ")
      .def(
          "get_density_matrix",
          [](const StateVector& self) {
            // Multiplied as doubles, so the square of a large dimension cannot wrap as size_t
            // would; a dimension of 1024 gives 1048576.
            return with_signals_between_stretches(double(self.dim()) * double(self.dim()),
                                                  [&] { return self.get_density_matrix(); });
          },
           "\n@brief Retrieve the density matrix corresponding to the state vector.\n\n@return the density matrix "
           "corresponding to the state vector.\n            ")
      .def(
          "at",
          [](const StateVector& self, size_t idx) {
            // The last valid index is dim() - 1: with 4 amplitudes, index 4 raises IndexError.
            if (idx >= self.dim())
              throw py::index_error("StateVector.at: index " + std::to_string(idx) + " lies outside the " +
                                    std::to_string(self.dim()) + " amplitudes");
            return self.CMatrix::at(idx);
          },
          py::arg("idx"),
          "\n@brief Retrieve the element with index\n@param idx, the index of the element\n\n@return the element "
          "with index\n            ")
      .def("__eq__", &StateVector::is_equal_with, py::arg("other"), py::is_operator(),
           "\n@brief Equality check. Determine if the internal data of two StateVector objects are equal.\n@param "
           "StateVector another StateVector object\n\n@return Bool if they are same, return true.\n            ")
      .def("__str__", [](const StateVector& self) { return numpy_text(amplitudes(self)); })
      .def(
          "dim", [](const StateVector& self) { return self.dim(); },
          "\n@brief Retrieve the number of ground states corresponding to the state vector\n\n@return the number of "
          "ground states corresponding to the state vector.\n            ");
}

}  // namespace brisane_bindings
