#pragma once
// Per-row arithmetic of the pixel angles on many columns at once: eight
// with AVX-512 where the processor has it (the arctangent and the ratio
// under it), else two with SSE2. The
// arctangent comes from the C library's vector functions when they are
// there (they agree with std::atan to two units of the last place).

namespace kestrel {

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
