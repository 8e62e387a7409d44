#pragma once
// A known pixel efficiency for simulated measurements: the counts of pixel
// (x, y) of detector d are drawn with their mean multiplied by
// SimulatedEfficiency(d, x, y), so that an efficiency calculation can be
// checked against the pattern that made the data.

#include <cmath>

namespace kestrel::sim {

// With the pattern the background is flat at this level (mean counts per
// pixel and frame at monitor 10000), so that every difference between the
// pixels that see the same angle comes from the pattern.
inline constexpr double kPatternBackground = 20.0;

// Between 0.7 and 1.3: a slow wave over the detector, a different phase per
// detector, and a checkerboard of 8 x 8 pixel blocks.
inline double SimulatedEfficiency(int detector, int x, int y) {
  const double wave = 0.15 * std::sin(0.11 * x + 0.9 * detector) * std::cos(0.07 * y);
  const double block = ((x / 8 + y / 8) % 2 == 0) ? 0.1 : -0.1;
  return 1.0 + wave + block;
}

}  // namespace kestrel::sim
