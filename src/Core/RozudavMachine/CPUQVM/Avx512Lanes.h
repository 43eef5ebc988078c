#pragma once
// Internal: 512-bit register operations for the AVX-512 dense kernel, in the
// split layout of Avx2Lanes.h's DoubleLanes and FloatLanes with twice the
// lanes. Only functions marked KORVO_AVX512 may use them, and only after
// is_supported_avx512().

#include <immintrin.h>

#include <cstddef>

#define KORVO_AVX512 __attribute__((target("avx512f,avx2,fma")))

namespace Korvo3::engine {

struct DoubleLanes512 {
  using Scalar = double;
  using Vec = __m512d;
  static constexpr size_t lanes = 8;
  static constexpr size_t lane_bits = 3;
  KORVO_AVX512 static Vec load(const double* p) { return _mm512_load_pd(p); }
  KORVO_AVX512 static void store(double* p, Vec v) { _mm512_store_pd(p, v); }
  KORVO_AVX512 static Vec broadcast(const double* p) { return _mm512_set1_pd(*p); }
  KORVO_AVX512 static Vec mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
  KORVO_AVX512 static Vec fmadd(Vec a, Vec b, Vec c) { return _mm512_fmadd_pd(a, b, c); }
  KORVO_AVX512 static Vec fnmadd(Vec a, Vec b, Vec c) { return _mm512_fnmadd_pd(a, b, c); }
  // Eight interleaved amplitudes (lanes hold 0, 4, 1, 5, 2, 6, 3, 7; merge
  // undoes exactly this order).
  KORVO_AVX512 static void split(const double* p, Vec& re, Vec& im) {
    const Vec x0 = _mm512_loadu_pd(p), x1 = _mm512_loadu_pd(p + 8);
    re = _mm512_unpacklo_pd(x0, x1);
    im = _mm512_unpackhi_pd(x0, x1);
  }
  KORVO_AVX512 static void merge(double* p, Vec re, Vec im) {
    _mm512_storeu_pd(p, _mm512_unpacklo_pd(re, im));
    _mm512_storeu_pd(p + 8, _mm512_unpackhi_pd(re, im));
  }
};

struct FloatLanes512 {
  using Scalar = float;
  using Vec = __m512;
  static constexpr size_t lanes = 16;
  static constexpr size_t lane_bits = 4;
  KORVO_AVX512 static Vec load(const float* p) { return _mm512_load_ps(p); }
  KORVO_AVX512 static void store(float* p, Vec v) { _mm512_store_ps(p, v); }
  KORVO_AVX512 static Vec broadcast(const float* p) { return _mm512_set1_ps(*p); }
  KORVO_AVX512 static Vec mul(Vec a, Vec b) { return _mm512_mul_ps(a, b); }
  KORVO_AVX512 static Vec fmadd(Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); }
  KORVO_AVX512 static Vec fnmadd(Vec a, Vec b, Vec c) { return _mm512_fnmadd_ps(a, b, c); }
  // Sixteen interleaved amplitudes (each 128-bit part i holds 2i, 2i + 1,
  // 2i + 8, 2i + 9).
  KORVO_AVX512 static void split(const float* p, Vec& re, Vec& im) {
    const Vec x0 = _mm512_loadu_ps(p), x1 = _mm512_loadu_ps(p + 16);
    re = _mm512_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm512_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
  }
  KORVO_AVX512 static void merge(float* p, Vec re, Vec im) {
    _mm512_storeu_ps(p, _mm512_unpacklo_ps(re, im));
    _mm512_storeu_ps(p + 16, _mm512_unpackhi_ps(re, im));
  }
};

}  // namespace Korvo3::engine
