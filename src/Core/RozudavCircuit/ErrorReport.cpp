#include "Core/RozudavCircuit/ErrorReport.h"

#include <cstring>
#include <iostream>

namespace Korvo3 {

std::string _file_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash) return slash + 1;
  const char* backslash = std::strrchr(path, '\\');
  if (backslash) return backslash + 1;
  return path;
}

void report_error_line(const char* file, int line, const char* function, const std::string& message) {
  std::cerr << _file_name(file) << ' ' << line << ' ' << function << ' ' << message << std::endl;
}

void throw_runtime_error(const char* file, int line, const char* function, const std::string& message) {
  report_error_line(file, line, function, message);
  throw std::runtime_error(message);
}

}  // namespace Korvo3
