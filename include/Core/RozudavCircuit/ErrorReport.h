#pragma once

#include <stdexcept>
#include <string>

namespace Korvo3 {

// The file-name part of a path; '/' wins over '\' when both occur.
std::string _file_name(const char* path);

// What the library writes to standard error: the line that goes before an
// error it raises, or a warning about work it does anyway.
enum class MessageKind { error_line, warning };

// Takes every message in place of standard error. It may run on any thread,
// within a parallel region too, so it must not throw.
using MessageHook = void (*)(MessageKind kind, const std::string& text) noexcept;

// Installs `hook` (nullptr: standard error again) and returns the one it
// replaces. A program embedding the library in another language's runtime
// installs one so that messages reach its users its own way.
MessageHook set_message_hook(MessageHook hook) noexcept;

// The host's record of the call the work on this thread is for, or null: a
// hook reads it to give each message to the caller whose call made it. A
// host opens a MessageOwner around each call; the library's parallel loops
// and helper threads hand the owner on to their workers.
void* message_owner() noexcept;

class MessageOwner {
 public:
  explicit MessageOwner(void* owner) noexcept;
  ~MessageOwner();
  MessageOwner(const MessageOwner&) = delete;
  MessageOwner& operator=(const MessageOwner&) = delete;

 private:
  void* m_outer;
};

// Writes "file line function message" as one flushed line to std::cerr, or
// hands it to the hook as an error line.
void report_error_line(const char* file, int line, const char* function, const std::string& message);

// Writes `text` and a newline to std::cerr, flushed, or hands it to the hook
// as an error line: a message of an error about to be raised.
void report_error_text(const std::string& text);

// Writes the error line, then throws std::runtime_error carrying the message alone.
[[noreturn]] void throw_runtime_error(const char* file, int line, const char* function,
                                      const std::string& message);

// Writes `text` to std::cerr as it is, flushed, or hands it to the hook as a warning.
void report_warning(const std::string& text);

// A warning of the form of an error line, for a failure the library goes on after.
void report_warning_line(const char* file, int line, const char* function, const std::string& message);

}  // namespace Korvo3

#define KORVO_ERROR_LINE(message) ::Korvo3::report_error_line(__FILE__, __LINE__, __func__, (message))
#define KORVO_THROW(message) ::Korvo3::throw_runtime_error(__FILE__, __LINE__, __func__, (message))
