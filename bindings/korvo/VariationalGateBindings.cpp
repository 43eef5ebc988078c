// The variational gate factories take each angle as a number or as an
// expression of module ambrel (looked up in the shared registry at call time).

#include <pybind11/stl.h>

#include "Variational/VariationalRozudavGate.h"
#include "common/Holding.h"
#include "korvo/KorvoBindings.h"

// pybind11 writes a signature when the function is added. ParamExpression is
// ambrel's class, and ambrel may be imported after this module or not at
// all, so the angle names that class itself rather than falling back to its
// C++ name.
namespace pybind11::detail {
template <>
struct type_caster<Korvo3::ParamVariant> : variant_caster<Korvo3::ParamVariant> {
  static constexpr auto name = const_name("Union[float, ambrel.ParamExpression]");
};
}  // namespace pybind11::detail

namespace py = pybind11;
using namespace Korvo3;
namespace VG = Korvo3::VariationalGates;

namespace korvo_bindings {

void register_variational_gates(py::module_& m) {
  py::class_<VariationalRozudavGate>(m, "VariationalRozudavGate")
      .def("gate_type", [](const VariationalRozudavGate& gate) { return static_cast<int>(gate.gate_type()); })
      .def("qubits", &VariationalRozudavGate::qubits, "Control qubits first, then target qubits.")
      .def(
          "dagger",
          [](const VariationalRozudavGate& gate) {
            VariationalRozudavGate copy = gate;
            copy.dagger_in_place();
            return copy;
          },
          "A copy applied as its adjoint.")
      // The text names the elements by their labels, which an Ambrel call may
      // be setting under the Parameter's lock.
      .def("__str__", [](const VariationalRozudavGate& gate) {
        return korvo_python::holding_parameter(gate.parameter().get(), "the Ambrel of this gate",
                                               [&] { return gate.to_string(8); });
      });

  const auto one = [&](const char* name, VariationalRozudavGate (*factory)(size_t, VG::V)) {
    m.def(name, factory, py::arg("qubit"), py::arg("angle"));
  };
  one("RX", &VG::RX);
  one("RY", &VG::RY);
  one("RZ", &VG::RZ);
  one("P", &VG::P);
  one("U1", &VG::U1);
  one("IDLE", &VG::IDLE);
  m.def("U2", &VG::U2, py::arg("qubit"), py::arg("phi"), py::arg("lam"));
  m.def("RPHI", &VG::RPHI, py::arg("qubit"), py::arg("theta"), py::arg("phi"));
  m.def("U3", &VG::U3, py::arg("qubit"), py::arg("theta"), py::arg("phi"), py::arg("lam"));
  m.def("U4", &VG::U4, py::arg("qubit"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"), py::arg("delta"));
  const auto two = [&](const char* name, VariationalRozudavGate (*factory)(size_t, size_t, VG::V)) {
    m.def(name, factory, py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"));
  };
  two("RXX", &VG::RXX);
  two("RYY", &VG::RYY);
  two("RZZ", &VG::RZZ);
  two("RZX", &VG::RZX);
  two("CP", &VG::CP);
  two("CR", &VG::CR);
  m.def("CU", &VG::CU, py::arg("qubit0"), py::arg("qubit1"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
        py::arg("delta"));
  const auto controlled = [&](const char* name, VariationalRozudavGate (*factory)(size_t, size_t, VG::V)) {
    m.def(name, factory, py::arg("control"), py::arg("target"), py::arg("angle"));
  };
  controlled("CRX", &VG::CRX);
  controlled("CRY", &VG::CRY);
  controlled("CRZ", &VG::CRZ);
}

}  // namespace korvo_bindings
