// The "Copy Data Tuple" text of a chain of curves.
#include "plot/CurveText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Keeps the maps of the chain that have at least one dimension, in chain order, and sets points to
// the largest axis-1 size among them, so each kept map gets one column group per row.
std::vector<const DoubleMap*> Curves(const DoubleMap& first, int& points) {
  std::vector<const DoubleMap*> layers;
  points = 0;
  for (const DoubleMap* layer = &first; layer != nullptr; layer = layer->Next()) {
    if (layer->Dims() < 1) continue;
    layers.push_back(layer);
    points = std::max(points, layer->AxisSize(1));
  }
  return layers;
}

// The x of a curve cell: its axis value, or its index when that is EMPTY.
double CurveX(const DoubleMap& map, int i) {
  const DoubleMapAxis* axis = map.Axis(1);
  const double x = axis != nullptr ? axis->Value(i) : EMPTY;
  // A missing axis or an EMPTY axis value falls back to the cell index, e.g. 3 for cell 3.
  return x == EMPTY ? static_cast<double>(i) : x;
}

}  // namespace

std::string CurveTupleText(const DoubleMap& first, double monitor) {
  int points = 0;
  const std::vector<const DoubleMap*> layers = Curves(first, points);
  // Same test as the curve loader uses to scale: EMPTY, NaN, infinite, zero or negative Monitors
  // all become 1.
  if (!(monitor != EMPTY && std::isfinite(monitor) && monitor > 0.0)) monitor = 1.0;
  std::string text;
  char cell[256];
  for (int i = 0; i < points; ++i) {
    for (std::size_t l = 0; l < layers.size(); ++l) {
      const DoubleMap& layer = *layers[l];
      if (l > 0) text += '\t';
      const double x = CurveX(layer, i);
      // Data and Reference of a one-dimensional map; a map with more
      // dimensions reads its first row.
      const double data = layer.Data(i, 0);
      const double reference = layer.Reference(i, 0);
      // A zero reference would divide by zero, so such a cell is written as x alone.
      if (data != EMPTY && reference != EMPTY && reference != 0.0) {
        // With data 16, reference 2 and Monitor 1 this writes value 8 and error sqrt(16) / 2 = 2;
        // negative data are clamped to 0 before the root.
        std::snprintf(cell, sizeof cell, "%15lg \t %15lg \t %15lg", x, data * monitor / reference,
                      std::sqrt(std::max(0.0, data)) * monitor / reference);
      } else {
        std::snprintf(cell, sizeof cell, "%15lg \t \t", x);
      }
      text += cell;
    }
    text += '\n';
  }
  return text;
}

std::uint64_t CurveTupleBudget(const DoubleMap& first) {
  int points = 0;
  const std::uint64_t layers = Curves(first, points).size();
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t perLayer = static_cast<std::uint64_t>(points) * 250u;
  // Checks that layers * perLayer + 10 fits in 64 bits before computing it; 3 curves of 100 points
  // give 3 * 25000 + 10 = 75010.
  if (layers != 0 && perLayer > (limit - 10u) / layers) return 0;
  return layers * perLayer + 10u;
}

bool MakeCurveTuple(const DoubleMap& first, double monitor, std::string& text, std::string* error) {
  // The text is cleared first, so it is empty on every failure.
  text.clear();
  const std::uint64_t budget = CurveTupleBudget(first);
  if (budget == 0 || budget > kMaxTupleBytes) {
    if (error) *error = kDataVolumeTooLarge;
    return false;
  }
  std::string made = CurveTupleText(first, monitor);
  // One byte more than the text is counted for the terminating NUL.
  if (made.size() + 1 > budget) {
    if (error) *error = kDataVolumeTooLarge;
    return false;
  }
  text = std::move(made);
  return true;
}

}  // namespace kestrel
