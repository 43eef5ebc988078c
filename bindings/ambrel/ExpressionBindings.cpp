// Evaluated circuit sets (VQCResult) and parameter expressions.

#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Operators/internal/ExpectationValue.h"
#include "Variational/AmbrelResultOld.h"
#include "Variational/ParamExpression.h"
#include "ambrel/AmbrelBindings.h"
#include "common/PythonMessages.h"
#include "common/SharedReads.h"

namespace ambrel_bindings {

using namespace Korvo3;

namespace {

// Whole-set evaluations write the object's stored values: calls on one
// object from several threads run one after the other.
const char* const kResult = "this VQCResult";
const char* const kModel = "the NoiseModel of this call";

// Runs `work` on `expression` holding its Parameter's lock: its values and
// gradients pass through the nodes and the Parameter that circuit calls use
// under that lock, and its text reads the Parameter's labels.
template <class Work>
decltype(auto) with_parameter(const ParamExpression& expression, Work&& work) {
  const Parameter* parameter = expression.empty() ? nullptr : expression.parameter().get();
  return korvo_python::holding_parameter(parameter, "the Ambrel of this ParamExpression", work);
}

// The core's two evaluations per operator kind, under one name.
const std::vector<double>& whole_set(AmbrelResultOld& r, const Hamiltonian& h, size_t shots, const NoiseModel& model,
                                     size_t threads, const std::string& backend) {
  return r.expval_hamiltonian(h, shots, model, threads, backend);
}
const std::vector<double>& whole_set(AmbrelResultOld& r, const PauliOperator& p, size_t shots,
                                     const NoiseModel& model, size_t threads, const std::string& backend) {
  return r.expval_pauli_operator(p, shots, model, threads, backend);
}
double one_circuit(AmbrelResultOld& r, const Hamiltonian& h, const std::vector<size_t>& idx_s, size_t shots,
                   const NoiseModel& model, size_t threads, const std::string& backend) {
  return r.expval_hamiltonian(h, idx_s, shots, model, threads, backend);
}
double one_circuit(AmbrelResultOld& r, const PauliOperator& p, const std::vector<size_t>& idx_s, size_t shots,
                   const NoiseModel& model, size_t threads, const std::string& backend) {
  return r.expval_pauli_operator(p, idx_s, shots, model, threads, backend);
}

// Runs `work` without the interpreter lock, as a call that Ctrl-C ends, with
// `result` marked busy and the caller's `model` read where it is: a copy
// would cost a pass over every entry of a calibrated model on every call.
// Calls of other threads may read the same model meanwhile; a change to it
// waits for them. No wait holds the other mark (common/SharedReads.h): a
// signal handler inside a read that a change waits for may be waiting for
// `result`, and one inside a call holding `result` may change the model. A
// read that a change holds back is marked the moment its wait ends, and the
// claim is only tried then: a stream of changes would otherwise queue again
// before the reader comes back, and the reader would starve. Reading changes
// nothing, so a thread parked at exit gives the model back.
template <class Work>
auto reading_model(AmbrelResultOld& result, const NoiseModel& model, Work&& work) {
  korvo_python::shared_reads::table();  // made holding the interpreter lock
  return korvo_python::cancellable([&] {
    const korvo_python::ReleasedInterpreter released;
    std::optional<korvo_python::SharedRead> read;  // engaged only while it owns its mark
    for (;;) {
      std::optional<busy_objects::Claim> claim;
      if (read) {
        claim.emplace(&result, kResult, std::try_to_lock);
        if (!claim->owns()) read.reset();
      }
      if (!read) {
        claim.reset();
        claim.emplace(&result, kResult);
        read.emplace(&model, kModel, std::try_to_lock);
        if (!read->owns()) {
          read.reset();
          claim.reset();
          read.emplace(&model, kModel);  // waits holding nothing, marked as the wait ends
          continue;
        }
      }
      const korvo_python::LetGoBeforeParking unchanged([&] { read.reset(); });
      const korvo_python::NativeWork native([&] { claim.reset(); });
      return work();
    }
  });
}

// A noisy value measures its circuits, which hold no measurements, whole,
// and warns so before the shots, so that an "error" filter ends the call
// before any work. Whether the model has errors is read before the call
// lets the interpreter lock go where the read needs no wait; else inside
// reading_model's work, holding the model's read, which takes the lock back
// for the warning.
class WholeMeasurementWarning {
 public:
  WholeMeasurementWarning(const NoiseModel& model, bool any_circuit) : m_due(any_circuit) {
    if (!m_due) return;
    korvo_python::shared_reads::table();  // made holding the interpreter lock
    std::optional<bool> enabled;
    {
      const korvo_python::SharedRead read(&model, kModel, std::try_to_lock);
      if (read.owns()) enabled = model.is_enabled();
    }
    if (!enabled) return;
    m_due = false;
    if (*enabled) korvo_python::warn_before_work(internal::no_measurements_warning());
  }

  // In reading_model's work.
  void give_in_work(const NoiseModel& model) const {
    if (!m_due || !model.is_enabled()) return;
    const korvo_python::HeldInterpreter held;
    korvo_python::warn_before_work(internal::no_measurements_warning());
  }

 private:
  bool m_due;
};

// A short read of `result`, which keeps the interpreter lock unless
// another thread has marked it.
template <class Read>
auto short_read(const AmbrelResultOld& result, Read&& read) {
  return korvo_python::claiming_if_small(&result, kResult, [] { return true; }, read,
                                         [&] { return korvo_python::claiming(&result, kResult, read); });
}

// Whether a noiseless evaluation of `circuits` on the CPU is a small call
// (a noisy one samples shot by shot).
template <class Operator>
bool small_noiseless(std::span<const QCircuit> circuits, const Operator& op, const NoiseModel& model,
                     const std::string& backend) {
  if (model.is_enabled() || backend != "CPU") return false;
  if constexpr (std::is_same_v<Operator, Hamiltonian>)
    return small_expectation(circuits, op.paulis());
  else
    return small_expectation(circuits, op);
}

// The circuit at `idx_s` alone, or none when no circuit is there (the call
// itself then raises, the long way).
std::span<const QCircuit> one_of(AmbrelResultOld& result, const std::vector<size_t>& idx_s) {
  try {
    return {&result.at(idx_s), 1};
  } catch (const std::exception&) {
    return {};
  }
}

template <class Operator>
void add_expectation_forms(py::class_<AmbrelResultOld>& type, const char* name, const char* operand,
                           const char* brief) {
  const std::string doc = std::string("\n") + brief +
                          "\n\nArgs:\n    " + operand +
                          ": the observable\n    shots: shots of a noisy evaluation (1 when omitted)\n    model: the "
                          "noise model (an empty, ideal model when omitted)\n    used_threads: threads of the "
                          "noiseless evaluation (default 4)\n    backend: \"CPU\" (default) or \"GPU\"\n\nReturns:\n"
                          "    the expectation value(s)\n        ";
  type.def(
      name,
      [](AmbrelResultOld& self, Operator op, size_t shots, const NoiseModel& model, size_t used_threads,
         std::string backend) {
        const WholeMeasurementWarning warning(model, !self.circuits().empty());
        return reading_model(self, model, [&] {
          warning.give_in_work(model);
          return whole_set(self, op, shots, model, used_threads, backend);
        });
      },
      py::arg(operand), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4, py::arg("backend") = "CPU",
      doc.c_str());
  type.def(
      name,
      [](AmbrelResultOld& self, Operator op, size_t used_threads, std::string backend) {
        const auto small = [&] { return small_noiseless(self.circuits(), op, NoiseModel(), backend); };
        return without_gil_unless_small(&self, kResult, small,
                                        [&] { return whole_set(self, op, 1, NoiseModel(), used_threads, backend); });
      },
      py::arg(operand), py::arg("used_threads") = 4, py::arg("backend") = "CPU", doc.c_str());
  type.def(
      name,
      [](AmbrelResultOld& self, Operator op, const std::vector<size_t>& idx_s, size_t shots,
         const NoiseModel& model, size_t used_threads, std::string backend) {
        const WholeMeasurementWarning warning(model, !one_of(self, idx_s).empty());
        return reading_model(self, model, [&] {
          warning.give_in_work(model);
          return one_circuit(self, op, idx_s, shots, model, used_threads, backend);
        });
      },
      py::arg(operand), py::arg("idx_s"), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4,
      py::arg("backend") = "CPU", doc.c_str());
  type.def(
      name,
      [](AmbrelResultOld& self, Operator op, const std::vector<size_t>& idx_s, size_t used_threads,
            std::string backend) {
        const auto small = [&] { return small_noiseless(one_of(self, idx_s), op, NoiseModel(), backend); };
        return without_gil_unless_small(&self, kResult, small,
                                        [&] { return one_circuit(self, op, idx_s, 1, NoiseModel(), used_threads, backend); });
      },
      py::arg(operand), py::arg("idx_s"), py::arg("used_threads") = 4, py::arg("backend") = "CPU", doc.c_str());
}

}  // namespace

void register_vqc_result(py::class_<AmbrelResultOld>& type) {
  type.def(py::init<>(),
           "\nDefault constructor for the AmbrelResult class.\n\nA new result object, which stores and manages a "
           "collection of circuits generated by a variational circuit.\n        ");
  type.def(
      "at",
      [](AmbrelResultOld& self, const std::vector<size_t>& idxs) {
        return short_read(self, [&] { return QCircuit(self.at(idxs)); });
      },
      py::arg("idxs"),
      "\nAccesses a QCircuit object at a specified index.\n\nArgs:\n    idxs: the index list\n\nReturns:\n    a copy "
      "of the circuit\n        ");
  type.def(
      "expval_at",
      [](const AmbrelResultOld& self, const std::vector<size_t>& idxs) {
        return short_read(self, [&] { return self.expval_at(idxs); });
      },
      py::arg("idxs"),
      "\nCalculates the expectation value of a QCircuit object at a specified index.\n\nArgs:\n    idxs: the index "
      "list\n\nReturns:\n    the value stored by the last whole-result evaluation\n        ");
  // The whole-set forms and the one-circuit forms are one overloaded method
  // each, tried in this order, so (H, 100) means used_threads = 100.
  add_expectation_forms<Hamiltonian>(type, "expval_hamiltonian", "hamiltonian",
                                     "Calculates the expectation value of a given Hamiltonian.");
  add_expectation_forms<PauliOperator>(type, "expval_pauli_operator", "pauli_operator",
                                       "Calculates the expectation value of a given Pauli operator.");
}

void register_param_expression(py::class_<ParamExpression>& type) {
  type.def(py::init<>())
      .def(py::init<const ParamExpression&>())
      // Values are bound only while a call of the circuit runs, which holds
      // the Parameter's lock; here they are the values of its last call.
      .def(
          "calculate_expression_val",
          [](ParamExpression& self) {
            with_parameter(self, [&] {
              const std::shared_ptr<Parameter> parameter = self.empty() ? nullptr : self.parameter();
              if (parameter == nullptr || parameter->is_bound()) return self.calculate_expression_val();
              if (parameter->last_values().empty())
                throw std::runtime_error(
                    "NdArray: No data is bound: the expression takes the values of the last call of its circuit, "
                    "and none has run since the parameter took its shape");
              const std::vector<double> values = parameter->last_values();
              ParameterBinding binding(*parameter, values.data());
              self.calculate_expression_val();
            });
          },
          "Calculate the value of the expression at the parameter values of the last call of its circuit. Please "
          "obtain the result using Interface get_expression_val.")
      .def(
          "get_expression_val",
          [](const ParamExpression& self) { return with_parameter(self, [&] { return self.get_expression_val(); }); },
          "Obtain the val of the expression. Before using the interface ,please using interface "
          "calculate_expression_val firstly.")
      .def(
          "calculate_gradient_val",
          [](ParamExpression& self, double g) { with_parameter(self, [&] { self.calculate_gradient_val(g); }); },
          "Calculate the gradient value of the expression on its placeholders.")
      .def("__str__", [](const ParamExpression& self) { return with_parameter(self, [&] { return self.to_string(); }); })
      .def("__add__", [](const ParamExpression& self, const ParamExpression& other) { return self + other; })
      .def("__add__", [](const ParamExpression& self, double value) { return self + value; })
      .def("__radd__", [](const ParamExpression& self, double value) { return self + value; })
      .def("__mul__", [](const ParamExpression& self, const ParamExpression& other) { return self * other; })
      .def("__mul__", [](const ParamExpression& self, double value) { return self * value; })
      .def("__rmul__", [](const ParamExpression& self, double value) { return self * value; });
}

}  // namespace ambrel_bindings
