// The host side of the gate functors: dagger transforms, qubit binding and
// masks, the launch geometry and the chain lookup.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "Core/RozudavMachine/GPUSimulator/internal/DeviceState.h"
#include "Core/RozudavMachine/GPUSimulator/internal/FunGates.h"
#include "GpuTestSupport.h"

using namespace gpu_test;

namespace {

// A functor bound to buffers of its own (device memory is host memory in
// the emulated build).
struct Bound {
  // Eight amplitudes are enough because these tests never launch a kernel on this buffer.
  thrust::device_vector<QCuda::amplitude> state = thrust::device_vector<QCuda::amplitude>(8);
  // The largest matrix bound here is a three-target oracle with 8 * 8 = 64 entries, well within
  // this size.
  thrust::device_vector<QCuda::amplitude> matrix = thrust::device_vector<QCuda::amplitude>(1024);
  thrust::device_vector<size_t> qubits = thrust::device_vector<size_t>(64);
  QCuda::runtime::stream_t stream = nullptr;

  // Call this before set_qubits or set_matrix, since those upload into the buffers handed over
  // here.
  void bind(BaseGateFun& fun) { fun.set_ptr(thrust::raw_pointer_cast(state.data()), qubits, matrix); }
  // Reads the matrix back from the device buffer, so a test can tell what was uploaded from what
  // was done to the caller's list.
  std::vector<cd> uploaded(size_t entries) const {
    std::vector<cd> list(entries);
    for (size_t i = 0; i < entries; ++i) list[i] = cd(QCuda::amplitude(matrix[i]).real(), QCuda::amplitude(matrix[i]).imag());
    return list;
  }
  std::vector<size_t> qubit_buffer(size_t entries) const {
    return std::vector<size_t>(qubits.begin(), qubits.begin() + static_cast<long>(entries));
  }
};

// Entries are all different and no imaginary part is zero, so any exchange or conjugation shows.
// Entry 0 is (0.5, 0.25) and entry 3 is (3.5, -1.25). These values are exact in binary, which
// allows comparison with ==.
std::vector<cd> numbered(size_t entries) {
  std::vector<cd> list;
  for (size_t i = 0; i < entries; ++i) list.emplace_back(0.5 + i, 0.25 - 0.5 * i);
  return list;
}

// The list is taken by value, so the caller's original stays intact for later comparisons.
std::vector<cd> conjugated_at(std::vector<cd> list, std::initializer_list<size_t> indices) {
  for (size_t i : indices) list[i] = std::conj(list[i]);
  return list;
}

// Row r, column c lands conjugated at row c, column r. For side 2, entry 1 moves to place 2 while
// 0 and 3 stay where they are.
std::vector<cd> adjoint(const std::vector<cd>& list, size_t side) {
  std::vector<cd> result(list.size());
  for (size_t r = 0; r < side; ++r)
    for (size_t c = 0; c < side; ++c) result[c * side + r] = std::conj(list[r * side + c]);
  return result;
}

struct DaggerCase {
  const char* name;
  // A factory gives each case a new functor, so no flag or pointer carries over from the one
  // before.
  std::function<std::unique_ptr<BaseGateFun>()> make;
  // The side is 2 to the number of targets, so one target has 4 entries, two have 16 and three
  // have 64.
  size_t entries;
  size_t targets;  // bound before set_matrix, for the oracle's side
  // Maps the original to the whole list after the transform, so entries that should stay as they
  // were are checked too.
  std::function<std::vector<cd>(const std::vector<cd>&)> expected;
};

// Returning the base pointer lets one table hold factories for different functor classes.
template <class F>
std::function<std::unique_ptr<BaseGateFun>()> maker() {
  return [] { return std::make_unique<F>(); };
}

TEST_F(EmulatedDevices, DaggerTransformsGiveTheAdjointsTheKernelsRead) {
  // Some transforms touch only part of the matrix. In a 4 by 4 list the index is 4 * row + column,
  // so 15 is the last diagonal entry, and 6 and 9 are the middle off-diagonal pair, conjugated in
  // place without an exchange.
  const std::vector<DaggerCase> cases = {
      {"SingleGateFun", maker<SingleGateFun>(), 4, 1, [](auto& m) { return adjoint(m, 2); }},
      {"MeasureFun", maker<MeasureFun>(), 4, 1, [](auto& m) { return adjoint(m, 2); }},
      {"NormlizeFun", maker<NormlizeFun>(), 4, 1, [](auto& m) { return adjoint(m, 2); }},
      {"U1Fun", maker<U1Fun>(), 4, 1, [](auto& m) { return conjugated_at(m, {3}); }},
      {"PFun", maker<PFun>(), 4, 1, [](auto& m) { return conjugated_at(m, {3}); }},
      {"RZFun", maker<RZFun>(), 4, 1, [](auto& m) { return conjugated_at(m, {0, 3}); }},
      {"DoubleGateFun", maker<DoubleGateFun>(), 16, 2, [](auto& m) { return adjoint(m, 4); }},
      {"CPFun", maker<CPFun>(), 16, 2, [](auto& m) { return conjugated_at(m, {15}); }},
      {"ISWAPThetaFun", maker<ISWAPThetaFun>(), 16, 2, [](auto& m) { return conjugated_at(m, {6, 9}); }},
      {"CUFun", maker<CUFun>(), 16, 2,
       [](auto& m) {
         // Entries 10, 11, 14 and 15 form the lower right 2 by 2 block. Conjugating all four and
         // exchanging 11 with 14 gives the adjoint of that block alone.
         auto r = conjugated_at(m, {10, 15, 11, 14});
         std::swap(r[11], r[14]);
         return r;
       }},
      {"ORACLEFun k=3", maker<ORACLEFun>(), 64, 3, [](auto& m) { return adjoint(m, 8); }},
      {"ORACLEFun k=1", maker<ORACLEFun>(), 4, 1, [](auto& m) { return adjoint(m, 2); }},
  };
  for (const DaggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the functor, so the buffers outlive the object that is bound to them.
    Bound buffers;
    auto fun = c.make();
    buffers.bind(*fun);
    std::vector<size_t> targets;
    for (size_t t = 0; t < c.targets; ++t) targets.push_back(t);
    // The qubits must be bound before the matrix, because the oracle takes its side from the
    // target count.
    fun->set_qubits(targets, c.targets, buffers.stream);
    const std::vector<cd> original = numbered(c.entries);
    std::vector<cd> list = original;
    // set_matrix rewrites the caller's list in place and uploads the result.
    fun->set_matrix(list, true, buffers.stream);
    EXPECT_EQ(list, c.expected(original));
    EXPECT_TRUE(fun->is_dagger());
    EXPECT_EQ(buffers.uploaded(c.entries), list);
    // The list already holds the transformed matrix, so a second dagger must bring back the
    // original. The call without dagger then clears the flag and uploads the list as it stands.
    fun->set_matrix(list, true, buffers.stream);
    EXPECT_EQ(list, original);
    fun->set_matrix(list, false, buffers.stream);
    EXPECT_FALSE(fun->is_dagger());
    EXPECT_EQ(list, original);
    EXPECT_EQ(buffers.uploaded(c.entries), original);
  }
}

TEST_F(EmulatedDevices, IswapDaggerSetsMinusIHoweverOftenApplied) {
  Bound buffers;
  ISWAPFun fun;
  buffers.bind(fun);
  std::vector<cd> list = numbered(16);
  std::vector<cd> expected = list;
  // Both entries are set to -i whatever they held before. A second call therefore changes nothing,
  // unlike the conjugating transforms, which would undo themselves.
  expected[6] = expected[9] = cd(0, -1);
  fun.set_matrix(list, true, buffers.stream);
  EXPECT_EQ(list, expected);
  fun.set_matrix(list, true, buffers.stream);
  EXPECT_EQ(list, expected);
  EXPECT_EQ(buffers.uploaded(16), expected);
}

TEST_F(EmulatedDevices, FixedKindsRecordTheFlagAndUploadNothing) {
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<BaseGateFun>()>>> cases = {
      {"X", maker<XFun>()},       {"Y", maker<YFun>()},       {"Z", maker<ZFun>()},
      {"S", maker<SFun>()},       {"H", maker<HFun>()},       {"CNOT", maker<CNOTFun>()},
      {"CZ", maker<CZFun>()},     {"SWAP", maker<SWAPFun>()},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    Bound buffers;
    auto fun = make();
    buffers.bind(*fun);
    // Sixteen entries are enough for the one-target and the two-target kinds alike.
    std::vector<cd> list = numbered(16);
    fun->set_matrix(list, true, buffers.stream);
    EXPECT_TRUE(fun->is_dagger());
    EXPECT_EQ(list, numbered(16));
    // The device vector starts out zeroed, so zeros here mean that nothing was uploaded.
    EXPECT_EQ(buffers.uploaded(4), std::vector<cd>(4, cd(0, 0)));
  }
}

TEST_F(EmulatedDevices, QubitBindingSetsMasksAndUploadsTargets) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<BaseGateFun>()> make;
    std::vector<size_t> qubits;
    size_t targets;
    // Each mask has one bit per qubit. The first target goes to target_mask and the second to
    // target_mask2, and a mask with no qubit to hold stays 0.
    uint64_t control_mask, target_mask, target_mask2;
    // The buffer receives the targets alone, in the order given, without the controls.
    std::vector<size_t> buffer;
  };
  // For {6, 0, 2} with two targets, qubit 6 is the control, giving masks 64, 1 and 4. The oracle
  // leaves both target masks at 0 and relies on the buffer.
  const std::vector<Case> cases = {
      {"one target", maker<SingleGateFun>(), {5}, 1, 0, 1u << 5, 0, {5}},
      {"controls c1 c2 then t", maker<XFun>(), {2, 7, 4}, 1, (1u << 2) | (1u << 7), 1u << 4, 0, {4}},
      {"two targets", maker<DoubleGateFun>(), {3, 1}, 2, 0, 1u << 3, 1u << 1, {3, 1}},
      {"control c then a b", maker<CNOTFun>(), {6, 0, 2}, 2, 1u << 6, 1u << 0, 1u << 2, {0, 2}},
      {"oracle: first k", maker<ORACLEFun>(), {4, 0, 3}, 3, 0, 0, 0, {4, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bound buffers;
    auto fun = c.make();
    buffers.bind(*fun);
    fun->set_qubits(c.qubits, c.targets, buffers.stream);
    EXPECT_EQ(fun->control_mask(), c.control_mask);
    EXPECT_EQ(fun->target_mask(), c.target_mask);
    EXPECT_EQ(fun->target_mask2(), c.target_mask2);
    EXPECT_EQ(fun->target_count(), c.targets);
    EXPECT_EQ(buffers.qubit_buffer(c.buffer.size()), c.buffer);
  }
}

TEST_F(EmulatedDevices, ControlledOracleTakesControlsFromTheFullList) {
  Bound buffers;
  CORACLEFun fun;
  buffers.bind(fun);
  // The second list is the full one, controls first. Leaving out the targets 1 and 3 keeps 5 and
  // 0, so the control mask is 32 + 1 = 33.
  fun.set_qubits(std::vector<size_t>{1, 3}, std::vector<size_t>{5, 0, 1, 3}, buffers.stream);
  EXPECT_EQ(fun.control_mask(), (1u << 5) | (1u << 0));
  EXPECT_EQ(fun.target_count(), 2u);
  EXPECT_EQ(buffers.qubit_buffer(2), (std::vector<size_t>{1, 3}));
  // The first form binds nothing for this class.
  fun.set_qubits(std::vector<size_t>{2}, 1, buffers.stream);
  // The count is still 2 from the earlier binding, where a rebinding to one target would have made
  // it 1.
  EXPECT_EQ(fun.target_count(), 2u);
}

TEST(LaunchGeometry, BlocksAndGridsFollowTheGroupCount) {
  struct Case {
    uint64_t groups;
    uint32_t block, grid;
  };
  // Up to 1024 groups these figures fit a block of groups / 32 rounded up: 33 groups give block 2
  // and grid 17. Above that the block is 1024 and the grid grows.
  for (const Case& c : std::vector<Case>{{1, 1, 1}, {33, 2, 17}, {1024, 32, 32}, {1025, 1024, 2},
                                         {uint64_t{1} << 20, 1024, 1024}, {2, 1, 2}, {32, 1, 32}}) {
    const QCuda::runtime::LaunchShape shape = QCuda::runtime::launch_shape(c.groups);
    EXPECT_EQ(shape.block, c.block) << c.groups;
    EXPECT_EQ(shape.grid, c.grid) << c.groups;
    // A shape may hold more threads than groups, as 2 * 17 = 34 does for 33, but one too small
    // would leave groups without a thread. The product is widened to 64 bits so that it cannot
    // wrap.
    EXPECT_GE(uint64_t{shape.grid} * shape.block, c.groups);
  }
}

TEST_F(EmulatedDevices, EveryCopyOfTheChainResolvesEveryIndexToItsChunk) {
  // Each layout adds to 64 amplitudes, the range that the index loop below walks through.
  for (const Layout& layout : {chunks({64}), chunks({21, 21, 22}), chunks({1, 62, 1}), uneven_chunks(6, 4, 7)}) {
    SCOPED_TRACE(describe(layout));
    DeviceQPU device;
    device.lay_out_records(layout);
    ASSERT_EQ(device.device_states().size(), layout.size());
    // Offsets are running sums of the sizes before them: chunks of 21, 21 and 22 start at 0, 21
    // and 42.
    uint64_t offset = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
      const auto& record = *device.device_states()[i];
      EXPECT_EQ(record.device, layout[i].device);
      EXPECT_EQ(record.offset, offset);
      EXPECT_EQ(record.size, layout[i].size);
      offset += record.size;
    }
    // Each device holds its own copy of the chain, so the lookup is repeated from the head of each
    // copy.
    for (const auto& holder : device.device_states()) {
      const QCuda::device_data_ptr* head = thrust::raw_pointer_cast(holder->data_ptrs.data());
      for (uint64_t j = 0; j < 64; ++j) {
        // The chunks cover 0 to 63 without a gap, so an owner is found for each j. With chunks of
        // 21, 21 and 22, index 30 belongs to the second record at place 9.
        const auto& owner = *std::find_if(device.device_states().begin(), device.device_states().end(),
                                          [&](const auto& r) { return j >= r->offset && j < r->offset + r->size; });
        const QCuda::amplitude* expected = thrust::raw_pointer_cast(owner->state.data()) + (j - owner->offset);
        // Addresses are compared rather than values, because most amplitudes of a new state are
        // zero and would match by chance.
        ASSERT_EQ(&(*head)[j], expected) << "index " << j;
      }
      // The links lie side by side, one per record, and the null after the last one ends the
      // chain.
      EXPECT_EQ(head[layout.size() - 1].next, nullptr);
    }
  }
}

TEST_F(EmulatedDevices, LaidOutStateStartsAtZeroAndReadsBackInGlobalOrder) {
  for (const Layout& layout : {chunks({8}), chunks({3, 3, 2}), chunks({1, 6, 1})}) {
    SCOPED_TRACE(describe(layout));
    DeviceQPU device;
    device.lay_out_records(layout);
    std::vector<cd> zero(8, cd(0, 0));
    // A new layout holds the basis state of index 0: amplitude 1 there and 0 elsewhere.
    zero[0] = 1;
    EXPECT_EQ(read_state(device), zero);
    const std::vector<cd> psi = random_state(3, 11);
    device.write_state(psi);
    EXPECT_EQ(read_state(device), psi);
  }
}

TEST_F(EmulatedDevices, LayoutRefusesChunksThatAreNoState) {
  DeviceQPU device;
  // 3 + 4 = 7 is not a power of two. The next layout adds to 8 but contains an empty chunk, which
  // is refused as well.
  EXPECT_THROW(device.lay_out_records(chunks({3, 4})), std::invalid_argument);
  EXPECT_THROW(device.lay_out_records(chunks({4, 0, 4})), std::invalid_argument);
  EXPECT_THROW(device.lay_out_records({}), std::invalid_argument);
  EXPECT_THROW(device.lay_out_records({{7, 8}}), std::runtime_error);  // no such device
}

}  // namespace
