#pragma once
// Larger operators than algebra_table's rows, dense ones among them, with
// the fingerprints of their sums, products, copies, text forms and the
// previous version's Hamiltonian form. Public interface only, so that any
// build of the library gives the same numbers.

#include <string>
#include <vector>

#include "AlgebraTable.h"

namespace large_table {

using algebra_table::cd;
using algebra_table::Draw;
using algebra_table::Fingerprint;
using algebra_table::fingerprint;

// `terms` strings of a random letter on every one of `qubits` qubits, half of
// them repeated from earlier ones so that the constructor merges and cancels.
inline Korvo3::PauliOperator dense_operator(uint64_t seed, size_t qubits, size_t terms) {
  Draw draw(seed);
  std::vector<std::string> strings;
  std::vector<cd> coefs;
  for (size_t t = 0; t < terms; ++t) {
    if (t > 0 && draw.below(2) == 0) {
      const size_t earlier = draw.below(t);
      strings.push_back(strings[earlier]);
      coefs.push_back(draw.below(2) == 0 ? -coefs[earlier] : draw.coef());
      continue;
    }
    std::string s(qubits, 'I');
    for (char& c : s) c = "IXYZ"[draw.below(4)];
    strings.push_back(std::move(s));
    coefs.push_back(draw.coef());
  }
  return Korvo3::PauliOperator(strings, coefs, draw.below(2) == 0);
}

inline uint64_t text_fingerprint(const std::string& text) {
  Fingerprint f;
  for (char c : text) f.add(uint64_t(uint8_t(c)));
  return f.value();
}

inline uint64_t hamiltonian_fingerprint(const Korvo3::PauliOperator& op) {
  Fingerprint f;
  for (const auto& [letters, coef] : op.korvo2_QHamiltonian()) {
    for (const auto& [qubit, letter] : letters) {
      f.add(uint64_t(qubit));
      f.add(uint64_t(uint8_t(letter)));
    }
    f.add(coef.real());
    f.add(coef.imag());
  }
  return f.value();
}

struct Case {
  size_t qubits, terms;
  bool dense;
};
inline const std::vector<Case>& cases() {
  static const std::vector<Case> table = {{20, 3000, true}, {40, 2000, true}, {60, 2000, true},
                                          {60, 3000, false}, {130, 1000, false}, {500, 400, false}};
  return table;
}

inline const std::vector<std::string>& result_names() {
  static const std::vector<std::string> names = {
      "a",    "b",      "a+b",    "a-b",       "b+a",      "a*c",       "c*a",      "(a+b)*c", "a*0.5i",
      "a*0", "a*0+b", "a+=a",   "copy+=b",   "source",   "a==copy",   "a==a+tiny", "texts",   "hamiltonian"};
  return names;
}

inline std::vector<uint64_t> case_fingerprints(uint64_t seed, const Case& c) {
  using Korvo3::PauliOperator;
  PauliOperator a, b;
  if (c.dense) {
    a = dense_operator(seed, c.qubits, c.terms);
    b = dense_operator(seed, c.qubits, c.terms / 2) + dense_operator(seed + 1, c.qubits, c.terms / 2);
  } else {
    auto pair = algebra_table::random_pair(seed, c.qubits, c.terms);
    a = pair.a;
    b = pair.b;
  }
  const PauliOperator small = c.dense ? dense_operator(seed + 2, c.qubits, 12)
                                      : algebra_table::random_pair(seed + 2, c.qubits, 12).a;
  std::vector<uint64_t> out;
  out.push_back(fingerprint(a));
  out.push_back(fingerprint(b));
  out.push_back(fingerprint(a + b));
  out.push_back(fingerprint(a - b));
  out.push_back(fingerprint(b + a));
  out.push_back(fingerprint(a * small));
  out.push_back(fingerprint(small * a));
  out.push_back(fingerprint((a + b) * small));
  out.push_back(fingerprint(a * cd(0.0, 0.5)));
  // Every id freed in ascending order, then issued again last freed first.
  PauliOperator zeroed = a * cd(0.0, 0.0);
  out.push_back(fingerprint(zeroed));
  zeroed += b;
  out.push_back(fingerprint(zeroed));
  PauliOperator doubled(a);
  doubled += doubled;
  out.push_back(fingerprint(doubled));
  PauliOperator copy(a);
  copy += b;
  out.push_back(fingerprint(copy));
  out.push_back(fingerprint(a));
  out.push_back(uint64_t(a == PauliOperator(a)) + 2 * uint64_t(copy == a));
  out.push_back(uint64_t(a == a + a * cd(1e-6, 0.0)) + 2 * uint64_t(a == a + a * cd(0.0, 1e-3)));
  out.push_back(text_fingerprint(a.to_string_with_I(false) + b.to_string_without_I(true)));
  out.push_back(hamiltonian_fingerprint(c.qubits <= 60 ? a : small));
  return out;
}

}  // namespace large_table
