// Sums, products, copies and frees of large Pauli operators, with the
// building and expectation values around them, at 10^4-10^5 terms on 20-60
// qubits. Terms carry a random letter (I, X, Y or Z) on every qubit and a
// random complex coefficient, the same every run.
//
// Built against two trees (bench/build_against.py) and run in turns by
// bench/pauli_algebra_side_by_side.py, which reports each tree's medians and
// their ratio.
//
//   Sum/T/Q           a + b, a of T terms, b of 2 (one of them a's), Q qubits
//   SumWalked/T/Q     a + b, b of 1 term, then the sum's terms() walked
//   SumMerge/T/Q      a + b, both of T terms, half of b's terms a's
//   UpdateMerge/T/Q/S c += b (S 0) or c -= b (S 1), c a copy of a, both of T
//                     terms, half of b's letters a's with other coefficients;
//                     only the update timed
//   UpdateFew/T/Q/S   the same with one in a hundred of b's letters a's
//   Product/L/R/Q     a * b, L terms times R terms
//   Copy/T/Q          PauliOperator(a), T terms; Free/T/Q: its destruction
//   Build/T/Q         PauliOperator(letter strings, coefficients), T terms
//   BuildText/T/Q     PauliOperator(texts "X3 Z17", coefficients), sparse terms
//   Expval/T/Q        expval_pauli of every term of T sparse ones on a
//                     Q-qubit state

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Operators/ExpectationValue.h"
#include "Operators/PauliOperator.h"
#include "PauliLetters.h"

namespace {

using namespace Korvo3;
using cd = std::complex<double>;

using pauli_bench::dense_letters;
using pauli_bench::Letters;

Letters sparse_texts(size_t terms, size_t qubits, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Letters out;
  for (size_t t = 0; t < terms; ++t) {
    std::set<size_t> places;
    const size_t letters = 1 + engine() % 4;
    while (places.size() < letters) places.insert(engine() % qubits);
    std::string text;
    for (size_t q : places) {
      text += "XYZ"[engine() % 3];
      text += std::to_string(q);
      text += ' ';
    }
    out.strings.push_back(std::move(text));
    out.coefs.emplace_back(value(engine), 0.0);
  }
  return out;
}

// Operators kept between benchmarks of the same sizes.
const PauliOperator& dense_operator(size_t terms, size_t qubits, uint64_t seed) {
  static std::map<std::tuple<size_t, size_t, uint64_t>, std::unique_ptr<PauliOperator>> kept;
  auto& slot = kept[{terms, qubits, seed}];
  if (!slot) {
    const Letters l = dense_letters(terms, qubits, seed);
    slot = std::make_unique<PauliOperator>(l.strings, l.coefs, false);
  }
  return *slot;
}

void BM_Sum(benchmark::State& state) {
  const size_t terms = size_t(state.range(0)), qubits = size_t(state.range(1));
  const PauliOperator& a = dense_operator(terms, qubits, 1);
  const Letters extra = dense_letters(1, qubits, 2);
  const Letters first = dense_letters(1, qubits, 1);
  const PauliOperator b(std::vector<std::string>{first.strings[0], extra.strings[0]}, {cd(0.5, 0), extra.coefs[0]},
                        false);
  for (auto _ : state) {
    PauliOperator sum = a + b;
    benchmark::DoNotOptimize(sum);
  }
}

// BM_Sum, then the sum's terms walked through terms(), the table by id.
void BM_SumWalked(benchmark::State& state) {
  const size_t terms = size_t(state.range(0)), qubits = size_t(state.range(1));
  const PauliOperator& a = dense_operator(terms, qubits, 1);
  const Letters extra = dense_letters(1, qubits, 2);
  const PauliOperator b(std::vector<std::string>{extra.strings[0]}, {extra.coefs[0]}, false);
  for (auto _ : state) {
    PauliOperator sum = a + b;
    double checksum = 0.0;
    for (const auto& [id, term] : sum.terms()) checksum += term.get_coef().real();
    benchmark::DoNotOptimize(checksum);
  }
}

void BM_SumMerge(benchmark::State& state) {
  const size_t terms = size_t(state.range(0)), qubits = size_t(state.range(1));
  const PauliOperator& a = dense_operator(terms, qubits, 1);
  // Half of a's strings (the same seed's first half) and half new ones.
  const Letters mine = dense_letters(terms / 2, qubits, 1), fresh = dense_letters(terms - terms / 2, qubits, 3);
  Letters mixed = mine;
  mixed.strings.insert(mixed.strings.end(), fresh.strings.begin(), fresh.strings.end());
  mixed.coefs.insert(mixed.coefs.end(), fresh.coefs.begin(), fresh.coefs.end());
  const PauliOperator b(mixed.strings, mixed.coefs, false);
  for (auto _ : state) {
    PauliOperator sum = a + b;
    benchmark::DoNotOptimize(sum);
  }
}

// c += b or c -= b timed alone, on a fresh copy c of a each time: b of T
// terms, the first T * merged_percent / 100 of them a's letters with
// coefficients of their own (so that none cancels), the rest new letters.
void update(benchmark::State& state, size_t merged_percent) {
  const size_t terms = size_t(state.range(0)), qubits = size_t(state.range(1));
  const bool subtract = state.range(2) != 0;
  const PauliOperator& a = dense_operator(terms, qubits, 1);
  const size_t merged = terms * merged_percent / 100;
  Letters mixed = dense_letters(terms, qubits, 3);
  const Letters mine = dense_letters(merged, qubits, 1);
  std::copy(mine.strings.begin(), mine.strings.end(), mixed.strings.begin());
  const PauliOperator b(mixed.strings, mixed.coefs, false);
  for (auto _ : state) {
    auto c = std::make_unique<PauliOperator>(a);
    const auto start = std::chrono::steady_clock::now();
    if (subtract)
      *c -= b;
    else
      *c += b;
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    benchmark::DoNotOptimize(c.get());
  }
}

void BM_UpdateMerge(benchmark::State& state) { update(state, 50); }
void BM_UpdateFew(benchmark::State& state) { update(state, 1); }

void BM_Product(benchmark::State& state) {
  const size_t left = size_t(state.range(0)), right = size_t(state.range(1)), qubits = size_t(state.range(2));
  const PauliOperator& a = dense_operator(left, qubits, 1);
  const PauliOperator& b = dense_operator(right, qubits, 4);
  for (auto _ : state) {
    PauliOperator product = a * b;
    benchmark::DoNotOptimize(product);
  }
}

void BM_Copy(benchmark::State& state) {
  const PauliOperator& a = dense_operator(size_t(state.range(0)), size_t(state.range(1)), 1);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto copy = std::make_unique<PauliOperator>(a);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    benchmark::DoNotOptimize(copy.get());
    copy.reset();
  }
}

void BM_Free(benchmark::State& state) {
  const PauliOperator& a = dense_operator(size_t(state.range(0)), size_t(state.range(1)), 1);
  for (auto _ : state) {
    auto copy = std::make_unique<PauliOperator>(a);
    benchmark::DoNotOptimize(copy.get());
    const auto start = std::chrono::steady_clock::now();
    copy.reset();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_Build(benchmark::State& state) {
  const Letters l = dense_letters(size_t(state.range(0)), size_t(state.range(1)), 5);
  for (auto _ : state) {
    PauliOperator op(l.strings, l.coefs, false);
    benchmark::DoNotOptimize(op);
  }
}

void BM_BuildText(benchmark::State& state) {
  const Letters l = sparse_texts(size_t(state.range(0)), size_t(state.range(1)), 6);
  for (auto _ : state) {
    PauliOperator op(l.strings, l.coefs);
    benchmark::DoNotOptimize(op);
  }
}

void BM_Expval(benchmark::State& state) {
  const size_t qubits = size_t(state.range(1));
  const Letters l = sparse_texts(size_t(state.range(0)), qubits, 7);
  const PauliOperator op(l.strings, l.coefs);
  std::mt19937_64 engine(8);
  std::normal_distribution<double> normal;
  std::vector<cd> psi(size_t{1} << qubits);
  for (cd& amplitude : psi) amplitude = {normal(engine), normal(engine)};
  for (auto _ : state) {
    double sum = 0.0;
    for (const auto& [id, term] : op.terms()) sum += term.get_coef().real() * expval_pauli(psi, term, 1, {1.0, 0.0});
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

BENCHMARK(BM_Sum)->Args({10000, 20})->Args({50000, 40})->Args({100000, 60})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumWalked)->Args({10000, 20})->Args({100000, 60})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumMerge)->Args({10000, 20})->Args({50000, 40})->Args({100000, 60})->Unit(benchmark::kMillisecond);
// The 10^6 row checks that the update's cost grows with the terms.
BENCHMARK(BM_UpdateMerge)
    ->ArgsProduct({{10000}, {20}, {0, 1}})
    ->ArgsProduct({{100000}, {60}, {0, 1}})
    ->Args({1000000, 60, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateFew)
    ->ArgsProduct({{10000}, {20}, {0, 1}})
    ->ArgsProduct({{100000}, {60}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Product)
    ->Args({1000, 100, 20})
    ->Args({1000, 10, 40})
    ->Args({100000, 1, 60})
    ->Args({10000, 10, 60})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Args({10000, 20})->Args({100000, 60})->UseManualTime()->Unit(benchmark::kMillisecond);
// A free of a few flat arrays takes a microsecond where the copy before it
// takes a thousand: a short timed total keeps the untimed copies few.
BENCHMARK(BM_Free)
    ->Args({10000, 20})
    ->Args({100000, 60})
    ->UseManualTime()
    ->MinTime(0.01)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Args({10000, 20})->Args({100000, 60})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildText)->Args({10000, 20})->Args({100000, 60})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expval)->Args({200, 20})->Unit(benchmark::kMillisecond);
