/*
 * Sends errors and warnings to one process-wide hook, or to std::cerr while none is set. The hook
 * replaces the stream output rather than adding to it. Beside this, MessageOwner keeps a
 * per-thread owner pointer, which code running on the same thread can read through message_owner.
 */
#include "Core/RozudavCircuit/ErrorReport.h"

#include <atomic>
#include <cstring>
#include <iostream>

namespace Korvo3 {
namespace {

std::atomic<MessageHook> message_hook{nullptr};

thread_local void* t_message_owner = nullptr;

std::string error_line(const char* file, int line, const char* function, const std::string& message) {
  return _file_name(file) + ' ' + std::to_string(line) + ' ' + function + ' ' + message;
}

}  // namespace

std::string _file_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash) return slash + 1;
  const char* backslash = std::strrchr(path, '\\');
  if (backslash) return backslash + 1;
  return path;
}

// Returns the hook it replaces, so a caller can put that one back later; null restores the
// std::cerr output.
MessageHook set_message_hook(MessageHook hook) noexcept { return message_hook.exchange(hook); }

void* message_owner() noexcept { return t_message_owner; }

// m_outer takes the current owner before it is overwritten, so nested objects restore it layer by
// layer, provided they end in reverse order on the thread that made them.
MessageOwner::MessageOwner(void* owner) noexcept : m_outer(t_message_owner) { t_message_owner = owner; }

MessageOwner::~MessageOwner() { t_message_owner = m_outer; }

void report_error_line(const char* file, int line, const char* function, const std::string& message) {
  const std::string text = error_line(file, line, function, message);
  // Loaded once into a local: a second load for the call could see null if another thread cleared
  // the hook in between.
  if (const MessageHook hook = message_hook.load()) return hook(MessageKind::error_line, text);
  std::cerr << text << std::endl;
}

void report_error_text(const std::string& text) {
  if (const MessageHook hook = message_hook.load()) return hook(MessageKind::error_line, text);
  std::cerr << text << std::endl;
}

void throw_runtime_error(const char* file, int line, const char* function, const std::string& message) {
  // Reported before the throw, as the exception carries the bare message without file, line or
  // function.
  report_error_line(file, line, function, message);
  throw std::runtime_error(message);
}

void report_warning(const std::string& text) {
  if (const MessageHook hook = message_hook.load()) return hook(MessageKind::warning, text);
  std::cerr << text << std::flush;
}

void report_warning_line(const char* file, int line, const char* function, const std::string& message) {
  const std::string text = error_line(file, line, function, message);
  if (const MessageHook hook = message_hook.load()) return hook(MessageKind::warning, text);
  std::cerr << text << std::endl;
}

}  // namespace Korvo3
