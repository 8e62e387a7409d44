// The page layout of a plot.
#include "graphics/GraphicLayout.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

GraphicLayout ComputeGraphicLayout(const QRect& area, double ratio, int measuredWidth,
                                   const std::array<double, 4>& marginFactors) {
  GraphicLayout layout;
  layout.area = area;
  layout.measured = measuredWidth;
  // Clamped to 1 so an empty or inverted area still yields positive sizes below.
  const int width = std::max(1, area.width());
  const int height = std::max(1, area.height());
  // Each margin is the larger of 12% of the shorter side and 75 times its factor: a 500x400 area
  // with factor 1 gives max(48, 75) = 75.
  const double base = 0.12 * std::min(width, height);
  std::array<int, 4> margin{};
  for (int m = 0; m < 4; ++m) margin[m] = static_cast<int>(std::max(base, 75.0 * marginFactors[m]));

  // A NaN, infinite, zero or negative ratio falls back to a square plot.
  const double a = (std::isfinite(ratio) && ratio > 0.0) ? ratio : 1.0;
  const double availableWidth = std::max(1, width - margin[0] - margin[2]);
  const double availableHeight = std::max(1, height - margin[1] - margin[3]);
  double plotWidth = availableWidth;
  double plotHeight = availableHeight;
  // Fits a width/height ratio a into the available box: 400x300 with a = 1 takes the else branch
  // and gives a 300x300 plot.
  if (availableWidth <= a * availableHeight) {
    plotHeight = availableWidth / a;
  } else {
    plotWidth = a * availableHeight;
  }
  const int w = std::max(1, static_cast<int>(plotWidth));
  const int h = std::max(1, static_cast<int>(plotHeight));

  // The unit is a fifth of the plot width, but never less than the measured width.
  layout.unit = std::max(w / 5, measuredWidth);
  // Scale is 1 at a 450 px plot, never below 0.45.
  layout.scale = std::max(0.45, static_cast<double>(w) / 450.0);
  // Indices 0 and 1 are the left and top margins; the right and bottom ones only limit the
  // available size.
  layout.plot = QRect(area.left() + margin[0], area.top() + margin[1], w, h);
  return layout;
}

}  // namespace kestrel
