/*
 * Builds the CSV text of one slice of a map, as x, y, z, value tuples or as a table with x across
 * and one row per y, and names the slice files. Both text builders take sizes and z from SliceOf,
 * read cells through ExportValue and multiply each value by the options' monitor. CsvSliceCount
 * gives the slices a caller loops over.
 */
#include "export/CsvExport.h"

#include "support/FormatText.h"
#include "export/ExportFile.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// Sizes of one slice; ny stays 1 so that a map of one axis still gives one row.
struct Slice {
  int nx = 0, ny = 1;
  double z = 0.0;
};

Slice SliceOf(const DoubleMap& map, int slice) {
  Slice s;
  s.nx = map.AxisSize(1);
  s.ny = map.Dims() >= 2 ? map.AxisSize(2) : 1;
  // Only a third axis gives a z coordinate; an EMPTY one prints as 0.
  if (map.Dims() >= 3) {
    const double z = map.Axis(3)->Value(slice);
    s.z = z == EMPTY ? 0.0 : z;
  }
  return s;
}

double Coordinate(const DoubleMap& map, int axis, int index) {
  // A map with fewer axes than asked gives 0, so a map of one axis prints its y as 0.
  if (map.Dims() < axis) return 0.0;
  const double v = map.Axis(axis)->Value(index);
  return v == EMPTY ? 0.0 : v;
}

double CellValue(const DoubleMap& map, int i, int j, int slice) {
  const int dims = map.Dims();
  // Axes the map lacks get -1 in place of an index.
  const std::int64_t index = map.LinearIndex(i, dims >= 2 ? j : -1, dims >= 3 ? slice : -1);
  return ExportValue(map, index);
}

// A value as "%15f", with more decimals where a value below 1 needs them to
// keep seven significant digits.
std::string ValueText(double v) { return FixedText(v, 15, 6, 7); }

}  // namespace

int CsvSliceCount(const DoubleMap& map) {
  if (map.CellCount() <= 0) return 0;
  return map.Dims() >= 3 ? map.AxisSize(3) : 1;
}

std::string CsvTupleText(const DoubleMap& map, int slice, const CsvOptions& o) {
  const Slice s = SliceOf(map, slice);
  const char* d = o.delimiter.c_str();
  std::string text;
  for (int j = 0; j < s.ny; ++j) {
    for (int i = 0; i < s.nx; ++i) {
      double v = CellValue(map, i, j, slice);
      if (v == EMPTY) {
        // With emptyAsZero off an empty cell gives no line at all; with it on, its 0 is written
        // unscaled.
        if (!o.emptyAsZero) continue;
        v = 0.0;
      } else {
        v *= o.monitor;
      }
      text += FormatText("%15f%s%15f%s%15f%s", Coordinate(map, 1, i), d, Coordinate(map, 2, j), d, s.z, d);
      text += ValueText(v) + "\n";
    }
  }
  return text;
}

std::string CsvArrayText(const DoubleMap& map, int slice, const CsvOptions& o) {
  const Slice s = SliceOf(map, slice);
  const char* d = o.delimiter.c_str();
  std::string text = FormatText("%15f", s.z);
  for (int i = 0; i < s.nx; ++i) text += FormatText("%s%15f", d, Coordinate(map, 1, i));
  text += "\n";
  for (int j = 0; j < s.ny; ++j) {
    // Every row starts with the slice's coordinate, as the head line does.
    text += FormatText("%15f", s.z);
    for (int i = 0; i < s.nx; ++i) {
      const double v = CellValue(map, i, j, slice);
      if (v != EMPTY) {
        text += o.delimiter + ValueText(v * o.monitor);
      } else {
        // An empty cell keeps its column: 15 characters, either a right-aligned 0 or blanks.
        text += o.delimiter + (o.emptyAsZero ? "              0" : "               ");
      }
    }
    text += "\n";
  }
  return text;
}

std::string CsvBaseName(const std::string& chosenPath) {
  const std::size_t slash = chosenPath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = chosenPath.find_last_of('.');
  // Example: "/x/out.csv" gives "/x/out"; "/a/b.c/data" has its last dot before the file name and
  // ".csv" has it first, so both stay whole.
  if (dot == std::string::npos || dot <= nameStart || dot == 0) return chosenPath;
  return chosenPath.substr(0, dot);
}

// Slice 7 of base "/x/out" gives "/x/out_0007.csv".
std::string CsvSliceName(const std::string& base, int slice) { return base + FormatText("_%.4d.csv", slice); }

}  // namespace kestrel
