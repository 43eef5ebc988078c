#pragma once

#include <stdexcept>
#include <string>

namespace Korvo3 {

// The file-name part of a path; '/' wins over '\' when both occur.
std::string _file_name(const char* path);

// Writes "file line function message" as one flushed line to std::cerr.
void report_error_line(const char* file, int line, const char* function, const std::string& message);

// Writes the error line, then throws std::runtime_error carrying the message alone.
[[noreturn]] void throw_runtime_error(const char* file, int line, const char* function,
                                      const std::string& message);

}  // namespace Korvo3

#define KORVO_ERROR_LINE(message) ::Korvo3::report_error_line(__FILE__, __LINE__, __func__, (message))
#define KORVO_THROW(message) ::Korvo3::throw_runtime_error(__FILE__, __LINE__, __func__, (message))
