/*
 * Holds the process-wide choice of vector path and sends three row kernels through it. The level
 * is detected once, narrowed by KESTREL_VECTOR when Level() is first used, and kept in an atomic
 * int that SetVectorLevel can change at any time. Each public kernel reads that level once per
 * call. The wide helpers cover the longest whole-lane prefix and return its length, and a scalar
 * loop finishes the rest, so n need not be a multiple of 2 or 8, and n <= 0 writes nothing.
 */
#include "geometry/projection/VectorMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "geometry/AngleUnits.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KESTREL_X86 1
#endif
#if defined(KESTREL_HAVE_MVEC) && defined(KESTREL_X86)
extern "C" __m128d _ZGVbN2v_atan(__m128d);
extern "C" __m512d _ZGVeN8v_atan(__m512d);
#define KESTREL_VECTOR_ATAN 1
#endif

namespace kestrel {

namespace {

VectorLevel Detect() {
#if defined(KESTREL_X86)
  // The built-in also asks whether the system saves the wide registers.
  if (__builtin_cpu_supports("avx512f")) return VectorLevel::Avx512;
  // SSE2 is part of every x86-64 processor, so it is the floor on that platform.
  return VectorLevel::Sse2;
#else
  return VectorLevel::Portable;
#endif
}

// The level asked for by KESTREL_VECTOR; the detected one without it.
VectorLevel FromEnvironment(VectorLevel detected) {
  const char* text = std::getenv("KESTREL_VECTOR");
  // An unset or empty variable keeps the detected level; so does an unrecognised name, through the
  // final return.
  if (!text || !*text) return detected;
  for (VectorLevel l : {VectorLevel::Portable, VectorLevel::Sse2, VectorLevel::Avx512})
    if (std::strcmp(text, VectorLevelName(l)) == 0) return std::min(l, detected);
  return detected;
}

std::atomic<int>& Level() {
  // The function-local static reads the environment only once, on the first call of any function
  // that needs the level.
  static std::atomic<int> level{static_cast<int>(FromEnvironment(DetectedVectorLevel()))};
  return level;
}

// A relaxed load is enough because only the value itself is read; no other data is published along
// with it.
inline VectorLevel Active() { return static_cast<VectorLevel>(Level().load(std::memory_order_relaxed)); }

#if defined(KESTREL_X86)
// The square root of eight lanes (the zero-masking form, which the compiler
// does not take for a read of an undefined value).
__attribute__((target("avx512f"))) inline __m512d Sqrt8(__m512d x) { return _mm512_maskz_sqrt_pd(0xFF, x); }

// Computes out = sqrt(s2r2 + yy) * inverseCR eight columns at a time and returns the count it
// covered.
__attribute__((target("avx512f"))) int RatioAvx512(const double* s2r2, const double* inverseCR, double yy, int n,
                                                   double* out) {
  const __m512d vyy = _mm512_set1_pd(yy);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(out + i, _mm512_mul_pd(Sqrt8(_mm512_add_pd(_mm512_loadu_pd(s2r2 + i), vyy)),
                                            _mm512_loadu_pd(inverseCR + i)));
  return i;
}

int RatioSse2(const double* s2r2, const double* inverseCR, double yy, int n, double* out) {
  const __m128d vyy = _mm_set1_pd(yy);
  int i = 0;
  for (; i + 2 <= n; i += 2)
    _mm_storeu_pd(out + i, _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(s2r2 + i), vyy)), _mm_loadu_pd(inverseCR + i)));
  return i;
}

int SinCosSse2(const double* s2r2, const double* r2, const double* cR, double yy, int n, double* sinOut,
               double* cosOut) {
  const __m128d vyy = _mm_set1_pd(yy);
  const __m128d one = _mm_set1_pd(1.0);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    // One division gives a reciprocal that both outputs then multiply by.
    const __m128d inverse = _mm_div_pd(one, _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(r2 + i), vyy)));
    _mm_storeu_pd(sinOut + i, _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(s2r2 + i), vyy)), inverse));
    _mm_storeu_pd(cosOut + i, _mm_mul_pd(_mm_loadu_pd(cR + i), inverse));
  }
  return i;
}
#endif

#if defined(KESTREL_VECTOR_ATAN)
__attribute__((target("avx512f"))) int AtanAvx512(const double* z, double* out, int n) {
  const __m512d toDegrees = _mm512_set1_pd(RAD_TO_DEG);
  const __m512d half = _mm512_set1_pd(180.0);
  const __m512d zero = _mm512_setzero_pd();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m512d a = _mm512_mul_pd(_ZGVeN8v_atan(_mm512_loadu_pd(z + i)), toDegrees);
    const __mmask8 negative = _mm512_cmp_pd_mask(a, zero, _CMP_LT_OQ);
    a = _mm512_mask_add_pd(a, negative, a, half);
    _mm512_storeu_pd(out + i, a);
  }
  return i;
}

int AtanSse2(const double* z, double* out, int n) {
  int i = 0;
  // Stores radians; the loop below converts them to degrees and folds them.
  for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _ZGVbN2v_atan(_mm_loadu_pd(z + i)));
  for (int k = 0; k < i; ++k) {
    double a = out[k] * RAD_TO_DEG;
    if (a < 0.0) a += 180.0;
    out[k] = a;
  }
  return i;
}
#endif

}  // namespace

VectorLevel DetectedVectorLevel() {
  // Detection runs once; the result never changes for the life of the process.
  static const VectorLevel detected = Detect();
  return detected;
}

VectorLevel ActiveVectorLevel() { return Active(); }

VectorLevel SetVectorLevel(VectorLevel level) {
  // The request is capped at the detected level: SetVectorLevel(Avx512) on an SSE2-only machine
  // stores and returns Sse2. A lower request can later be raised back up to the detected level.
  const VectorLevel used = std::min(level, DetectedVectorLevel());
  Level().store(static_cast<int>(used), std::memory_order_relaxed);
  return used;
}

const char* VectorLevelName(VectorLevel level) {
  switch (level) {
    case VectorLevel::Portable: return "portable";
    case VectorLevel::Sse2: return "sse2";
    case VectorLevel::Avx512: return "avx512";
  }
  // A value outside the three enumerators falls through to "portable".
  return "portable";
}

void AtanDegreesFolded(const double* z, double* out, int n) {
  int i = 0;
#if defined(KESTREL_VECTOR_ATAN)
  // Reading the level once means a concurrent SetVectorLevel cannot switch paths partway through a
  // call.
  const VectorLevel level = Active();
  if (level == VectorLevel::Avx512)
    i = AtanAvx512(z, out, n);
  else if (level == VectorLevel::Sse2)
    i = AtanSse2(z, out, n);
#endif
  // Starts at the count the vector kernel returned; under Portable, or without the vector library,
  // i stays 0 and this loop does every column.
  for (; i < n; ++i) {
    double a = std::atan(z[i]) * RAD_TO_DEG;
    if (a < 0.0) a += 180.0;
    out[i] = a;
  }
}

void SinCosRow(const double* s2r2, const double* r2, const double* cR, double yy, int n, double* sinOut,
               double* cosOut) {
  int i = 0;
#if defined(KESTREL_X86)
  // At most two at a time: the wider square roots and divisions of AVX-512
  // did not come out faster here (they slow the core down).
  if (Active() != VectorLevel::Portable) i = SinCosSse2(s2r2, r2, cR, yy, n, sinOut, cosOut);
#endif
  for (; i < n; ++i) {
    const double inverse = 1.0 / std::sqrt(r2[i] + yy);
    sinOut[i] = std::sqrt(s2r2[i] + yy) * inverse;
    cosOut[i] = cR[i] * inverse;
  }
}

void RatioRow(const double* s2r2, const double* inverseCR, double yy, int n, double* out) {
  int i = 0;
#if defined(KESTREL_X86)
  // Only this kernel and the arctangent use eight lanes; SinCosRow stays at two.
  const VectorLevel level = Active();
  if (level == VectorLevel::Avx512)
    i = RatioAvx512(s2r2, inverseCR, yy, n, out);
  else if (level == VectorLevel::Sse2)
    i = RatioSse2(s2r2, inverseCR, yy, n, out);
#endif
  // Handles the tail after the vector prefix, or every column on the portable path.
  for (; i < n; ++i) out[i] = std::sqrt(s2r2[i] + yy) * inverseCR[i];
}

}  // namespace kestrel
