// Every synthesis and translation entry that takes numbers, given a NaN or
// an infinity where a finite number belongs: each refuses. A check written
// as "refuse when the error exceeds the tolerance" lets a NaN through, so
// the checks are written to hold only for finite errors within it.

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/MagicBasis.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"
#include "Transpiler/MultiControlChoice.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "Transpiler/Transpiler.h"
#include "Utils/UniformlyControlledGates.h"

namespace {

using namespace Korvo3;
using cd = std::complex<double>;

// The identity of order n with the entry (row, row) replaced by v.
Eigen::MatrixXcd identity_with(Eigen::Index n, Eigen::Index row, cd v) {
  // The double each caller passes becomes a complex number with zero imaginary part, so the
  // non-finite value sits in one real part on the diagonal and the rest of the matrix stays an
  // exact identity. The row has to be below n.
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(n, n);
  m(row, row) = v;
  return m;
}

// One entry point under test. The callable makes a complete call with fixed, otherwise ordinary
// arguments and drops the result, so an exception is the only outcome the test can observe.
struct Entry {
  std::string name;
  std::function<void(double)> call;  // given the value to place
  std::string message;               // when not empty: the refusal's text
};

// The lambdas that need the basis capture it by value, because the returned entries outlive this
// function's local vector. A new entry point joins the sweep by adding one element here; an empty
// message accepts any standard exception as a refusal.
std::vector<Entry> entries() {
  const std::vector<std::string> basis{"CNOT", "U3"};
  return {
      {"diagonal_decomposition {1, v}", [](double v) { diagonal_decomposition({0}, {1.0, v}); }, "val error"},
      {"diagonal_decomposition {v, v}", [](double v) { diagonal_decomposition({0}, {v, v}); }, "val error"},
      {"diagonal_decomposition {1, 1, 1, i v}",
       [](double v) { diagonal_decomposition({0, 1}, {1.0, 1.0, 1.0, cd(0, v)}); }, "val error"},
      {"diagonal_decomposition {1, v + i v}", [](double v) { diagonal_decomposition({0}, {1.0, cd(v, v)}); },
       "val error"},
      {"ucry_decomposition", [](double v) { ucry_decomposition({0}, 1, {0.1, v}); }, ""},
      {"ucrz_decomposition", [](double v) { ucrz_decomposition({0}, 1, {0.1, v}); }, ""},
      {"ucry_circuit", [](double v) { ucry_circuit({0}, 1, {0.1, v}); }, ""},
      {"uc_decomposition",
       [](double v) { uc_decomposition({0}, 1, {Eigen::MatrixXcd::Identity(2, 2), identity_with(2, 1, v)}, false); },
       ""},
      {"uc_decomposition up to a diagonal",
       [](double v) { uc_decomposition({0}, 1, {Eigen::MatrixXcd::Identity(2, 2), identity_with(2, 1, v)}, true); },
       ""},
      {"decompose, one qubit", [basis](double v) { decompose(identity_with(2, 1, v), {}, basis); }, ""},
      {"decompose, two qubits", [basis](double v) { decompose(identity_with(4, 2, v), {}, basis); }, ""},
      {"decompose, three qubits", [basis](double v) { decompose(identity_with(8, 5, v), {}, basis); }, ""},
      {"QSD", [](double v) { QSDecomposition().synthesize_qcircuit(identity_with(8, 3, v), {0, 1, 2}, QSD, true); },
       ""},
      {"CSD", [](double v) { QSDecomposition().synthesize_qcircuit(identity_with(8, 3, v), {0, 1, 2}, CSD, true); },
       ""},
      {"isometry CCD",
       [](double v) { isometry_decomposition(identity_with(4, 1, v).leftCols(2), {0, 1}, CCD); }, ""},
      {"isometry Knill",
       [](double v) { isometry_decomposition(identity_with(4, 1, v).leftCols(2), {0, 1}, KNILL); }, ""},
      {"two-qubit basis decomposer",
       [](double v) { TwoQubitBasisDecomposer::getInstance().decompose(identity_with(4, 0, v), {0, 1}); }, ""},
      {"Weyl decomposition", [](double v) { TwoQubitWeylDecomposition(identity_with(4, 3, v), 1.0); }, ""},
      {"two-qubit product gate", [](double v) { decompose_two_qubit_product_gate(identity_with(4, 0, v)); }, ""},
      {"closeness check", [](double v) {
         // is_approx answers with a bool and does not refuse by throwing, so this entry turns the
         // answer into an exception. A true result becomes the text "held", which the test reports
         // as a failure.
         if (Utils::is_approx(identity_with(2, 0, v), Eigen::MatrixXcd::Identity(2, 2), 1e-9))
           throw std::logic_error("held");
         // invalid_argument derives from logic_error, so this and "held" reach the same handler in
         // the test and only the text tells them apart.
         throw std::invalid_argument("refused");
       }, ""},
      {"one-qubit gate from a matrix", [](double v) { make_u4_gate(0, identity_with(2, 1, v)); }, ""},
      {"root of a controlled matrix", [](double v) { root_matrix(1, 0, identity_with(2, 1, v), 2); }, ""},
      {"linear-depth CnU", [](double v) { LinearDepthDecomposition().CnU({0, 1, 2}, identity_with(2, 1, v), false); },
       ""},
      {"multi-controlled phase", [](double v) { mcphase_fewest_cnots({0, 1}, 2, v); }, ""},
      {"rotation gates of the syntheses", [](double v) { rx_gate(0, v); }, ""},
      {"create_gate U3", [](double v) { create_gate("U3", {0}, {0.1, v, 0.2}); }, ""},
      {"QOracle", [](double v) { QOracle({0}, identity_with(2, 1, v)); }, ""},
      {"device entry, pair parameters", [](double v) {
         ChipBackend chip;
         // The device has a single coupled pair, and the non-finite value is the first of the two
         // parameters stored for that pair. The second, 0.1, is finite, so the refusal has to come
         // from the first.
         chip.m_coupling_edges = {{0, 1}};
         chip.m_gate_names = {"RPhi", "CZ"};
         chip.m_pair_parameters[{0, 1}] = {v, 0.1};
         QProg prog;
         // The CNOT acts on the same pair 0, 1 whose parameters carry the value, so the program
         // really uses that coupling.
         prog << QGate(H, std::vector<size_t>{0}, {}) << QGate(CNOT, std::vector<size_t>{0, 1}, {});
         Transpiler().transpile(prog, chip, {}, 1);
       }, "not finite"},
  };
}

}  // namespace

TEST(NonFiniteSynthesisInputs, EveryEntryRefuses) {
  for (const Entry& entry : entries()) {
    // NaN fails every ordered comparison, while the infinities compare normally, so a check can
    // stop one kind and miss the other. Each entry therefore gets all three values.
    for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
      // Names the entry and the value in any failure raised below, which the short texts
      // "accepted" and "a check held" do not do themselves.
      SCOPED_TRACE(entry.name + " given " + std::to_string(v));
      try {
        entry.call(v);
        // Reached only when the call returned normally. The failure is non-fatal, so the remaining
        // values and entries still run.
        ADD_FAILURE() << "accepted";
      } catch (const std::logic_error& e) {
        // This handler has to stand before the one for std::exception, which would also catch a
        // logic_error and let a "held" result pass as a refusal.
        if (std::string(e.what()) == "held") ADD_FAILURE() << "a check held";
        if (!entry.message.empty()) EXPECT_NE(std::string(e.what()).find(entry.message), std::string::npos) << e.what();
      } catch (const std::exception& e) {
        // Refusals of other types, such as runtime_error, end here. The message is looked for as a
        // substring, so the entry point may put more text around it.
        if (!entry.message.empty()) EXPECT_NE(std::string(e.what()).find(entry.message), std::string::npos) << e.what();
      }
    }
  }
}

// A NaN tolerance holds no pair of matrices (an infinite one holds every
// finite pair).
TEST(NonFiniteSynthesisInputs, ANaNToleranceHoldsNothing) {
  // A matrix compared with itself differs by exactly zero, so the tolerance alone decides: zero is
  // within infinity, but no comparison with NaN is true.
  const Eigen::MatrixXcd one = Eigen::MatrixXcd::Identity(2, 2);
  EXPECT_FALSE(Utils::is_approx(one, one, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(Utils::is_approx(one, one, std::numeric_limits<double>::infinity()));
}
