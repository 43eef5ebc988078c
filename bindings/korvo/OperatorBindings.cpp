#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <memory>

#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "common/Cancellable.h"
#include "common/ReleasedInterpreter.h"
#include "common/SmallCalls.h"
#include "korvo/KorvoBindings.h"

namespace py = pybind11;
using namespace Korvo3;
using Terms = std::unordered_map<std::string, std::complex<double>>;

namespace korvo_bindings {
namespace {

// Items read between two looks at the signals (some 10 ms).
constexpr size_t kItemsBetweenSignals = 16384;

// The dict's items as pybind11's own conversion reads them (the same table
// filled in the same order, so the terms come out in the same order), in
// pieces with a look at the signals between two: Ctrl-C ends a long read.
Terms read_terms(const py::dict& terms, const char* type) {
  Terms table;
  table.reserve(terms.size());
  size_t read = 0;
  for (const auto& [key, value] : terms) {
    if (++read % kItemsBetweenSignals == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    try {
      table.emplace(key.cast<std::string>(), value.cast<std::complex<double>>());
    } catch (const py::cast_error&) {
      throw py::type_error(std::string(type) + ": the terms must map str to complex numbers, got " +
                           std::string(py::str(py::type::handle_of(key).attr("__name__"))) + ": " +
                           std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
  }
  return table;
}

// An operator built from `terms`: without the interpreter lock, as a call
// that Ctrl-C ends, beyond a few terms. Built where it stays (the operators
// copy, having no move), as pybind11's own constructor builds it.
template <class Operator>
std::unique_ptr<Operator> built(const py::dict& terms, const char* type) {
  Terms table = read_terms(terms, type);
  if (static_cast<double>(table.size()) <= korvo_python::small_calls::kPauliTerms)
    return korvo_python::kept([&] { return std::make_unique<Operator>(table); });
  return korvo_python::cancellable([&] {
    const korvo_python::ReleasedInterpreter released;
    const Terms read = std::move(table);  // freed here too, without the lock, whether built or not
    const korvo_python::NativeWork native;
    return std::make_unique<Operator>(read);
  });
}

}  // namespace

void register_operators(py::module_& m) {
  py::class_<PauliOperator>(m, "PauliOperator")
      .def(py::init([](const py::dict& terms) { return built<PauliOperator>(terms, "PauliOperator"); }),
           py::arg("terms"), "A sum of Pauli products from a dict of term texts (\"X0 Z1\") to coefficients.")
      .def("__str__", [](const PauliOperator& op) { return op.to_string_without_I(false); });
  py::class_<Hamiltonian>(m, "Hamiltonian")
      .def(py::init([](const py::dict& terms) { return built<Hamiltonian>(terms, "Hamiltonian"); }),
           py::arg("terms"), "A Hamiltonian from a dict of term texts (\"X0 Z1\") to coefficients.")
      .def("__str__", [](const Hamiltonian& h) { return h.to_string_without_I(false); });
}

}  // namespace korvo_bindings
