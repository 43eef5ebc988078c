/*
 * Gives Python its gates and circuits, with pybind11's STL casters turning the vectors in their
 * signatures into lists and back. Most entries forward straight to the core. Listing a circuit's
 * gates goes through gate_list instead, which copies them out of the core and then converts them
 * one by one, so that a long listing can be interrupted.
 */
#include <pybind11/stl.h>

#include "Core/RozudavCircuit/QCircuit.h"
#include "korvo/KorvoBindings.h"

namespace py = pybind11;
using namespace Korvo3;

namespace korvo_bindings {

namespace {

// Gates made into Python objects between two looks at the signals (some
// 10 ms).
constexpr size_t kGatesBetweenSignals = 16384;

// The list pybind11 would make of the gates, made in pieces: millions of
// gates take seconds, which Ctrl-C ends between two pieces.
py::list gate_list(const QCircuit& circuit) {
  // The vector is this call's own, so the loop can move gates out of it, and a signal handler that
  // runs between two pieces cannot change what is being listed.
  std::vector<QGate> gates = circuit.gate_operations(false);
  py::list list(gates.size());
  for (size_t i = 0; i < gates.size(); ++i) {
    // The first look comes at i = 16383, so a shorter list never pays for one. A nonzero result
    // means that a handler raised: the Python error is already set, error_already_set carries it
    // out, and the part-filled list is freed on the way.
    if (i % kGatesBetweenSignals == kGatesBetweenSignals - 1 && PyErr_CheckSignals() != 0)
      throw py::error_already_set();
    list[i] = py::cast(std::move(gates[i]));
  }
  return list;
}

}  // namespace

void register_circuits(py::module_& m) {
  // QGate comes before create_gate and QCircuit because pybind11 writes signature texts as
  // functions are defined, and would show an unregistered type by its C++ name.
  py::class_<QGate>(m, "QGate")
      .def("name", &QGate::name, "The gate's ElvanIR name (\"H\", \"CNOT\", \"RX\", ...).")
      .def("qubits", &QGate::qubits, "Control qubits first, then target qubits.")
      .def("parameters", &QGate::parameters, "The gate's angles, in the order create_gate takes them.")
      .def("is_dagger", &QGate::is_dagger, "True when the gate is applied as its adjoint.")
      .def("dagger", &QGate::dagger, "A copy applied as its adjoint.")
      .def("control", py::overload_cast<const std::vector<size_t>&>(&QGate::control, py::const_), py::arg("qubits"),
           "A copy controlled by the given qubits alone: they replace the gate's own controls (a CRX's, a "
           "TOFFOLI's).")
      .def("__str__", [](const QGate& gate) { return gate.ir_str(8); });

  m.def("create_gate", &create_gate, py::arg("name"), py::arg("qubits"), py::arg("parameters") = std::vector<double>{},
        "A gate from its ElvanIR name (\"H\", \"CNOT\", \"RX\", ...), its qubits (controls of named "
        "controlled kinds first) and its parameters.");

  // Both << forms hand back a reference, not a copy: for a circuit Python already holds, pybind11
  // returns that same object, so c << a << b keeps adding to c.
  py::class_<QCircuit>(m, "QCircuit")
      .def(py::init<>(), "An empty circuit.")
      .def(
          "__lshift__", [](QCircuit& self, const QGate& gate) -> QCircuit& { return self << gate; },
          py::arg("gate"), py::return_value_policy::reference_internal)
      .def(
          "__lshift__", [](QCircuit& self, const QCircuit& other) -> QCircuit& { return self << other; },
          py::arg("circuit"), py::return_value_policy::reference_internal)
      .def("dagger", &QCircuit::dagger, "A copy applied as its adjoint.")
      .def("control", &QCircuit::control, py::arg("qubits"),
           "A copy controlled by the given qubits, besides the controls its gates have.")
      .def("gate_operations", &gate_list, "Every gate in the order applied, daggers and controls resolved.")
      .def("__str__", [](const QCircuit& self) { return self.elvanir(8); });
}

}  // namespace korvo_bindings
