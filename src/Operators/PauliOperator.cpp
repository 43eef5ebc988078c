#include "Operators/PauliOperator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "CoefficientArithmetic.h"
#include "Core/Cancellation.h"
#include "OperatorErrors.h"
#include "PairProducts.h"
#include "PauliPhases.h"

namespace Korvo3 {

namespace {

constexpr std::complex<double> zero{0.0, 0.0};
constexpr std::complex<double> minus_one{-1.0, 0.0};

using HamiltonianPauli::PackedTerms;

void require_equal_lengths(size_t texts, size_t coefs) {
  if (texts == coefs) return;
  throw std::invalid_argument(operator_errors::text(
      "PauliOperator::PauliOperator", "the pauli texts and the coefficients must be lists of equal length.",
      "Here,there are " + std::to_string(texts) + " texts and " + std::to_string(coefs) + " coefficients."));
}

// A NaN or infinite coefficient would only surface later as a NaN result,
// and makes the operator unequal to itself.
void refuse_unless_finite(std::span<const uint64_t> words, const PackedTerms::Row& row) {
  if (std::isfinite(row.coef.real()) && std::isfinite(row.coef.imag())) [[likely]]
    return;
  const HamiltonianPauli::PauliTerm term = PackedTerms::make_term(words, row);
  throw std::invalid_argument("PauliOperator: the term \"" + term.paulis_str("", false, false) +
                              "\" has the coefficient (" + std::to_string(row.coef.real()) + "," +
                              std::to_string(row.coef.imag()) + "), not a finite number");
}

}  // namespace

PauliOperator::PauliOperator() = default;

// The table of terms by id is not copied: the copy builds its own if asked.
PauliOperator::PauliOperator(const PauliOperator& other)
    : m_max_qbit_idx(other.m_max_qbit_idx),
      m_id_count(other.m_id_count),
      m_free_ids(other.m_free_ids),
      m_packed(other.m_packed),
      m_terms_at_max(other.m_terms_at_max) {}

PauliOperator::PauliOperator(PauliOperator&& other) noexcept
    : m_max_qbit_idx(other.m_max_qbit_idx),
      m_id_count(other.m_id_count),
      m_free_ids(std::move(other.m_free_ids)),
      m_packed(std::exchange(other.m_packed, {})),
      m_terms_at_max(other.m_terms_at_max),
      m_table(other.m_table.exchange(nullptr)) {}

// A table this operator handed out stays its own and takes the new terms.
PauliOperator& PauliOperator::operator=(PauliOperator&& other) noexcept {
  if (this == &other) return *this;
  TermTable* theirs = const_cast<TermTable*>(other.m_table.exchange(nullptr));
  m_max_qbit_idx = other.m_max_qbit_idx;
  m_id_count = other.m_id_count;
  m_free_ids = std::move(other.m_free_ids);
  m_packed = std::exchange(other.m_packed, {});
  m_terms_at_max = other.m_terms_at_max;
  TermTable* mine = built_table();
  if (mine == nullptr) {
    m_table.store(theirs);
  } else if (theirs != nullptr) {
    *mine = std::move(*theirs);
    delete theirs;
  } else {
    // Short of memory, the table is let go and built again when asked.
    try {
      table_resync();
    } catch (...) {
      delete const_cast<TermTable*>(m_table.exchange(nullptr));
    }
  }
  return *this;
}

void PauliOperator::table_note(uint64_t id) {
  TermTable* table = built_table();
  if (table == nullptr) return;
  const auto it = table->find(id);
  if (!m_packed.live(id)) {
    if (it != table->end()) table->erase(it);
  } else if (it == table->end()) {
    table->emplace(id, m_packed.term(id));
  } else {
    it->second = m_packed.term(id);
  }
}

// One walk of both in id order: entries of ids still stored keep their place
// (references to them stay good), others go, new ones come in.
void PauliOperator::table_resync() {
  TermTable* table = built_table();
  if (table == nullptr) return;
  auto it = table->begin();
  for (uint64_t id = 1; id < m_packed.id_end(); ++id) {
    while (it != table->end() && it->first < id) it = table->erase(it);
    const bool listed = it != table->end() && it->first == id;
    if (!m_packed.live(id)) {
      if (listed) it = table->erase(it);
    } else if (listed) {
      it->second = m_packed.term(id);
      ++it;
    } else {
      table->emplace_hint(it, id, m_packed.term(id));
    }
  }
  table->erase(it, table->end());
}

PauliOperator& PauliOperator::operator=(const PauliOperator& other) {
  if (this != &other) *this = PauliOperator(other);
  return *this;
}

PauliOperator::~PauliOperator() { delete m_table.load(std::memory_order_relaxed); }

const PauliOperator::TermTable& PauliOperator::terms() const {
  if (const TermTable* table = m_table.load(std::memory_order_acquire)) return *table;
  auto built = std::make_unique<TermTable>();
  for (uint64_t id = 1; id < m_packed.id_end(); ++id)
    if (m_packed.live(id)) built->emplace_hint(built->end(), id, m_packed.term(id));
  const TermTable* expected = nullptr;
  // Another thread may have built the same table first: theirs is kept.
  if (m_table.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *built.release();
  return *expected;
}

PauliOperator::PauliOperator(const std::string& letter) {
  push_back(PauliTerm(letter));
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms) {
  // Millions of terms take seconds: a cancellable call ends between two.
  for (const auto& [text, coef] : terms) {
    cancellation::checkpoint();
    push_back(PauliTerm(text, coef));
  }
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::vector<std::string>& texts, const std::vector<std::complex<double>>& coefs) {
  require_equal_lengths(texts.size(), coefs.size());
  for (size_t i = 0; i < texts.size(); ++i) push_back(PauliTerm(texts[i], coefs[i]));
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::vector<std::string>& letters, const std::vector<std::complex<double>>& coefs,
                             bool reverse) {
  require_equal_lengths(letters.size(), coefs.size());
  for (size_t i = 0; i < letters.size(); ++i) {
    const std::string& string = letters[i];
    PauliTerm term(coefs[i]);
    for (size_t p = 0; p < string.size(); ++p) term.push_back(reverse ? string[string.size() - 1 - p] : string[p], p);
    push_back(term);
  }
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::vector<LetterString>& terms) {
  for (const auto& [letters, qubits, coef] : terms) {
    PauliTerm term;
    term.set_coef(coef);
    for (size_t n = 0; n < letters.size(); ++n) term.push_back(letters[n], qubits.at(n));
    push_back(term);
  }
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const PauliTerm& term) { push_back(term); }

void PauliOperator::push_back(const PauliTerm& term) { insert(term, false); }

void PauliOperator::insert(const PauliTerm& term, bool pad_to_max) {
  const HamiltonianPauli::KeyType& key = term.get_key();
  insert(key.m_words, key.m_max_idx, term.get_max_qbit_idx(), term.get_coef(), pad_to_max);
}

void PauliOperator::insert(std::span<const uint64_t> words, size_t key_max, size_t term_max,
                           std::complex<double> coef, bool pad_to_max) {
  refuse_unless_finite(words, PackedTerms::Row{coef, uint16_t(term_max), uint16_t(key_max)});
  if (coef == zero) return;
  const auto significant = PackedTerms::significant(words);
  const size_t hash = PackedTerms::hash_of(significant);
  const PackedTerms::Probe probe = m_packed.probe(significant, hash);
  if (probe.id != 0) {
    // Two finite coefficients can sum past the largest double: refused as
    // construction refuses that coefficient, before the term changes.
    PackedTerms::Row merged = m_packed.row(probe.id);
    merged.coef += coef;
    refuse_unless_finite(words, merged);
    merge(probe.id, coef);
    return;
  }
  store(words, key_max, term_max, coef, hash, probe.slot, pad_to_max);
}

void PauliOperator::insert_unchecked(std::span<const uint64_t> words, size_t key_max, size_t term_max,
                                     std::complex<double> coef) {
  if (coef == zero) return;
  const auto significant = PackedTerms::significant(words);
  const size_t hash = PackedTerms::hash_of(significant);
  const PackedTerms::Probe probe = m_packed.probe(significant, hash);
  if (probe.id != 0)
    merge(probe.id, coef);
  else
    store(words, key_max, term_max, coef, hash, probe.slot, false);
}

void PauliOperator::merge(uint64_t id, std::complex<double> coef) {
  PackedTerms::Row& stored = m_packed.row(id);
  stored.coef += coef;
  if (stored.coef == zero) {
    m_packed.erase(id);
    m_free_ids.push_back(id);
  }
  table_note(id);
}

void PauliOperator::store(std::span<const uint64_t> words, size_t key_max, size_t term_max,
                          std::complex<double> coef, size_t hash, size_t slot, bool pad_to_max) {
  const bool recycled = !m_free_ids.empty();
  const uint64_t id = recycled ? m_free_ids.back() : m_id_count + 1;
  store_as(id, words, key_max, term_max, coef, hash, slot, pad_to_max);
  if (recycled)
    m_free_ids.pop_back();
  else
    m_id_count = id;
  table_note(id);
}

void PauliOperator::store_as(uint64_t id, std::span<const uint64_t> words, size_t key_max, size_t term_max,
                             std::complex<double> coef, size_t hash, size_t slot, bool pad_to_max) {
  m_packed.add(id, words, key_max, term_max, coef, hash, slot);
  if (term_max > m_max_qbit_idx) {
    m_max_qbit_idx = term_max;
    // The terms already stored now lie below the maximum.
    m_terms_at_max = m_packed.size() == 1;
  } else if (term_max < m_max_qbit_idx) {
    if (pad_to_max)
      m_packed.row(id).term_max = uint16_t(m_max_qbit_idx);
    else
      m_terms_at_max = false;
  }
}

PauliOperator& PauliOperator::update_by_add(const PauliTerm& term) {
  push_back(term);
  return *this;
}

PauliOperator& PauliOperator::update_by_sub(const PauliTerm& term) {
  push_back(term * minus_one);
  return *this;
}

PauliOperator PauliOperator::operator+(const PauliTerm& term) const {
  PauliOperator sum(*this);
  sum.update_by_add(term);
  return sum;
}

PauliOperator PauliOperator::operator-(const PauliTerm& term) const {
  PauliOperator difference(*this);
  difference.push_back(term * minus_one);
  return difference;
}

// The state of an operator before a sum of operators, and every change the
// sum made to a term stored before it, each noted before it is made: a
// refused sum is undone in steps that allocate nothing. Terms stored under
// ids past the old ones need no note (each of the sum's terms lands once, so
// none of them is touched again): the undo erases whatever lives there. The
// sum takes freed ids from a stack kept beside the operator's own list,
// overwriting entries of it (kept here first) rather than popping them, so
// that putting them back needs no memory.
class PauliOperator::SumLog {
 public:
  SumLog(PauliOperator& op, size_t terms)
      : m_op(op),
        m_max_qbit_idx(op.m_max_qbit_idx),
        m_id_count(op.m_id_count),
        m_id_end(op.m_packed.id_end()),
        m_terms_at_max(op.m_terms_at_max),
        m_free_count(op.m_free_ids.size()),
        m_top(m_free_count) {
    // Room for a note per merge; a note past it is asked for before the
    // change it notes, so a refusal there leaves nothing to undo for it.
    m_landed.reserve(std::min(terms, op.m_packed.size() + m_free_count));
    const size_t taken = std::min(m_free_count, terms);
    m_free_tail.assign(op.m_free_ids.end() - ptrdiff_t(taken), op.m_free_ids.end());
  }

  // The id a new term takes: the last freed one, else one past the last issued.
  uint64_t next_id() { return m_top > 0 ? m_op.m_free_ids[--m_top] : ++m_op.m_id_count; }
  void added(uint64_t id) {
    if (id < m_id_end) m_landed.push_back({uint32_t(id), kAdded, {}});
  }
  // Before `id`'s coefficient changes; `cancelled`: to zero, so that the
  // term is erased and its id freed.
  void merged(uint64_t id, bool cancelled) {
    const PackedTerms& packed = m_op.m_packed;
    if (!cancelled) {
      m_landed.push_back({uint32_t(id), kMerged, packed.row(id).coef});
      return;
    }
    const auto words = packed.words(id);
    m_landed.push_back({uint32_t(id), uint32_t(m_cancelled.size()), packed.row(id).coef});
    m_cancelled.push_back({packed.row(id), m_cancelled_words.size()});
    m_cancelled_words.insert(m_cancelled_words.end(), words.begin(), words.end());
  }
  void freed(uint64_t id) {
    if (m_top < m_op.m_free_ids.size())
      m_op.m_free_ids[m_top] = id;
    else
      m_op.m_free_ids.push_back(id);
    ++m_top;
  }
  void commit() { m_op.m_free_ids.resize(m_top); }

  void undo() noexcept {
    PackedTerms& packed = m_op.m_packed;
    // The new ids first: the index then holds no more terms at any step
    // below than it held at that point of the sum, so storing a cancelled
    // term again allocates nothing.
    for (uint64_t id = m_id_end; id < packed.id_end(); ++id) packed.erase(id);
    for (auto landed = m_landed.rbegin(); landed != m_landed.rend(); ++landed) {
      if (landed->cancelled == kAdded) {
        packed.erase(landed->id);
      } else if (landed->cancelled == kMerged || packed.live(landed->id)) {
        packed.row(landed->id).coef = landed->coef;
      } else {
        const Cancelled& gone = m_cancelled[landed->cancelled];
        const std::span<const uint64_t> words(m_cancelled_words.data() + gone.first_word, gone.row.word_count);
        packed.add(landed->id, words, gone.row.key_max, gone.row.term_max, gone.row.coef,
                   PackedTerms::hash_of(PackedTerms::significant(words)));
      }
    }
    const uint64_t id_end = packed.id_end();
    packed.drop_rows_from(m_id_end);
    std::copy(m_free_tail.begin(), m_free_tail.end(),
              m_op.m_free_ids.begin() + ptrdiff_t(m_free_count - m_free_tail.size()));
    m_op.m_free_ids.resize(m_free_count);
    m_op.m_id_count = m_id_count;
    m_op.m_max_qbit_idx = m_max_qbit_idx;
    m_op.m_terms_at_max = m_terms_at_max;
    // The table takes the old terms back; short of memory, it is let go and
    // built again when asked.
    try {
      for (uint64_t id = m_id_end; id < id_end; ++id) m_op.table_note(id);
      for (const Landed& landed : m_landed) m_op.table_note(landed.id);
    } catch (...) {
      delete const_cast<TermTable*>(m_op.m_table.exchange(nullptr));
    }
  }

 private:
  static constexpr uint32_t kAdded = UINT32_MAX, kMerged = UINT32_MAX - 1;
  // Ids, and so cancelled terms, stay below 2^32.
  struct Landed {
    uint32_t id;
    uint32_t cancelled;         // kAdded, kMerged, or the entry of m_cancelled
    std::complex<double> coef;  // before the sum
  };
  struct Cancelled {
    PackedTerms::Row row;
    size_t first_word;
  };
  PauliOperator& m_op;
  const uint64_t m_max_qbit_idx, m_id_count, m_id_end;
  const bool m_terms_at_max;
  const size_t m_free_count;
  size_t m_top;
  std::vector<uint64_t> m_free_tail;
  std::vector<Landed> m_landed;
  std::vector<Cancelled> m_cancelled;
  std::vector<uint64_t> m_cancelled_words;
};

void PauliOperator::add_terms(const PackedTerms& theirs, SumLog* log) {
  // The larger of the two, not their total: like terms merge, and the index
  // grows by itself when more stay.
  m_packed.reserve(std::max(m_packed.size(), theirs.size()));
  // Once the index is larger than a core's cache each lookup waits for
  // memory: then the slots of the term kIndexAhead on, and the row and words
  // of the one kTermAhead on, are asked for while this one is looked up.
  // Their hashes wait in a ring, each worked out once. Smaller, the asking
  // would cost more than it saves.
  constexpr uint64_t kIndexAhead = 16, kTermAhead = 8;
  constexpr size_t kCachedSlots = size_t(1) << 16;
  const bool fetch_ahead = m_packed.index_slots() > kCachedSlots;
  std::array<size_t, kIndexAhead> hashes{};
  const uint64_t end = theirs.id_end();
  const auto hash_at = [&theirs](uint64_t id) {
    return PackedTerms::hash_of(PackedTerms::significant(theirs.words(id)));
  };
  if (fetch_ahead)
    for (uint64_t id = 1; id < std::min(end, 1 + kIndexAhead); ++id)
      if (theirs.live(id)) hashes[id % kIndexAhead] = hash_at(id);
  for (uint64_t id = 1; id < end; ++id) {
    size_t hash = 0;
    if (fetch_ahead) {
      if (id + kTermAhead < end && theirs.live(id + kTermAhead))
        m_packed.prefetch_term(hashes[(id + kTermAhead) % kIndexAhead]);
      // Read before its place in the ring goes to the term kIndexAhead on.
      hash = hashes[id % kIndexAhead];
      if (id + kIndexAhead < end && theirs.live(id + kIndexAhead)) {
        hashes[id % kIndexAhead] = hash_at(id + kIndexAhead);
        m_packed.prefetch_index(hashes[id % kIndexAhead]);
      }
    }
    if (!theirs.live(id)) continue;
    const PackedTerms::Row& row = theirs.row(id);
    const auto words = theirs.words(id);
    const auto significant = PackedTerms::significant(words);
    if (!fetch_ahead) hash = PackedTerms::hash_of(significant);
    const PackedTerms::Probe probe = m_packed.probe(significant, hash);
    if (probe.id == 0) {
      if (log == nullptr) {
        store(words, row.key_max, row.term_max, row.coef, hash, probe.slot, true);
        continue;
      }
      const uint64_t new_id = log->next_id();
      log->added(new_id);
      store_as(new_id, words, row.key_max, row.term_max, row.coef, hash, probe.slot, true);
      table_note(new_id);
      continue;
    }
    PackedTerms::Row merged = m_packed.row(probe.id);
    merged.coef += row.coef;
    refuse_unless_finite(words, merged);
    if (log == nullptr) {
      merge(probe.id, row.coef);
      continue;
    }
    log->merged(probe.id, merged.coef == zero);
    m_packed.row(probe.id).coef = merged.coef;
    if (merged.coef == zero) {
      m_packed.erase(probe.id);
      log->freed(probe.id);
    }
    table_note(probe.id);
  }
}

PauliOperator PauliOperator::copy_with_room(size_t extra_terms) const {
  PauliOperator copy;
  copy.m_max_qbit_idx = m_max_qbit_idx;
  copy.m_id_count = m_id_count;
  copy.m_free_ids = m_free_ids;
  copy.m_packed = PackedTerms::copy_with_room(m_packed, extra_terms);
  copy.m_terms_at_max = m_terms_at_max;
  return copy;
}

// What can fail in a sum once under way: a merged coefficient past the
// largest double, memory (the index, the rows, the key words, the freed ids,
// the table's entries), and ids past 2^32 - 1. Each of their terms lands once
// (their letters are distinct), so a stored term merges at most once: with
// every part of every coefficient on both sides below half the largest
// double, none overflows. The rest is ruled out or reserved here, before
// anything changes.
bool PauliOperator::room_for_sum(const PackedTerms& theirs) {
  // Reading every coefficient of this operator would cost more than the log
  // saves when it is much larger than theirs; the table's entries are
  // allocated one by one.
  constexpr size_t kMostTimesTheirs = 4;
  const size_t mine = m_packed.size(), added = theirs.size();
  if (mine > kMostTimesTheirs * added || built_table() != nullptr) return false;
  if (theirs.widest_key() > m_packed.widest_key() || m_id_count + added > UINT32_MAX) return false;
  constexpr double half_largest = std::numeric_limits<double>::max() / 2;
  if (!theirs.coefficients_below(half_largest) || !m_packed.coefficients_below(half_largest)) return false;
  try {
    // add_terms' own reserve first, so that the room below adds to it.
    m_packed.reserve(std::max(mine, added));
    m_packed.make_room(added, std::max(m_packed.id_end(), m_id_count + added + 1));
    // Each of this operator's terms can be cancelled, freeing its id, once.
    const size_t most_free = m_free_ids.size() + std::min(mine, added);
    if (most_free > m_free_ids.capacity()) m_free_ids.reserve(std::max(most_free, 2 * m_free_ids.capacity()));
  } catch (...) {
    m_packed.release_room();
    throw;
  }
  return true;
}

PauliOperator& PauliOperator::update_by_add(const PauliOperator& other) {
  // Adding an operator to itself must read its terms before they change.
  if (&other == this) return update_by_add(PauliOperator(other));
  // Each term takes the maximum on the way in, so one added term costs what
  // it costs whatever the size of this operator, unless it raises the maximum.
  // Each of their terms is looked up once and lands there and then.
  if (room_for_sum(other.m_packed)) {
    add_terms(other.m_packed, nullptr);
    m_packed.release_room();
    sync_max_qbit_idx();
    return *this;
  }
  // A refusal on the way undoes the terms landed before it, so this
  // operator is left as it was.
  SumLog log(*this, other.m_packed.size());
  try {
    add_terms(other.m_packed, &log);
  } catch (...) {
    log.undo();
    throw;
  }
  log.commit();
  sync_max_qbit_idx();
  return *this;
}

PauliOperator& PauliOperator::update_by_sub(const PauliOperator& other) { return update_by_add(other * minus_one); }

// A new operator needs no log: refused, it is dropped, and this one was
// never changed.
PauliOperator PauliOperator::operator+(const PauliOperator& other) const {
  PauliOperator sum = copy_with_room(other.m_packed.size());
  sum.add_terms(other.m_packed, nullptr);
  sum.sync_max_qbit_idx();
  return sum;
}

PauliOperator PauliOperator::operator-(const PauliOperator& other) const {
  const PauliOperator negated = other * minus_one;
  PauliOperator difference = copy_with_room(negated.m_packed.size());
  difference.add_terms(negated.m_packed, nullptr);
  difference.sync_max_qbit_idx();
  return difference;
}

PauliOperator& PauliOperator::operator+=(const PauliOperator& other) { return update_by_add(other); }

PauliOperator& PauliOperator::operator-=(const PauliOperator& other) { return update_by_sub(other); }

namespace {

void refuse_unless_finite_scalar(const std::complex<double>& scalar) {
  if (std::isfinite(scalar.real()) && std::isfinite(scalar.imag())) return;
  throw std::invalid_argument("PauliOperator: the scalar (" + std::to_string(scalar.real()) + "," +
                              std::to_string(scalar.imag()) + ") is not a finite number");
}

}  // namespace

template <typename Scale>
PauliOperator& PauliOperator::scale_coefficients(Scale scale) {
  // A product or quotient can overflow where scalar and coefficient are
  // both finite; such a coefficient is refused as construction refuses it,
  // before any term changes.
  bool underflows = false;
  for (uint64_t id = 1; id < m_packed.id_end(); ++id) {
    if (!m_packed.live(id)) continue;
    const std::complex<double> coef = scale(m_packed.row(id).coef);
    underflows |= coef == zero;
    if (std::isfinite(coef.real()) && std::isfinite(coef.imag())) [[likely]]
      continue;
    PackedTerms::Row scaled = m_packed.row(id);
    scaled.coef = coef;
    refuse_unless_finite(m_packed.words(id), scaled);
  }
  // Terms scaled to zero free their ids. The longer list is made before any
  // coefficient changes, so running short of memory changes nothing.
  std::vector<uint64_t> free_ids;
  if (underflows) {
    free_ids = m_free_ids;
    for (uint64_t id = 1; id < m_packed.id_end(); ++id)
      if (m_packed.live(id) && scale(m_packed.row(id).coef) == zero) free_ids.push_back(id);
  }
  for (uint64_t id = 1; id < m_packed.id_end(); ++id)
    if (m_packed.live(id)) m_packed.row(id).coef = scale(m_packed.row(id).coef);
  if (underflows) {
    for (uint64_t id = 1; id < m_packed.id_end(); ++id)
      if (m_packed.live(id) && m_packed.row(id).coef == zero) m_packed.erase(id);
    m_free_ids.swap(free_ids);
  }
  // The table is a cache of the terms: short of memory it is let go and
  // built again when asked.
  try {
    table_resync();
  } catch (...) {
    delete const_cast<TermTable*>(m_table.exchange(nullptr));
  }
  sync_max_qbit_idx();
  return *this;
}

PauliOperator& PauliOperator::update_by_multiply(const std::complex<double>& scalar) {
  refuse_unless_finite_scalar(scalar);
  return scale_coefficients(
      [scalar](std::complex<double> coef) { return HamiltonianPauli::coef_product(scalar, coef); });
}

PauliOperator PauliOperator::operator*(const std::complex<double>& scalar) const {
  PauliOperator product(*this);
  product.update_by_multiply(scalar);
  return product;
}

PauliOperator operator*(std::complex<double> scalar, const PauliOperator& op) { return op * scalar; }

PauliOperator& PauliOperator::operator*=(std::complex<double> scalar) { return update_by_multiply(scalar); }

PauliOperator& PauliOperator::update_by_divide(const std::complex<double>& scalar) {
  if (scalar == zero) {
    throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : PauliOperator::update_by_divide\n" +
                             "\t<Requirement>: Can't divide 0. The scalar must be no zero.\n" +
                             "\t<Problem>:Here, The scalar equals 0.\n");
  }
  refuse_unless_finite_scalar(scalar);
  // Each coefficient is divided: a tiny divisor's reciprocal overflows where
  // the quotients do not. A real divisor divides each part alone, exactly
  // rounded, and an overflowing part stays an infinity beside a finite one.
  if (scalar.imag() == 0.0) {
    const double divisor = scalar.real();
    return scale_coefficients([divisor](std::complex<double> coef) { return coef / divisor; });
  }
  return scale_coefficients(
      [scalar](std::complex<double> coef) { return HamiltonianPauli::coef_quotient(coef, scalar); });
}

PauliOperator PauliOperator::operator/(const std::complex<double>& scalar) const {
  PauliOperator quotient(*this);
  quotient.update_by_divide(scalar);
  return quotient;
}

PauliOperator PauliOperator::operator*(const PauliOperator& other) const {
  PauliOperator product;
  try {
    HamiltonianPauli::each_pair_product<false>(
        m_packed, other.m_packed,
        [&product](std::span<const uint64_t> words, size_t key_max, size_t term_max, std::complex<double> coef,
                   std::complex<double>, std::complex<double>, std::complex<double>) {
          product.insert(words, key_max, term_max, coef, false);
        });
  } catch (const std::invalid_argument&) {
    // A pair's product or a term's running sum overflowed: the exact sum
    // may still be finite.
    return exact_product(other);
  }
  return product;
}

PauliOperator& PauliOperator::operator*=(const PauliOperator& other) {
  PauliOperator product = *this * other;
  *this = product;
  return *this;
}

PauliOperator PauliOperator::operator^(const PauliOperator& other) {
  std::vector<PauliTerm> rights;  // `other` may be this operator
  rights.reserve(other.m_packed.size());
  for (uint64_t id = 1; id < other.m_packed.id_end(); ++id)
    if (other.m_packed.live(id)) rights.push_back(other.m_packed.term(id));
  PauliOperator product;
  for (uint64_t id = 1; id < m_packed.id_end(); ++id) {
    if (!m_packed.live(id)) continue;
    PackedTerms::Row padded = m_packed.row(id);
    padded.term_max = uint16_t(m_max_qbit_idx);
    const PauliTerm left = PackedTerms::make_term(m_packed.words(id), padded);
    for (const PauliTerm& term : rights) product.push_back(left ^ term);
  }
  product.sync_max_qbit_idx();
  // The terms take the maximum only once the product stands: a refused
  // product leaves this operator as it was.
  for (uint64_t id = 1; id < m_packed.id_end(); ++id)
    if (m_packed.live(id)) m_packed.row(id).term_max = uint16_t(m_max_qbit_idx);
  m_terms_at_max = true;
  table_resync();
  return product;
}

PauliOperator PauliOperator::operator^(unsigned long power) const {
  // Each factor adds max_qbit_idx() + 1 qubits; refuse before any work when
  // the power cannot fit below the qubit limit.
  const size_t span = m_max_qbit_idx + 1;
  if (m_packed.size() != 0 && power > 1 && power > HamiltonianPauli::pauli_qubit_limit / span) {
    throw std::out_of_range(operator_errors::qubit_limit_text(
        "PauliOperator::operator^", "above " + std::to_string(HamiltonianPauli::pauli_qubit_limit - 1)));
  }
  PauliOperator result(*this);
  for (unsigned long step = 1; step < power; ++step) {
    result = result ^ *this;
    // Without terms every further factor gives the same empty operator.
    if (result.m_packed.size() == 0) break;
  }
  result.sync_max_qbit_idx();
  return result;
}

PauliOperator& PauliOperator::operator^=(const PauliOperator& other) {
  PauliOperator product = *this ^ other;
  *this = product;
  return *this;
}

PauliOperator& PauliOperator::operator^=(unsigned long power) {
  PauliOperator product = *this ^ power;
  *this = product;
  return *this;
}

void PauliOperator::set_max_qbit_idx(size_t max_qbit_idx) {
  // Every term is asked before anything changes, so a refusal leaves the
  // operator as it was.
  for (uint64_t id = 1; id < m_packed.id_end(); ++id) {
    if (!m_packed.live(id) || m_packed.row(id).term_max <= max_qbit_idx) continue;
    m_packed.term(id).set_max_qbit_idx(max_qbit_idx);  // throws the term's own refusal
  }
  if (max_qbit_idx >= HamiltonianPauli::pauli_qubit_limit) {
    throw std::out_of_range(
        operator_errors::qubit_limit_text("PauliOperator::set_max_qbit_idx", std::to_string(max_qbit_idx)));
  }
  m_max_qbit_idx = max_qbit_idx;
  for (uint64_t id = 1; id < m_packed.id_end(); ++id)
    if (m_packed.live(id)) m_packed.row(id).term_max = uint16_t(max_qbit_idx);
  m_terms_at_max = true;
  // The table holds every stored term already (it follows every change):
  // only their maximum changes, in place, so that nothing can fail here.
  if (TermTable* table = built_table())
    for (auto& [id, term] : *table) PackedTerms::set_term_max(term, max_qbit_idx);
}

bool PauliOperator::is_equal_with(const PauliOperator& other) const {
  if (m_max_qbit_idx != other.m_max_qbit_idx || m_packed.size() != other.m_packed.size()) return false;
  for (uint64_t id = 1; id < other.m_packed.id_end(); ++id) {
    if (!other.m_packed.live(id)) continue;
    const auto words = PackedTerms::significant(other.m_packed.words(id));
    const uint64_t mine = m_packed.find(words, PackedTerms::hash_of(words));
    if (mine == 0) return false;
    // PauliTerm::is_equal_with, the keys being equal.
    const std::complex<double> a = other.m_packed.row(id).coef, b = m_packed.row(mine).coef;
    if (!(std::abs(a.real() - b.real()) < 1e-4 && std::abs(a.imag() - b.imag()) < 1e-4)) return false;
  }
  return true;
}

std::string PauliOperator::to_string_with_I(bool reverse) const {
  std::ostringstream out;
  out << "{ " << "qbit_totql = " << m_max_qbit_idx + 1 << ", ";
  out << "paulis = [ ";
  for (const auto& [id, term] : terms())
    if (term.get_coef() != zero) out << "'" << term.paulis_str("", true, reverse) << "', ";
  out << "], " << "coefs = [ ";
  for (const auto& [id, term] : terms())
    if (term.get_coef() != zero) out << term.coef_str("") << ", ";
  out << "] " << "}";
  return out.str();
}

std::string PauliOperator::to_string_without_I(bool reverse) const {
  std::ostringstream out;
  out << "{ " << "qbit_total = " << m_max_qbit_idx + 1 << ", ";
  out << "pauli_with_coef_s = { ";
  for (const auto& [id, term] : terms())
    if (term.get_coef() != zero) out << "'" << term.paulis_str("", false, reverse) << "':" << term.coef_str("") << ", ";
  out << "} }";
  return out.str();
}

std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> PauliOperator::korvo2_QHamiltonian() const {
  std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> out;
  out.reserve(m_packed.size());
  for (const auto& [id, term] : terms()) {
    std::map<size_t, char> letters;
    for (size_t qubit = 0; qubit <= m_max_qbit_idx; ++qubit) letters.emplace_hint(letters.end(), qubit, 'I');
    term.for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli letter) {
      letters[qubit] = letter.to_string()[0];
    });
    out.emplace_back(std::move(letters), term.get_coef());
  }
  return out;
}

}  // namespace Korvo3
