#pragma once
// Internal: 256-bit register operations for the AVX2/FMA kernels. Only
// functions marked KORVO_AVX2 may use them, and only after is_supported_avx2().

#include <immintrin.h>

#include <cstddef>

#define KORVO_AVX2 __attribute__((target("avx2,fma")))

namespace Korvo3::engine {

// Split layout: one register of real parts and one of imaginary parts, each
// lane belonging to a different amplitude group.
struct DoubleLanes {
  using Scalar = double;
  using Vec = __m256d;
  static constexpr size_t lanes = 4;
  static constexpr size_t lane_bits = 2;
  KORVO_AVX2 static Vec load(const double* p) { return _mm256_load_pd(p); }
  KORVO_AVX2 static void store(double* p, Vec v) { _mm256_store_pd(p, v); }
  KORVO_AVX2 static Vec broadcast(const double* p) { return _mm256_broadcast_sd(p); }
  KORVO_AVX2 static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
  KORVO_AVX2 static Vec fmadd(Vec a, Vec b, Vec c) { return _mm256_fmadd_pd(a, b, c); }
  KORVO_AVX2 static Vec fnmadd(Vec a, Vec b, Vec c) { return _mm256_fnmadd_pd(a, b, c); }
  // Four interleaved amplitudes to real and imaginary vectors (lanes hold
  // amplitudes 0, 2, 1, 3; merge undoes exactly this order).
  KORVO_AVX2 static void split(const double* p, Vec& re, Vec& im) {
    const Vec x0 = _mm256_loadu_pd(p), x1 = _mm256_loadu_pd(p + 4);
    re = _mm256_unpacklo_pd(x0, x1);
    im = _mm256_unpackhi_pd(x0, x1);
  }
  KORVO_AVX2 static void merge(double* p, Vec re, Vec im) {
    _mm256_storeu_pd(p, _mm256_unpacklo_pd(re, im));
    _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(re, im));
  }
};

struct FloatLanes {
  using Scalar = float;
  using Vec = __m256;
  static constexpr size_t lanes = 8;
  static constexpr size_t lane_bits = 3;
  KORVO_AVX2 static Vec load(const float* p) { return _mm256_load_ps(p); }
  KORVO_AVX2 static void store(float* p, Vec v) { _mm256_store_ps(p, v); }
  KORVO_AVX2 static Vec broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  KORVO_AVX2 static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  KORVO_AVX2 static Vec fmadd(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
  KORVO_AVX2 static Vec fnmadd(Vec a, Vec b, Vec c) { return _mm256_fnmadd_ps(a, b, c); }
  // Eight interleaved amplitudes (lanes hold 0, 1, 4, 5, 2, 3, 6, 7).
  KORVO_AVX2 static void split(const float* p, Vec& re, Vec& im) {
    const Vec x0 = _mm256_loadu_ps(p), x1 = _mm256_loadu_ps(p + 8);
    re = _mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
  }
  KORVO_AVX2 static void merge(float* p, Vec re, Vec im) {
    _mm256_storeu_ps(p, _mm256_unpacklo_ps(re, im));
    _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(re, im));
  }
};

// Interleaved layout: a register holds consecutive amplitudes as (real,
// imaginary) pairs, 2^complex_bits of them; flip<x> exchanges the amplitudes
// whose in-register index differs by x.
struct DoubleComplex {
  using Scalar = double;
  using Vec = __m256d;
  static constexpr size_t complex_bits = 1;
  static constexpr size_t width = 4;
  KORVO_AVX2 static Vec load(const double* p) { return _mm256_loadu_pd(p); }
  KORVO_AVX2 static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
  KORVO_AVX2 static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
  KORVO_AVX2 static Vec fmadd(Vec a, Vec b, Vec c) { return _mm256_fmadd_pd(a, b, c); }
  // Even lanes a - b, odd lanes a + b: (re*re - im*im, re*im + im*re).
  KORVO_AVX2 static Vec addsub(Vec a, Vec b) { return _mm256_addsub_pd(a, b); }
  KORVO_AVX2 static Vec swap_parts(Vec v) { return _mm256_permute_pd(v, 0b0101); }
  template <size_t X>
  KORVO_AVX2 static Vec flip(Vec v) {
    if constexpr (X == 0) return v;
    else return _mm256_permute2f128_pd(v, v, 0x01);
  }
};

struct FloatComplex {
  using Scalar = float;
  using Vec = __m256;
  static constexpr size_t complex_bits = 2;
  static constexpr size_t width = 8;
  KORVO_AVX2 static Vec load(const float* p) { return _mm256_loadu_ps(p); }
  KORVO_AVX2 static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  KORVO_AVX2 static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  KORVO_AVX2 static Vec fmadd(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
  KORVO_AVX2 static Vec addsub(Vec a, Vec b) { return _mm256_addsub_ps(a, b); }
  KORVO_AVX2 static Vec swap_parts(Vec v) { return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)); }
  template <size_t X>
  KORVO_AVX2 static Vec flip(Vec v) {
    if constexpr (X == 0) return v;
    else if constexpr (X == 1) return _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2));
    else if constexpr (X == 2) return _mm256_permute2f128_ps(v, v, 0x01);
    else return _mm256_permute2f128_ps(_mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2)),
                                        _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2)), 0x01);
  }
};

}  // namespace Korvo3::engine
