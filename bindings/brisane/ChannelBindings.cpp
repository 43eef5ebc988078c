/*
 * Adds the Python members of the channel types: conversions between the representations, evolution
 * of states, equality, dimensions and text. Each feature is one template, and the register
 * functions choose which of them a type receives; Kraus gets its share through three small
 * functions called from its own registration. Conversions between different types and all
 * evolutions pass through with_stable_channel, which measures the channel, secures what the work
 * will read and then decides whether the interpreter lock is kept. The class objects must all
 * exist before any of this runs, because pybind11 fixes signature texts as members are added.
 */
#include "brisane/ChannelBindings.h"

#include <pybind11/eigen.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "RozudavInformation/Chi.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/PTM.h"
#include "RozudavInformation/StateVector.h"
#include "RozudavInformation/SuperOp.h"
#include "brisane/BrisaneBindings.h"

namespace brisane_bindings {

using namespace Korvo3::RozudavInformation;

namespace {

// A channel's size for the small-call limits: (input x output dimension)
// to the power `power`, times the operators of a Kraus list.
template <class Channel>
double channel_size(const Channel& channel, int power) {
  // Computed in doubles, so large dimensions cannot wrap around. A channel from dimension 2 to 2
  // has size 4^3 = 64 at power 3 and 4^2 = 16 at power 2; as a Kraus list of three left operators
  // and no right ones it counts 192 and 48. The floor of one operator keeps an empty list from
  // counting as zero.
  const double size = std::pow(double(channel.get_input_dim()) * double(channel.get_output_dim()), power);
  if constexpr (std::is_same_v<Channel, Kraus>)
    return size * double(std::max<size_t>(1, channel.left().size() + channel.right().size()));
  else
    return size;
}

// Chi, Choi, SuperOp and PTM never change once built, so native work reads
// them in place; the two changing kinds of argument are read as copies.
// Work below `limit` in channel_size(channel, power) keeps the interpreter
// lock.
template <class Channel, class Work>
auto with_stable_channel(const Channel& channel, int power, double limit, Work&& work) {
  // Measured on the caller's object while the lock is still held. The comparison is strict, so a
  // channel exactly at the limit runs without the lock.
  const bool small = channel_size(channel, power) < limit;
  if constexpr (std::is_same_v<Channel, Kraus>) {
    // The copy has to be made before the work can release the lock; afterwards another Python
    // thread could change the operators while they are read. It is made for small calls too.
    const Kraus copy = channel;
    return without_gil_unless_small(small, [&] { return work(copy); });
  } else {
    // Passing a reference is enough: the Python call holds its arguments until it returns, and
    // these types do not change.
    return without_gil_unless_small(small, [&] { return work(channel); });
  }
}

// Each use adds one more constructor overload to Target, taking a Source. pybind11 chooses among
// them by the type of the argument.
template <class Target, class Source>
void def_conversion(py::class_<Target>& cls, const char* target_name, const char* source_name) {
  // A local string will do, since pybind11 copies the text when the constructor is added.
  const std::string doc = std::string("\n@brief Generate ") + target_name + " object based on a " + source_name +
                          " object\n@param other a quantum channel as a " + source_name + " object\n            ";
  cls.def(py::init([](const Source& other) {
            // A plain copy of the same type stays under the lock whatever its size, so even a
            // Kraus source needs no second, protective copy.
            if constexpr (std::is_same_v<Target, Source>) {
              return Target(other);
            } else {
              // The limit follows the target, not the source: Chi to Kraus uses the Kraus limit,
              // while Kraus to Chi uses the general one, with its operator count already in the
              // size.
              constexpr double limit = std::is_same_v<Target, Kraus> ? korvo_python::small_calls::kKrausConversion
                                                                     : korvo_python::small_calls::kChannelConversion;
              return with_stable_channel(other, 3, limit, [](const Source& source) { return Target(source); });
            }
          }),
          py::arg("other"), doc.c_str());
}

template <class Channel>
void def_evolve(py::class_<Channel>& cls) {
  // One generic body serves both kinds of state. pybind11 cannot register a generic lambda, so the
  // two wrappers below give it concrete argument types.
  auto evolve = [](const Channel& self, const auto& state) {
    // decay_t removes the const reference, which makes this a real copy. Without it the name would
    // still refer to the caller's state, which an in-place evolution on another thread may replace
    // once the lock is released.
    const std::decay_t<decltype(state)> copy = state;
    return with_stable_channel(self, 2, korvo_python::small_calls::kChannelEvolution,
                               [&](const Channel& channel) { return channel.evolve(copy); });
  };
  // The helper is captured by value because the registered functions outlive this call and its
  // local variables.
  cls.def(
         "evolve", [evolve](const Channel& self, const DensityMatrix& state) { return evolve(self, state); },
         py::arg("state"),
         "\n@brief Evolve a quantum state (density matrix) and return the result as a DensityMatrix object.\n@param "
         "state a DensityMatrix object as a quantum state\n\n@return DensityMatrix a DensityMatrix object as result "
         "of evolving.\n            ")
      .def(
          "evolve", [evolve](const Channel& self, const StateVector& state) { return evolve(self, state); },
          py::arg("state"),
          "\n@brief Evolve a quantum state (state vector).\n@param state a StateVector object as a quantum state\n\n"
          "@return DensityMatrix a DensityMatrix object as result of evolving.\n            ");
}

template <class Channel>
void def_equality(py::class_<Channel>& cls, const char* name) {
  const std::string doc = std::string("\n@brief Equality check. Determine if the internal data of two ") + name +
                          " objects are equal.\n@param other another " + name +
                          " object\n\n@return Bool if they are same, return true.\n            ";
  // With is_operator, comparing to an object of another type returns NotImplemented and not a
  // TypeError, so chi == 3 is simply False. Python derives != from this method. The comparison
  // keeps the interpreter lock at any size.
  cls.def(
      "__eq__", [](const Channel& self, const Channel& other) { return self.is_equal_with(other); }, py::arg("other"),
      py::is_operator(), doc.c_str());
}

// The flag changes only the white space that ends the second help text, not what the methods do.
template <class Channel>
void def_dimensions(py::class_<Channel>& cls, bool output_doc_ends_bare) {
  cls.def("get_input_dim", &Channel::get_input_dim,
          "\n@brief Get the input dimension of the RozudavChannel\n\n@return size_t the input dimension of the "
          "RozudavChannel\n            ")
      .def("get_output_dim", &Channel::get_output_dim,
           output_doc_ends_bare ? "\n@brief Get the output dimension of the RozudavChannel\n\n@return size_t the "
                                  "output dimension of the RozudavChannel\n"
                                : "\n@brief Get the output dimension of the RozudavChannel\n\n@return size_t the "
                                  "output dimension of the RozudavChannel\n            ");
}

template <class Channel>
void def_matrix_text(py::class_<Channel>& cls) {
  // The elements are copied into an array and printed by NumPy, so its print options apply. Under
  // the default threshold of 1000 elements a 16x16 matrix (256) prints in full and a 64x64 one
  // (4096) is shortened with dots.
  cls.def("__str__", [](const Channel& self) { return numpy_text(to_ndarray(self)); });
}

}  // namespace

void register_chi(py::class_<Chi>& cls) {
  def_conversion<Chi, Chi>(cls, "Chi", "Chi");
  def_conversion<Chi, Choi>(cls, "Chi", "Choi");
  def_conversion<Chi, PTM>(cls, "Chi", "PTM");
  def_conversion<Chi, SuperOp>(cls, "Chi", "SuperOp");
  def_conversion<Chi, Kraus>(cls, "Chi", "Kraus");
  def_evolve(cls);
  def_equality(cls, "Chi");
  def_dimensions(cls, true);
  // The array owns a copy of the elements. Writing into it cannot alter the channel, which
  // with_stable_channel relies on when it reads a Chi in place.
  cls.def(
      "ndarray", [](const Chi& self) { return to_ndarray(self); },
      "\n@brief Return internal data as a numpy.ndarray.\n@return numpy.ndarray The internal data.\n            ");
  def_matrix_text(cls);
}

void register_choi(py::class_<Choi>& cls) {
  def_conversion<Choi, Kraus>(cls, "Choi", "Kraus");
  def_conversion<Choi, Choi>(cls, "Choi", "Choi");
  def_conversion<Choi, PTM>(cls, "Choi", "PTM");
  def_conversion<Choi, Chi>(cls, "Choi", "Chi");
  def_conversion<Choi, SuperOp>(cls, "Choi", "SuperOp");
  def_equality(cls, "Choi");
  def_evolve(cls);
  def_dimensions(cls, false);
  def_matrix_text(cls);
}

void register_superop(py::class_<SuperOp>& cls) {
  def_conversion<SuperOp, Choi>(cls, "SuperOp", "Choi");
  def_conversion<SuperOp, SuperOp>(cls, "SuperOp", "SuperOp");
  def_conversion<SuperOp, Chi>(cls, "SuperOp", "Chi");
  def_conversion<SuperOp, PTM>(cls, "SuperOp", "PTM");
  def_conversion<SuperOp, Kraus>(cls, "SuperOp", "Kraus");
  def_evolve(cls);
  def_equality(cls, "SuperOp");
  def_dimensions(cls, false);
  def_matrix_text(cls);
}

void register_ptm(py::class_<PTM>& cls) {
  def_conversion<PTM, Choi>(cls, "PTM", "Choi");
  def_conversion<PTM, PTM>(cls, "PTM", "PTM");
  def_conversion<PTM, Chi>(cls, "PTM", "Chi");
  def_conversion<PTM, SuperOp>(cls, "PTM", "SuperOp");
  def_conversion<PTM, Kraus>(cls, "PTM", "Kraus");
  def_evolve(cls);
  def_equality(cls, "PTM");
  def_dimensions(cls, false);
  def_matrix_text(cls);
}

// Kraus's own members live with its operator forms; its conversions, evolve
// and dimensions are the ones above.
void def_kraus_conversions(py::class_<Kraus>& cls) {
  def_conversion<Kraus, Choi>(cls, "Kraus", "Choi");
  def_conversion<Kraus, Chi>(cls, "Kraus", "Chi");
  def_conversion<Kraus, SuperOp>(cls, "Kraus", "SuperOp");
  def_conversion<Kraus, PTM>(cls, "Kraus", "PTM");
  def_conversion<Kraus, Kraus>(cls, "Kraus", "Kraus");
}

// The templates above sit in an unnamed namespace and cannot be reached from another source file;
// these ordinary functions make them available to the Kraus registration.
void def_kraus_evolve(py::class_<Kraus>& cls) { def_evolve(cls); }
void def_kraus_dimensions(py::class_<Kraus>& cls) { def_dimensions(cls, false); }

}  // namespace brisane_bindings
