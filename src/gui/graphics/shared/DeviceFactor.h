#pragma once
// Pen widths of the plots are given in screen pixels (96 per inch); on
// printers and exported images of another resolution they keep their size on
// paper. Never below 1.

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>

namespace kestrel {

inline double DeviceFactor(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  const int dpi = device != nullptr ? device->logicalDpiX() : 96;
  return dpi > 0 ? std::max(1.0, dpi / 96.0) : 1.0;
}

}  // namespace kestrel
