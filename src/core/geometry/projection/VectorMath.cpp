#include "geometry/projection/VectorMath.h"

#include <cmath>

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

#if defined(KESTREL_X86)
// The square root of eight lanes (the zero-masking form, which the compiler
// does not take for a read of an undefined value).
__attribute__((target("avx512f"))) inline __m512d Sqrt8(__m512d x) { return _mm512_maskz_sqrt_pd(0xFF, x); }

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

__attribute__((target("avx512f"))) int RatioAvx512(const double* s2r2, const double* inverseCR, double yy, int n,
                                                   double* out) {
  const __m512d vyy = _mm512_set1_pd(yy);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(out + i, _mm512_mul_pd(Sqrt8(_mm512_add_pd(_mm512_loadu_pd(s2r2 + i), vyy)),
                                            _mm512_loadu_pd(inverseCR + i)));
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

void AtanDegreesFolded(const double* z, double* out, int n) {
  int i = 0;
#if defined(KESTREL_VECTOR_ATAN)
  i = HasAvx512() ? AtanAvx512(z, out, n) : AtanSse2(z, out, n);
#endif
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
  // Two at a time: the wider square roots and divisions of AVX-512 did not
  // come out faster here (they slow the core down).
  const __m128d vyy = _mm_set1_pd(yy);
  const __m128d one = _mm_set1_pd(1.0);
  for (; i + 2 <= n; i += 2) {
    const __m128d inverse = _mm_div_pd(one, _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(r2 + i), vyy)));
    _mm_storeu_pd(sinOut + i, _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(s2r2 + i), vyy)), inverse));
    _mm_storeu_pd(cosOut + i, _mm_mul_pd(_mm_loadu_pd(cR + i), inverse));
  }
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
  if (HasAvx512()) {
    i = RatioAvx512(s2r2, inverseCR, yy, n, out);
  } else {
    const __m128d vyy = _mm_set1_pd(yy);
    for (; i + 2 <= n; i += 2)
      _mm_storeu_pd(out + i, _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(s2r2 + i), vyy)), _mm_loadu_pd(inverseCR + i)));
  }
#endif
  for (; i < n; ++i) out[i] = std::sqrt(s2r2[i] + yy) * inverseCR[i];
}

}  // namespace kestrel
