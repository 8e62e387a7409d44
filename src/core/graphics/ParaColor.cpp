#include "graphics/ParaColor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graphics/ColorScaleDirectory.h"
#include "numeric/Empty.h"

namespace kestrel {

static_assert(EMPTY == -1.7e308, "ColorMapper keeps its own copy of EMPTY");

ParaColor::ParaColor() { list_.AttachLimits(&limits); }

ParaColor::ParaColor(const ParaColor& other)
    : scaleName(other.scaleName),
      transferChoice(other.transferChoice),
      storable(other.storable),
      relative(other.relative),
      limits(other.limits),
      list_(other.list_) {
  list_.AttachLimits(&limits);
}

ParaColor& ParaColor::operator=(const ParaColor& other) {
  if (this != &other) {
    scaleName = other.scaleName;
    transferChoice = other.transferChoice;
    storable = other.storable;
    relative = other.relative;
    limits = other.limits;
    list_ = other.list_;
    list_.AttachLimits(&limits);
  }
  return *this;
}

void ParaColor::Bind(const std::string& directory) {
  list_.BindSettings(&limits, PrepareColorScaleDirectory(directory, ShippedColorScaleDirectory()));
  scaleName = list_.Name();
}

ColorRef ParaColor::GetColor(double value) const {
  // EMPTY first: it is the empty colour whatever the limits are.
  if (value == EMPTY) return limits.emptyColor;
  const double lower = limits.lowerValue;
  const double upper = limits.upperValue;
  if (value >= upper) return limits.upperColor;
  if (value <= lower) return limits.lowerColor;
  const double t = relative ? (value - lower) / (upper - lower) : value;
  return list_.ScaleColor(t);
}

std::vector<std::uint8_t> ParaColor::MakeScaleBitmap(int width, int height, bool vertical) const {
  std::vector<std::uint8_t> pixels;
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 26))
    return pixels;
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const double lower = limits.lowerValue;
  const double upper = limits.upperValue;
  auto put = [&](std::size_t at, ColorRef c) {
    pixels[at] = static_cast<std::uint8_t>(BlueOf(c));
    pixels[at + 1] = static_cast<std::uint8_t>(GreenOf(c));
    pixels[at + 2] = static_cast<std::uint8_t>(RedOf(c));
    pixels[at + 3] = 0;
  };
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  if (!vertical) {
    for (int i = 0; i < width; ++i) put(static_cast<std::size_t>(i) * 4, GetColor(lower + i * (upper - lower) / width));
    for (int row = 1; row < height; ++row)
      std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes),
                pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes));
  } else {
    for (int r = 0; r < height; ++r) {
      const ColorRef c = GetColor(upper + r * (lower - upper) / height);
      const std::size_t rowStart = static_cast<std::size_t>(height - 1 - r) * rowBytes;  // bottom-up
      for (int i = 0; i < width; ++i) put(rowStart + static_cast<std::size_t>(i) * 4, c);
    }
  }
  return pixels;
}

void ParaColor::MapSlice(const double* values, const double* references, std::size_t n, std::uint32_t* out,
                         double monitor, PixelFormat format) const {
  ColorMapper(*this, format).Map(values, references, n, out, monitor);
}

ColorMapper::ColorMapper(const ParaColor& color, PixelFormat format)
    : lower_(color.limits.lowerValue),
      upper_(color.limits.upperValue),
      scale_(0.0),
      lowerPixel_(ToPixel(color.limits.lowerColor, format)),
      upperPixel_(ToPixel(color.limits.upperColor, format)),
      emptyPixel_(ToPixel(color.limits.emptyColor, format)),
      nanPixel_(ToPixel(color.GetColor(std::numeric_limits<double>::quiet_NaN()), format)),
      table_(kTableSize, nanPixel_) {
  if (!(upper_ > lower_)) return;  // no inner range: every value is below or above
  const double width = upper_ - lower_;
  scale_ = static_cast<double>(kTableSize) / width;
  if (!std::isfinite(scale_)) scale_ = 0.0;
  const double step = width / static_cast<double>(kTableSize);
  for (std::size_t i = 0; i < kTableSize; ++i) {
    double v = lower_ + (static_cast<double>(i) + 0.5) * step;
    // Keep the sample inside the open range, so that the table holds scale
    // colours only.
    if (!(v > lower_)) v = std::nextafter(lower_, upper_);
    if (!(v < upper_)) v = std::nextafter(upper_, lower_);
    table_[i] = ToPixel(color.GetColor(v), format);
  }
}

void ColorMapper::Map(const double* values, const double* references, std::size_t n, std::uint32_t* out,
                      double monitor) const {
  if (!values || !out) return;
  if (references) {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = values[i];
      const double r = references[i];
      out[i] = (v == kEmptyValue || r == kEmptyValue) ? emptyPixel_ : Map(v / r * monitor);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = values[i];
      out[i] = v == kEmptyValue ? emptyPixel_ : Map(v * monitor);
    }
  }
}

}  // namespace kestrel
