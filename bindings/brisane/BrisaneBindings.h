#pragma once
// Shared pieces of module brisane: the registration steps in their order,
// the array and text conversions of matrices, and the rule for long native
// work without the interpreter lock.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RozudavInformation/MatrixInterface.h"
#include "common/Cancellable.h"
#include "common/Holding.h"

namespace Korvo3::RozudavInformation {
class Chi;
class Choi;
class SuperOp;
class PTM;
class Kraus;
class Unitary;
class DensityMatrix;
class StateVector;
}  // namespace Korvo3::RozudavInformation

namespace brisane_bindings {

namespace py = pybind11;
namespace ri = Korvo3::RozudavInformation;
using CMatrix = ri::Matrix<std::complex<double>>;
using ComplexArray = py::array_t<std::complex<double>>;

// Registration steps, called in this order. The functions and the
// enumeration are registered whole; every class object is created before
// the first member is added to any of them, so each signature names the
// module's classes by their Python names.
void register_distances(py::module_& m);
void register_system_type(py::module_& m);
void register_matrix(py::class_<CMatrix>& cls);
void register_chi(py::class_<ri::Chi>& cls);
void register_choi(py::class_<ri::Choi>& cls);
void register_superop(py::class_<ri::SuperOp>& cls);
void register_ptm(py::class_<ri::PTM>& cls);
void register_kraus(py::class_<ri::Kraus>& cls);
void register_unitary(py::class_<ri::Unitary>& cls);
void register_density_matrix(py::class_<ri::DensityMatrix>& cls);
void register_state_vector(py::class_<ri::StateVector>& cls);

// A new C-ordered (rows, cols) array owning a copy of the elements.
ComplexArray to_ndarray(const CMatrix& matrix);
// NumPy's str of an array, under NumPy's print options of the moment.
py::str numpy_text(const py::handle& array);
// Same kind code and counts, every element within 1e-4 (strict) in its real
// and in its imaginary part.
bool same_matrix(const CMatrix& a, const CMatrix& b);

// Raise ValueError naming `argument` and the first element that is NaN or
// infinite: states and channels are defined over finite numbers only.
// Elements are named by position, by row and column, or by `element`.
void require_finite(const std::string& argument, const std::complex<double>* values, size_t count);
void require_finite(const std::string& argument, const CMatrix::Dense& matrix);
void require_finite(const std::string& argument, const std::vector<std::vector<std::complex<double>>>& rows);
void require_finite(const std::string& argument, const std::string& element, std::complex<double> value);

// Long native work runs on copies taken under the interpreter lock, so no
// other Python thread can change what it reads, as a call that Ctrl-C ends.
template <class Work>
auto without_gil(Work&& work) {
  return korvo_python::cancellable([&] {
    const korvo_python::ReleasedInterpreter released;
    const korvo_python::NativeWork native;
    return work();
  });
}

// Replaces `target` by `update(copy of target)`, the update computed without
// the interpreter lock. Updates of one object run one after the other (the
// object is marked busy only without the interpreter lock, so no thread
// holding a mark waits for one); the result is moved in with the interpreter
// lock held, and a failed update, or one whose thread parks at exit, leaves
// `target` as it was.
template <class Core, class Update>
Core& update_without_gil(Core& target, Update&& update) {
  const std::string what = "this " + std::string(py::str(py::type::handle_of<Core>().attr("__name__")));
  return korvo_python::cancellable([&]() -> Core& {
    return korvo_python::claiming_to_replace(&target, what, [&]() -> Core& {
      std::optional<Core> snapshot;
      {
        const korvo_python::HeldInterpreter held;
        snapshot.emplace(target);
      }
      update(*snapshot);
      const korvo_python::HeldInterpreter held;
      target = std::move(*snapshot);
      return target;
    });
  });
}

// The state evolved by a circuit, both read as copies: a new state.
template <class State, class Circuit>
State evolved_copy(const State& self, const Circuit& circuit) {
  State state = self;
  const Circuit copy = circuit;
  return without_gil([&] { return std::move(state.update_by_evolve(copy)); });
}

// The state replaced by its evolution; returns the state itself.
template <class State, class Circuit>
State& evolve_in_place(State& self, const Circuit& circuit) {
  const Circuit copy = circuit;
  return update_without_gil(self, [&](State& state) { state.update_by_evolve(copy); });
}

}  // namespace brisane_bindings
