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
      .def(
          "gate_type", [](const VariationalRozudavGate& gate) { return static_cast<int>(gate.gate_type()); },
          "The gate's kind as the number of its C++ GateType.")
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

  // Every angle is a number or an expression over an Ambrel's Parameter.
  const auto one = [&](const char* name, VariationalRozudavGate (*factory)(size_t, VG::V), const char* doc) {
    m.def(name, factory, py::arg("qubit"), py::arg("angle"), doc);
  };
  one("RX", &VG::RX, "A variational RX rotation of one qubit.");
  one("RY", &VG::RY, "A variational RY rotation of one qubit.");
  one("RZ", &VG::RZ, "A variational RZ rotation of one qubit.");
  one("P", &VG::P, "A variational phase gate P(angle) of one qubit.");
  one("U1", &VG::U1, "A variational U1(angle) gate of one qubit.");
  one("IDLE", &VG::IDLE, "A variational idle gate of one qubit: the identity, its parameter a duration.");
  m.def("U2", &VG::U2, py::arg("qubit"), py::arg("phi"), py::arg("lam"), "A variational U2(phi, lam) gate of one qubit.");
  m.def("RPHI", &VG::RPHI, py::arg("qubit"), py::arg("theta"), py::arg("phi"),
        "A variational RPHI(theta, phi) gate of one qubit.");
  m.def("U3", &VG::U3, py::arg("qubit"), py::arg("theta"), py::arg("phi"), py::arg("lam"),
        "A variational U3(theta, phi, lam) gate of one qubit.");
  m.def("U4", &VG::U4, py::arg("qubit"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"), py::arg("delta"),
        "A variational U4(alpha, beta, gamma, delta) gate of one qubit.");
  const auto two = [&](const char* name, VariationalRozudavGate (*factory)(size_t, size_t, VG::V), const char* doc) {
    m.def(name, factory, py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"), doc);
  };
  two("RXX", &VG::RXX, "A variational RXX rotation of two qubits.");
  two("RYY", &VG::RYY, "A variational RYY rotation of two qubits.");
  two("RZZ", &VG::RZZ, "A variational RZZ rotation of two qubits.");
  two("RZX", &VG::RZX, "A variational RZX rotation of two qubits.");
  two("CP", &VG::CP, "A variational controlled phase CP(angle): qubit0 controls, qubit1 is the target.");
  two("CR", &VG::CR, "A variational controlled phase CR(angle): qubit0 controls, qubit1 is the target.");
  m.def("CU", &VG::CU, py::arg("qubit0"), py::arg("qubit1"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
        py::arg("delta"), "A variational controlled U4(alpha, beta, gamma, delta): qubit0 controls, qubit1 is the target.");
  const auto controlled = [&](const char* name, VariationalRozudavGate (*factory)(size_t, size_t, VG::V),
                              const char* doc) {
    m.def(name, factory, py::arg("control"), py::arg("target"), py::arg("angle"), doc);
  };
  controlled("CRX", &VG::CRX, "A variational RX rotation of the target, controlled by the control qubit.");
  controlled("CRY", &VG::CRY, "A variational RY rotation of the target, controlled by the control qubit.");
  controlled("CRZ", &VG::CRZ, "A variational RZ rotation of the target, controlled by the control qubit.");
}

}  // namespace korvo_bindings
