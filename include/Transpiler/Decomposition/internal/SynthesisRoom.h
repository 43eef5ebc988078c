#pragma once
// The memory a synthesis takes grows with the qubits of its matrix: the
// factors and their Eigen temporaries, the solvers' work and the gates of
// the circuit it builds, made in many small steps along the recursion that
// no caller could ask for one at a time. A synthesis asks the memory
// account for its whole peak, a multiple of one matrix of its size, before
// it starts, and holds the grant while it runs: past a memory cgroup's limit
// the process would be killed, not refused. The LAPACK operands it makes on
// the way draw on that grant rather than being counted again beside it.
// Below kMeasuredAllocation the ask is one branch and no text is built.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/MeasuredStep.h"

namespace Korvo3::synthesis {

// The result of make(), a synthesis by `caller` from rows x cols `what`
// (a matrix, or a list of angles or gates, cols 1), whose peak is
// `bytes_each` for each of them; refused by the memory account, or by the
// allocator on the way, it throws the one sized text, and make() has
// changed nothing the caller holds.
template <class Make>
auto within_room(const char* caller, const char* what, int64_t rows, int64_t cols, size_t bytes_each, Make&& make) {
  const size_t one = matrix_bytes(rows, cols, 1);
  const size_t bytes = one > SIZE_MAX / bytes_each ? SIZE_MAX : one * bytes_each;
  const auto subject = [=] {
    const std::string size = cols == 1 ? std::to_string(rows) : std::to_string(rows) + " x " + std::to_string(cols);
    return std::string(caller) + ": the work and gates of the synthesis of " + size + " " + what;
  };
  return measured_step(subject, bytes, std::forward<Make>(make));
}

// The peak of a synthesis from a matrix, in bytes per element.
inline constexpr size_t matrices(size_t count) { return count * sizeof(std::complex<double>); }

// A synthesis's grant ends with it, while its circuit, some 4^n gates on n
// qubits, goes on to be copied, made a graph of and translated. Each such
// stage asks for its peak, `gates` x `bytes_each`, before it starts, and
// holds the grant while it runs; refused, by the account or the allocator,
// it throws the one sized text and make() has changed nothing the caller
// holds.
template <class Make>
auto within_gate_room(const char* caller, const char* what, size_t gates, size_t bytes_each, Make&& make) {
  const size_t bytes = gates > SIZE_MAX / bytes_each ? SIZE_MAX : gates * bytes_each;
  const auto subject = [=] {
    return std::string(caller) + ": " + what + " of " + std::to_string(gates) + " synthesised gates";
  };
  return measured_step(subject, bytes, std::forward<Make>(make));
}

// The same room for stages that go on after the caller returns, as the
// passes after the one that synthesised: the grant, published while those
// stages make their gates (ask_held), is the caller's to hold.
inline HeldAsk gate_room(const char* caller, const char* what, size_t gates, size_t bytes_each) {
  const size_t bytes = gates > SIZE_MAX / bytes_each ? SIZE_MAX : gates * bytes_each;
  HeldAsk held = ask_held(bytes);
  if (!held.answer)
    throw refused(std::string(caller) + ": " + what + " of " + std::to_string(gates) + " synthesised gates",
                  byte_size(bytes), more_than_left(*held.answer.left_short));
  return held;
}

// The peaks of those stages per gate, each the allocations the stage adds
// (block headers included) over the gates it takes on, counted at 7 and 8
// qubits and rounded up: a gate copied into a list (some 450) or a circuit
// (some 520), a gate's node, edges and place in a graph's index table
// (315 to 325), and per stage of the translation: a program's graph translated and taken
// out as a program (some 830), the passes after the init pass (some 460),
// a circuit's blocks synthesised and translated into a circuit (some 200),
// a synthesised circuit made a graph, translated and taken out (some 890).
inline constexpr size_t kGateCopyBytes = 512;
inline constexpr size_t kGateCircuitCopyBytes = 640;
inline constexpr size_t kGateNodeBytes = 384;
inline constexpr size_t kProgramTranslationBytes = 1024;
inline constexpr size_t kPassesAfterInitBytes = 576;
inline constexpr size_t kCircuitTranslationBytes = 256;
inline constexpr size_t kMatrixTranslationBytes = 1024;

// The gates of `circuit`, nested circuits' included, without listing them.
size_t gate_count(const QCircuit& circuit);

}  // namespace Korvo3::synthesis
