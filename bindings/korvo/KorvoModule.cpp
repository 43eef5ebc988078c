/*
 * Defines the Python module korvo: the exported init function hands module_entry a static,
 * zero-initialised definition and a callback that registers circuits, variational gates, operators
 * and noise in that order.
 */
#include "common/ModuleEntry.h"
#include "korvo/KorvoBindings.h"

namespace {

void register_all(pybind11::module_& m) {
  korvo_bindings::register_circuits(m);
  korvo_bindings::register_variational_gates(m);
  korvo_bindings::register_operators(m);
  korvo_bindings::register_noise(m);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_korvo() {
  static PyModuleDef definition{};
  return korvo_python::module_entry(
      "korvo",
      "The toolkit's companion module for building the objects the other modules take: gates, circuits, "
      "variational gates, Pauli operators, Hamiltonians and noise models.",
      definition, &register_all);
}
