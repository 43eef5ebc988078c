/*
 * Guards the algebra of Pauli terms and operators from several independent sides. Results for
 * seeded random operands must reproduce recorded fingerprints, and small cases must agree with
 * dense matrix arithmetic. Further tests cover the phase and letter tables, the map of letters
 * that a term hands out by reference, and its use by several threads at once. The last two check
 * that an operator still finds its terms by string after copies, moves and long runs of
 * cancellation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "AlgebraTable.h"
#include "OperatorTestSupport.h"
#include "Operators/PauliOperator.h"

using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::BasePauli;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;

namespace {

// The fingerprints of algebra_table's rows (seeds 1000, 1001, ...), taken
// from the build where every term kept its letters in a map of its own and
// multiplied them one by one: ids, keys, widths and every coefficient bit,
// signed zeros included, are still the same. The quotients (a/s) were taken
// again once division divided each coefficient instead of multiplying it by
// the divisor's reciprocal.
const std::vector<std::vector<uint64_t>> kRecorded = {
    {0x9ed7d582f3f10ccbULL, 0x7507e414e475983aULL, 0x4255ed5ae21d91b6ULL, 0x16303114f8f3a3cbULL, 0xe138de8dfc5a17feULL, 0x62e2d198cf018cabULL, 0xc4cb5bd52fb2f552ULL, 0x149551b130af34c5ULL, 0x20fd1618041edbbeULL, 0x267478a1eee842b1ULL, 0x0c462425f0b205a5ULL, 0xaaa265fea9f58713ULL, 0x67d4075fd04e7495ULL, 0x781715566e5aa954ULL, 0x74a8ec1c6a55c199ULL, 0x036d049e7f75ec5aULL, 0xa63d401bb78c140bULL},
    {0x2f23c8bf070ceaddULL, 0xde7bb358f990eb3dULL, 0x6a6d36018cf85ea4ULL, 0xaa8c572dabdea30bULL, 0xb6016c8a38ac5d7aULL, 0xe6afa28722eb315dULL, 0x887ac8e08f04d86dULL, 0xa92a37a7a3926cd5ULL, 0x4eceb1b10e7bdd85ULL, 0x78821210333d7e6fULL, 0xc4b4076bc3600e82ULL, 0x32e0f65b1a6b9ae0ULL, 0xdaa64bf9f1edbb06ULL, 0xf6b10cd6ef407021ULL, 0xfd3814c0986c9f8eULL, 0xaa23e320be5c8f04ULL, 0x6d00bc94654bb626ULL},
    {0xf1c68a2667d81e16ULL, 0x482b363a62b159a2ULL, 0x66b3ad55132a482fULL, 0x480614e750d4ba5dULL, 0x944287dffdcad3b2ULL, 0x015f2a93935b8832ULL, 0x1f010e5bbdb22d1aULL, 0xf916cfbe7938a2bbULL, 0x7884194efb53473eULL, 0x6b01a46fb686f4ecULL, 0x75071172db867777ULL, 0x792790243de91664ULL, 0x5ffa075350c35feaULL, 0xa342d68a8e55d237ULL, 0x681048fddcc0a8f0ULL, 0xe7bce2037ef2d6bfULL, 0x9aad3fbab3ba37f4ULL},
    {0xec42eb7ccf75096fULL, 0x00e481ff3f3e2f6fULL, 0x135616f517d50133ULL, 0x031ff178eebf6201ULL, 0xf443df08ed4aaadfULL, 0x0022a49685176631ULL, 0x896d894cb097dfc7ULL, 0xd4b6dd238b281c19ULL, 0xcae8565ba20054b5ULL, 0x85be20cbac555bf1ULL, 0x69d1ee35db12c195ULL, 0xaef799f6f91f0224ULL, 0x5aa69bebf4ea4d59ULL, 0x1342e27805a84cdbULL, 0xa6d9684395e7176cULL, 0xe1cfa612f3173288ULL, 0x5510c84f9b0d9b24ULL},
    {0x0812cfae2defaa64ULL, 0x910fee6b19fe71e4ULL, 0x26e624c15e671b44ULL, 0x562ea65a7a8a5044ULL, 0xfa520dfdb70288f7ULL, 0xf1eee5997594181eULL, 0xdff550b8da578c97ULL, 0x6aefde9d4cc1ff03ULL, 0x4da0ca2eb76bbaddULL, 0x57f400302eeccb05ULL, 0xdc649ee601fbbd5eULL, 0x2cd6029db7c8c0e1ULL, 0xaf4823cd1324b95bULL, 0x4c49d81663f72d1aULL, 0x8e322ba906db85e2ULL, 0x03067e6b6b0f17ccULL, 0x1140928ae9a6dea8ULL},
    {0x4c7d08176f358e33ULL, 0xd7997091e8552eccULL, 0x5d5b74e7e395193cULL, 0x566d3458eddd3edeULL, 0x485f43db9b621103ULL, 0x1bb62752d157eaceULL, 0x34cd3eeb5cb4f85aULL, 0x0b55b955aea7598aULL, 0xdcfeba1e9495d5f2ULL, 0xe40e9d19698ceabaULL, 0x637a643866e73ec1ULL, 0x1198afbe7a140640ULL, 0x88201fb960ff6465ULL, 0x4cc78d7f4ba08818ULL, 0x8f3b1b87971ec8aaULL, 0x0434c5a423d4daceULL, 0xc81a5c654d863139ULL},
    {0x8d82b07ba0ef53b8ULL, 0x60e22e37372515d2ULL, 0x752dc237b72012fdULL, 0x510734cda4e4bf22ULL, 0xa8cc5673a31de56dULL, 0xa6de706f59f29ce7ULL, 0x95e34d54ef222947ULL, 0x0b95c05df1572124ULL, 0x07d5117c5c0f8d06ULL, 0x46e92811b553385bULL, 0x323251ec080aad60ULL, 0x7ac8bb8ec693649fULL, 0x88201fb960ff6465ULL, 0x929e353e6726b454ULL, 0x778188ba6eb223faULL, 0xe48ea36cf35816fbULL, 0xbd46c83579128616ULL},
    {0xd5d1c62754bd069aULL, 0x81a440ca3636732cULL, 0x259eab55dafb6f2bULL, 0x66d37bced84cfc9bULL, 0x8d8d25bb802fc097ULL, 0x8dfbfc0c5e649141ULL, 0x77b1952a0711f1f9ULL, 0x3767e115e46a363fULL, 0x97a0d87c49fcaedfULL, 0x0ad004cd83371b47ULL, 0x521ff62d25207968ULL, 0x8fde7d24bdf26e06ULL, 0x88201fb960ff6465ULL, 0x1778e02d75b3da1bULL, 0x4a715e28847d896aULL, 0x8ab466ca42d1f4b2ULL, 0x4ad67ed548455699ULL},
    {0x32847e5cf83a10c4ULL, 0x848828faf398c7bbULL, 0xfaf90321a6686b65ULL, 0x3a47e4f82c43edaaULL, 0xb25705c1a3eb1249ULL, 0xa71debb9ea1c05f2ULL, 0xed78dda13ba4afe7ULL, 0x4cc6199d687dc65bULL, 0x92e37f133c90208fULL, 0x2564b8e6172af2f3ULL, 0x9d3f14a19c6c415bULL, 0xf3283130e0f14fb6ULL, 0x88201fb960ff6465ULL, 0x358cd552a6c89f37ULL, 0xc6fda41e9e9f6a7eULL, 0x0c8e7b15e5e60253ULL, 0x2eb1b78f2dc83e4cULL},
    {0x358f6f733598a91aULL, 0xe059226d654fa958ULL, 0xaca2ede57bbb3c74ULL, 0x4ffb38a19061e253ULL, 0xeee30483c66326a8ULL, 0x418688c1c09c0810ULL, 0x5411bbc227d015bcULL, 0x02aefdda20bb57bcULL, 0x6c6ca3da8684e78cULL, 0x7abb4fefbc7c2522ULL, 0x6fceed8fb7a985e1ULL, 0xa2b7b6c95f65855aULL, 0x88201fb960ff6465ULL, 0xe36ccb55d0873838ULL, 0x84c7c6e8fa21c405ULL, 0xfd76f844fe474ffcULL, 0xec138d9320efef5eULL},
};

}  // namespace

TEST(PauliAlgebraTable, ResultsKeepEveryBitOfTheRecordedOnes) {
  const auto& rows = algebra_table::rows();
  // The recorded values are looked up with the same row index, so both tables must have equally
  // many rows in the same order.
  ASSERT_EQ(kRecorded.size(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // The seed has to be 1000 + r, as when the values were recorded; any other seed draws
    // different operands. A mismatch says only that something changed, while the dense-matrix test
    // below tells whether the values are still right.
    const auto got = algebra_table::row_fingerprints(1000 + r, rows[r]);
    ASSERT_EQ(got.size(), algebra_table::result_names().size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], kRecorded[r][i]) << "row " << r << " (" << rows[r].qubits << " qubits), "
                                         << algebra_table::result_names()[i];
  }
}

TEST(PauliAlgebraTable, SumsAndProductsMatchDenseMatrices) {
  // Small enough for dense matrices; the same mixes of merges, cancellations
  // and coefficients with zero parts as the recorded rows.
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    // Gives 3, 4, 2, 3 and so on, so the matrices are at most 16x16.
    const size_t qubits = 2 + seed % 3;
    const auto pair = algebra_table::random_pair(seed, qubits, 10);
    const Matrix ma = operator_matrix(pair.a, qubits), mb = operator_matrix(pair.b, qubits);
    EXPECT_LT((operator_matrix(pair.a + pair.b, qubits) - (ma + mb)).norm(), 1e-12) << seed;
    EXPECT_LT((operator_matrix(pair.a - pair.b, qubits) - (ma - mb)).norm(), 1e-12) << seed;
    EXPECT_LT((operator_matrix(pair.a * pair.b, qubits) - ma * mb).norm(), 1e-12) << seed;
    EXPECT_LT((operator_matrix(pair.b * pair.a, qubits) - mb * ma).norm(), 1e-12) << seed;
    // Uses a fresh sum as an operand, so a sum left in a bad state by merging or cancelling would
    // show up in the product.
    EXPECT_LT((operator_matrix((pair.a + pair.b) * pair.b, qubits) - (ma + mb) * mb).norm(), 1e-12) << seed;
    // The same check for single terms, where an error in a phase cannot be hidden by other terms.
    for (const auto& [i, x] : pair.a.terms())
      for (const auto& [j, y] : pair.b.terms())
        EXPECT_LT((term_matrix(x * y, qubits) - term_matrix(x, qubits) * term_matrix(y, qubits)).norm(), 1e-12);
  }
}

TEST(PauliAlgebraTable, ProductPhasesFollowTheLetterTable) {
  // Every ordered pair of letters on one qubit, with coefficients whose
  // parts are zero, nonzero or both nonzero.
  const char* letters = "IXYZ";
  // The comparison below treats -0.0 and 0.0 as equal, so signs of zeros are not checked here; the
  // recorded fingerprints cover them.
  for (const cd coef : {cd(1, 0), cd(0, -2), cd(-0.5, 0.25), cd(-0.0, 3)}) {
    for (int l = 0; l < 4; ++l) {
      for (int r = 0; r < 4; ++r) {
        PauliTerm left(coef), right(cd(1, 0));
        left.push_back(letters[l], 40);
        right.push_back(letters[r], 40);
        const PauliTerm product = left * right;
        // Rows are the left letter and columns the right one, in the order I, X, Y, Z: X times Y
        // is entry 1 * 4 + 2 = 6. The order matters, because swapping two different non-identity
        // letters flips the sign of the phase.
        const cd phase = BasePauli::m_mul_coef_result_table[l * 4 + r];
        EXPECT_EQ(product.get_coef(), phase * coef) << letters[l] << letters[r];
        EXPECT_EQ(product.letter_at(40).m_type, BasePauli::m_mul_type_result_table[l * 4 + r]);
        // The span stays at 40 even when the letters cancel, as in X times X, where only the
        // identity is left on that qubit.
        EXPECT_EQ(product.get_max_qbit_idx(), 40u);
      }
    }
  }
}

TEST(PauliAlgebraTable, LetterMapIsBuiltFromTheKeyAndFollowsChanges) {
  // Qubits 33 and 64 lie beyond the first 32 and the first 64 places, so letters past a single
  // machine word are covered.
  PauliTerm term("X0 Y33 Z64", cd(1, 0));
  const std::map<size_t, char> want = {{0, 'X'}, {33, 'Y'}, {64, 'Z'}};
  const auto as_chars = [](const PauliTerm& t) {
    std::map<size_t, char> out;
    for (const auto& [q, letter] : t.get_paulis()) out[q] = letter.to_string()[0];
    return out;
  };
  EXPECT_EQ(as_chars(term), want);
  std::map<size_t, char> walked;
  // Visiting the letters directly must agree with the map, since callers can use either.
  term.for_each_letter([&](size_t q, BasePauli letter) { walked[q] = letter.to_string()[0]; });
  EXPECT_EQ(walked, want);
  EXPECT_EQ(term.highest_letter_qubit(), 64u);
  // A copy asks for its own map; the source's changes reach only the source,
  // and a reference taken before them sees them.
  const PauliTerm copy(term);
  const auto& held = term.get_paulis();
  // Multiplying X onto the Y already on qubit 33 leaves Z there; the phase goes into the
  // coefficient and does not show in the letters.
  term.push_back('X', 33);
  EXPECT_EQ(as_chars(copy), want);
  EXPECT_EQ(as_chars(term), (std::map<size_t, char>{{0, 'X'}, {33, 'Z'}, {64, 'Z'}}));
  // The map must stay the same object after a change, or references taken earlier would dangle or
  // show old letters.
  EXPECT_EQ(&held, &term.get_paulis());
  EXPECT_EQ(held.at(33).m_type, BasePauli::PAULI_Z);
  PauliTerm assigned("Y5", cd(1, 0));
  const auto& assigned_held = assigned.get_paulis();
  assigned = copy;
  // No call to get_paulis lies between the assignment and this read, so the assignment itself has
  // to bring the existing map up to date. The same holds for the assignment from a temporary
  // below.
  EXPECT_EQ(assigned_held.size(), 3u);
  assigned = PauliTerm("Z2", cd(1, 0));
  // Stops here on a wrong size, because begin() of an empty map must not be dereferenced.
  ASSERT_EQ(assigned_held.size(), 1u);
  EXPECT_EQ(assigned_held.begin()->first, 2u);
  // Z times Z is the identity, so both letters vanish from the map and only X0 remains.
  term.push_back('Z', 64);
  term.push_back('Z', 33);
  EXPECT_EQ(as_chars(term), (std::map<size_t, char>{{0, 'X'}}));
  // Index 0 is ambiguous by itself: here a letter really sits on qubit 0, which is why is_identity
  // is asked as well.
  EXPECT_EQ(term.highest_letter_qubit(), 0u);
  EXPECT_FALSE(term.is_identity());
  EXPECT_TRUE(PauliTerm(cd(2, 0)).is_identity());
}

TEST(PauliAlgebraTable, ThreadsAskingForTheLetterMapAtOnceShareOne) {
  const auto pair = algebra_table::random_pair(7, 60, 200);
  // Works as a starting gate: each thread counts itself in and spins until all four have arrived,
  // so that their first requests for the same maps overlap as far as possible.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread writes only to its own inner
  // vector and needs no lock.
  std::vector<std::vector<const std::map<size_t, BasePauli>*>> seen(4);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop variable changes while the threads are
    // already running.
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < 4) {
      }
      for (const auto& [id, term] : pair.a.terms()) seen[t].push_back(&term.get_paulis());
    });
  }
  // The join must come before the results are read, since nothing else orders the threads' writes
  // before those reads.
  for (auto& thread : threads) thread.join();
  // Equal addresses mean that the threads got one shared map per term and that no thread was
  // handed a duplicate.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
  size_t i = 0;
  for (const auto& [id, term] : pair.a.terms()) {
    size_t letters = 0;
    term.for_each_letter([&](size_t, BasePauli) { ++letters; });
    // Sharing one address is not enough: the map must also be complete, with one entry per letter
    // of its term.
    EXPECT_EQ(seen[0][i++]->size(), letters);
  }
}

TEST(PauliAlgebraTable, CopiesAndMovesFindTheirOwnTerms) {
  const auto pair = algebra_table::random_pair(11, 64, 100);
  // Two chains are covered: copy construction followed by move construction, and copy assignment
  // followed by move assignment. The moved-from operators are not used again.
  PauliOperator copy(pair.a);
  PauliOperator assigned;
  assigned = pair.a;
  PauliOperator moved(std::move(copy));
  PauliOperator moved_assigned;
  moved_assigned = std::move(assigned);
  // Each finds its terms by key: adding the negated source empties it, and
  // the source is untouched.
  for (PauliOperator* op : {&moved, &moved_assigned}) {
    EXPECT_TRUE(*op == pair.a);
    *op -= pair.a;
    // A term that could not be found would be stored a second time with the opposite sign instead
    // of cancelling, and the operator would not be empty.
    EXPECT_TRUE(op->terms().empty());
  }
  EXPECT_FALSE(pair.a.terms().empty());
  EXPECT_TRUE(pair.a == pair.a * cd(1, 0));
}

TEST(PauliAlgebraTable, CancellationsAndReturnsKeepEveryTermFindable) {
  // Few strings (3 qubits, dyadic coefficients), so that terms cancel to
  // exact zeros and come back again and again; a map by string is the model.
  algebra_table::Draw draw(2024);
  PauliOperator op;
  std::map<std::string, cd> model;
  for (int step = 0; step < 4000; ++step) {
    std::string letters(3, 'I');
    for (char& c : letters) c = "IXYZ"[draw.below(4)];
    // The coefficients are whole numbers from -2 to 2. Their sums carry no rounding, so opposite
    // contributions meet at exactly zero.
    const cd coef(double(int(draw.below(5)) - 2), 0.0);
    PauliTerm term(coef);
    // Each qubit receives a single letter, so no phase arises and the term keeps `coef` unchanged.
    for (size_t q = 0; q < 3; ++q) term.push_back(letters[q], q);
    op.push_back(term);
    // Mirrors what the operator must do: zero coefficients change nothing, and a string whose sum
    // reaches zero disappears. After +2 and -2 on "XIZ" the model has no such entry, and a later
    // +1 creates it anew.
    if (coef != cd(0, 0) && (model[letters] += coef) == cd(0, 0)) model.erase(letters);
    // Comparing everything is costly, so it is done at steps 0, 97, 194 and so on up to 3977, 42
    // times in all.
    if (step % 97 != 0) continue;
    std::map<std::string, cd> stored;
    // Stored terms are written as three-letter strings, the same keys as in the model, so that
    // both maps compare directly whatever the ids are.
    for (const auto& [id, t] : op.terms()) stored[term_letters(t, 3)] = t.get_coef();
    ASSERT_EQ(stored, model) << step;
    // Every stored term is found by its key: subtracting a copy empties it.
    PauliOperator emptied(op);
    emptied -= op;
    EXPECT_TRUE(emptied.terms().empty()) << step;
  }
}
