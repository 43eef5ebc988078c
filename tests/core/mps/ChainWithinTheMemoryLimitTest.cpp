// A walk whose splits are its peak, in a memory cgroup a third above that
// peak: every step fits, so none may be refused. A split asks the account
// for the most it holds at once, its decomposition's LAPACK operands among
// them; those operands draw on the split's grant rather than ask beside it,
// where the grant would leave them nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "MpsTestSupport.h"
#include "Utils/internal/AllocationRefused.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/Sanitizers.h"

namespace mps_test {
namespace {

// The layers walked gate by gate: false, and the refusal told, where one is
// refused.
bool walk(size_t n, size_t layers) {
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, n);
  for (size_t layer = 0; layer < layers; ++layer)
    for (const QGate& gate : brickwork_layer(n, layer)) try {
        walker.process_gate(gate);
      } catch (const AllocationRefused& error) {
        std::fprintf(stderr, "refused at layer %zu: %s\n", layer, error.what());
        return false;
      }
  return true;
}

// A check in a child, after a small chain was walked here: the libraries the
// splits load, and their buffers, are the child's from the start rather than
// charged to its group.
std::string in_child(const std::function<bool()>& check) {
  walk(10, 10);
  return engine_test::wait_for_child(engine_test::start_child(check),
                                     std::chrono::steady_clock::now() + std::chrono::seconds(110), 110);
}

// 20 qubits reach bonds of some 350 by layer 19: each split of the middle
// bonds then holds some 70 MiB, its decomposition's operands among them.
constexpr size_t kQubits = 20, kLayers = 20;

TEST(ChainWithinTheMemoryLimit, BrickworkRunsInACgroupAThirdAboveItsPeak) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  std::optional<size_t> peak;
  {
    // Its limit far above the walk's peak: only the peak is read.
    const std::optional<engine_test::TestGroup> measured = engine_test::TestGroup::make(size_t{16} << 30);
    if (!measured) GTEST_SKIP() << "no memory cgroup can be made here";
    ASSERT_EQ(in_child([&] { return measured->enter() && walk(kQubits, kLayers); }), "passed");
    peak = measured->peak();
  }
  if (!peak) GTEST_SKIP() << "this kernel keeps no peak of a memory cgroup";
  const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(*peak / 10 * 13);
  ASSERT_TRUE(group);
  EXPECT_EQ(in_child([&] { return group->enter() && walk(kQubits, kLayers); }), "passed");
}

}  // namespace
}  // namespace mps_test
