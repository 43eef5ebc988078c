#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Operators/DenseMatrixFwd.h"
#include "Operators/PauliTerm.h"
#include "Operators/SequenceTree.h"
#include "Operators/PackedTerms.h"

namespace Korvo3 {

// A sum of Pauli products with complex coefficients. Like terms (equal keys)
// are always merged, a term whose coefficient becomes exactly zero is removed,
// and terms are visited in ascending id order.
class PauliOperator {
 public:
  using PauliTerm = HamiltonianPauli::PauliTerm;
  using TermTable = std::map<uint64_t, PauliTerm>;
  using LetterString = std::tuple<std::string, std::vector<size_t>, std::complex<double>>;

  PauliOperator();
  PauliOperator(const PauliOperator& other);
  PauliOperator(PauliOperator&& other) noexcept;
  PauliOperator& operator=(const PauliOperator& other);
  PauliOperator& operator=(PauliOperator&& other) noexcept;
  ~PauliOperator();

  // One letter, "X", "Y", "Z" or "I", on qubit 0.
  explicit PauliOperator(const std::string& letter);
  // Texts such as "X0 Z1" with their coefficients.
  explicit PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms);
  PauliOperator(const std::vector<std::string>& texts, const std::vector<std::complex<double>>& coefs);
  // Letter strings, character p on qubit p (on the mirrored qubit when reverse).
  PauliOperator(const std::vector<std::string>& letters, const std::vector<std::complex<double>>& coefs,
                bool reverse);
  explicit PauliOperator(const std::vector<LetterString>& terms);
  explicit PauliOperator(const PauliTerm& term);
  // The Pauli decomposition of a 2^n x 2^n matrix, acting as the matrix does.
  explicit PauliOperator(const RealDenseMatrix& matrix);
  explicit PauliOperator(const ComplexDenseMatrix& matrix);

  void push_back(const PauliTerm& term);
  PauliOperator& update_by_add(const PauliTerm& term);
  PauliOperator& update_by_sub(const PauliTerm& term);
  PauliOperator operator+(const PauliTerm& term) const;
  PauliOperator operator-(const PauliTerm& term) const;

  PauliOperator& update_by_add(const PauliOperator& other);
  PauliOperator& update_by_sub(const PauliOperator& other);
  PauliOperator operator+(const PauliOperator& other) const;
  PauliOperator operator-(const PauliOperator& other) const;
  PauliOperator& operator+=(const PauliOperator& other);
  PauliOperator& operator-=(const PauliOperator& other);

  PauliOperator& update_by_multiply(const std::complex<double>& scalar);
  PauliOperator operator*(const std::complex<double>& scalar) const;
  PauliOperator& operator*=(std::complex<double> scalar);
  PauliOperator& update_by_divide(const std::complex<double>& scalar);
  PauliOperator operator/(const std::complex<double>& scalar) const;

  PauliOperator operator*(const PauliOperator& other) const;
  PauliOperator& operator*=(const PauliOperator& other);
  // Tensor product: other's qubit i lands on qubit max_qbit_idx() + 1 + i.
  // This operator's terms take its maximum as their own on the way.
  PauliOperator operator^(const PauliOperator& other);
  PauliOperator operator^(unsigned long power) const;
  PauliOperator& operator^=(const PauliOperator& other);
  PauliOperator& operator^=(unsigned long power);

  size_t max_qbit_idx() const { return m_max_qbit_idx; }
  void set_max_qbit_idx(size_t max_qbit_idx);

  // Same maximum, same strings, coefficients within 1e-4 in each part.
  bool is_equal_with(const PauliOperator& other) const;
  bool operator==(const PauliOperator& other) const { return is_equal_with(other); }

  std::string to_string_with_I(bool reverse) const;
  std::string to_string_without_I(bool reverse) const;

  // For every term: a letter ('X', 'Y', 'Z' or 'I') for every qubit up to the
  // operator's maximum, and the coefficient.
  std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> korvo2_QHamiltonian() const;

  // PauliTerm::to_qcircuit of every term, in id order.
  std::vector<std::pair<QCircuit, std::complex<double>>> to_qcircuits() const;

  // Groups of pairwise commuting terms (qubit by qubit when qubit_wise).
  std::vector<PauliOperator> group_commuting(bool qubit_wise) const;

  // The terms by id, in ascending id order. Built on first ask (several
  // threads may ask at once); once built it follows every change, as a
  // member would, so a reference to it stays good for the operator's life.
  const TermTable& terms() const;

 private:
  // Terms stored by operator-level routes span the operator's maximum; a walk
  // over all of them is needed only when some term does not.
  void sync_max_qbit_idx() {
    if (!m_terms_at_max) set_max_qbit_idx(m_max_qbit_idx);
  }
  // push_back; a new term below the maximum is raised to it when pad_to_max.
  void insert(const PauliTerm& term, bool pad_to_max);
  // The same for a term given by its key words, key maximum, own maximum and
  // coefficient.
  void insert(std::span<const uint64_t> words, size_t key_max, size_t term_max, std::complex<double> coef,
              bool pad_to_max);
  // insert without its checks: a sum that overflows is stored as it comes.
  void insert_unchecked(std::span<const uint64_t> words, size_t key_max, size_t term_max,
                        std::complex<double> coef);
  // The product `*this * other` once its rounded route has overflowed: the
  // terms whose rounded sum is not finite summed again exactly.
  PauliOperator exact_product(const PauliOperator& other) const;
  // insert's two outcomes, once the coefficient is checked: `coef` added to
  // the stored term `id` (removed when it sums to zero), or a new term
  // stored under `hash`, the hash of its significant words, in `slot` where
  // its lookup ended (PackedTerms::add).
  void merge(uint64_t id, std::complex<double> coef);
  void store(std::span<const uint64_t> words, size_t key_max, size_t term_max, std::complex<double> coef,
             size_t hash, size_t slot, bool pad_to_max);
  // store under a given id; the freed ids and the id count are the caller's.
  void store_as(uint64_t id, std::span<const uint64_t> words, size_t key_max, size_t term_max,
                std::complex<double> coef, size_t hash, size_t slot, bool pad_to_max);
  // What a sum of operators changed, to undo it when the sum is refused.
  class SumLog;
  // Whether adding `theirs` can be made so that nothing fails once it is
  // under way, and if so the room for it made: then it needs no log.
  bool room_for_sum(const HamiltonianPauli::PackedTerms& theirs);
  // Lands each of `theirs` terms: merged into the stored term with the same
  // letters or stored anew. With a log, each change is noted before it is
  // made; without one, a refusal leaves this operator half-changed, so only
  // a sum's own new operator goes without, or a sum room_for_sum prepared.
  void add_terms(const HamiltonianPauli::PackedTerms& theirs, SumLog* log);
  // A copy with rows for `extra_terms` more terms: where a sum starts.
  PauliOperator copy_with_room(size_t extra_terms) const;
  // Every coefficient c becomes scale(c), all or none.
  template <typename Scale>
  PauliOperator& scale_coefficients(Scale scale);
  template <typename Matrix>
  void push_decomposition(const Matrix& matrix);
  // Changes come from one thread, with no reader beside it: the table, once
  // asked for, is kept in step with the stored rows.
  TermTable* built_table() { return const_cast<TermTable*>(m_table.load(std::memory_order_relaxed)); }
  // The row of one id was added, changed or removed.
  void table_note(uint64_t id);
  // Any number of rows changed.
  void table_resync();

  uint64_t m_max_qbit_idx = 0;
  uint64_t m_id_count = 0;
  std::vector<uint64_t> m_free_ids;
  HamiltonianPauli::PackedTerms m_packed;
  // Every stored term's get_max_qbit_idx() equals m_max_qbit_idx.
  bool m_terms_at_max = true;
  mutable std::atomic<const TermTable*> m_table{nullptr};
};

PauliOperator operator*(std::complex<double> scalar, const PauliOperator& op);

}  // namespace Korvo3
