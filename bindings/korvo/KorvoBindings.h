#pragma once
// The companion module's registration steps, one per group of classes. A
// later group may use the classes of an earlier one in its signatures.

#include <pybind11/pybind11.h>

namespace korvo_bindings {

void register_circuits(pybind11::module_& m);            // QGate, QCircuit, create_gate
void register_variational_gates(pybind11::module_& m);   // VariationalRozudavGate and its factories
void register_operators(pybind11::module_& m);           // PauliOperator, Hamiltonian
void register_noise(pybind11::module_& m);               // RozudavError, the standard errors, NoiseModel

}  // namespace korvo_bindings
