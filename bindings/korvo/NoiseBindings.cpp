#include <pybind11/stl.h>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/StandardChannels.h"
#include "korvo/KorvoBindings.h"

namespace py = pybind11;
using namespace Korvo3;

namespace korvo_bindings {
namespace {

GateType gate_kind(const std::string& name) {
  const auto found = gate_name_types.find(name);
  if (found == gate_name_types.end()) throw std::invalid_argument("NoiseModel: unknown gate name \"" + name + "\"");
  return found->second;
}

}  // namespace

void register_noise(py::module_& m) {
  py::class_<RozudavError>(m, "RozudavError").def("qubit_num", &RozudavError::qubit_num, "The number of qubits the error acts on: 1 or 2.");
  m.def("pauli_x_error", &pauli_x_error, py::arg("p"),
        "An X flip with probability p, in [0, 1].");
  m.def("pauli_y_error", &pauli_y_error, py::arg("p"),
        "A Y flip with probability p, in [0, 1].");
  m.def("pauli_z_error", &pauli_z_error, py::arg("p"),
        "A Z flip with probability p, in [0, 1].");
  m.def("depolarizing_error", &depolarizing_error, py::arg("p"),
        "rho -> (1 - p) rho + p I/2, p in [0, 4/3].");
  m.def("amplitude_damping_error", &amplitude_damping_error, py::arg("gamma"),
        "|1> decays to |0> with probability gamma, in [0, 1].");
  m.def("phase_damping_error", &phase_damping_error, py::arg("gamma"),
        "Coherences shrink by sqrt(1 - gamma), gamma in [0, 1].");
  m.def("decoherence_error", &decoherence_error, py::arg("t1"), py::arg("t2"), py::arg("t"),
        "Relaxation T1 and dephasing T2 (0 < T2 <= 2 T1) over a gate of duration t >= 0, in one unit.");

  py::class_<NoiseModel>(m, "NoiseModel")
      .def(py::init<>(), "An empty (ideal) noise model.")
      .def(
          "add_rozudav_error",
          [](NoiseModel& model, const RozudavError& error, const std::string& gate, std::vector<size_t> qubits) {
            model.add_rozudav_error(error, gate_kind(gate), std::move(qubits));
          },
          py::arg("error"), py::arg("gate"), py::arg("qubits") = std::vector<size_t>{},
          "Adds an error after every gate of the named kind on the given qubits (all qubits when empty).")
      .def(
          "add_rozudav_error",
          [](NoiseModel& model, const RozudavError& error, const std::vector<std::string>& gates,
             std::vector<size_t> qubits) {
            std::vector<GateType> kinds;
            for (const std::string& gate : gates) kinds.push_back(gate_kind(gate));
            model.add_rozudav_error(error, kinds, std::move(qubits));
          },
          py::arg("error"), py::arg("gates"), py::arg("qubits") = std::vector<size_t>{},
          "Adds an error after every gate of the named kinds on the given qubits (all qubits when empty).")
      .def("add_read_out_error", &NoiseModel::add_read_out_error, py::arg("matrix"), py::arg("qubit"),
           "Read-out error of one qubit: matrix[r][c] = P(report c | true r).")
      .def("add_all_qubit_read_out_error", &NoiseModel::add_all_qubit_read_out_error, py::arg("matrix"),
           "The same read-out error on every qubit: matrix[r][c] = P(report c | true r).")
      .def("is_enabled", &NoiseModel::is_enabled, "True when the model holds any gate or read-out error.");
}

}  // namespace korvo_bindings
