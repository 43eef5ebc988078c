// What no channel representation holds: an empty channel, and values that
// are not finite, whichever conversion or evolution would produce them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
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
using CMatrix = Matrix<cd>;

namespace {

struct Target {
  const char* name;
  std::function<std::unique_ptr<RozudavChannel>(const RozudavChannel&)> convert;
};

const std::vector<Target>& matrix_forms() {
  static const std::vector<Target> forms = {
      {"Choi", [](const RozudavChannel& c) { return std::make_unique<Choi>(c); }},
      {"SuperOp", [](const RozudavChannel& c) { return std::make_unique<SuperOp>(c); }},
      {"Chi", [](const RozudavChannel& c) { return std::make_unique<Chi>(c); }},
      {"PTM", [](const RozudavChannel& c) { return std::make_unique<PTM>(c); }},
  };
  return forms;
}


const char* const kOverflow = "; the values overflow double precision";

}  // namespace

TEST(QIChannelRefusal, NoFormButTheDefaultKrausHoldsAnEmptyChannel) {
  Kraus cleared(Dense(reference::pauli('X')));
  cleared.clear();
  const std::vector<std::pair<const char*, Kraus>> empties = {
      {"default", Kraus()}, {"empty list", Kraus(std::vector<Dense>{})}, {"cleared", cleared}};
  for (const auto& [source_name, empty] : empties) {
    for (const Target& target : matrix_forms()) {
      SCOPED_TRACE(std::string(source_name) + " to " + target.name);
      reference::expect_error<std::invalid_argument>(
          [&, &empty = empty] { target.convert(empty); },
          std::string("converting Kraus to ") + target.name +
              ": the channel is empty (input dimension 0, output dimension 0); a channel needs operators of at "
              "least one row and one column");
    }
    // A Kraus copy is no conversion: the empty channel stays what it is.
    const Kraus copy(static_cast<const RozudavChannel&>(empty));
    EXPECT_TRUE(copy.left().empty());
    EXPECT_EQ(copy.get_input_dim() + copy.get_output_dim(), 0u);
  }
}

TEST(QIChannelRefusal, AnOperatorWithoutRowsOrColumnsIsRefused) {
  for (const auto& [rows, cols] : std::vector<std::pair<Eigen::Index, Eigen::Index>>{{0, 0}, {0, 2}, {2, 0}}) {
    SCOPED_TRACE(testing::Message() << rows << " x " << cols);
    const Dense op(rows, cols);
    const std::string text = "Kraus: an operator of " + std::to_string(rows) + " x " + std::to_string(cols) +
                             " has no elements; a channel needs operators of at least one row and one column";
    reference::expect_error<std::invalid_argument>([&] { Kraus{op}; }, text);
    reference::expect_error<std::invalid_argument>([&] { Kraus(std::vector<Dense>{op, op}); }, text);
    reference::expect_error<std::invalid_argument>([&] { Kraus(std::vector<Dense>{op}, std::vector<Dense>{op}); },
                                                   text);
    for (const Kraus::POS list : {Kraus::LEFT, Kraus::RIGHT}) {
      Kraus empty;
      reference::expect_error<std::invalid_argument>([&] { empty.push_back(CMatrix(op), list); }, text);
      EXPECT_TRUE(empty.left().empty() && empty.right().empty());
      EXPECT_EQ(empty.get_input_dim() + empty.get_output_dim(), 0u);
    }
  }
  // The eigen solver of the matrix base refuses an empty matrix as well.
  EXPECT_THROW(CMatrix().get_eigen_solver(), std::invalid_argument);
}

TEST(QIChannelRefusal, AConversionWhoseResultIsNotFiniteNamesIt) {
  const Kraus huge(Dense(1e200 * Dense::Identity(2, 2)));
  for (const Target& target : matrix_forms()) {
    SCOPED_TRACE(target.name);
    const std::string text = reference::error_text_of<std::range_error>([&] { target.convert(huge); });
    EXPECT_TRUE(text.starts_with(std::string("converting Kraus to ") + target.name +
                                 ": the result is not finite: element ("))
        << text;
    EXPECT_TRUE(text.ends_with(kOverflow)) << text;
  }
  // Element (0, 0) of the Choi matrix and of the superoperator is |1e200|^2.
  EXPECT_EQ(reference::error_text_of<std::range_error>([&] { Choi{huge}; }),
            std::string("converting Kraus to Choi: the result is not finite: element (0, 0) is (inf+0j)") + kOverflow);
  EXPECT_EQ(reference::error_text_of<std::range_error>([&] { SuperOp{huge}; }),
            std::string("converting Kraus to SuperOp: the result is not finite: element (0, 0) is (inf+0j)") +
                kOverflow);
  EXPECT_EQ(reference::error_text_of<std::range_error>([&] { huge.evolve(DensityMatrix()); }),
            std::string("Kraus::evolve: the result is not finite: element (0, 0) is (inf+0j)") + kOverflow);
}

// A channel s * J (J the all-ones matrix) maps |+><+| to 2 s^2 J: near the
// largest double some forms are still finite while the image is not. Every
// form either refuses (naming its conversion or its evolve) or gives the
// image exactly as the formula does; none hands on infinities.
TEST(QIChannelRefusal, EvolutionsNearTheLargestDoubleGiveTheImageOrRefuse) {
  const double largest = std::numeric_limits<double>::max();
  const Dense plus = Dense::Constant(2, 2, 0.5);
  for (double scale : {1e150, 9e153, 1e154, 1.3e154, 1e155}) {
    SCOPED_TRACE(scale);
    const Kraus kraus(Dense(Dense::Constant(2, 2, scale)));
    const double image = 2 * scale * scale;  // inf once it passes the largest double
    std::vector<std::unique_ptr<RozudavChannel>> forms;
    forms.push_back(std::make_unique<Kraus>(kraus));
    for (const Target& target : matrix_forms()) {
      const std::string text = reference::error_text_of<std::range_error>([&] { forms.push_back(target.convert(kraus)); });
      if (text == "no exception") continue;
      EXPECT_TRUE(text.starts_with(std::string("converting Kraus to ") + target.name + ": the result is not finite"))
          << text;
    }
    const std::vector<std::string> names = {"Kraus", "Choi", "SuperOp", "Chi", "PTM"};
    for (const auto& form : forms) {
      const std::string name = names[size_t(form->representation())];
      SCOPED_TRACE(name);
      EXPECT_TRUE(form->dense().allFinite());
      try {
        const Dense out = form->evolve(DensityMatrix(plus)).dense();
        ASSERT_LE(image, largest) << "an image past the largest double was handed on";
        EXPECT_LT((out - Dense::Constant(2, 2, image)).cwiseAbs().maxCoeff(), 1e-12 * image);
      } catch (const std::range_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(name + "::evolve: the result is not finite")) << e.what();
      }
    }
  }
}

TEST(QIChannelRefusal, KrausFromAChoiMatrixOfAnyFiniteScale) {
  // s X has the Choi matrix s^2 vec(X) vec(X)^dagger, whose one eigenvalue
  // 2 s^2 passes the largest double for s = 1e154 while s X is finite.
  const Dense x = reference::pauli('X');
  for (double scale : {1e-150, 1e-3, 1.0, 1e150, 1e154, 1.3e154}) {
    SCOPED_TRACE(scale);
    const Kraus back{Choi(Kraus(Dense(scale * x)))};
    ASSERT_EQ(back.left().size(), 1u);
    const Dense op = back.left()[0].dense();
    const cd phase = op(0, 1) / scale;
    EXPECT_NEAR(std::abs(phase), 1.0, 1e-12);
    EXPECT_LT((op / scale - phase * x).norm(), 1e-12);
  }
  // The limit on negative eigenvalues is -1e-4 times the largest part of
  // the Choi matrix, whatever the scale at which the decomposition runs:
  // rho -> t (X rho X - Z rho Z) has the eigenvalue -2t and the largest part
  // t, and is refused at every t.
  const Dense z = reference::pauli('Z');
  for (const double t : {1e-300, 1e-6, 1e-3, 1e100}) {
    SCOPED_TRACE(t);
    const double root = std::sqrt(t);
    const Choi choi(Kraus(std::vector<Dense>{root * x, root * z}, std::vector<Dense>{root * x, -root * z}));
    const std::string text = reference::error_text([&] { Kraus{choi}; });
    EXPECT_NE(text.find("not completely positive"), std::string::npos) << text;
  }
}
