#pragma once
// The colour range a picture starts with when nobody chose one: from a low
// quantile of the values (0 for counts that reach down to 0) to a high
// quantile, so that a few bright cells (a Bragg peak) take the upper colour,
// a few dark ones the lower colour, and the rest spreads over the scale --
// also for images whose values sit on an offset (a CCD's dark level).

#include <cstddef>
#include <vector>

namespace kestrel {

struct ColorRangeValues {
  double lower = 0.0;
  double upper = 0.0;
};

// The quantile that sets the upper end for a number of cells with values:
// the brightest hundred cells take the upper colour, but never fewer than
// 0.01 % and never more than 0.5 % of the cells:
//   p = 1 - 100 / cells, clamped to 0.995 ... 0.9999.
// A Bragg peak of a scan thus stands out in black while the counts of the
// background spread over the scale, and a few hot pixels of a single frame
// do not set the range.
double AutomaticRangeQuantile(std::size_t cells);

// The range of the shown values of n cells: cell i shows
// values[i] / references[i] x factor (references == nullptr: values[i] x
// factor); cells whose value or reference is EMPTY, and shown values that
// are not finite, are left out.
//   high  = Percentile(shown values, quantile)
//   low   = Percentile(shown values, 1 - AutomaticRangeQuantile(cells)):
//           the darkest hundred cells (0.01 % to 0.5 %) take the lower colour
//   lower = 0 when 0 <= low <= high / 10 (counts that reach down to about
//           0 keep 0 as their lower end), else low
//   upper = high; when that is not above lower, the largest shown value;
//           when neither is, lower + 1.
// A negative quantile means AutomaticRangeQuantile(number of shown values).
// Above kMaxSampled cells the quantile is taken from every k-th cell (k =
// ceil(n / kMaxSampled)); the smallest and largest value from all of them.
// False when no cell shows a value.
bool AutomaticColorRange(const double* values, const double* references, std::size_t n, double factor,
                         ColorRangeValues& range, double quantile = -1.0);

class DoubleMap;

// The same over every cell of a map (value and reference of each cell),
// without turning a tiled map into the contiguous form: the cells of tiles
// never made are empty and take no part. The result equals the one of the
// cell arrays.
bool AutomaticColorRange(const DoubleMap& map, double factor, ColorRangeValues& range, double quantile = -1.0);

inline constexpr std::size_t kMaxSampled = std::size_t{1} << 22;

// The shown values of cells that come in any order or in parts (the runs
// of a tiled map, the frames of a run read one block at a time): the same
// range as AutomaticColorRange over all of them at once. `n` is the number
// of cells all parts hold together (it sets the sampling step); a cell is
// sampled when its index is a multiple of the step. Percentile and the
// extremes do not depend on the order.
class ColorRangeSampler {
 public:
  ColorRangeSampler(std::size_t n, double factor);
  // Cell i with value v and reference *r (r == nullptr: none).
  void Add(std::size_t i, double v, const double* r);
  // Cells first .. first + count - 1 (references == nullptr: none).
  void AddRun(std::size_t first, const double* values, const double* references, std::size_t count);
  // The range of the cells added; false when none shows a value.
  bool Range(ColorRangeValues& range, double quantile = -1.0);

 private:
  std::size_t stride_;
  double factor_;
  std::vector<double> sampled_;
  std::size_t shownCells_ = 0;
  double smallest_ = 0.0;
  double largest_ = 0.0;
  bool any_ = false;
};

}  // namespace kestrel
