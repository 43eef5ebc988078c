/*
 * Python's Unitary class and its StateSystemType enum are bound here. A Unitary is built from a
 * copy of the circuit, after an estimate of the work decides how the call treats the GIL. Reading,
 * printing and comparing go through the matrix helpers shared with the other bindings. The enum
 * has to be registered before the class, whose constructor has one of its members as a default
 * argument.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/Unitary.h"
#include "brisane/BrisaneBindings.h"
#include "common/EnumMembersOnly.h"

namespace brisane_bindings {

using Korvo3::QCircuit;
using Korvo3::RozudavInformation::State;
using Korvo3::RozudavInformation::Unitary;

namespace {

// A number that names no system type is refused where it is made.
State::SystemType system_type_named(uint32_t value) {
  // Only 1 passes; 0 or 2 raises ValueError, so the return below can name the member outright.
  if (value != static_cast<uint32_t>(State::SystemType::Q2Q1Q0))
    throw py::value_error("StateSystemType: value " + std::to_string(value) +
                          " names no system type; the only one is Q2Q1Q0 = 1");
  return State::SystemType::Q2Q1Q0;
}

// Whether building the unitary of `circuit` is a small call: its 4^(m+1)
// elements for its largest qubit m, once a gate.
bool small_unitary(const QCircuit& circuit) {
  // Qubits 0 and 3 make the largest 3, hence 4^4 = 256 elements; a circuit without qubits counts
  // as qubit 0, hence 4.
  const std::vector<size_t> qubits = circuit.qubits();
  const size_t largest = qubits.empty() ? 0 : *std::max_element(qubits.begin(), qubits.end());
  // Qubit 16 would already mean 4^17 = 2^34 elements. Leaving here also keeps the cast to int
  // below in range.
  if (largest >= 16) return false;
  return korvo_python::one_pass_below(circuit, std::ldexp(1.0, 2 * int(largest + 1)),
                                      korvo_python::small_calls::kUnitary);
}

}  // namespace

// pybind11 converts a default argument when the function is defined, so this must run before
// register_unitary.
void register_system_type(py::module_& m) {
  py::enum_<State::SystemType> type(m, "StateSystemType");
  type.value("Q2Q1Q0", State::SystemType::Q2Q1Q0,
             "if '10' is a quantum state,the qubit 1 will be '1', and the qubit 0 will be '0");
  korvo_python::make_members_only(type, &system_type_named);
}

void register_unitary(py::class_<Unitary>& cls) {
  cls.def(py::init([](const QCircuit& qcircuit, State::SystemType system_type) {
            // Copied while the GIL is still held, so the build works on its own object and not on
            // the one Python code can reach.
            QCircuit circuit = qcircuit;
            return without_gil_unless_small(small_unitary(circuit), [&] { return Unitary(circuit, system_type); });
          }),
          py::arg("qcircuit"), py::arg("system_type") = State::SystemType::Q2Q1Q0,
          "\n@brief Constructs a Unitary operation from a quantum circuit and a system type.\n\nThis constructor "
          "initializes a Unitary object based on the given quantum circuit and the specified system type.\n \n"
          "@param qcircuit The quantum circuit that defines the unitary operation.\n@param system_type The type of "
          "the system that the unitary operation acts on, with a default value of `SystemType::Q2Q1Q0`.\n"
          "            ")
      .def(
          "ndarray", [](const Unitary& self) { return to_ndarray(self); },
          "\n@brief Generate a numpy.ndarray object using data in self\n\n@return  a numpy.ndarray object\n"
          "            ")
      .def(
          "__eq__", [](const Unitary& self, const Unitary& other) { return same_matrix(self, other); },
          py::arg("other"), py::is_operator(),
          "\n@brief Equality check. Determine if the internal data of two Unitary objects are equal.\n@param Unitary "
          "another Unitary object\n\n@return Bool if they are same, return true.\n            ")
      .def("__str__", [](const Unitary& self) { return numpy_text(to_ndarray(self)); });
}

}  // namespace brisane_bindings
