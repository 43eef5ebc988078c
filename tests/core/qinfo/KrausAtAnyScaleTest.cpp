// Kraus operators from every matrix form of a map judge Hermiticity and
// complete positivity against the map's own scale: the same map times any
// factor converts alike, and the operators found give the map back on
// arbitrary inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChannelReference.h"
#include "RozudavInformation/Chi.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/PTM.h"
#include "RozudavInformation/SuperOp.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3::RozudavInformation;
using channel_ref::cd;
using Dense = Eigen::MatrixXcd;

namespace {

struct Form {
  const char* name;
  std::function<std::unique_ptr<RozudavChannel>(const Kraus&)> convert;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"Choi", [](const Kraus& k) { return std::make_unique<Choi>(k); }},
      {"SuperOp", [](const Kraus& k) { return std::make_unique<SuperOp>(k); }},
      {"Chi", [](const Kraus& k) { return std::make_unique<Chi>(k); }},
      {"PTM", [](const Kraus& k) { return std::make_unique<PTM>(k); }},
  };
  return all;
}

enum class Kind {
  completely_positive,  // sum_k A_k rho A_k^dagger
  not_hermitian,        // independent left and right lists
  not_completely_positive,  // A rho A^dagger - B rho B^dagger, B as large as A
  negative_within_limit,    // the same with B a thousandth of A: an eigenvalue of -1e-6 relative
  zero,
};

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::completely_positive: return "completely positive";
    case Kind::not_hermitian: return "not Hermitian";
    case Kind::not_completely_positive: return "not completely positive";
    case Kind::negative_within_limit: return "negative within the limit";
    case Kind::zero: return "zero";
  }
  return "";
}

// The map of `kind` on `qubits` qubits, its operators multiplied by `scale`.
channel_ref::Channel map_of(Kind kind, size_t qubits, double scale) {
  const Eigen::Index d = Eigen::Index(1) << qubits;
  const uint64_t seed = 70 + qubits;
  channel_ref::Channel c = channel_ref::random_channel(d, d, 2, seed);
  switch (kind) {
    case Kind::completely_positive: break;
    case Kind::not_hermitian: c.right = channel_ref::random_channel(d, d, 2, seed + 10).left; break;
    case Kind::not_completely_positive: c.right = {c.left[0], -c.left[1]}; break;
    case Kind::negative_within_limit:
      c.left[1] *= 1e-3;
      c.right = {c.left[0], -c.left[1]};
      break;
    case Kind::zero: c.left = {Dense::Zero(d, d)}; break;
  }
  for (auto& op : c.left) op *= scale;
  for (auto& op : c.right) op *= scale;
  return c;
}

Kraus kraus_of(const channel_ref::Channel& c) {
  return c.right.empty() ? Kraus(c.left) : Kraus(c.left, c.right);
}

channel_ref::Channel channel_of(const Kraus& k, Eigen::Index d) {
  channel_ref::Channel c;
  c.d_in = c.d_out = d;
  for (const auto& op : k.left()) c.left.push_back(op.dense());
  for (const auto& op : k.right()) c.right.push_back(op.dense());
  return c;
}

Dense random_input(Eigen::Index d, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Dense x(d, d);
  for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = cd(normal(engine), normal(engine));
  return x;
}

// The largest error of `found` against `original` on random inputs, relative
// to the original's image.
double relative_error(const channel_ref::Channel& found, const channel_ref::Channel& original) {
  double worst = 0;
  for (uint64_t seed = 0; seed < 3; ++seed) {
    const Dense x = random_input(original.d_in, 900 + seed);
    const Dense expected = channel_ref::apply_channel(original, x);
    worst = std::max(worst, (channel_ref::apply_channel(found, x) - expected).norm() / expected.norm());
  }
  return worst;
}

}  // namespace

TEST(QIKrausAtAnyScale, EveryFormConvertsAMapAndItsMultiplesAlike) {
  for (const size_t qubits : {size_t(1), size_t(2)}) {
    const Eigen::Index d = Eigen::Index(1) << qubits;
    for (const Kind kind : {Kind::completely_positive, Kind::not_hermitian, Kind::not_completely_positive,
                            Kind::negative_within_limit, Kind::zero}) {
      for (const Form& form : forms()) {
        // Scale 1 first: the others give as many operators.
        size_t left_at_one = 0, right_at_one = 0;
        for (const double scale : {1.0, 1e-150, 1e-75, 1e-5, 1e5, 1e75, 1e150}) {
          SCOPED_TRACE(std::to_string(qubits) + " qubit(s), " + name_of(kind) + ", from " + form.name +
                       ", scale " + std::to_string(std::log10(scale)));
          const channel_ref::Channel original = map_of(kind, qubits, scale);
          const auto converted = form.convert(kraus_of(original));
          if (kind == Kind::not_completely_positive) {
            const std::string text = reference::error_text([&] { Kraus{*converted}; });
            EXPECT_TRUE(text.starts_with("Kraus: the Choi matrix has the eigenvalue -")) << text;
            EXPECT_TRUE(text.ends_with(": the map is not completely positive")) << text;
            continue;
          }
          const Kraus back(*converted);
          // One list exactly where the Choi matrix is Hermitian, as many
          // operators at every scale.
          EXPECT_EQ(back.right().empty(), kind != Kind::not_hermitian);
          if (scale == 1.0) {
            left_at_one = back.left().size();
            right_at_one = back.right().size();
          }
          EXPECT_EQ(back.left().size(), left_at_one);
          EXPECT_EQ(back.right().size(), right_at_one);
          const channel_ref::Channel found = channel_of(back, d);
          if (kind == Kind::zero) {
            ASSERT_EQ(back.left().size(), 1u);
            EXPECT_EQ(found.left[0], Dense::Zero(d, d));
            continue;
          }
          // The negative part dropped within the limit is a millionth of the map.
          const double tolerance = kind == Kind::negative_within_limit ? 1e-5 : 1e-10;
          EXPECT_LT(relative_error(found, original), tolerance);
        }
      }
    }
  }
}
