#pragma once
// The version matcher of the module entry, exported from a module's library
// (not as a Python function) so that it can be checked on its own: the
// ImportError text, or "" on a match. Included by one source per module.

#include <pybind11/pybind11.h>

#include <string>

#include "common/PythonVersion.h"

extern "C" PYBIND11_EXPORT const char* korvo_python_version_mismatch(const char* running, const char* built) {
  static thread_local std::string text;
  text = korvo_python::version_mismatch(running, built);
  return text.c_str();
}
