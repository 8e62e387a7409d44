#pragma once
// The picture of a map without a window: one pixel per cell of a two-axis map
// (or of one slice of a three-axis map), coloured by a colour function, with
// the first row of cells at the bottom. For the headless tool's bitmap and
// vector exports; the desktop program draws its views instead.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graphics/ColorRef.h"

namespace kestrel {

class DoubleMap;

struct MapPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB, top-down rows
};

// The picture of slice `slice` (ignored below three axes) with the colour of
// value x monitor for every cell (the colour function gets EMPTY for an empty
// cell). A one-axis map is one row. Empty (width 0) for a map without cells.
MapPicture PictureOfMap(const DoubleMap& map, int slice, double monitor,
                        const std::function<ColorRef(double)>& color);

// An SVG document of the picture: one rectangle per cell.
std::string SvgOfPicture(const MapPicture& picture, const std::string& title);

}  // namespace kestrel
