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
  // distribution) or (value - lower) / (upper - lower) (relative). With the
  // logarithmic mapping the value first moves to lower + f (upper - lower),
  // f = ScaleFraction(value).
  ColorRef GetColor(double value) const;

  // Where a value lies on the colour scale, as a fraction 0 ... 1 of the
  // range [lower, upper] (clamped): x = (value - lower) / (upper - lower)
  // with the linear mapping; ln(1 + 1000 x) / ln(1001) with the logarithmic
  // one, which spreads the lowest three decades of the range over the scale
  // and also works when the lower value is 0 or negative. NaN for NaN, 0
  // when the range is empty. The legends place their ticks with it.
  double ScaleFraction(double value) const;
  // The value at a fraction of the scale (the inverse of ScaleFraction).
  double ValueAtFraction(double fraction) const;
  // The logarithmic fraction of x = (value - lower) / (upper - lower).
  static double LogFraction(double x);

  // A legend bar of width x height pixels, four bytes per pixel (blue,
  // green, red, 0), rows stored bottom-up. Horizontal: column i gets
  // GetColor(lower + i (upper - lower) / width). Vertical: the row r counted
  // from the top gets GetColor(upper + r (lower - upper) / height), so the
  // upper value is at the top. With the logarithmic mapping the bar shows
  // the scale evenly: pixel position p (the value above) gets the colour of
  // ValueAtFraction((p - lower) / (upper - lower)). Empty for sizes <= 0 or
  // above 2^26 pixels.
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
  int logarithmic = 0;                // 1: values map logarithmically (ScaleFraction)
  // The range was chosen by the user (typed on the colour page or handed
  // over from another window), not taken from the data. Not stored in
  // scale files.
  bool rangeChosen = false;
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
// scale (of the range itself with the linear mapping, of ScaleFraction with
// the logarithmic one); values at or beyond the limits, EMPTY cells and NaN
// map exactly as GetColor does.
class ColorMapper {
 public:
  static constexpr std::size_t kTableSize = 4096;

  ColorMapper(const ParaColor& color, PixelFormat format = PixelFormat::ColorRef);

  std::uint32_t Map(double value) const {
    return table_[static_cast<std::size_t>(log_ ? LogSlot(value) : Slot(value))];
  }

  // See ParaColor::MapSlice. Reads the arrays without locks: call it while
  // no job writes into the map.
  void Map(const double* values, const double* references, std::size_t n, std::uint32_t* out,
           double monitor = 1.0) const;

  // Tests and benchmarks: false keeps the bulk mapping on the two-cell path
  // even where the processor has AVX2.
  void SetWideVectors(bool on) { useAvx2_ = on; }

 private:
  static constexpr double kEmptyValue = -1.7e308;  // EMPTY

  // The table slot of a value: 0 the lower colour, 1..N the scale, N + 1
  // the upper colour, N + 2 the colour of NaN, N + 3 the empty colour.
  // Selects on doubles only, so that the compiler can vectorise a loop of it.
  // The slots of count cells (value / reference x monitor, EMPTY -> empty).
  // The AVX2 part of Map: maps the cells in groups of four and returns how
  // many it mapped.
  std::size_t MapAvx2(const double* values, const double* references, std::size_t n, std::uint32_t* out,
                      double monitor) const;
  void Slots(const double* values, const double* references, std::size_t count, double monitor,
             std::int32_t* slots) const;
  // The slot of a value with the logarithmic mapping (no vector path).
  double LogSlot(double value) const;
  double Slot(double value) const {
    double f = (value - lower_) * scale_;
    f = f > 0.0 ? f : 0.0;  // also NaN -> 0
    f = f < kLastIndex ? f : kLastIndex;
    double slot = static_cast<double>(static_cast<std::int64_t>(f)) + 1.0;
    slot = value <= lower_ ? 0.0 : slot;
    slot = value >= upper_ ? kUpperSlot : slot;
    slot = value != value ? kNanSlot : slot;
    return value == kEmptyValue ? kEmptySlot : slot;
  }
  static constexpr double kLastIndex = static_cast<double>(kTableSize - 1);
  static constexpr double kUpperSlot = static_cast<double>(kTableSize) + 1.0;
  static constexpr double kNanSlot = static_cast<double>(kTableSize) + 2.0;
  static constexpr double kEmptySlot = static_cast<double>(kTableSize) + 3.0;

  double lower_;
  double upper_;
  double scale_;
  bool log_ = false;
  std::vector<std::uint32_t> table_;  // kTableSize + 4 slots
  bool useAvx2_ = true;
};

}  // namespace kestrel
