/*
 * Computes arctangents in degrees, folded so that negative angles move up by 180, for a whole
 * array. On x86-64 builds with the vector math library, a vector kernel first covers the longest
 * prefix that fills whole lanes: eight with AVX-512 when the processor reports it, otherwise two
 * with SSE2. Each kernel returns how many elements it wrote, and the scalar loop finishes from
 * there.
 */
#include "geometry/projection/VectorAtan.h"

#include <cmath>

#include "geometry/AngleUnits.h"

#if defined(KESTREL_HAVE_MVEC) && defined(__x86_64__)
#include <immintrin.h>
extern "C" __m128d _ZGVbN2v_atan(__m128d);
extern "C" __m512d _ZGVeN8v_atan(__m512d);
#define KESTREL_VECTOR_ATAN 1
#endif

namespace kestrel {

namespace {

void Scalar(const double* z, double* out, int from, int n) {
  for (int i = from; i < n; ++i) {
    double a = std::atan(z[i]) * RAD_TO_DEG;
    // Folding maps atan's (-90, 90) onto [0, 180): z = -1 gives -45, stored as 135.
    if (a < 0.0) a += 180.0;
    out[i] = a;
  }
}

#if defined(KESTREL_VECTOR_ATAN)

__attribute__((target("avx512f"))) int Avx512(const double* z, double* out, int n) {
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

int Sse2(const double* z, double* out, int n) {
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d t = _ZGVbN2v_atan(_mm_loadu_pd(z + i));
    _mm_storeu_pd(out + i, t);
  }
  // The SSE2 kernel stores raw radians first, then converts and folds the finished prefix in this
  // scalar pass.
  for (int k = 0; k < i; ++k) {
    double a = out[k] * RAD_TO_DEG;
    if (a < 0.0) a += 180.0;
    out[k] = a;
  }
  return i;
}

bool HasAvx512() {
  // The local static asks the processor once, on the first call; later calls reuse the answer.
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

#endif

}  // namespace

void AtanDegreesFolded(const double* z, double* out, int n) {
  int done = 0;
#if defined(KESTREL_VECTOR_ATAN)
  done = HasAvx512() ? Avx512(z, out, n) : Sse2(z, out, n);
#endif
  Scalar(z, out, done, n);
}

}  // namespace kestrel
