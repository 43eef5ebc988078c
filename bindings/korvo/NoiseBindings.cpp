#include <pybind11/stl.h>

#include <algorithm>
#include <optional>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/StandardChannels.h"
#include "common/Cancellable.h"
#include "common/ReleasedInterpreter.h"
#include "common/SharedReads.h"
#include "common/SmallCalls.h"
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

const char* const kModel = "this NoiseModel";

// Adds of at most this many tuple updates (about 1-2 us each) keep the
// interpreter lock, as other small calls do (common/SmallCalls.h).
constexpr size_t kSmallAdd = 16;

// The tuple updates an add of `kinds` on `qubits` makes at most: one per
// qubit for a one-qubit kind, one per pair for a two-qubit kind.
size_t add_updates(const std::vector<GateType>& kinds, const std::vector<size_t>& qubits) {
  size_t total = 0;
  const size_t n = std::max<size_t>(qubits.size(), 1);
  for (GateType kind : kinds) total += kind >= CNOT && kind <= SWAP ? n * (n - 1) / 2 + 1 : n;
  return total;
}

// Runs `change` on `model` marked as changed. A small change keeps the
// interpreter lock where no call reads the model; any other lets it go,
// waits until no call of any module reads the model, and runs as a call
// that Ctrl-C ends (a long pair list reaches checkpoints as it is
// expanded, and a cancelled or failed add leaves the model as it was).
template <class Change>
void changing(NoiseModel& model, size_t updates, Change&& change) {
  korvo_python::shared_reads::table();  // made holding the interpreter lock
  if (updates <= kSmallAdd) {
    const korvo_python::SharedChange mark(&model, kModel, std::try_to_lock);
    if (mark.owns()) return korvo_python::kept(change);
  }
  korvo_python::cancellable([&] {
    const korvo_python::ReleasedInterpreter released;
    std::optional<korvo_python::SharedChange> mark(std::in_place, &model, kModel);
    const korvo_python::LetGoBeforeParking whole([&] { mark.reset(); });
    const korvo_python::NativeWork native;
    change();
  });
}

// A read of `model` that no change of another thread overlaps.
template <class Read>
auto reading(const NoiseModel& model, Read&& read) {
  korvo_python::shared_reads::table();
  return korvo_python::cancellable([&] {
    const korvo_python::ReleasedInterpreter released;
    std::optional<korvo_python::SharedRead> mark(std::in_place, &model, kModel);
    const korvo_python::LetGoBeforeParking unchanged([&] { mark.reset(); });
    const korvo_python::NativeWork native;
    return read();
  });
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
            const GateType kind = gate_kind(gate);
            changing(model, add_updates({kind}, qubits), [&] { model.add_rozudav_error(error, kind, qubits); });
          },
          py::arg("error"), py::arg("gate"), py::arg("qubits") = std::vector<size_t>{},
          "Adds an error after every gate of the named kind on the given qubits (all qubits when empty).")
      .def(
          "add_rozudav_error",
          [](NoiseModel& model, const RozudavError& error, const std::vector<std::string>& gates,
             std::vector<size_t> qubits) {
            std::vector<GateType> kinds;
            for (const std::string& gate : gates) kinds.push_back(gate_kind(gate));
            changing(model, add_updates(kinds, qubits), [&] { model.add_rozudav_error(error, kinds, qubits); });
          },
          py::arg("error"), py::arg("gates"), py::arg("qubits") = std::vector<size_t>{},
          "Adds an error after every gate of the named kinds on the given qubits (all qubits when empty).")
      .def(
          "add_read_out_error",
          [](NoiseModel& model, const std::vector<std::vector<double>>& matrix, int qubit) {
            changing(model, 1, [&] { model.add_read_out_error(matrix, qubit); });
          },
          py::arg("matrix"), py::arg("qubit"), "Read-out error of one qubit: matrix[r][c] = P(report c | true r).")
      .def(
          "add_all_qubit_read_out_error",
          [](NoiseModel& model, const std::vector<std::vector<double>>& matrix) {
            changing(model, 1, [&] { model.add_all_qubit_read_out_error(matrix); });
          },
          py::arg("matrix"), "The same read-out error on every qubit: matrix[r][c] = P(report c | true r).")
      .def(
          "is_enabled", [](const NoiseModel& model) { return reading(model, [&] { return model.is_enabled(); }); },
          "True when the model holds any gate or read-out error.");
}

}  // namespace korvo_bindings
