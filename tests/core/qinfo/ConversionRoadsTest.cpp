// Kraus to Choi, Choi to SuperOp and SuperOp to Choi write their results
// once, a block or a column at a time, and read them for finiteness there:
// the same elements bit for bit as the whole product and the index-by-index
// reshuffle, the same refusal (naming the first element, column by column)
// where an element overflows, and a converted channel handed on takes its
// elements over.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "ChannelReference.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/Reshape.h"
#include "RozudavInformation/SuperOp.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3::RozudavInformation;
using channel_ref::cd;
using Dense = Eigen::MatrixXcd;

namespace {

struct Shape {
  Eigen::Index d_in, d_out;
  size_t operators;
  bool two_lists;
};

// From one qubit to five (a Choi matrix of 1024 x 1024, several blocks),
// square and not.
const std::vector<Shape> kShapes = {{2, 2, 1, false},  {4, 2, 3, false}, {2, 8, 2, true},  {8, 8, 4, false},
                                    {16, 16, 4, true}, {16, 4, 2, false}, {32, 32, 4, false}};

Kraus kraus_of(const channel_ref::Channel& c) { return c.right.empty() ? Kraus(c.left) : Kraus(c.left, c.right); }

channel_ref::Channel channel_of(const Shape& shape, uint64_t seed) {
  channel_ref::Channel c = channel_ref::random_channel(shape.d_in, shape.d_out, shape.operators, seed);
  if (shape.two_lists) c.right = channel_ref::random_channel(shape.d_in, shape.d_out, shape.operators, seed + 1).left;
  return c;
}

// sum_k vec(A_k) vec(B_k)^dagger as one product of the columns.
Dense whole_product(const channel_ref::Channel& c) {
  const Eigen::Index D = c.d_in * c.d_out, k = Eigen::Index(c.left.size());
  const auto& right = c.right.empty() ? c.left : c.right;
  Dense a(D, k), b(D, k);
  for (Eigen::Index j = 0; j < k; ++j) {
    a.col(j) = Eigen::Map<const Eigen::VectorXcd>(c.left[size_t(j)].data(), D);
    b.col(j) = Eigen::Map<const Eigen::VectorXcd>(right[size_t(j)].data(), D);
  }
  Dense product(D, D);
  Korvo3::parallel::team_product(product, a, b.adjoint());
  return product;
}

bool same_bits(const Dense& x, const Dense& y) {
  return x.rows() == y.rows() && x.cols() == y.cols() &&
         std::equal(x.data(), x.data() + x.size(), y.data(),
                    [](cd u, cd v) { return std::memcmp(&u, &v, sizeof(cd)) == 0; });
}

TEST(ChannelConversionRoads, ResultsAreThePlainRoadsBitForBit) {
  uint64_t seed = 500;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(::testing::Message() << shape.d_in << " -> " << shape.d_out << ", " << shape.operators);
    const channel_ref::Channel c = channel_of(shape, seed += 10);
    const Kraus kraus = kraus_of(c);
    const Choi choi(kraus);
    EXPECT_TRUE(same_bits(choi.dense(), whole_product(c)));
    // Against the independent sums too.
    EXPECT_LT((choi.dense() - channel_ref::choi(c)).norm(), 1e-12 * (1 + choi.dense().norm()));

    const size_t i = size_t(shape.d_in), o = size_t(shape.d_out), D = i * o;
    const SuperOp superop(choi);
    EXPECT_TRUE(same_bits(superop.dense(), Reshuffle(D, D, i, o, i, o).apply(choi.dense())));
    const Choi back(superop);
    EXPECT_TRUE(same_bits(back.dense(), Reshuffle(o * o, i * i, o, o, i, i).apply(superop.dense())));
    EXPECT_TRUE(same_bits(back.dense(), choi.dense()));
  }
}

// An operator entry that overflows its products in one column only, far
// into the result: the refusal names the first element of that column, as
// a pass over the whole result names it.
TEST(ChannelConversionRoads, OverflowFoundWhereverItFalls) {
  const double huge = std::numeric_limits<double>::max() / 4;
  for (const Eigen::Index d : {Eigen::Index(4), Eigen::Index(32)}) {
    SCOPED_TRACE(d);
    channel_ref::Channel c = channel_ref::random_channel(d, d, 2, 9);
    const Eigen::Index D = d * d, row = D - 3, column = D - 5;
    // vec(A_0) holds huge at `row`, vec(A_0) also at `column`: their product lands at (row, column).
    c.left[0].data()[row] = cd(huge, 0);
    c.left[0].data()[column] = cd(0, huge);
    const Kraus kraus(c.left);
    const std::string text = reference::error_text_of<std::range_error>([&] { Choi{kraus}; });
    EXPECT_EQ(text.rfind("converting Kraus to Choi: the result is not finite: element (", 0), 0u) << text;
    Dense plain = whole_product(c);
    Eigen::Index first_row = -1, first_column = -1;
    for (Eigen::Index j = 0; j < D && first_row < 0; ++j)
      for (Eigen::Index r = 0; r < D; ++r)
        if (!std::isfinite(plain(r, j).real()) || !std::isfinite(plain(r, j).imag())) {
          first_row = r;
          first_column = j;
          break;
        }
    ASSERT_GE(first_row, 0);
    EXPECT_NE(text.find("element (" + std::to_string(first_row) + ", " + std::to_string(first_column) + ")"),
              std::string::npos)
        << text;
  }
  // A Choi matrix holding an infinity keeps it through the reshuffle.
  const Kraus kraus(channel_ref::random_channel(8, 8, 2, 3).left);
  Choi choi(kraus);
  Dense elements = choi.dense();
  elements(37, 50) = cd(std::numeric_limits<double>::infinity(), 1);
  struct Holder : Choi {
    Holder(const Choi& c, const Dense& m) : Choi(c) { m_data = m; }
  };
  const Holder bad(choi, elements);
  const std::string text = reference::error_text_of<std::range_error>([&] { SuperOp{bad}; });
  EXPECT_EQ(text.rfind("converting Choi to SuperOp: the result is not finite: element (", 0), 0u) << text;
}

TEST(ChannelConversionRoads, HandedOnChannelsTakeTheirElementsOver) {
  const Kraus kraus(channel_ref::random_channel(8, 8, 3, 21).left);
  Choi choi(kraus);
  const cd* const elements = choi.dense().data();
  const Choi moved(std::move(choi));
  EXPECT_EQ(moved.dense().data(), elements);
  SuperOp superop(moved);
  const cd* const superop_elements = superop.dense().data();
  SuperOp assigned(kraus);
  assigned = std::move(superop);
  EXPECT_EQ(assigned.dense().data(), superop_elements);
}

}  // namespace
