#pragma once
// Debye rings of the silicon reference powder (cubic, a = 5.431 Angstrom,
// diamond structure: reflections with h, k, l all odd, or all even with
// h + k + l divisible by 4). Each ring is a Gaussian in the pixel's
// scattering angle (geometry/DetectorGeometry.h, PixelTwoTheta).

#include <vector>

#include "simulate/SimulatedInstrument.h"

namespace kestrel::sim {

struct PowderRing {
  int h = 0, k = 0, l = 0;  // first index triple of the ring (h >= k >= l >= 0)
  int multiplicity = 0;     // all reflections of the same spacing
  double d = 0.0;           // Angstrom
  double twoTheta = 0.0;    // degrees
  double height = 0.0;      // mean counts at the ring's centre (monitor 10000)
};

class PowderPattern {
 public:
  static constexpr double RING_SIGMA = 0.15;  // degrees of 2theta

  explicit PowderPattern(const SimulatedInstrument& instrument);

  // Rings in ascending 2theta (those below 175 degrees).
  const std::vector<PowderRing>& Rings() const { return rings_; }

  // Adds the ring intensities seen by a detector at angle alpha to mean[x + 256 y].
  void AddRings(const DetectorValues& geometry, double alpha, double* mean) const;

 private:
  std::vector<PowderRing> rings_;
};

}  // namespace kestrel::sim
