#pragma once

#include <cctype>
#include <string>

namespace korvo_python {

// The import-time check of every module: the interpreter's version text must
// begin with the major.minor the module was built for, not followed by a
// digit ("3.1" must not accept "3.10"). Returns the ImportError text, or an
// empty text when the versions match.
inline std::string version_mismatch(const std::string& running, const std::string& built) {
  const bool prefix = running.compare(0, built.size(), built) == 0;
  const bool digit_follows =
      running.size() > built.size() && std::isdigit(static_cast<unsigned char>(running[built.size()]));
  if (prefix && !digit_follows) return {};
  return "Python version mismatch: module was compiled for Python " + built +
         ", but the interpreter version is incompatible: " + running + ".";
}

}  // namespace korvo_python
