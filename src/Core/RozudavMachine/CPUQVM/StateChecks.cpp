/*
 * Argument checks that throw on bad input. Each check tests one precondition and hands a formatted
 * message to fail, which logs the caller's name and the line of the check, then throws the
 * exception type chosen there. A missing state gives runtime_error, a qubit outside the state
 * out_of_range, and a malformed gate invalid_argument. The duplicate and overlap checks keep
 * qubits as bits of a 64-bit word, so they rely on the qubit count having been bounded, as
 * check_state does.
 */
#include <fmt/format.h>

#include <stdexcept>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "EngineKernels.h"

namespace Korvo3::engine {
namespace {

template <class Error>
[[noreturn]] void fail(const char* caller, int line, const std::string& message) {
  report_error_line(__FILE__, line, caller, message);
  throw Error(message);
}

// Amplitude indices are 64-bit; 2^62 complex values is past any memory anyway.
constexpr size_t kMaxQubits = 62;

}  // namespace

void check_state(size_t qubits, size_t amplitudes, const char* caller) {
  // The limit is tested first because shifting a 64-bit one by 64 or more is undefined.
  if (qubits > kMaxQubits || amplitudes != (uint64_t{1} << qubits))
    fail<std::runtime_error>(caller, __LINE__,
                             fmt::format("the state holds {} amplitudes, not 2^{}: call init_state first",
                                         amplitudes, qubits));
}

void check_qubit(size_t q, size_t qubits, const char* caller) {
  if (q >= qubits)
    fail<std::out_of_range>(caller, __LINE__,
                            fmt::format("qubit {} is out of range for a state of {} qubits", q, qubits));
}

void check_targets(const std::vector<size_t>& targets, size_t qubits, const char* caller) {
  if (targets.empty()) fail<std::invalid_argument>(caller, __LINE__, "the gate has no target qubit");
  uint64_t seen = 0;
  for (size_t q : targets) {
    // The range check must come before the shift by q below.
    check_qubit(q, qubits, caller);
    if (seen & (uint64_t{1} << q))
      fail<std::invalid_argument>(caller, __LINE__, fmt::format("target qubit {} is listed twice", q));
    seen |= uint64_t{1} << q;
  }
}

// Targets are shifted without a range check, so check_targets has to run on them first. A control
// listed twice passes.
void check_controls(const std::vector<size_t>& controls, const std::vector<size_t>& targets, size_t qubits,
                    const char* caller) {
  uint64_t target_mask = 0;
  for (size_t q : targets) target_mask |= uint64_t{1} << q;
  for (size_t c : controls) {
    check_qubit(c, qubits, caller);
    if (target_mask & (uint64_t{1} << c))
      fail<std::invalid_argument>(caller, __LINE__, fmt::format("control qubit {} is also a target qubit", c));
  }
}

void check_matrix(size_t entries, size_t target_count, const char* caller) {
  // A gate on k targets needs 4^k = 2^(2k) entries, so 2 targets need 16; from 32 targets on, the
  // count no longer fits in 64 bits and is printed as a power.
  const bool fits = 2 * target_count < 64;
  const uint64_t needed = fits ? uint64_t{1} << (2 * target_count) : 0;
  if (!fits || entries != needed)
    fail<std::invalid_argument>(
        caller, __LINE__,
        fmt::format("the matrix has {} entries; a gate on {} qubits needs {}", entries, target_count,
                    fits ? fmt::format("{}", needed) : fmt::format("4^{}", target_count)));
}

void check_target_count(size_t given, size_t expected, const char* caller) {
  if (given != expected)
    fail<std::invalid_argument>(caller, __LINE__,
                                fmt::format("this kernel takes {} target qubits, got {}", expected, given));
}

}  // namespace Korvo3::engine
