/*
 * Builds the Debye rings of a cubic diamond-type lattice from the cell edge a and the wavelength.
 * Index triples up to a bound are enumerated and grouped by h^2 + k^2 + l^2; a ring is kept when
 * its Bragg angle exists and 2 theta is at most 175 degrees, and its height is set then. AddRings
 * adds a Gaussian in 2 theta from every ring to each pixel of a frame.
 */
#include "simulate/PowderPattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "geometry/AngleUnits.h"

namespace kestrel::sim {
namespace {

// Diamond reflection rule: all indices odd, or all even with h + k + l divisible by 4; (2, 2, 0)
// passes, (2, 0, 0) does not. The +4 keeps the remainder non-negative for negative sums.
bool DiamondAllowed(int h, int k, int l) {
  const bool allOdd = (h & 1) && (k & 1) && (l & 1);
  const bool allEven = !(h & 1) && !(k & 1) && !(l & 1);
  return allOdd || (allEven && ((h + k + l) % 4 + 4) % 4 == 0);
}

}  // namespace

PowderPattern::PowderPattern(const SimulatedInstrument& inst) {
  const double a = inst.Cell().a;
  const double lambda = inst.Wavelength();
  // A ring exists only for d = a / sqrt(n) >= lambda / 2, so no index can exceed 2 a / lambda.
  const int maxIndex = static_cast<int>(std::ceil(2.0 * a / lambda));
  // Rings by h^2 + k^2 + l^2: multiplicity and the largest index triple.
  std::map<int, PowderRing> byN;
  for (int h = -maxIndex; h <= maxIndex; ++h)
    for (int k = -maxIndex; k <= maxIndex; ++k)
      for (int l = -maxIndex; l <= maxIndex; ++l) {
        if ((h == 0 && k == 0 && l == 0) || !DiamondAllowed(h, k, l)) continue;
        const int n = h * h + k * k + l * l;
        PowderRing& ring = byN[n];
        ++ring.multiplicity;
        int idx[3] = {std::abs(h), std::abs(k), std::abs(l)};
        std::sort(idx, idx + 3, [](int p, int q) { return p > q; });
        // The triple with the largest leading index is kept; on a tie the first one found stays.
        if (ring.multiplicity == 1 || idx[0] > ring.h) {
          ring.h = idx[0];
          ring.k = idx[1];
          ring.l = idx[2];
        }
      }
  for (auto& [n, ring] : byN) {
    ring.d = a / std::sqrt(static_cast<double>(n));
    const double s = lambda / (2.0 * ring.d);
    // s >= 1 has no Bragg angle.
    if (s >= 1.0) continue;
    const double theta = std::asin(s);
    ring.twoTheta = 2.0 * theta * RAD_TO_DEG;
    if (ring.twoTheta > 175.0) continue;
    // Multiplicity, Lorentz factor and a mild Debye-Waller fall-off.
    ring.height = 8.0 * ring.multiplicity / (std::sin(theta) * std::sin(2.0 * theta)) *
                  std::exp(-0.4 / (ring.d * ring.d));
    rings_.push_back(ring);
  }
}

void PowderPattern::AddRings(const DetectorValues& geometry, double alpha, double* mean) const {
  // Pixels more than five sigma from a ring get nothing from it.
  const double reach = 5.0 * RING_SIGMA;
  const double inv2s2 = 1.0 / (2.0 * RING_SIGMA * RING_SIGMA);
  for (int y = 0; y < PIXELS_Y; ++y)
    for (int x = 0; x < PIXELS_X; ++x) {
      const double t = PixelTwoTheta(geometry, alpha, x, y);
      if (t == EMPTY) continue;
      for (const PowderRing& ring : rings_) {
        const double dt = t - ring.twoTheta;
        if (dt > -reach && dt < reach) mean[x + PIXELS_X * y] += ring.height * std::exp(-dt * dt * inv2s2);
      }
    }
}

}  // namespace kestrel::sim
