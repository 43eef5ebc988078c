#pragma once
// A seeded table of Pauli operators and of their sums, products and copies,
// with a fingerprint of every bit a result shows: ids, keys (words, width and
// highest index as stored), term widths and the coefficients' bit patterns.
// Only the public operator interface is used, so the same fingerprints can be
// taken from any build of the library.

#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Operators/PauliOperator.h"

namespace algebra_table {

using cd = std::complex<double>;

// Drawn from the engine's raw words alone, so that the table is the same
// with any standard library.
class Draw {
 public:
  explicit Draw(uint64_t seed) : m_engine(seed) {}
  uint64_t below(uint64_t n) { return m_engine() % n; }
  // Small dyadic values sum and multiply exactly, so sums of them cancel to
  // exact zeros; the others carry every bit of a double.
  double value() {
    static const double dyadic[] = {0.5, -0.5, 1.0, -1.0, 2.0, -0.25, 0.75, -3.0};
    if (below(2) == 0) return dyadic[below(8)];
    return double(m_engine() >> 11) * 0x1.0p-52 - 1.0;
  }
  // Real, imaginary, both, and parts of either signed zero.
  cd coef() {
    switch (below(5)) {
      case 0: return {value(), 0.0};
      case 1: return {0.0, value()};
      case 2: return {value(), -0.0};
      case 3: return {-0.0, value()};
      default: return {value(), value()};
    }
  }

 private:
  std::mt19937_64 m_engine;
};

// A term of 1-6 letters on qubits below `qubits`; some letters are I, and
// some qubits are written twice, so that letters multiply on the way in.
inline Korvo3::HamiltonianPauli::PauliTerm random_term(Draw& draw, size_t qubits) {
  Korvo3::HamiltonianPauli::PauliTerm term(draw.coef());
  const size_t letters = 1 + draw.below(6);
  for (size_t l = 0; l < letters; ++l) term.push_back("IXYZXYZ"[draw.below(7)], draw.below(qubits));
  return term;
}

struct Pair {
  Korvo3::PauliOperator a, b;
};

// `a` and `b` on up to `qubits` qubits; b repeats some of a's terms, some
// negated (they cancel in a + b), some with other coefficients (they merge).
inline Pair random_pair(uint64_t seed, size_t qubits, size_t terms) {
  Draw draw(seed);
  Pair pair;
  std::vector<Korvo3::HamiltonianPauli::PauliTerm> kept;
  for (size_t t = 0; t < terms; ++t) {
    kept.push_back(random_term(draw, qubits));
    pair.a.push_back(kept.back());
  }
  for (size_t t = 0; t < terms; ++t) {
    switch (draw.below(4)) {
      case 0: pair.b.push_back(kept[draw.below(kept.size())] * cd(-1.0, 0.0)); break;
      case 1: {
        auto term = kept[draw.below(kept.size())];
        term.set_coef(draw.coef());
        pair.b.push_back(term);
        break;
      }
      default: pair.b.push_back(random_term(draw, qubits));
    }
  }
  return pair;
}

class Fingerprint {
 public:
  void add(uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      m_hash ^= (value >> (8 * i)) & 0xff;
      m_hash *= 0x100000001b3ULL;
    }
  }
  void add(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    add(bits);
  }
  void add(const Korvo3::HamiltonianPauli::PauliTerm& term) {
    const auto& key = term.get_key();
    add(uint64_t(key.m_words.size()));
    for (uint64_t word : key.m_words) add(word);
    add(uint64_t(key.m_word_count));
    add(uint64_t(key.m_max_idx));
    add(uint64_t(term.get_max_qbit_idx()));
    add(term.get_coef().real());
    add(term.get_coef().imag());
  }
  void add(const Korvo3::PauliOperator& op) {
    add(uint64_t(op.max_qbit_idx()));
    add(uint64_t(op.terms().size()));
    for (const auto& [id, term] : op.terms()) {
      add(id);
      add(term);
    }
  }
  uint64_t value() const { return m_hash; }

 private:
  uint64_t m_hash = 0xcbf29ce484222325ULL;
};

template <typename... Items>
uint64_t fingerprint(const Items&... items) {
  Fingerprint f;
  (f.add(items), ...);
  return f.value();
}

// The table's rows: qubits and terms of each pair, seeded by the row number.
struct Row {
  size_t qubits, terms;
};
inline const std::vector<Row>& rows() {
  static const std::vector<Row> table = {{3, 12}, {20, 60}, {31, 40}, {33, 40}, {40, 80},
                                         {60, 50}, {64, 30}, {65, 30}, {70, 40}, {128, 20}};
  return table;
}

// The results fingerprinted for one row, in this order.
inline const std::vector<std::string>& result_names() {
  static const std::vector<std::string> names = {"a",   "b",      "a+b",     "a-b",    "b+a",     "a*b",
                                                 "b*a", "a*a",    "a*i",     "a*s",    "a/s",     "a^b",
                                                 "a^2", "terms", "b after", "a += a", "(a+b)*b"};
  return names;
}

inline std::vector<uint64_t> row_fingerprints(uint64_t seed, const Row& row) {
  using Korvo3::PauliOperator;
  Pair pair = random_pair(seed, row.qubits, row.terms);
  const PauliOperator& a = pair.a;
  const PauliOperator& b = pair.b;
  const cd s(0.375, -1.25);
  std::vector<uint64_t> out;
  out.push_back(fingerprint(a));
  out.push_back(fingerprint(b));
  out.push_back(fingerprint(a + b));
  out.push_back(fingerprint(a - b));
  out.push_back(fingerprint(b + a));
  out.push_back(fingerprint(a * b));
  out.push_back(fingerprint(b * a));
  out.push_back(fingerprint(a * a));
  out.push_back(fingerprint(a * cd(0.0, 1.0)));
  out.push_back(fingerprint(a * s));
  out.push_back(fingerprint(a / s));
  PauliOperator left(a);
  const PauliOperator tensor = row.qubits <= 70 ? left ^ b : PauliOperator();
  out.push_back(fingerprint(tensor, left));
  out.push_back(fingerprint(row.qubits <= 40 ? a ^ 2ul : PauliOperator()));
  // Term by term: every pair of a's and b's terms, and their tensor products.
  Fingerprint terms;
  for (const auto& [i, x] : a.terms())
    for (const auto& [j, y] : b.terms()) {
      terms.add(x * y);
      if (row.qubits <= 70) terms.add(x ^ y);
    }
  out.push_back(terms.value());
  // A copy changed leaves its source as it was.
  PauliOperator copy(b);
  copy += a;
  copy *= cd(2.0, 0.0);
  out.push_back(fingerprint(b, copy));
  PauliOperator doubled(a);
  doubled += doubled;
  out.push_back(fingerprint(doubled));
  out.push_back(fingerprint((a + b) * b));
  return out;
}

}  // namespace algebra_table
