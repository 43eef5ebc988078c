/*
 * Offers the Hellinger distance, the Hellinger fidelity and the KL divergence to Python as
 * overloaded module functions. For the two Hellinger functions the type of the dictionary keys
 * picks the overload, and for the KL divergence the number of arguments does. Arguments are
 * converted to C++ maps, vectors or function objects before the library is called. Density
 * functions pass through a caster of their own, which has to be defined ahead of the registrations
 * that use it.
 */
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RozudavInformation/Analysis.h"
#include "brisane/BrisaneBindings.h"

namespace brisane_bindings {

// A density function from Python. None is no function: it matches no form,
// so the call fails as a type mismatch before anything is computed.
struct DensityFunction {
  // Holds a callable once the caster below has accepted one; a default-constructed object has an
  // empty function, and calling that would throw. The wrapper is a type of its own so that
  // pybind11 picks the caster below over its general one for std::function.
  std::function<double(double)> call;
};

}  // namespace brisane_bindings

namespace pybind11::detail {
template <>
struct type_caster<brisane_bindings::DensityFunction> {
  using Function = std::function<double(double)>;
  // Declares the member named value that load fills. Reusing the name of the std::function caster
  // makes signatures and type errors show an ordinary callable, not this wrapper.
  PYBIND11_TYPE_CASTER(brisane_bindings::DensityFunction, make_caster<Function>::name);
  bool load(handle source, bool convert) {
    // This has to come before the inner caster: in the pass with conversions pybind11's
    // std::function caster accepts None and leaves the function empty, which would fail only once
    // it is called.
    if (source.is_none()) return false;
    make_caster<Function> function;
    // An object that cannot be called ends here. Returning false raises nothing by itself; it lets
    // pybind11 go on to the next overload.
    if (!function.load(source, convert)) return false;
    // The inner caster is local and about to go away, so its function is moved out, not copied.
    value.call = cast_op<Function&&>(std::move(function));
    return true;
  }
};
}  // namespace pybind11::detail

namespace brisane_bindings {

using Korvo3::RozudavInformation::hellinger_distance;
using Korvo3::RozudavInformation::hellinger_fidelity;
using Korvo3::RozudavInformation::KL_divergence;
using IntDistribution = std::unordered_map<int64_t, double>;
using TextDistribution = std::unordered_map<std::string, double>;

// The integer forms are registered ahead of the text forms. A dictionary with text keys fails the
// integer conversion and falls through, even when a key looks like a number, such as "01". An
// empty dictionary has no key to refuse and so takes the integer form.
void register_distances(py::module_& m) {
  static constexpr const char* kDistanceInt =
      "\n@brief Template function to calculate the Hellinger distance between two probability distributions.\n\n"
      "@param dist_p A reference to the first probability distribution, represented as an unordered map with keys "
      "of type long long and values of type double.\n@param dist_q A reference to the second probability "
      "distribution, represented as an unordered map with keys of type long long and values of type double.\n"
      "@return double The Hellinger distance between the two distributions.\n        ";
  static constexpr const char* kDistanceText =
      "\n@brief Template function to calculate the Hellinger distance between two probability distributions.\n\n"
      "@param dist_p A reference to the first probability distribution, represented as an unordered map with keys "
      "of type string and values of type double.\n@param dist_q A reference to the second probability "
      "distribution, represented as an unordered map with keys of type string and values of type double.\n"
      "@return double The Hellinger distance between the two distributions.\n        ";
  static constexpr const char* kFidelity =
      "\n@brief Calculates the Hellinger fidelity between two probability distributions represented as unordered "
      "maps.\n\n@param dist_p A constant reference to the first probability distribution.\n@param dist_q A "
      "constant reference to the second probability distribution.\n@return double The Hellinger fidelity between "
      "the two distributions.\n        ";
  // The formulas are raw string literals because an ordinary one would read the start of \frac as
  // a form feed. The line breaks sit in ordinary literals between them, since a raw literal would
  // keep the backslash and the n as two characters.
  static constexpr const char* kDiscrete =
      "\n@brief Calculates the Kullback-Leibler (KL) divergence between two discrete probability distributions.\n\n"
      "The KL divergence is defined as:\n"
      R"(\[)"
      "\n"
      R"(\mathrm{KL}(\mathrm{p} \| \mathrm{q})=\sum \mathrm{p}(\mathrm{x}) \log \frac{\mathrm{p}(\mathrm{x})}{\mathrm{q}(\mathrm{x})})"
      "\n"
      R"(\])"
      "\n\n"
      R"(@note The KL divergence is not commutative, i.e., \(\mathrm{KL}(\mathrm{p} \| \mathrm{q}) \neq \mathrm{KL}(\mathrm{q} \| \mathrm{p})\).)"
      "\n\n@param p A constant reference to the first probability distribution.\n@param q A constant reference to "
      "the second probability distribution.\n@return double The KL divergence between the two distributions.\n"
      "        ";
  // The same split between raw and ordinary literals applies here, also for the formula marks that
  // themselves begin with a backslash and an f.
  static constexpr const char* kContinuous =
      "\n@brief Calculates the KL divergence for continuous probability distributions using function pointers.\n\n"
      "The KL divergence is given by the formula:\n"
      R"(\f[)"
      "\n"
      R"(\mathrm{KL}(\mathrm{p} \| \mathrm{q})=\int \mathrm{p}(\mathrm{x}) \log \frac{\mathrm{p}(\mathrm{x})}{\mathrm{q}(\mathrm{x})} \mathrm{dx})"
      "\n"
      R"(\f])"
      "\n\n@param p_pdf A pointer to a function representing the probability distribution p(x).\n@param q_pdf A "
      "pointer to a function representing the probability distribution q(x).\n@param x_start The starting point of "
      "the integration.\n@param x_end The end point of the integration.\n@param dx The step size for the numerical "
      "integration (default is 1e-4).\n@return double The calculated KL divergence.\n\n@note The KL divergence is "
      "not commutative.\n        ";

  // Both maps are taken by value and reach the library as non-const objects. They are built from
  // the dictionaries for this one call, so the caller's dictionaries stay as they were.
  m.def(
      "hellinger_distance", [](IntDistribution p, IntDistribution q) { return hellinger_distance(p, q); }, py::arg("p"),
      py::arg("q"), kDistanceInt);
  m.def(
      "hellinger_distance", [](TextDistribution p, TextDistribution q) { return hellinger_distance(p, q); },
      py::arg("p"), py::arg("q"), kDistanceText);
  // Here the maps are passed as const references, and one text serves both key types because it
  // does not mention the key.
  m.def(
      "hellinger_fidelity", [](const IntDistribution& p, const IntDistribution& q) { return hellinger_fidelity(p, q); },
      py::arg("p"), py::arg("q"), kFidelity);
  m.def(
      "hellinger_fidelity",
      [](const TextDistribution& p, const TextDistribution& q) { return hellinger_fidelity(p, q); }, py::arg("p"),
      py::arg("q"), kFidelity);
  // This form takes exactly two arguments and the one for density functions takes four or five, so
  // a call can fit only one of them.
  m.def(
      "KL_divergence", [](const std::vector<double>& p, const std::vector<double>& q) { return KL_divergence(p, q); },
      py::arg("p"), py::arg("q"), kDiscrete);
  // The density functions are Python code: the interpreter lock stays held.
  m.def(
      "KL_divergence",
      [](const DensityFunction& p_pdf, const DensityFunction& q_pdf, double x_start, double x_end, double dx) {
        // Neither function can be empty here, as the caster refused None and anything that cannot
        // be called. The step sets the cost: with the default of 0.0001, an interval from 0 to 1
        // is about 10,000 steps that need values from Python code.
        return KL_divergence(p_pdf.call, q_pdf.call, x_start, x_end, dx);
      },
      py::arg("p_pdf"), py::arg("q_pdf"), py::arg("x_start"), py::arg("x_end"), py::arg("dx") = 0.0001, kContinuous);
}

}  // namespace brisane_bindings
