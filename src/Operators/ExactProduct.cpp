#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExactSum.h"
#include "Operators/PauliOperator.h"
#include "PairProducts.h"

namespace Korvo3 {

using HamiltonianPauli::ExactSum;
using HamiltonianPauli::PackedTerms;

namespace {

bool finite(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// phase * (right * left), part by part, each part a sum of two products.
void add_exact(ExactSum& re, ExactSum& im, std::complex<double> left, std::complex<double> right,
               std::complex<double> phase) {
  const double a = right.real(), b = right.imag(), c = left.real(), d = left.imag();
  // right * left = X + Y i, X = ac - bd, Y = ad + bc; times phase s (+-1)
  // it is (sX, sY), times t i (t = +-1) it is (-tY, tX).
  const bool real = phase.real() != 0;
  const double s = real ? phase.real() : phase.imag();
  ExactSum& x_lands = real ? re : im;
  ExactSum& y_lands = real ? im : re;
  const double x_sign = s, y_sign = real ? s : -s;
  x_lands.add_product(x_sign * a, c);
  x_lands.add_product(-x_sign * b, d);
  y_lands.add_product(y_sign * a, d);
  y_lands.add_product(y_sign * b, c);
}

}  // namespace

PauliOperator PauliOperator::exact_product(const PauliOperator& other) const {
  // The same walk, each sum rounded as the plain route rounds it: a term
  // whose sum stays finite holds the same bits as there.
  PauliOperator product;
  const auto walk = [&](auto&& emit) {
    HamiltonianPauli::each_pair_product<true>(m_packed, other.m_packed, emit);
  };
  walk([&product](std::span<const uint64_t> words, size_t key_max, size_t term_max, std::complex<double> coef,
                  std::complex<double>, std::complex<double>, std::complex<double>) {
    product.insert_unchecked(words, key_max, term_max, coef);
  });
  // An overflow stays an infinity or NaN in every later sum of its term, so
  // the terms left not finite are the ones to sum again.
  std::unordered_map<uint64_t, size_t> again;  // id -> index of its sums
  for (uint64_t id = 1; id < product.m_packed.id_end(); ++id)
    if (product.m_packed.live(id) && !finite(product.m_packed.row(id).coef)) again.emplace(id, again.size());
  std::vector<ExactSum> sums(2 * again.size());
  walk([&](std::span<const uint64_t> words, size_t, size_t, std::complex<double>, std::complex<double> left,
           std::complex<double> right, std::complex<double> phase) {
    const auto significant = PackedTerms::significant(words);
    const auto found = again.find(product.m_packed.find(significant, PackedTerms::hash_of(significant)));
    if (found == again.end()) return;
    add_exact(sums[2 * found->second], sums[2 * found->second + 1], left, right, phase);
  });
  std::vector<std::pair<uint64_t, size_t>> order(again.begin(), again.end());
  std::sort(order.begin(), order.end());
  for (const auto& [id, index] : order) {
    const std::complex<double> exact(sums[2 * index].rounded(), sums[2 * index + 1].rounded());
    if (!finite(exact)) {
      // Refused with the coefficient the rounded route gives, as before.
      PackedTerms::Row row = product.m_packed.row(id);
      product.insert(product.m_packed.words(id), row.key_max, row.term_max, row.coef, false);
    }
  }
  for (const auto& [id, index] : order) {
    const std::complex<double> exact(sums[2 * index].rounded(), sums[2 * index + 1].rounded());
    product.m_packed.row(id).coef = {0.0, 0.0};
    product.merge(id, exact);
  }
  return product;
}

}  // namespace Korvo3
