// A chain whose steps outgrow the memory a process may take. A memory
// cgroup kills the process that takes more than its limit rather than
// refusing it the memory, so every step asks for what it may hold before it
// makes any of it: past the room it is refused with AllocationRefused
// naming the bytes, and the chain stays bit for bit as it was before that
// step. Run in children, under an address-space cap (every machine) and in a
// memory cgroup where one can be made; none may be killed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "MpsTestSupport.h"
#include "Utils/internal/AllocationRefused.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/Sanitizers.h"

namespace mps_test {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr const char* kLeftText = "this process may still allocate";

// Whether `error` is a refusal that names its bytes, by the memory account
// (`by_account`) or either way.
bool sized(const AllocationRefused& error, bool by_account) {
  const std::string text = error.what();
  const bool named = text.find(" needs ") != std::string::npos && text.find(" bytes") != std::string::npos;
  if (!named || (by_account && text.find(kLeftText) == std::string::npos)) {
    std::fprintf(stderr, "refused without its size or what is left: %s\n", text.c_str());
    return false;
  }
  return true;
}

// The layers walked gate by gate on n qubits until one is refused: true
// where one is, by the memory account, at a layer past the first, the chain
// then bit for bit and in its probabilities as it was before that gate.
bool brickwork_is_refused(size_t n, size_t layers) try {
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, n);
  QStateMPS before;
  for (size_t layer = 0; layer < layers; ++layer)
    for (const QGate& gate : brickwork_layer(n, layer)) {
      before.init_state(walker.state());
      try {
        walker.process_gate(gate);
      } catch (const AllocationRefused& error) {
        std::vector<double> now, then;
        walker.state().pmeasure({0, 1, 2}, now);
        before.pmeasure({0, 1, 2}, then);
        std::fprintf(stderr, "refused at layer %zu: %s\n", layer, error.what());
        return sized(error, true) && layer > 0 && same_chain(walker.state(), before) && now == then;
      }
    }
  std::fprintf(stderr, "%zu layers on %zu qubits ran whole\n", layers, n);
  return false;
} catch (const std::exception& error) {
  std::fprintf(stderr, "refused outside a gate: %s\n", error.what());
  return false;
}

// A check in a child, after a chain of bond 32 was split here: the libraries
// the splits load, and their buffers, are the child's from the start rather
// than taken from its room.
std::string in_child(const std::function<bool()>& check) {
  RozudavState<QStateMPS> warm;
  warm.state().init_state(0, 0, 10);
  for (size_t layer = 0; layer < 10; ++layer)
    for (const QGate& gate : brickwork_layer(10, layer)) warm.process_gate(gate);
  return engine_test::wait_for_child(engine_test::start_child(check),
                                     std::chrono::steady_clock::now() + std::chrono::seconds(110), 110);
}

// 20 qubits reach bonds of 512, splits of some 300 MiB, by layer 18.
constexpr size_t kQubits = 20, kLayers = 24;
constexpr size_t kRoom = 96 * kMiB;

TEST(ChainPastTheMemoryLimit, BrickworkUnderAnAddressSpaceCapIsRefusedAtAStep) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  EXPECT_EQ(in_child([] { return engine_test::cap_address_space(kRoom) && brickwork_is_refused(kQubits, kLayers); }),
            "passed");
}

TEST(ChainPastTheMemoryLimit, BrickworkInAMemoryCgroupIsRefusedAtAStep) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(kRoom);
  if (!group) GTEST_SKIP() << "no memory cgroup can be made here";
  EXPECT_EQ(in_child([&] { return group->enter() && brickwork_is_refused(kQubits, kLayers); }), "passed");
}

// Every kind of step and read-out on a chain of bond 128 or more, in a child whose
// room is then 2 MiB: each one runs or is refused with its size named, and
// a refused one leaves the chain bit for bit as it was. Those marked ask
// the account for more than the room, which refuses them.
TEST(ChainPastTheMemoryLimit, EveryStepIsRefusedOrRunsTheChainWhole) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  constexpr size_t n = 18;
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, n);
  for (size_t layer = 0; layer < 20; ++layer)
    for (const QGate& gate : brickwork_layer(n, layer)) walker.process_gate(gate);
  ASSERT_GE(walker.state().lambdas()[n / 2 - 1].size(), 128);

  const MPSMatrix projector = MPSMatrix::Identity(2, 2) * 0.5;
  struct Case {
    const char* name;
    bool by_account;
    std::function<void(RozudavState<QStateMPS>&)> call;
  };
  const std::vector<Case> cases = {
      {"RY on the middle qubit", false, [](auto& w) { w.process_gate(create_gate("RY", {n / 2}, {0.3})); }},
      {"CNOT on the middle pair", true, [](auto& w) { w.process_gate(create_gate("CNOT", {n / 2 - 1, n / 2}, {})); }},
      {"CNOT on qubits apart", true, [](auto& w) { w.process_gate(create_gate("CNOT", {n / 2 - 2, n / 2 + 2}, {})); }},
      {"TOFFOLI on three middle qubits", true,
       [](auto& w) { w.process_gate(create_gate("TOFFOLI", {n / 2 - 1, n / 2, n / 2 + 1}, {})); }},
      {"a matrix that is not unitary", true,
       [&](auto& w) { w.state().execute_one_qubit_gate(n / 2, projector); }},
      {"a measurement", true, [](auto& w) { w.state().apply_measure(n / 2); }},
      {"probabilities of scattered qubits", true,
       [](auto& w) {
         std::vector<double> p;
         w.state().pmeasure({0, n / 2, n - 1}, p);
       }},
      {"the state vector", true, [](auto& w) { w.state().get_state_vector(); }},
      {"an amplitude", false, [](auto& w) { w.state().pmeasure_dec_index("5"); }},
      {"a copy of the chain", false,
       [](auto& w) {
         QStateMPS copy;
         copy.init_state(w.state());
       }},
  };
  for (const Case& c : cases) {
    const std::string ended = in_child([&] {
      QStateMPS before;
      before.init_state(walker.state());
      if (!engine_test::cap_address_space(2 * kMiB)) return false;
      try {
        c.call(walker);
      } catch (const AllocationRefused& error) {
        return sized(error, c.by_account) && same_chain(walker.state(), before);
      }
      if (c.by_account) std::fprintf(stderr, "%s ran\n", c.name);
      return !c.by_account;
    });
    EXPECT_EQ(ended, "passed") << c.name;
  }
}

}  // namespace
}  // namespace mps_test
