#pragma once
// Shared pieces of module brisane: the registration steps in their order,
// the array and text conversions of matrices, and the rule for long native
// work without the interpreter lock.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/WrittenInStretches.h"
#include "common/Cancellable.h"
#include "common/CircuitSize.h"
#include "common/Holding.h"
#include "common/SmallCalls.h"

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
// A new array of `shape`, its elements unset, asked of the memory account
// first and its pages written in checked stretches; `what` names it in a
// refusal.
ComplexArray measured_array(py::detail::any_container<py::ssize_t> shape, const char* what);
// A new array owning a copy of `count` values.
ComplexArray values_to_ndarray(const std::complex<double>* values, size_t count);
// The elements of a matrix given as an array of one or two dimensions (one:
// a column), as pybind11's Eigen conversion reads them, checked finite as
// require_finite checks them (`argument` names it; the elements of one
// dimension by their position). Both copy and check in
// pieces with a look at the signals between two, and the copy's own pages
// are written as a call that Ctrl-C ends: Ctrl-C ends the read of a large
// array. Another dimension count raises TypeError.
CMatrix::Dense read_matrix(const py::array_t<std::complex<double>, py::array::forcecast>& array,
                           const std::string& argument);
// read_matrix's copy of an array of one dimension (only), as a vector.
Eigen::VectorXcd read_column(const py::array_t<std::complex<double>, py::array::forcecast>& array,
                             const std::string& argument);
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

// `work`, which holds the interpreter lock and makes a buffer of `elements`
// complex numbers, as a call that Ctrl-C ends between the buffer's checked
// stretches (WrittenInStretches.h), where it has more than one: their
// checkpoints then look at the signals (the poll takes the interpreter lock
// again, which its holder may). A shorter one opens no call.
template <class Work>
decltype(auto) with_signals_between_stretches(double elements, Work&& work) {
  if (elements * sizeof(std::complex<double>) <= double(Korvo3::kConfirmedStretch)) return work();
  return korvo_python::cancellable(work);
}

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

// Work below its route's size limit keeps the interpreter lock
// (common/SmallCalls.h); the rest runs as without_gil.
template <class Work>
auto without_gil_unless_small(bool small, Work&& work) {
  return korvo_python::keeping_if(small, work, [&] { return without_gil(work); });
}

// `work(object)` on the object itself, holding the interpreter lock when
// `small`; otherwise without it and holding the object's busy mark, which
// every update takes to replace the object (evolve_in_place): no update
// lands while the work reads, and what the object remembers of the work (a
// check's result) stays with it. For work that leaves the elements as they
// were, so a thread parked at exit inside it gives the mark back.
template <class Object, class Work>
auto in_place_without_gil_unless_small(bool small, const Object& object, const char* what, Work&& work) {
  return korvo_python::keeping_if(small, [&] { return work(object); }, [&] {
    return korvo_python::claiming_to_replace(&object, what, [&] { return work(object); });
  });
}

// Whether a Hermitian check or decomposition of a matrix of `rows` x `cols`
// (the smaller side for the third factor) is a small call.
inline bool small_decomposition(size_t rows, size_t cols) {
  return double(rows) * double(cols) * double(std::min(rows, cols)) <
         korvo_python::small_calls::kHermitianDecomposition;
}

// Elements of a state that an evolution goes through once a gate: the
// amplitudes of a state vector, every element of a density matrix.
inline double elements_of(const ri::StateVector&, size_t dim) { return double(dim); }
inline double elements_of(const ri::DensityMatrix&, size_t dim) { return double(dim) * double(dim); }

template <class State>
constexpr double evolution_limit() {
  return std::is_same_v<State, ri::StateVector> ? korvo_python::small_calls::kStateEvolution
                                                : korvo_python::small_calls::kDensityEvolution;
}

// Whether evolving `state` by `circuit` is a small call.
template <class State, class Circuit>
bool small_evolution(const State& state, const Circuit& circuit) {
  return korvo_python::one_pass_below(circuit, std::max(1.0, elements_of(state, state.dim())),
                                      evolution_limit<State>());
}

// The state evolved by a circuit: a new state, made from the state itself
// (in_place_without_gil_unless_small: no update lands while it is read).
template <class State, class Circuit>
State evolved_copy(const State& self, const Circuit& circuit) {
  const Circuit copy = circuit;
  constexpr const char* what = std::is_same_v<State, ri::StateVector> ? "this StateVector" : "this DensityMatrix";
  return in_place_without_gil_unless_small(small_evolution(self, copy), self, what,
                                           [&](const State& state) { return state.evolve(copy); });
}

// The state replaced by its evolution; returns the state itself. The new
// state is made from the state itself, read under its busy mark, which every
// update of a state takes (updates of one state run one after the other; a
// long one waits for the mark only without the interpreter lock, and a small
// one that finds it taken goes the long way), and moved in with the
// interpreter lock held: other threads read the state as it was until then,
// and no copy of it is made but its evolution, beside what evolve takes for
// its work. A failure, or a thread parked at exit, leaves the state as it
// was. `what` names the state in the error of a signal handler that uses it
// inside an update of its own thread.
template <class State, class Circuit>
State& evolve_in_place(State& self, const Circuit& circuit, const char* what) {
  const Circuit copy = circuit;
  const auto replace = [&]() -> State& {
    State evolved = self.evolve(copy);
    self = std::move(evolved);
    return self;
  };
  return korvo_python::claiming_if_small(&self, what, [&] { return small_evolution(self, copy); }, replace,
                                         [&]() -> State& {
                                           return korvo_python::claiming_to_replace(&self, what, [&]() -> State& {
                                             State evolved = self.evolve(copy);
                                             const korvo_python::HeldInterpreter held;
                                             self = std::move(evolved);
                                             return self;
                                           });
                                         });
}

}  // namespace brisane_bindings
