#include "regions/PeakSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/MaximumSearch.h"

namespace kestrel {
namespace {

struct CoarseCell {
  double sum = 0.0;
  int count = 0;
  double best = 0.0;
  double position[3] = {0.0, 0.0, 0.0};
};

// The coordinate at a fractional cell position (cell centres at i + 0.5),
// linear between the axis values of the first and the last cell.
double RealAt(const DoubleMap& map, int axis, double position) {
  const DoubleMapAxis* a = map.Axis(axis);
  if (a == nullptr || a->Count() < 1) return 0.0;
  const int n = a->Count();
  const double first = a->Value(0);
  const double last = a->Value(n - 1);
  const double step = n > 1 ? (last - first) / (n - 1) : 1.0;
  return first + (position - 0.5) * step;
}

}  // namespace

std::array<std::string, 3> PeakAxisNames(int mode) {
  switch (mode) {
    case 7:
    case 13:
      return {"TTHS", "Rot", "-"};
    case 8:
      return {"H", "L", "-"};
    case 9:
      return {"TTHS", "Step", "-"};
    case 11:
      return {"H", "K", "L"};
    case 12:
      return {"TTHSh", "TTHSv", "Rot"};
    case 15:
      return {"TTH", "Rot", "z?"};
    default:
      return {"x?", "y?", "z?"};
  }
}

bool CheckPeakSearchSettings(const PeakSearchSettings& settings, std::string& message) {
  if (settings.pixels < 2) {
    message = "The peak search needs a \"Number of Pixel\" of at least 2.";
    return false;
  }
  if (!(settings.relativeCut > 0.0 && settings.relativeCut < 100.0)) {
    message = "The \"Relative cut [%]\" must lie between 0 and 100.";
    return false;
  }
  for (double w : settings.fwhm) {
    if (!std::isfinite(w) || w == EMPTY) {
      message = "The FWHM values must be numbers.";
      return false;
    }
  }
  message.clear();
  return true;
}

bool SearchPeaks(const DoubleMap& map, const PeakSearchSettings& settings, const std::array<std::string, 3>& axisNames,
                 double monitor, RegionSnapshot& peaks, std::string& message) {
  peaks.clear();
  if (!CheckPeakSearchSettings(settings, message)) return false;
  const int dims = std::min(map.Dims(), 3);
  if (dims < 1 || map.CellCount() == 0 || map.ValueArray() == nullptr) {
    message = "The map holds no data.";
    return false;
  }
  const int n = settings.pixels;
  const int d = n / 2;
  int size[3] = {1, 1, 1};
  int coarse[3] = {1, 1, 1};
  for (int a = 0; a < dims; ++a) {
    size[a] = std::max(1, map.AxisSize(a + 1));
    coarse[a] = (size[a] + d - 1) / d;
  }
  std::vector<CoarseCell> cells(static_cast<std::size_t>(coarse[0]) * coarse[1] * coarse[2]);
  double startSum = 0.0;
  std::int64_t starts = 0;
  for (int k = 0; k < size[2]; k += d) {
    for (int j = 0; j < size[1]; j += d) {
      for (int i = 0; i < size[0]; i += d) {
        const double start = dims == 1 ? map.Value(i) : dims == 2 ? map.Value(i, j) : map.Value(i, j, k);
        if (start == EMPTY || !std::isfinite(start)) continue;
        startSum += start;
        ++starts;
        const MaximumSearch found = FindMaximum(map, i, j, k, 0, n);
        if (!found.found) continue;
        int c[3] = {0, 0, 0};
        for (int a = 0; a < dims; ++a)
          c[a] = std::clamp(static_cast<int>(std::floor(found.position[a])) / d, 0, coarse[a] - 1);
        CoarseCell& cell =
            cells[static_cast<std::size_t>(c[0]) +
                  static_cast<std::size_t>(coarse[0]) * (c[1] + static_cast<std::size_t>(coarse[1]) * c[2])];
        if (cell.count == 0 || found.intensity > cell.best) {
          cell.best = found.intensity;
          for (int a = 0; a < dims; ++a) cell.position[a] = found.position[a];
        }
        cell.sum += found.intensity;
        ++cell.count;
      }
    }
  }
  double low = 0.0;
  double high = 0.0;
  bool any = false;
  for (const CoarseCell& cell : cells) {
    if (cell.count == 0) continue;
    const double mean = cell.sum / cell.count;
    low = any ? std::min(low, mean) : mean;
    high = any ? std::max(high, mean) : mean;
    any = true;
  }
  if (!any) {
    message.clear();
    return true;
  }
  const double meanStart = starts > 0 ? startSum / static_cast<double>(starts) : 0.0;
  if (meanStart > low) low = meanStart;
  const double cutLevel = low + (high - low) * settings.relativeCut / 100.0;
  const double e = std::log(settings.relativeCut / 100.0) / std::log(2.0);
  auto halfWidth = [e](double fwhm) { return std::sqrt(std::fabs(e * fwhm * fwhm)); };
  for (const CoarseCell& cell : cells) {
    if (cell.count == 0) continue;
    const double mean = cell.sum / cell.count;
    if (cutLevel > mean) continue;
    Region r;
    r.kind = "Sphere";
    r.fromName = "centre";
    r.toName = "FMHW";
    r.x = {axisNames[0], RealAt(map, 1, cell.position[0]), halfWidth(settings.fwhm[0])};
    r.y = {axisNames[1], dims > 1 ? RealAt(map, 2, cell.position[1]) : 0.0, halfWidth(settings.fwhm[1])};
    r.z = {axisNames[2], dims > 2 ? RealAt(map, 3, cell.position[2]) : 0.0, halfWidth(settings.fwhm[2])};
    r.parameter = {"I", mean * (monitor == EMPTY ? 1.0 : monitor), 0.0};
    peaks.push_back(std::move(r));
  }
  message.clear();
  return true;
}

}  // namespace kestrel
