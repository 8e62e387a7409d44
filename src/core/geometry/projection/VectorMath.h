#pragma once
// Per-row arithmetic of the pixel angles on many columns at once: eight
// with AVX-512 where the processor has it (the arctangent and the ratio
// under it), two with SSE2 on other x86-64 processors, one at a time in
// plain C++ elsewhere. The arctangent comes from the C library's vector
// functions when they are there (they agree with std::atan to two units of
// the last place); the square roots, products and quotients are the same
// on every path.
//
// The path is chosen at run time from what the processor reports, so one
// binary runs on any x86-64 processor. It can be narrowed, for comparisons
// and for machines whose vector units misbehave: SetVectorLevel, or the
// environment variable KESTREL_VECTOR ("portable", "sse2" or "avx512"),
// read at the first use.

namespace kestrel {

enum class VectorLevel {
  Portable = 0,  // plain C++, one column at a time
  Sse2 = 1,      // two columns at a time (every x86-64 processor)
  Avx512 = 2,    // eight columns at a time
};

// The widest path the processor (and the C library) offers.
VectorLevel DetectedVectorLevel();
// The path in use: the detected one, narrowed by KESTREL_VECTOR or
// SetVectorLevel.
VectorLevel ActiveVectorLevel();
// Uses at most `level` (never more than detected) from now on; returns the
// path in use. Safe to call while workers run (they change paths between
// rows).
VectorLevel SetVectorLevel(VectorLevel level);
// "portable", "sse2" or "avx512".
const char* VectorLevelName(VectorLevel level);

// out[i] = atan(z[i]) in degrees, plus 180 where that is negative (the
// folding of PixelTwoTheta), for i < n.
void AtanDegreesFolded(const double* z, double* out, int n);

// For i < n: inverse = 1 / sqrt(r2[i] + yy), sinOut[i] = sqrt(s2r2[i] + yy)
// * inverse, cosOut[i] = cR[i] * inverse.
void SinCosRow(const double* s2r2, const double* r2, const double* cR, double yy, int n, double* sinOut,
               double* cosOut);

// For i < n: out[i] = sqrt(s2r2[i] + yy) * inverseCR[i].
void RatioRow(const double* s2r2, const double* inverseCR, double yy, int n, double* out);

}  // namespace kestrel
