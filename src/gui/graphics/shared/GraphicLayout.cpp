// The page layout of a plot.
#include "graphics/shared/GraphicLayout.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

GraphicLayout ComputeGraphicLayout(const QRect& area, double ratio, int measuredWidth,
                                   const std::array<double, 4>& marginFactors, const LegendSpace& legend) {
  GraphicLayout layout;
  layout.area = area;
  layout.measured = measuredWidth;
  const int width = std::max(1, area.width());
  const int height = std::max(1, area.height());
  const double base = 0.12 * std::min(width, height);
  std::array<int, 4> margin{};
  for (int m = 0; m < 4; ++m) margin[m] = static_cast<int>(std::max(base, 75.0 * marginFactors[m]));

  const double a = (std::isfinite(ratio) && ratio > 0.0) ? ratio : 1.0;
  const double availableWidth = std::max(1, width - margin[0] - margin[2]);
  const double availableHeight = std::max(1, height - margin[1] - margin[3]);
  double plotWidth = availableWidth;
  double plotHeight = availableHeight;
  if (availableWidth <= a * availableHeight) {
    plotHeight = availableWidth / a;
  } else {
    plotWidth = a * availableHeight;
  }
  if (legend.present) {
    // The legend's extent beyond the plot for a plot width: the bar (a tenth
    // of the width), the gap before it and its numbers beside it
    // (landscape), or the legend distance, the bar, its numbers and its
    // title below it (portrait); the fonts follow the plot width.
    const bool landscape = width > height;
    const double edge = 0.02 * std::min(width, height) + 2.0;
    auto fontScale = [](double w) { return std::max(0.45, w / 450.0); };
    auto overflow = [&](double w, double h) {
      const double s = fontScale(w);
      if (landscape) {
        const double need = margin[0] + w + s * legend.numberHeight + w / 10.0 + std::max(3.0, h * 0.015) + 2.0 +
                            s * legend.labelWidth + edge;
        return need / width;
      }
      const double unit = std::max(w / 5.0, static_cast<double>(measuredWidth));
      const double need = margin[1] + h + unit + w / 10.0 + std::max(3.0, w * 0.015) + 3.0 +
                          s * (legend.numberHeight + legend.titleHeight) + edge;
      return need / height;
    };
    // Shrink the plot (both sides, keeping the ratio) until the legend fits.
    for (int pass = 0; pass < 40; ++pass) {
      const double over = overflow(plotWidth, plotHeight);
      if (over <= 1.0 || plotWidth < 20.0 || plotHeight < 20.0) break;
      const double shrink = std::max(0.5, 1.0 / over) * 0.999;
      plotWidth *= shrink;
      plotHeight *= shrink;
    }
  }
  const int w = std::max(1, static_cast<int>(plotWidth));
  const int h = std::max(1, static_cast<int>(plotHeight));

  layout.unit = std::max(w / 5, measuredWidth);
  layout.scale = std::max(0.45, static_cast<double>(w) / 450.0);
  layout.plot = QRect(area.left() + margin[0], area.top() + margin[1], w, h);
  return layout;
}

}  // namespace kestrel
