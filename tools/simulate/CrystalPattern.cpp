/*
 * Simulates crystal Bragg spots on the detectors. The constructor finds, for each detector, every
 * reflection the scan passes, using the flat cone and detector angle of frame 0. It stores each
 * reflection as a CrystalSpot with hkl, omega, pixel position and a fixed height, and sorts the
 * spots by omega. AddFrame reads that list only. It adds every spot within reach of the frame's
 * omega into a mean image, as a Gaussian on the detector weighted by a Gaussian in omega.
 */
#include "simulate/CrystalPattern.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "geometry/HklTransform.h"
#include "simulate/Random.h"

namespace kestrel::sim {
namespace {

// Spots farther from a frame's omega than this many sigmas add nothing.
constexpr double OMEGA_REACH = 5.0;  // spot extent in omega, in sigmas
// Half-width of the pixel box drawn around each spot centre.
constexpr double PIXEL_REACH = 4.0;  // spot extent on the detector, in sigmas

// A fixed "structure factor" per reflection, the same for every seed and
// for the reflections that orthorhombic symmetry makes equivalent.
double SpotHeight(int h, int k, int l) {
  // Absolute values give sign-flipped reflections the same height. The heights do not depend on
  // the seed, because only h, k and l enter the key.
  h = std::abs(h);
  k = std::abs(k);
  l = std::abs(l);
  // Each index is offset by 512 and placed in its own 20-bit field of the key.
  std::uint64_t s = (static_cast<std::uint64_t>(h + 512) << 40) ^ (static_cast<std::uint64_t>(k + 512) << 20) ^
                    static_cast<std::uint64_t>(l + 512);
  // The top 53 bits scaled by 2^-53 give u in [0, 1), so heights range from 40 up to but not
  // including 400.
  const double u = static_cast<double>(SplitMix64(s) >> 11) * 0x1.0p-53;
  return 40.0 + 360.0 * u;
}

}  // namespace

CrystalPattern::CrystalPattern(const SimulatedInstrument& inst) {
  // Half the omega step, but never below 0.2: a step of 3 gives 1.5, and a step of 0.2 gives the
  // floor 0.2.
  omegaSigma_ = std::max(0.2, 0.5 * inst.OmegaStep());
  const double lambda = inst.Wavelength();
  const UnitCell& cell = inst.Cell();
  const HklTransform transform({lambda, cell.a, cell.b, cell.c});
  const double flatCone = inst.FlatCone(0);
  // The window reaches OMEGA_REACH sigmas beyond the first and last frame, so spots just outside
  // the scan still add their tails.
  const double omegaLow = inst.Omega(0) - OMEGA_REACH * omegaSigma_;
  const double omegaHigh = inst.Omega(inst.Frames() - 1) + OMEGA_REACH * omegaSigma_;
  const double margin = PIXEL_REACH * PIXEL_SIGMA;

  // In-plane indices reach |q| <= 2 / lambda; l covers every row of the detectors.
  const int hMax = static_cast<int>(std::ceil(2.0 / lambda * cell.a));
  const int kMax = static_cast<int>(std::ceil(2.0 / lambda * cell.b));
  const int lMax = static_cast<int>(std::ceil(2.0 / lambda * cell.c));

  spots_.resize(static_cast<std::size_t>(inst.DetectorCount()));
  for (int d = 0; d < inst.DetectorCount(); ++d) {
    const DetectorValues& geo = inst.Detector(d).geometry;
    const double alpha = inst.DetectorAngle(d, 0);
    auto& spots = spots_[static_cast<std::size_t>(d)];
    for (int h = -hMax; h <= hMax; ++h)
      for (int k = -kMax; k <= kMax; ++k)
        for (int l = -lMax; l <= lMax; ++l) {
          HklPosition pos[2];
          // Place fills at most two positions for the reflection at this flat-cone angle and
          // returns how many.
          const int n = transform.Place({double(h), double(k), double(l)}, flatCone, pos);
          for (int i = 0; i < n; ++i) {
            if (pos[i].twoThetaH <= 0.0) continue;
            const double x = ColumnOfHorizontalAngle(geo, alpha, pos[i].twoThetaH);
            const double y = RowOfVerticalAngle(geo, pos[i].vertical);
            // EMPTY marks an angle with no column or row on this detector.
            if (x == EMPTY || y == EMPTY) continue;
            // Centres up to margin pixels off the detector are kept, so spots cut by the edge are
            // still drawn in part.
            if (x < -margin || x > PIXELS_X - 1 + margin || y < -margin || y > PIXELS_Y - 1 + margin) continue;
            // Every turn of the sample that passes the reflection inside the scan.
            double omega = pos[i].rotation;
            while (omega - 360.0 >= omegaLow) omega -= 360.0;
            while (omega < omegaLow) omega += 360.0;
            // Omega is first shifted to the lowest 360-degree equivalent at or above omegaLow, and
            // each repeat up to omegaHigh becomes a spot. For example, with the window −10 to 370,
            // a rotation of 350 gives spots at −10 and 350.
            for (; omega <= omegaHigh; omega += 360.0)
              spots.push_back({h, k, l, omega, x, y, SpotHeight(h, k, l)});
          }
        }
    // Sorting by omega lets AddFrame binary-search for the spots near a frame.
    std::sort(spots.begin(), spots.end(),
              [](const CrystalSpot& a, const CrystalSpot& b) { return a.omega < b.omega; });
  }
}

void CrystalPattern::AddFrame(int detector, double omega, double scale, double* mean) const {
  const auto& spots = Spots(detector);
  const double reach = OMEGA_REACH * omegaSigma_;
  // The first spot with omega ≥ omega − reach; the loop below stops after omega + reach.
  auto it = std::lower_bound(spots.begin(), spots.end(), omega - reach,
                             [](const CrystalSpot& s, double w) { return s.omega < w; });
  const double inv2s2 = 1.0 / (2.0 * PIXEL_SIGMA * PIXEL_SIGMA);
  const double inv2w2 = 1.0 / (2.0 * omegaSigma_ * omegaSigma_);
  // Per-axis weights for boxes of up to 32 pixels.
  double wx[32], wy[32];
  for (; it != spots.end() && it->omega <= omega + reach; ++it) {
    const double dw = omega - it->omega;
    const double peak = scale * it->height * std::exp(-dw * dw * inv2w2);
    const int x0 = std::max(0, static_cast<int>(std::floor(it->x - PIXEL_REACH * PIXEL_SIGMA)));
    const int x1 = std::min(PIXELS_X - 1, static_cast<int>(std::ceil(it->x + PIXEL_REACH * PIXEL_SIGMA)));
    const int y0 = std::max(0, static_cast<int>(std::floor(it->y - PIXEL_REACH * PIXEL_SIGMA)));
    const int y1 = std::min(PIXELS_Y - 1, static_cast<int>(std::ceil(it->y + PIXEL_REACH * PIXEL_SIGMA)));
    // Skips spots whose clipped box is empty, that is off the detector, and boxes too wide for the
    // weight buffers.
    if (x1 < x0 || y1 < y0 || x1 - x0 >= 32 || y1 - y0 >= 32) continue;
    for (int x = x0; x <= x1; ++x) wx[x - x0] = std::exp(-(x - it->x) * (x - it->x) * inv2s2);
    // wy already carries the peak, so the inner loop does one multiply per pixel.
    for (int y = y0; y <= y1; ++y) wy[y - y0] = peak * std::exp(-(y - it->y) * (y - it->y) * inv2s2);
    for (int y = y0; y <= y1; ++y) {
      // mean is row-major with PIXELS_X values per row. Values are added, not stored, so
      // overlapping spots and earlier contents accumulate.
      double* row = mean + static_cast<std::ptrdiff_t>(y) * PIXELS_X;
      for (int x = x0; x <= x1; ++x) row[x] += wy[y - y0] * wx[x - x0];
    }
  }
}

}  // namespace kestrel::sim
