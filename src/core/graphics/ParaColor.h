#pragma once
// ParaColor: the colour settings of one plot view and its value-to-colour
// mapping: the displayed range (lower and upper value), the colours used
// below and above it and for empty cells, relative or absolute distribution
// of the points, and the named point list (CColorList).
//
// GetColor maps one value; ColorMapper (or ParaColor::MapSlice) maps a whole
// slice of a DoubleMap through a precomputed table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/CColorList.h"
#include "graphics/ColorRef.h"

namespace kestrel {

class ParaColor {
 public:
  // Initial state: scale "Default" (in memory, white to black), range 0 to
  // 500, white below, black above, 0xF0FFFF for empty cells, relative
  // distribution. No file is touched until Bind.
  ParaColor();
  ParaColor(const ParaColor& other);
  ParaColor& operator=(const ParaColor& other);

  // Attaches the scale directory and loads "Default" from it (see
  // CColorList::BindSettings). A directory without any scale first gets
  // the shipped scales (PrepareColorScaleDirectory).
  void Bind(const std::string& directory);

  // The colour of a value: EMPTY gives the empty colour; a value >= the
  // upper value the upper colour; <= the lower value the lower colour;
  // otherwise the scale colour at t, where t is the value itself (absolute
  // distribution) or (value - lower) / (upper - lower) (relative).
  ColorRef GetColor(double value) const;

  // A legend bar of width x height pixels, four bytes per pixel (blue,
  // green, red, 0), rows stored bottom-up. Horizontal: column i gets
  // GetColor(lower + i (upper - lower) / width). Vertical: the row r counted
  // from the top gets GetColor(upper + r (lower - upper) / height), so the
  // upper value is at the top. Empty for sizes <= 0 or above 2^26 pixels.
  std::vector<std::uint8_t> MakeScaleBitmap(int width, int height, bool vertical) const;

  // Maps n cells: cell i shows values[i] / references[i] * monitor
  // (references == nullptr: values[i] * monitor); a cell whose value or
  // reference is EMPTY gets the empty colour. Same as building a ColorMapper
  // and calling its Map (the table costs about 4096 GetColor calls).
  void MapSlice(const double* values, const double* references, std::size_t n, std::uint32_t* out,
                double monitor = 1.0, PixelFormat format = PixelFormat::ColorRef) const;

  // Settings (public fields as in the settings page).
  std::string scaleName = "Default";  // the name in the scale combo box
  std::string transferChoice;         // "None", "Document" or "General"
  int storable = 0;
  int relative = 1;                   // 1 relative, 0 absolute distribution
  ColorLimits limits;

  CColorList& List() { return list_; }
  const CColorList& List() const { return list_; }

  double LowerValue() const { return limits.lowerValue; }
  double UpperValue() const { return limits.upperValue; }

 private:
  CColorList list_;
};

// The value-to-pixel table of one ParaColor state. Build it when the
// settings change (the view's image rebuild), then map any number of
// slices. Values inside the range are quantised to kTableSize steps of the
// range; values at or beyond the limits, EMPTY cells and NaN map exactly as
// GetColor does.
class ColorMapper {
 public:
  static constexpr std::size_t kTableSize = 4096;

  ColorMapper(const ParaColor& color, PixelFormat format = PixelFormat::ColorRef);

  std::uint32_t Map(double value) const {
    if (value == kEmptyValue) return emptyPixel_;
    if (value >= upper_) return upperPixel_;
    if (value <= lower_) return lowerPixel_;
    if (value != value) return nanPixel_;
    const double f = (value - lower_) * scale_;
    return table_[f < kLastIndex ? static_cast<std::size_t>(f) : kTableSize - 1];
  }

  // See ParaColor::MapSlice. Reads the arrays without locks: call it while
  // no job writes into the map.
  void Map(const double* values, const double* references, std::size_t n, std::uint32_t* out,
           double monitor = 1.0) const;

 private:
  static constexpr double kEmptyValue = -1.7e308;  // EMPTY
  static constexpr double kLastIndex = static_cast<double>(kTableSize - 1);

  double lower_;
  double upper_;
  double scale_;
  std::uint32_t lowerPixel_;
  std::uint32_t upperPixel_;
  std::uint32_t emptyPixel_;
  std::uint32_t nanPixel_;
  std::vector<std::uint32_t> table_;
};

}  // namespace kestrel
