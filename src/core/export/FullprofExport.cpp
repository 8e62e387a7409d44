/*
 * Builds Fullprof column texts of one-axis maps, one curve per file or all curves side by side,
 * and composes the output names. Each intensity is data / reference times the monitor (1000 when
 * EMPTY) times 256. Cell decides which indices are written and applies the emptyAsZero
 * substitutions; Weight and WeightText give the optional weight column. FullprofAllInOne writes a
 * head line, then pads left-out cells and shorter curves with delimiters so the columns stay
 * aligned.
 */
#include "export/FullprofExport.h"

#include <algorithm>
#include <cmath>

#include "support/FormatText.h"
#include "export/ExportFile.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

constexpr double kFullprofScale = 256.0;

// One cell as it is written: false when it is left out (reference 0, empty data).
bool Cell(const DoubleMap& map, int i, const FullprofOptions& o, double& d, double& r) {
  // Indices outside the first axis are left out.
  if (i < 0 || i >= map.AxisSize(1)) return false;
  d = map.Data(i);
  r = map.Reference(i);
  if (o.emptyAsZero) {
    // An empty reference counts like a reference of 0.
    if (r == 0.0 || r == EMPTY) r = 1.0;
    if (d == EMPTY) d = 0.0;
  }
  // Even with emptyAsZero a value that is not finite is still left out.
  return r != 0.0 && r != EMPTY && d != EMPTY && std::isfinite(d) && std::isfinite(r);
}

// The weight: sqrt(d) / r; negative data (after a background subtraction)
// take the root of their magnitude, so the column never holds "nan".
double Weight(double d, double r, double scale) { return std::sqrt(std::fabs(d)) / r * scale; }

// The weight with four decimals (a weight of 1000 or more has its seven
// significant digits then); a smaller one gets the decimals that keep six.
std::string WeightText(double w, const char* after) {
  // Example: 12.5 has two digits before the point, so 6 - 2 = 4 decimals; 0.05 has -1, so 6 + 1 =
  // 7.
  return FixedText(w, 15, 4, 6) + after;
}

// A blank stands in for an empty delimiter, so that columns never run together.
std::string Delimiter(const FullprofOptions& o) { return o.delimiter.empty() ? std::string(" ") : o.delimiter; }

}  // namespace

double FullprofMonitor(double monitor) { return monitor == EMPTY ? 1000.0 : monitor; }

std::string FullprofColumns(const DoubleMap& map, double monitor, const FullprofOptions& o) {
  const double scale = FullprofMonitor(monitor) * kFullprofScale;
  const std::string delimiter = Delimiter(o);
  const DoubleMapAxis* axis = map.Axis(1);
  std::string text;
  for (int i = 0; i < map.AxisSize(1); ++i) {
    double d = 0, r = 0;
    if (!Cell(map, i, o, d, r)) continue;
    // Without a first axis the index serves as x.
    const double x = axis ? axis->Value(i) : static_cast<double>(i);
    text += FormatText("%15.3lf%s", x, delimiter.c_str());
    text += FormatText("%15.8lf%s", d / r * scale, delimiter.c_str());
    if (o.weight) text += WeightText(Weight(d, r, scale), "");
    text += "\n";
  }
  return text;
}

std::string FullprofAllInOne(const std::vector<FullprofCurve>& curves, double monitor, const FullprofOptions& o) {
  const double fileScale = FullprofMonitor(monitor) * kFullprofScale;
  const std::string delimiter = Delimiter(o);
  const char* del = delimiter.c_str();
  std::string text;
  int rows = 0;
  for (std::size_t w = 0; w < curves.size(); ++w) {
    const FullprofCurve& c = curves[w];
    if (w == 0) {
      text += FormatText("TTH%s", del);
    } else if (o.multiX) {
      text += "TTHS" + c.dataFileName + delimiter;
    }
    text += "Integral" + c.dataFileName + delimiter;
    if (o.weight) text += "Weigth" + c.dataFileName + delimiter;
    // rows grows to the longest curve; a curve without a map adds none.
    if (c.map) rows = std::max(rows, c.map->AxisSize(1));
  }
  text += "\n";
  for (int i = 0; i < rows; ++i) {
    for (std::size_t w = 0; w < curves.size(); ++w) {
      const DoubleMap* map = curves[w].map;
      const bool inside = map && i < map->AxisSize(1);
      if (w == 0 || o.multiX) {
        const DoubleMapAxis* axis = inside ? map->Axis(1) : nullptr;
        const double x = axis ? axis->Value(i) : EMPTY;
        // A missing or EMPTY x leaves the column empty but keeps its delimiter.
        text += (inside && x != EMPTY) ? FormatText("%15.3lf%s", x, del) : delimiter;
      }
      double d = 0, r = 0;
      if (inside && Cell(*map, i, o, d, r)) {
        // A curve's own monitor of 0 or more replaces the file's: a monitor of 2 gives a scale of
        // 512.
        const double scale = curves[w].monitor >= 0.0 ? curves[w].monitor * kFullprofScale : fileScale;
        text += FormatText("%15.8lf%s", d / r * scale, del);
        if (o.weight) text += WeightText(Weight(d, r, scale), del);
      } else {
        // A left-out cell still writes its delimiters, so later columns stay in place.
        text += delimiter;
        if (o.weight) text += delimiter;
      }
    }
    text += "\n";
  }
  return text;
}

std::string FullprofFileName(const std::string& folder, const std::string& prefix, const std::string& baseName,
                             const std::string& suffix, const std::string& extension) {
  std::string name = folder;
  // Example: folder "out", prefix "p_", base "run", suffix "_a" and extension "dat" give
  // "out/p_run_a.dat"; an empty folder adds no slash.
  if (!name.empty() && name.back() != '/') name += '/';
  return name + prefix + baseName + suffix + "." + extension;
}

}  // namespace kestrel
