/*
 * Turns a map of up to three axes into an RGB picture, and a picture into SVG. PictureOfMap reads
 * each cell through ExportValue and multiplies non-empty values by the monitor. It colours them
 * with the caller's function and flips the rows so the map's first row ends up at the bottom.
 * SvgOfPicture writes one unit rectangle per pixel, in the picture's top-down row order.
 */
#include "export/MapPicture.h"

#include "support/FormatText.h"
#include "export/ExportFile.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "xml/XmlText.h"

namespace kestrel {

MapPicture PictureOfMap(const DoubleMap& map, int slice, double monitor,
                        const std::function<ColorRef(double)>& color) {
  MapPicture p;
  if (map.CellCount() <= 0 || map.Dims() > 3) return p;
  const int dims = map.Dims();
  p.width = map.AxisSize(1);
  p.height = dims >= 2 ? map.AxisSize(2) : 1;
  // An out-of-range slice also gives an empty picture, with width and height reset to 0.
  if (dims == 3 && (slice < 0 || slice >= map.AxisSize(3))) return MapPicture{};
  p.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
  for (int j = 0; j < p.height; ++j) {
    for (int i = 0; i < p.width; ++i) {
      // −1 marks an axis the map lacks.
      const double v = ExportValue(map, map.LinearIndex(i, dims >= 2 ? j : -1, dims >= 3 ? slice : -1));
      const ColorRef c = color(v == EMPTY ? EMPTY : v * monitor);
      // Rows are flipped: with height 4, map row j = 0 lands in picture row 3.
      p.pixels[static_cast<std::size_t>(p.height - 1 - j) * static_cast<std::size_t>(p.width) + i] =
          ToPixel(c, PixelFormat::Rgb32);
    }
  }
  return p;
}

std::string SvgOfPicture(const MapPicture& picture, const std::string& title) {
  std::string svg = FormatText(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "shape-rendering=\"crispEdges\">\n",
      picture.width, picture.height, picture.width, picture.height);
  svg += "<title>" + XmlElementText(title) + "</title>\n";
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + x];
      // The mask drops the alpha byte, leaving the six hex digits of RRGGBB.
      svg += FormatText("<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#%06x\"/>\n", x, y,
                        static_cast<unsigned>(p & 0xFFFFFF));
    }
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace kestrel
