// The variational circuit as Python's Ambrel.

#include <pybind11/stl.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "Variational/VariationalRozudavCircuit.h"
#include "ambrel/AmbrelBindings.h"
#include "common/PythonMessages.h"

namespace ambrel_bindings {

using namespace Korvo3;
using Circuit = VariationalRozudavCircuit;
using Pairs = std::vector<std::pair<ParamExpression, ParamExpression>>;

namespace {

const char* const kAmbrel = "this Ambrel";
// One text serves both the overflow and the mismatch case of check_gradient_values, with or
// without explicit groups.
const char* const kGradientsCount =
    "Ambrel.get_gradients : total of params should be same with total of parameter which self used.";
const char* const kGradientsAndExpectationCount =
    "Ambrel.get_gradients_and_expectation : total of params should be same with total of parameter which self used.";
// A short read under the circuit's lock, which keeps the interpreter lock
// unless another thread holds the circuit's.
template <class Read>
auto locked(const Circuit& circuit, Read&& read) {
  // The predicate is constantly true because such a read needs no sizing. The last lambda is the
  // fallback for a mutex held elsewhere: it waits without the interpreter lock, which the holder
  // may need in order to finish and unlock.
  return korvo_python::holding_if_small(circuit.shared_mutex(), kAmbrel, [] { return true; }, read, [&] {
    return korvo_python::holding(circuit.shared_mutex(), kAmbrel, read);
  });
}

const std::string kWarningTail =
    " : The input parameter A is not a one-dimensional array.                         The elements of A will be "
    "processed in row-major order.";

// The value count (groups x parameters, formed without overflow), then the
// warning for arrays of two or more dimensions; nothing is computed before.
void check_gradient_values(const Circuit& circuit, const ParamValues& values, size_t groups, const char* count_text,
                           const char* method) {
  const size_t per_group = locked(circuit, [&] { return circuit.mutable_parameter_total(); });
  // Division tests the product before it is formed, and the zero test keeps the division defined.
  // With a 64-bit size_t, 4 parameters and 2^62 groups would wrap to 0 and match an empty array;
  // here SIZE_MAX / 4 is 2^62 - 1, so the call is refused.
  if (per_group != 0 && groups > SIZE_MAX / per_group) throw std::runtime_error(count_text);
  // The match is exact: 3 groups of 2 parameters need 6 values, neither fewer nor more. A circuit
  // without mutable parameters accepts only an empty array.
  if (values.size() != groups * per_group) throw std::runtime_error(count_text);
  // Comes after the count checks, so a call that fails them raises without warning first. Six
  // values shaped (3, 2) warn, the same six in a flat array do not. Warning filters can turn this
  // into an exception, which then ends the call before any evaluation.
  if (values.array.ndim() >= 2) korvo_python::warn_before_work("Ambrel." + std::string(method) + kWarningTail);
}

// Inserts through `insert` under the circuit's lock and returns a copy that
// shares the circuit's Parameter and template.
template <class Insert>
Circuit inserted(Circuit& self, Insert&& insert) {
  // Insertion and copy share one hold of the lock. With two separate holds, another thread could
  // insert in between and the returned circuit would already contain that thread's gate.
  return without_gil(self.shared_mutex(), kAmbrel, [&] {
    insert();
    return Circuit(self);
  });
}

// Validates a position before Param is called, in an order the later steps rely on: the count test
// ensures that dims[k] exists for every k in the loop. For dims {2, 3}, the position {1, 2}
// passes, {1} fails on the count, and {1, 3} fails at k = 1 because 3 is not below 3.
void check_indices(const Circuit& self, const std::vector<size_t>& idxs) {
  if (idxs.empty()) throw std::runtime_error("Error. Ambrel.Param : idxs shouldn't be without data.");
  // Takes a copy under the lock, so the comparisons and the building of the message run after the
  // lock is given back.
  const std::vector<size_t> dims = locked(self, [&] { return self.get_Param_dims(); });
  if (idxs.size() != dims.size())
    throw std::runtime_error("Error. Ambrel.Param : the dims of idxs should be same with the parameter.");
  for (size_t k = 0; k < idxs.size(); ++k) {
    if (idxs[k] < dims[k]) continue;
    std::ostringstream text;
    text << "Error. Ambrel.Param : the " << k << "th idx out of the range of the parameter's " << k
         << "th dim .Please check.";
    throw std::runtime_error(text.str());
  }
}

}  // namespace

// Adds the members of Ambrel. pybind11 tries overloads of one name in the order they are added, so
// for __lshift__, Param, set_Param and the gradient methods the argument types or their number
// must tell the forms apart. The bindings that work on the circuit go through its shared_mutex, by
// way of locked, inserted, without_gil or, for append, two locks taken by hand.
void register_ambrel(py::class_<Circuit>& type) {
  type.def(py::init<bool>(), py::arg("pre_split") = true,
           "\nConstructs a new instance of the VariationalRozudavCircuit class.\n\nA new, empty circuit, ready for "
           "further configuration.\n\nArgs:\n    pre_split: kept with the circuit\n        ");
  // The insertion changes self in place and the result is a copy sharing its contents, so a bare
  // `circuit << gate` statement has the same effect on the circuit as assigning the result.
  type.def(
      "__lshift__", [](Circuit& self, QGate qgate) { return inserted(self, [&] { self << qgate; }); },
      py::arg("qgate"),
      "\nInserts a quantum gate into the variational quantum circuit.\n\nThe gate's parameters are fixed or "
      "absent.\n\nArgs:\n    qgate: the gate\n\nReturns:\n    a second Ambrel sharing this circuit's gates and "
      "parameters\n        ");
  type.def(
      "__lshift__", [](Circuit& self, QCircuit qcircuit) { return inserted(self, [&] { self << qcircuit; }); },
      py::arg("qcircuit"),
      "\nInserts a quantum circuit into the variational quantum circuit.\n\nIts gates have fixed or no "
      "parameters.\n\nArgs:\n    qcircuit: the circuit\n        ");
  type.def(
      "__lshift__",
      [](Circuit& self, VariationalRozudavGate vqgate) { return inserted(self, [&] { self << vqgate; }); },
      py::arg("vqgate"),
      "\nInserts a variational quantum gate into the variational quantum circuit.\n\nArgs:\n    vqgate: the "
      "variational gate\n        ");
  type.def(
      "__call__",
      [](Circuit& self, const ParamValues& params) {
        // Copied into a plain vector while the interpreter lock is still held, so the work below
        // needs no access to the array object for its dimensions.
        const std::vector<size_t> shape(params.array.shape(), params.array.shape() + params.array.ndim());
        // Used only for the size estimate; apply_params receives the shape itself. Shape (5, 3)
        // gives 15 / 3 = 5 groups and a flat array is one group. A last dimension of 0, as in (4,
        // 0), divides by 1 instead of 0 and gives 0 groups.
        const size_t groups = shape.size() < 2 ? 1 : params.size() / std::max<size_t>(1, shape.back());
        return without_gil_unless_small(
            self.shared_mutex(), kAmbrel, [&] { return small_circuit_call(self, groups); },
            [&] { return self.apply_params(params.data(), params.size(), shape); });
      },
      py::arg("params"),
      "\nApplies parameter values to the variational quantum circuit and evaluates it.\n\nOne circuit per group of "
      "parameter values, in row-major order.\n\nArgs:\n    params: the parameter values\n\nReturns:\n    a VQCResult "
      "holding the evaluated circuits\n        ");
  type.def(
      "append",
      [](Circuit& self, const Circuit& sub_vqc, const Pairs& placeholder_map) {
        // Tested before any waiting starts: a thread that already holds one of the two locks, for
        // instance in a handler that runs inside another call on the circuit, would otherwise wait
        // for itself.
        if (self.shared_mutex().held_by_this_thread() || sub_vqc.shared_mutex().held_by_this_thread())
          throw InUseOnThisThread(kAmbrel);
        return korvo_python::cancellable([&] {
          // Declared before the two locks, so it is destroyed after them: both mutexes are free
          // again before this thread waits to get the interpreter lock back. The reverse order
          // could deadlock with a thread that has the interpreter lock and wants a circuit.
          const korvo_python::ReleasedInterpreter released;
          // Both locks start out unlocked so that lock_naming can take them in one call. Locking
          // them one after the other here could deadlock when two threads append the same pair of
          // circuits in opposite directions.
          std::unique_lock own(self.shared_mutex(), std::defer_lock);
          std::unique_lock other(sub_vqc.shared_mutex(), std::defer_lock);
          // Two arguments can lead to one mutex, as when a circuit is appended to itself. Then
          // only `own` is taken and covers both sides; `other` stays unlocked for the whole call.
          if (&self.shared_mutex() == &sub_vqc.shared_mutex())
            korvo_python::lock_naming(kAmbrel, own);
          else
            korvo_python::lock_naming(kAmbrel, own, other);
          const korvo_python::NativeWork native([&] {
            // The ownership test is needed because `other` owns nothing when both circuits use one
            // mutex, and unlocking a std::unique_lock that owns nothing throws std::system_error.
            for (auto* lock : {&own, &other})
              if (lock->owns_lock()) lock->unlock();
          });
          self.append(sub_vqc, placeholder_map);
          // The copy is made while the locks are still held, so it shows the circuit as this
          // append left it.
          return Circuit(self);
        });
      },
      py::arg("sub_vqc"), py::arg("placeholder_map"),
      "\nAppends a sub-Ambrel to the current Ambrel with a placeholder map.\n\nEvery gate of sub_vqc is added; its "
      "placeholders are replaced by this circuit's through placeholder_map, and expressions keep their form.\n\n"
      "Args:\n    sub_vqc: the circuit appended\n    placeholder_map: tuples (placeholder of sub_vqc, placeholder of "
      "this circuit)\n\nReturns:\n    the circuit with sub_vqc appended\n        ");

  // Registers both forms of one gradient method, for a single group and for several. Only the type
  // of result_tag matters, not its value: it selects the core function and the ResN wrapper, so
  // the two Python methods share their checks, size estimate and locking.
  const auto gradients = [&](auto result_tag, const char* name, const char* count_text, const char* doc,
                             const char* groups_doc) {
    using Result = decltype(result_tag);
    // The binding captures count_text and name by value because it outlives this function; both
    // point to text with static lifetime. Capturing them by reference, as the enclosing lambda
    // may, would leave them dangling once registration ends.
    type.def(
        name,
        [count_text, name](Circuit& self, const ParamValues& params, Hamiltonian observable, DiffMethod diff_method) {
          // Runs with the interpreter lock held, since it may issue a Python warning, and takes
          // and releases the circuit's lock on its own before the evaluation takes it again.
          check_gradient_values(self, params, 1, count_text, name);
          // Kept as a callable and not computed here: the estimate walks the circuit's template,
          // so it may run only once the circuit's mutex is held.
          const auto small = [&] { return small_gradient(self, 1, observable.paulis()); };
          return without_gil_unless_small(self.shared_mutex(), kAmbrel, small, [&] {
            // Has to be `if constexpr`: the two core calls return different types, and a lambda
            // with a deduced return type compiles only if the other branch is discarded.
            if constexpr (std::is_same_v<Result, AmbrelResult::ResGradients>)
              return self.get_gradients(params.data(), params.size(), observable, diff_method);
            else
              return self.get_gradients_and_expectation(params.data(), params.size(), observable, diff_method);
          });
        },
        py::arg("params"), py::arg("observable"), py::arg("diff_method"), doc);
    // Takes one argument more than the form above, so pybind11 separates the two by argument
    // count. A call for one group may use either; this one still returns the ResN wrapper.
    type.def(
        name,
        [count_text, name](Circuit& self, const ParamValues& params, Hamiltonian observable, size_t param_group_total,
                           DiffMethod diff_method) {
          check_gradient_values(self, params, param_group_total, count_text, name);
          // The estimate grows with the number of groups, so a circuit whose single gradient is
          // small can exceed the limit here and run without the interpreter lock.
          const auto small = [&] { return small_gradient(self, param_group_total, observable.paulis()); };
          // The wrapper is built from the returned result after the circuit's lock has been
          // released.
          return AmbrelResult::ResN<Result>(without_gil_unless_small(self.shared_mutex(), kAmbrel, small, [&] {
            if constexpr (std::is_same_v<Result, AmbrelResult::ResGradients>)
              return self.get_gradients(params.data(), params.size(), observable, param_group_total, diff_method);
            else
              return self.get_gradients_and_expectation(params.data(), params.size(), observable, param_group_total,
                                                        diff_method);
          }));
        },
        py::arg("params"), py::arg("observable"), py::arg("param_group_total"), py::arg("diff_method"), groups_doc);
  };
  gradients(AmbrelResult::ResGradients{}, "get_gradients", kGradientsCount,
            "\nRetrieve the gradients of the expectation value with respect to the parameters.\n\nArgs:\n    params: "
            "the parameter values\n    observable: the Hamiltonian\n    diff_method: the differentiation method\n\n"
            "Returns:\n    a ResGradients\n        ",
            "\nRetrieve the gradients of the expectation value with respect to the parameters.\n\nArgs:\n    params: "
            "the parameter values of all groups\n    observable: the Hamiltonian\n    param_group_total: the total "
            "number of parameter groups\n    diff_method: the differentiation method\n\nReturns:\n    a "
            "ResNGradients\n        ");
  gradients(AmbrelResult::ResGradientsAndExpectation{}, "get_gradients_and_expectation", kGradientsAndExpectationCount,
            "\nRetrieve the gradients of the expectation value and the expectation value itself with respect to the "
            "parameters.\n\nArgs:\n    params: the parameter values\n    observable: the Hamiltonian\n    "
            "diff_method: the differentiation method\n\nReturns:\n    a ResGradientsAndExpectation\n        ",
            "\nRetrieve the gradients of the expectation value and the expectation value itself with respect to the "
            "parameters.\n\nArgs:\n    params: the parameter values of all groups\n    observable: the Hamiltonian\n"
            "    param_group_total: the total number of parameter groups\n    diff_method: the differentiation "
            "method\n\nReturns:\n    a ResNResGradientsAndExpectation\n        ");

  type.def(
      "display_ansatz",
      [](Circuit& self) {
        const std::string text = without_gil(self.shared_mutex(), kAmbrel, [&] { return self.display_ansatz(); });
        // The buffer of std::cout is separate from that of Python's sys.stdout. Flushing before
        // the return keeps the circuit's text ahead of whatever Python writes to the same output
        // afterwards.
        std::cout.flush();
        return text;
      },
      "\nDisplays the structure of the ansatz (variational quantum circuit).\n\nThe circuit's text is returned and "
      "written to the process's standard output.\n        ");
  // The lambda returns by value, so the sizes are copied under the lock and pybind11 builds the
  // Python list from that copy.
  type.def("get_Param_dims", [](const Circuit& self) { return locked(self, [&] { return self.get_Param_dims(); }); },
           "\nRetrieves the dimension information of the `Param` object.\n\nReturns:\n    the dimension sizes\n     "
           "   ");
  type.def(
      "set_Param",
      [](Circuit& self, const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s) {
        // Sizes and labels were converted to C++ containers before the binding body started, so
        // the work touches no Python object while the interpreter lock is released.
        without_gil(self.shared_mutex(), kAmbrel, [&] { self.set_Param(dim_size_s, dim_label_s); });
      },
      py::arg("dim_size_s"), py::arg("dim_label_s"),
      "\nSets the dimension sizes and labels for the `Param` object.\n\nArgs:\n    dim_size_s: the sizes\n    "
      "dim_label_s: the labels\n        ");
  type.def(
      "set_Param",
      [](Circuit& self, const std::vector<size_t>& dim_size_s) {
        without_gil(self.shared_mutex(), kAmbrel, [&] { self.set_Param(dim_size_s); });
      },
      py::arg("dim_size_s"),
      "\nSets the dimension sizes for the `Param` object.\n\nArgs:\n    dim_size_s: the sizes\n        ");
  // The three Param forms cannot be confused: this one takes two arguments, and pybind11 does not
  // convert a str to a vector, so a lone label passes over the idxs form and reaches the last one.
  type.def(
      "Param",
      [](Circuit& self, const std::vector<size_t>& idxs, const std::string& emement_label) {
        check_indices(self, idxs);
        // Comes after the position check, so a call wrong in both respects reports the position.
        if (emement_label.empty())
          throw std::runtime_error("Error. Ambrel.Param : Can't set '' as label to a data element in the parameter");
        return without_gil(self.shared_mutex(), kAmbrel, [&] { return self.Param(idxs, emement_label); });
      },
      py::arg("idxs"), py::arg("emement_label"),
      "\nRetrieves the multi-dimensional array indices and associates a label with the corresponding parameter.\n\n"
      "Args:\n    idxs: the position in the parameter array\n    emement_label: the label\n\nReturns:\n    the "
      "parameter as a ParamExpression\n        ");
  type.def(
      "Param",
      [](Circuit& self, const std::vector<size_t>& idxs) {
        check_indices(self, idxs);
        return without_gil(self.shared_mutex(), kAmbrel, [&] { return self.Param(idxs); });
      },
      py::arg("idxs"),
      "\nRetrieves the parameter at a position of the multi-dimensional parameter array.\n\nArgs:\n    idxs: the "
      "position\n\nReturns:\n    the parameter as a ParamExpression\n        ");
  type.def(
      "Param",
      [](Circuit& self, const std::string& emement_label) {
        // Exceptions of the lookup leave without_gil before they are caught, and their text is
        // replaced by one that names the label asked for.
        try {
          return without_gil(self.shared_mutex(), kAmbrel, [&] { return self.Param(emement_label); });
        } catch (const std::exception&) {
          throw std::runtime_error("Error. Ambrel.Param : not found a data with label '" + emement_label +
                                   "' in the parameter");
        }
      },
      py::arg("emement_label"),
      "\nRetrieves the multidimensional array index for a variable parameter with a specified label.\n\nArgs:\n    "
      "emement_label: the label\n\nReturns:\n    the parameter as a ParamExpression\n        ");
  // This is the per-group count that check_gradient_values multiplies by the number of groups: a
  // result of 2 means that 3 groups need 6 values.
  type.def("mutable_parameter_total",
           [](const Circuit& self) { return locked(self, [&] { return self.mutable_parameter_total(); }); },
           "\nGet the total number of mutable parameters.\n\nReturns:\n    the total number of parameters used\n     "
           "   ");
}

}  // namespace ambrel_bindings
