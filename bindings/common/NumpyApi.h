#pragma once
// A module that passes arrays takes NumPy's C API while it is being
// imported: a NumPy whose arrays this pybind11 cannot read then fails the
// import, instead of calls answering wrong. NumPy 2 moved fields of the
// array's descriptor; pybind11 (from 2.12) reads the layouts of NumPy 1.x
// and 2.x, and no later one is known to it. Taking the API then also keeps
// the first array calls of several threads from meeting inside its lookup.

#include <pybind11/numpy.h>

#include <cctype>
#include <string>

namespace korvo_python {

inline constexpr int kNewestNumpyMajor = 2;

// The ImportError text for the NumPy of version `version` (its __version__)
// found at `where`, or "" when this build reads its arrays.
inline std::string numpy_mismatch(const char* module, const std::string& version, const std::string& where) {
  int major = 0;
  for (size_t i = 0; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])) && major < 1000; ++i)
    major = major * 10 + (version[i] - '0');
  if (major >= 1 && major <= kNewestNumpyMajor) return {};
  std::string text = std::string(module) + " reads the arrays of NumPy 1.x and 2.x, but the NumPy imported is " +
                     version + " (" + where + "). Install a NumPy it reads in this environment (pip install \"numpy<" +
                     std::to_string(kNewestNumpyMajor + 1) + "\")";
  if (major > kNewestNumpyMajor)
    text += ", or build the modules again on a pybind11 that reads NumPy " + std::to_string(major);
  return text + ".";
}

inline void take_numpy_api(const char* module) {
  auto numpy = pybind11::module_::import("numpy");
  const std::string version = pybind11::str(numpy.attr("__version__"));
  const std::string where = pybind11::str(pybind11::getattr(numpy, "__file__", pybind11::none()));
  const std::string mismatch = numpy_mismatch(module, version, where);
  if (!mismatch.empty()) throw pybind11::import_error(mismatch);
  pybind11::detail::npy_api::get();
}

}  // namespace korvo_python
