// Parameter arrays: the shape rule, strides, per-dimension index checks,
// labels, binding, and the reading of parameter groups.

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

// Each stride is the product of the dimensions after it. For {2, 3, 4} the strides run from the
// right as 1, 4 and 3 * 4 = 12. A zero is accepted in {0} and {2, 0}, where the count is 0 and no
// gradients are held, but the loop further down expects {0, 2} to be refused.
TEST(Parameter, ShapeRuleAndStrides) {
  struct Case {
    std::vector<size_t> dims;
    size_t count;
    std::vector<size_t> strides;
  };
  const std::vector<Case> cases = {
      {{2, 3}, 6, {3, 1}}, {{2, 3, 4}, 24, {12, 4, 1}}, {{0}, 0, {1}}, {{2, 0}, 0, {0, 1}}, {{7}, 7, {1}}};
  for (const auto& c : cases) {
    Parameter p;
    p.set_dims_info(c.dims);
    EXPECT_EQ(p.size(), c.count);
    EXPECT_EQ(p.strides(), c.strides);
    EXPECT_EQ(p.gradients(), std::vector<double>(c.count, 0.0));
    EXPECT_EQ(p.label_of_dim(c.dims.size() - 1), "");
  }
  // 2^32 * 2^32 is 2^64, which wraps to 0 in a 64-bit size_t. Without an overflow check this shape
  // would pass for an empty array.
  const size_t big = size_t{1} << 32;
  for (const std::vector<size_t>& bad : {std::vector<size_t>{0, 2}, std::vector<size_t>{big, big}}) {
    Parameter p;
    // A valid shape is set first so that the check after the refusal can show that a failed call
    // leaves the old dimensions in place.
    p.set_dims_info({2, 3});
    reference::expect_error<std::runtime_error>([&] { p.set_dims_info(bad); },
                                                "NdArrayBase : failed to set dim_size_s\n");
    EXPECT_EQ(p.dims(), (std::vector<size_t>{2, 3}));
  }
  // More elements than any list can hold: refused by size, the shape kept.
  Parameter p;
  p.set_dims_info({2, 3});
  // 2^62 fits in size_t, so the product rule has nothing to object to. The refusal comes from the
  // length of the list needed for the elements, and std::length_error is not a std::runtime_error,
  // so callers have to catch it separately.
  EXPECT_THROW(p.set_dims_info({size_t{1} << 62}), std::length_error);
  EXPECT_NE(reference::error_text([&] { p.set_dims_info({size_t{1} << 62}); }).find("hold 4611686018427387904"),
            std::string::npos);
  EXPECT_EQ(p.dims(), (std::vector<size_t>{2, 3}));
  EXPECT_EQ(p.size(), 6u);
  EXPECT_EQ(p.gradients().size(), 6u);
}

TEST(Parameter, MultiIndicesAreCheckedPerDimension) {
  Parameter p;
  // With no dimensions set, the empty index list is the one valid list and means position 0. Even
  // {0} already has one entry too many.
  EXPECT_EQ(p.pos_at(std::vector<size_t>{}), 0u);
  EXPECT_THROW(p.pos_at(std::vector<size_t>{0}), std::out_of_range);
  p.set_dims_info({2, 3});
  EXPECT_EQ(p.pos_at({1, 2}), 5u);
  // Left-out trailing indices count as zero, so {1} is 1 * 3 + 0 = 3.
  EXPECT_EQ(p.pos_at({1}), 3u);
  EXPECT_EQ(p.Nd_idx(5), (std::vector<size_t>{1, 2}));
  // Nd_idx reports a position past the end with an empty list instead of throwing, so callers have
  // to test for it.
  EXPECT_TRUE(p.Nd_idx(6).empty());
  EXPECT_THROW(p.pos_at({0, 0, 0}), std::out_of_range);
  // {0, 5} and {0, 3} would flatten to 5 and 3, both inside the six elements. Checking only the
  // flat position would silently read another row, hence the check of each index against its own
  // dimension.
  for (const std::vector<size_t>& bad : {std::vector<size_t>{0, 5}, {2, 0}, {2, 1}, {0, 3}})
    EXPECT_THROW(p.pos_at(bad), IndexOutOfBoundsException);
}

TEST(Parameter, Labels) {
  Parameter p;
  // One label for two dimensions is refused, and so are repeated labels, even when both are empty.
  // Every refusal here comes before the valid call, which then starts from a Parameter without a
  // shape.
  EXPECT_THROW(p.set_dims_info({2, 3}, {"a"}), std::runtime_error);
  reference::expect_error<std::runtime_error>([&] { p.set_dims_info({2, 3}, {"a", "a"}); },
                                              "Parameter: Error, set_dims_info, can't use same labels");
  EXPECT_THROW(p.set_dims_info({2, 3}, {"", ""}), std::runtime_error);
  p.set_dims_info({2, 3}, {"a", "b"});
  EXPECT_EQ(p.dim_size_of("b"), 3u);
  EXPECT_EQ(p.label_of_dim(1), "b");
  reference::expect_error<std::runtime_error>([&] { p.dim_size_of("c"); }, "Parameter: no dim_label(c)");
  reference::expect_error<std::runtime_error>([&] { p.label_of_dim(2); }, "Parameter: Error dim out range");

  // Passing a label along with the indices also attaches it to the element, at 1 * 3 + 0 = 3. From
  // then on the label alone finds that position.
  EXPECT_EQ(p.pos_at({1, 0}, "x"), 3u);
  EXPECT_EQ(p.pos_at("x"), 3u);
  EXPECT_EQ(p.label_of_element_at(3), "x");
  // The labelling form can't be repeated: once "x" is registered, using it again throws, even for
  // the element that already carries it.
  reference::expect_error<std::runtime_error>([&] { p.pos_at({1, 0}, "x"); },
                                              "Can't set same label to different data element of the parameter");
  reference::expect_error<std::runtime_error>([&] { p.pos_at(std::string("y")); },
                                              "Parameter: Error, pos_at, no element with label(y)");
  // Relabelling changes the name reported for the element, but the earlier label still resolves,
  // so both "x" and "z" lead to position 3.
  p.set_label_of_element({1, 0}, "z");
  EXPECT_EQ(p.label_of_element_at(3), "z");
  EXPECT_EQ(p.pos_at("x"), 3u);
  EXPECT_EQ(p.pos_at("z"), 3u);
}

TEST(Parameter, BindingGradientsAndReshaping) {
  Parameter p;
  const double values[4] = {1, 2, 3, 4};
  // The number of values to read comes from the shape, so binding before set_dims_info is refused.
  // A null pointer is refused too, once there is a shape.
  reference::expect_error<std::runtime_error>([&] { p.bind_data(values); },
                                              "NdArray: Before bind data,should set dims first");
  p.set_dims_info({2});
  reference::expect_error<std::runtime_error>([&] { p.bind_data(nullptr); }, "NdArray: No data to bind");
  EXPECT_THROW(p.val_at(0), std::runtime_error);
  p.bind_data(values);
  EXPECT_DOUBLE_EQ(p.val_at(1), 2.0);
  // Contributions to one element add up, 0.5 + 0.5 = 1.0, as needed when several gates depend on
  // the same parameter.
  p.collect_gradient(1, 0.5);
  p.collect_gradient(1, 0.5);
  EXPECT_DOUBLE_EQ(p.gradient_at(1), 1.0);
  p.collect_expectation_val(0.25);
  // A new binding starts a new evaluation: gradients and expectation value go back to zero, so
  // sums from the previous values can't leak in. The pointer moves by two because the shape still
  // reads two values.
  p.bind_data(values + 2);
  EXPECT_DOUBLE_EQ(p.gradient_at(1), 0.0);
  EXPECT_DOUBLE_EQ(p.expectation_val(), 0.0);
  p.collect_gradient(0, 3.0);
  // Unbinding drops access to the values but keeps the gradients, which is why the 3.0 collected
  // just before still shows up after the reshape.
  p.unbind();
  EXPECT_THROW(p.val_at(0), std::runtime_error);

  p.set_dims_info({2, 2});  // nothing refers to it yet: reshaping is allowed
  // Gradients are carried over by flat position: growing from two to four elements fills the tail
  // with zeros, and shrinking to one cuts it off.
  EXPECT_EQ(p.gradients(), (std::vector<double>{3.0, 0.0, 0.0, 0.0}));
  p.set_dims_info({1});
  EXPECT_EQ(p.gradients(), (std::vector<double>{3.0}));
}

TEST(Parameter, KeepsACopyOfTheValuesOfTheLastBinding) {
  Parameter p;
  p.set_dims_info({3});
  EXPECT_TRUE(p.last_values().empty());
  {
    std::vector<double> values = {1, 2, 3};
    // The binding is declared after the vector and so is destroyed before it, which means the
    // values are still alive when the binding ends. While the first binding is active there is no
    // copy yet.
    ParameterBinding binding(p, values.data());
    EXPECT_TRUE(p.last_values().empty());
    values = {4, 5, 6};
    binding.rebind(values.data());
  }
  EXPECT_FALSE(p.is_bound());
  EXPECT_EQ(p.last_values(), (std::vector<double>{4, 5, 6}));
  EXPECT_THROW(p.val_at(0), std::runtime_error);  // reads still need a binding
  // Unbinding when nothing is bound must not wipe the saved copy.
  p.unbind();
  EXPECT_EQ(p.last_values(), (std::vector<double>{4, 5, 6}));
  p.set_dims_info({3}, {"row"});
  EXPECT_EQ(p.last_values(), (std::vector<double>{4, 5, 6}));
  // {1, 3} also has three elements, yet the copy is dropped: it belongs to the exact dimensions,
  // not to the count. Setting the same dimensions with a label keeps it.
  p.set_dims_info({1, 3});
  EXPECT_TRUE(p.last_values().empty());
}

TEST(Parameter, ShapeIsKeptWhileExpressionsReferToIt) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({6});
  {
    // The expression stores a position in the current shape, and position 5 would not exist in
    // shape {1}. While it lives only the same dimensions may be set again, with or without labels;
    // after the inner scope ends, any reshape is open again.
    const ParamExpression e = circuit.Param({5});
    EXPECT_THROW(circuit.set_Param({1}), std::runtime_error);
    EXPECT_NO_THROW(circuit.set_Param({6}));
    EXPECT_NO_THROW(circuit.set_Param({6}, {"row"}));
    EXPECT_EQ(circuit.get_Param_dims(), std::vector<size_t>{6});
  }
  EXPECT_NO_THROW(circuit.set_Param({2, 3}));
}

// Groups are read row-major: shape (4,5,2,3) over dims (2,3) gives group
// (i,j) the six values from (5i+j)*6, as reshaping to (20, 6) does.
TEST(Parameter, GroupsFollowRowMajorReshaping) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({2, 3});
  // Element {1, 2} is position 1 * 3 + 2 = 5, the last of each group of six. Since every value
  // equals its own index, the angle tells which group was read: group (1, 2) gives (5 * 1 + 2) * 6
  // + 5 = 47.
  circuit << VG::RX(0, circuit.Param({1, 2}));
  std::vector<double> values(4 * 5 * 6);
  std::iota(values.begin(), values.end(), 0.0);
  AmbrelResultOld result = circuit.apply_params(values.data(), values.size(), {4, 5, 2, 3});
  EXPECT_EQ(result.dims(), (std::vector<size_t>{4, 5}));
  ASSERT_EQ(result.circuits().size(), 20u);
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 5; ++j)
      EXPECT_DOUBLE_EQ(result.at({i, j}).gate_operations(false)[0].parameters()[0], double((5 * i + j) * 6 + 5));

  // A shape equal to the Parameter's own dimensions is one group and is reported as {1}. A leading
  // zero gives no circuits, and {6} is refused because it has fewer dimensions than the Parameter,
  // although the count matches.
  AmbrelResultOld single = circuit.apply_params(values.data(), 6, {2, 3});
  EXPECT_EQ(single.dims(), std::vector<size_t>{1});
  AmbrelResultOld none = circuit.apply_params(values.data(), 0, {0, 2, 3});
  EXPECT_TRUE(none.circuits().empty());
  EXPECT_EQ(none.dims(), std::vector<size_t>{0});
  EXPECT_THROW(circuit.apply_params(values.data(), 6, {6}), std::out_of_range);
}

TEST(Parameter, BufferLengthIsCheckedBeforeReading) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({6});
  circuit << VG::RY(0, circuit.Param({5}));
  const std::vector<double> values(6, 0.1);
  // Shape (2,3) over dims [6] would read twelve values from six.
  EXPECT_THROW(circuit.apply_params(values.data(), values.size(), {2, 3}), std::invalid_argument);
  // 2^62 * 6 does not fit in 64 bits, so the product of the shape can't simply be compared with
  // the buffer length.
  const size_t huge = size_t{1} << 62;
  EXPECT_THROW(circuit.apply_params(values.data(), values.size(), {huge, 6}), std::invalid_argument);
  const PauliOperator z(std::vector<std::string>{"Z0"}, std::vector<cd>{1.0});
  reference::expect_error<std::runtime_error>(
      [&] { circuit.get_gradients(values.data(), 5, z, ADJOINT_DIFF); },
      "Ambrel.get_gradients : total of params should be same with total of parameter which self used.");
  // Two groups over six parameters need twelve values, but only six are announced.
  reference::expect_error<std::runtime_error>(
      [&] { circuit.get_gradients_and_expectation(values.data(), 6, z, 2, ADJOINT_DIFF); },
      "Ambrel.get_gradients_and_expectation : total of params should be same with total of parameter which self "
      "used.");
  EXPECT_THROW(circuit.get_gradients(values.data(), 6, z, size_t{1} << 62, ADJOINT_DIFF), std::runtime_error);
  // The refused calls must not leave the Parameter bound to the caller's buffer.
  EXPECT_FALSE(circuit.parameter()->is_bound());
}

}  // namespace
}  // namespace variational_test
