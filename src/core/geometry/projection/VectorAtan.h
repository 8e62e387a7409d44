#pragma once
// The arctangent of many values at once, for the powder diagram's quick
// scattering angles: through the C library's vector functions (eight values
// at a time with AVX-512, two with SSE2) when they are there, else one by
// one. The vector functions agree with std::atan to two units of the last
// place.

namespace kestrel {

// out[i] = atan(z[i]) in degrees, plus 180 where that is negative (the
// folding of PixelTwoTheta), for i < n.
void AtanDegreesFolded(const double* z, double* out, int n);

}  // namespace kestrel
