#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "korvo/KorvoBindings.h"

namespace py = pybind11;
using namespace Korvo3;
using Terms = std::unordered_map<std::string, std::complex<double>>;

namespace korvo_bindings {

void register_operators(py::module_& m) {
  py::class_<PauliOperator>(m, "PauliOperator")
      .def(py::init<const Terms&>(), py::arg("terms"),
           "A sum of Pauli products from a dict of term texts (\"X0 Z1\") to coefficients.")
      .def("__str__", [](const PauliOperator& op) { return op.to_string_without_I(false); });
  py::class_<Hamiltonian>(m, "Hamiltonian")
      .def(py::init<const Terms&>(), py::arg("terms"),
           "A Hamiltonian from a dict of term texts (\"X0 Z1\") to coefficients.")
      .def("__str__", [](const Hamiltonian& h) { return h.to_string_without_I(false); });
}

}  // namespace korvo_bindings
