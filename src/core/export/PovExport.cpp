/*
 * Turns a map into scene data for the POV-Ray ray tracer: triangle text or the bytes of a density
 * file. PovPlaneWrite builds height-field triangles from each usable cell and its four grid
 * neighbours and hands the text to a sink in pieces. PovPlaneText collects those pieces into one
 * string. PovObjectText joins each usable cell of a three-axis map with pairs of its six
 * neighbours where the values lie on both sides of the threshold. PovDensityBytes writes a header
 * of the three axis sizes followed by one byte per cell, and the name helpers derive the per-slice
 * and density file names.
 */
#include "export/PovExport.h"

#include <array>
#include <cstdio>

#include "support/FormatText.h"
#include "export/ExportFile.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

struct Vertex {
  double x = 0, y = 0, z = 0;  // as written
  // Ranks are compared with a strict ">" in ColorVertex, so on equal ranks the first vertex passed
  // keeps the colour.
  double rank = 0;             // the colour goes to the vertex with the largest rank
  double v = 0;                // the scaled value that gives the colour
};

std::string Pigment(const PovOptions& o, double v) {
  if (!o.color) return {};
  const ColorRef c = o.color(v);
  // Each channel is divided by 256, so a channel of 128 is written as 0.500.
  return FormatText(" pigment { rgb <%4.3f, %4.3f, %4.3f>}", RedOf(c) / 256.0, GreenOf(c) / 256.0,
                    BlueOf(c) / 256.0);
}

// The vertex that gives the colour: the largest rank, the earliest on ties.
const Vertex& ColorVertex(const Vertex& a, const Vertex& b, const Vertex& c) {
  const Vertex* best = &a;
  if (b.rank > best->rank) best = &b;
  if (c.rank > best->rank) best = &c;
  return *best;
}

double CellValue(const DoubleMap& map, int i, int j, int k) {
  // Only a three-axis map gets k; two-axis maps pass -1 both here and to LinearIndex. Cells
  // outside the map read as EMPTY, so edge cells simply lack those neighbours.
  if (!map.IsInside(i, j, map.Dims() >= 3 ? k : -1)) return EMPTY;
  return ExportValue(map, map.LinearIndex(i, j, map.Dims() >= 3 ? k : -1));
}

}  // namespace

std::vector<std::string> PovTypes(const DoubleMap& map) {
  std::vector<std::string> types{"2D Plane"};
  if (map.Dims() == 3) types.insert(types.end(), {"3D Object", "2D Multi", "3D Density"});
  return types;
}

void PovPlaneWrite(const DoubleMap& map, int slice, const PovOptions& o, const char* lineEnd,
                   const std::function<void(std::string_view)>& sink) {
  const int dims = map.Dims();
  // A three-axis map needs a slice inside its third axis, otherwise nothing is sent to the sink.
  if (dims < 2 || dims > 3) return;  // one axis: no rows; four: no usable points
  if (dims == 3 && (slice < 0 || slice >= map.AxisSize(3))) return;
  const int nx = map.AxisSize(1), ny = map.AxisSize(2);
  auto usable = [&](int x, int y, Vertex& out) {
    if (x < 0 || x >= nx || y < 0 || y >= ny) return false;
    const double value = CellValue(map, x, y, slice);
    // The negated comparison rejects zero, negative and NaN values as well as EMPTY.
    if (value == EMPTY || !(value > 0.0)) return false;
    const double v = value * o.monitor;
    const double h = v * o.factor;
    if (o.lowLimit && h < o.low) return false;
    if (o.highLimit && h > o.high) return false;
    // The column goes to x, the row to z and the height to y. For example, value 2 with monitor 10
    // and factor 0.5 gives v 20 and h 10, and the limits are tested against h.
    out = Vertex{static_cast<double>(x), h, static_cast<double>(y), h, v};
    return true;
  };
  // The lines are gathered into pieces of about a megabyte.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece;
  piece.reserve(kPiece + 512);
  char line[512];
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      std::array<Vertex, 5> p;
      std::array<bool, 5> ok{};
      ok[0] = usable(i, j, p[0]);
      if (!ok[0]) continue;
      ok[1] = usable(i + 1, j, p[1]);
      ok[2] = usable(i, j + 1, p[2]);
      ok[3] = usable(i - 1, j, p[3]);
      ok[4] = usable(i, j - 1, p[4]);
      // The pairs walk round the cell (right-up, up-left, left-down, down-right), so each triangle
      // joins the cell with two neighbours at right angles. A cell therefore yields up to four
      // triangles.
      static constexpr int kPairs[4][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};
      for (const auto& pair : kPairs) {
        if (!ok[pair[0]] || !ok[pair[1]]) continue;
        const Vertex& a = p[0];
        const Vertex& b = p[pair[0]];
        const Vertex& c = p[pair[1]];
        const int n = std::snprintf(line, sizeof line,
                                    "triangle { <%10.2f,%10.2f,%10.2f>,<%10.2f,%10.2f,%10.2f>,<%10.2f,%10.2f,%10.2f>",
                                    a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
        // snprintf returns the length the text needs, so a result of 512 or more means the line
        // was cut. It is then formatted again without a length bound.
        if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
          piece.append(line, static_cast<std::size_t>(n));
        } else {  // heights too large for the buffer
          piece += FormatText("triangle { <%10.2f,%10.2f,%10.2f>,<%10.2f,%10.2f,%10.2f>,<%10.2f,%10.2f,%10.2f>", a.x,
                              a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
        }
        piece += Pigment(o, ColorVertex(a, b, c).v);
        piece += '}';
        piece += lineEnd;
        // A piece is sent once it reaches kPiece, so it stays near a megabyte plus one line.
        if (piece.size() >= kPiece) {
          sink(piece);
          piece.clear();
        }
      }
    }
  }
  // Sends the remainder that did not fill a whole piece.
  if (!piece.empty()) sink(piece);
}

std::string PovPlaneText(const DoubleMap& map, int slice, const PovOptions& o) {
  std::string text;
  PovPlaneWrite(map, slice, o, "\n", [&](std::string_view piece) { text += piece; });
  return text;
}

std::string PovObjectText(const DoubleMap& map, const PovOptions& o) {
  std::string text;
  // A map without exactly three axes gives empty text.
  if (map.Dims() != 3) return text;
  const int nx = map.AxisSize(1), ny = map.AxisSize(2), nz = map.AxisSize(3);
  const double threshold = o.low;
  auto usable = [&](int x, int y, int z, Vertex& out) {
    if (x < 0 || x >= nx || y < 0 || y >= ny || z < 0 || z >= nz) return false;
    const double value = CellValue(map, x, y, z);
    if (value == EMPTY || !(value > 0.0)) return false;
    const double v = value * o.monitor;
    // The coordinates are the grid indices, and the rank and the colour value are both the
    // monitor-scaled value.
    out = Vertex{static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), v, v};
    return true;
  };
  for (int k = 0; k < nz; ++k) {
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        std::array<Vertex, 7> p;
        std::array<bool, 7> ok{};
        ok[0] = usable(i, j, k, p[0]);
        if (!ok[0]) continue;
        ok[1] = usable(i + 1, j, k, p[1]);
        ok[2] = usable(i, j + 1, k, p[2]);
        ok[3] = usable(i - 1, j, k, p[3]);
        ok[4] = usable(i, j - 1, k, p[4]);
        ok[5] = usable(i, j, k + 1, p[5]);
        ok[6] = usable(i, j, k - 1, p[6]);
        // Every unordered pair of the six neighbours is tried, up to 15 triangles per cell,
        // including pairs of opposite neighbours.
        for (int a = 1; a <= 6; ++a) {
          for (int b = a + 1; b <= 6; ++b) {
            if (!ok[a] || !ok[b]) continue;
            const bool s0 = p[0].v < threshold, sa = p[a].v < threshold, sb = p[b].v < threshold;
            // A triangle is kept only when its three values are not all on one side of the
            // threshold. For example, 5, 12 and 8 against threshold 10 is written, while 12, 15
            // and 11 is not.
            if (s0 == sa && sa == sb) continue;
            const Vertex& x = p[0];
            const Vertex& y = p[a];
            const Vertex& z = p[b];
            text += FormatText("triangle { <%d,%d,%d>,<%d,%d,%d>,<%d,%d,%d>", static_cast<int>(x.x),
                               static_cast<int>(x.y), static_cast<int>(x.z), static_cast<int>(y.x),
                               static_cast<int>(y.y), static_cast<int>(y.z), static_cast<int>(z.x),
                               static_cast<int>(z.y), static_cast<int>(z.z));
            text += Pigment(o, ColorVertex(x, y, z).v);
            text += "}\n";
          }
        }
      }
    }
  }
  return text;
}

bool PovDensityBytes(const DoubleMap& map, const PovOptions& o, std::string& bytes, std::string& error) {
  bytes.clear();
  if (map.Dims() != 3) {
    error = "a density file needs a map with three axes";
    return false;
  }
  const int n[3] = {map.AxisSize(1), map.AxisSize(2), map.AxisSize(3)};
  for (int a = 0; a < 3; ++a) {
    // The header stores each size in two bytes, which caps an axis at 65535 cells.
    if (n[a] > 65535) {
      error = FormatText("axis %d has %d cells; a density file holds at most 65535 per axis", a + 1, n[a]);
      return false;
    }
  }
  for (int a = 0; a < 3; ++a) {
    // Sizes are written high byte first: 300 cells becomes the bytes 0x01 and 0x2C.
    bytes += static_cast<char>((n[a] >> 8) & 0xFF);
    bytes += static_cast<char>(n[a] & 0xFF);
  }
  const double lower = o.lower, upper = o.upper;
  // The colour range is cut into 255 steps. With lower 0 and upper 510 the step is 2, so v 101
  // gives q 50.5 and the byte 50. Values below lower give 0, values at or above upper give 255,
  // and EMPTY cells give 0.
  const double step = (upper - lower) / 255.0;
  const std::int64_t cells = map.CellCount();
  bytes.reserve(bytes.size() + static_cast<std::size_t>(cells));
  for (std::int64_t c = 0; c < cells; ++c) {
    const double value = ExportValue(map, c);
    int b = 0;
    if (value != EMPTY) {
      const double v = value * o.monitor;
      if (step != 0.0) {
        const double q = (v - lower) / step;
        b = q <= 0.0 ? 0 : (q >= 255.0 ? 255 : static_cast<int>(q));
      } else {
        // An empty range: values at or above it are full, the others empty.
        b = v >= upper ? 255 : 0;
      }
    }
    bytes += static_cast<char>(b);
  }
  return true;
}

std::string PovMultiName(const std::string& fileName, int slice) {
  std::string base = fileName;
  // The ".inc" ending is removed before "_<slice>.inc" is appended, so the ending never appears
  // twice.
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".inc") == 0) base.resize(base.size() - 4);
  return base + FormatText("_%d.inc", slice);
}

std::string PovDensityName(const std::string& fileName) {
  // The test is for "inc" without the dot, so "zinc" becomes "zdf3" just as "scene.inc" becomes
  // "scene.df3".
  if (fileName.size() >= 3 && fileName.compare(fileName.size() - 3, 3, "inc") == 0) {
    return fileName.substr(0, fileName.size() - 3) + "df3";
  }
  return fileName;
}

}  // namespace kestrel
