// POV-Ray scene data, density files, BMP and PNG pictures of small maps,
// checked against texts and bytes worked out by hand.
#include <gtest/gtest.h>

#include <sstream>

#include "export/Dib.h"
#include "export/MapPicture.h"
#include "export/PovExport.h"
#include "numeric/DoubleMap.h"

using namespace kestrel;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

}  // namespace

TEST(Pov, HeightFieldOfATwoByTwoMap) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2, 2));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) map.Add(1.0, 1.0, i, j);
  PovOptions o;
  o.factor = 2.0;
  std::vector<std::string> lines = Lines(PovPlaneText(map, -1, o));
  ASSERT_EQ(lines.size(), 4u);  // each corner cell contributes one triangle
  EXPECT_EQ(lines[0],
            "triangle { <      0.00,      2.00,      0.00>,<      1.00,      2.00,      0.00>,<      0.00,      2.00,"
            "      1.00>}");
  // White is written as 255/256 per component.
  o.color = [](double) { return MakeColorRef(255, 255, 255); };
  lines = Lines(PovPlaneText(map, -1, o));
  EXPECT_EQ(lines[0].substr(lines[0].size() - 38), " pigment { rgb <0.996, 0.996, 0.996>}}");
  // A cell of value 0 is no vertex; the high limit removes points too.
  DoubleMap gap;
  ASSERT_TRUE(gap.Create(2, 2));
  gap.Add(1.0, 1.0, 0, 0);
  gap.Add(0.0, 1.0, 1, 0);
  gap.Add(1.0, 1.0, 0, 1);
  gap.Add(1.0, 1.0, 1, 1);
  EXPECT_EQ(Lines(PovPlaneText(gap, -1, PovOptions{})).size(), 1u);
  o.highLimit = true;
  o.high = 1.5;
  EXPECT_TRUE(PovPlaneText(map, -1, o).empty());
  // A three-axis map: the slice given, none outside.
  DoubleMap cube;
  ASSERT_TRUE(cube.Create(2, 2, 2));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) cube.Set(1.0, 1.0, i, j, 1);
  EXPECT_TRUE(PovPlaneText(cube, 0, PovOptions{}).empty());
  EXPECT_EQ(Lines(PovPlaneText(cube, 1, PovOptions{})).size(), 4u);
  EXPECT_TRUE(PovPlaneText(cube, 2, PovOptions{}).empty());
  EXPECT_EQ(PovTypes(cube), (std::vector<std::string>{"2D Plane", "3D Object", "2D Multi", "3D Density"}));
  EXPECT_EQ(PovTypes(map), (std::vector<std::string>{"2D Plane"}));
}

TEST(Pov, ThresholdSurface) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2, 2, 1));
  map.Set(1.0, 1.0, 0, 0, 0);
  map.Set(3.0, 1.0, 1, 0, 0);
  map.Set(3.0, 1.0, 0, 1, 0);
  map.Set(3.0, 1.0, 1, 1, 0);
  PovOptions o;
  o.low = 2.0;
  const std::vector<std::string> lines = Lines(PovObjectText(map, o));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "triangle { <0,0,0>,<1,0,0>,<0,1,0>}");
  o.low = 10.0;  // every value on one side
  EXPECT_TRUE(PovObjectText(map, o).empty());
}

TEST(Pov, DensityFileAndNames) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2, 3, 4));
  map.Set(0.0, 1.0, 0, 0, 0);
  map.Set(5.0, 1.0, 1, 0, 0);
  map.Set(12.0, 1.0, 0, 1, 0);
  PovOptions o;
  o.lower = 0.0;
  o.upper = 10.0;
  std::string bytes, error;
  ASSERT_TRUE(PovDensityBytes(map, o, bytes, error)) << error;
  ASSERT_EQ(bytes.size(), 30u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x00\x02\x00\x03\x00\x04", 6));
  EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 0);
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 127);  // 5 / (10 / 255)
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 255);
  // A range of zero width: at or above it full, below empty.
  o.lower = o.upper = 5.0;
  ASSERT_TRUE(PovDensityBytes(map, o, bytes, error));
  EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 0);
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 255);
  // Too wide for the 16-bit header.
  DoubleMap wide;
  ASSERT_TRUE(wide.Create(65536, 1, 1));
  EXPECT_FALSE(PovDensityBytes(wide, o, bytes, error));
  EXPECT_NE(error.find("65535"), std::string::npos);

  EXPECT_EQ(PovMultiName("scene.inc", 0), "scene_0.inc");
  EXPECT_EQ(PovMultiName("scene", 2), "scene_2.inc");
  EXPECT_EQ(PovMultiName("a.b/scene.pov", 1), "a.b/scene.pov_1.inc");
  EXPECT_EQ(PovDensityName("scene.inc"), "scene.df3");
  EXPECT_EQ(PovDensityName("scene.INC"), "scene.INC");
}

TEST(Picture, BmpHeaderAndBottomUpRows) {
  // Top row red, green; bottom row blue, white.
  const std::uint32_t pixels[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  Dib dib;
  ASSERT_TRUE(dib.FromTopDownRgb32(2, 2, pixels));
  const std::string b = dib.BmpBytes();
  ASSERT_EQ(b.size(), 54u + 16u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(Le32(b, 2), b.size());  // the file size, which image readers check
  EXPECT_EQ(Le32(b, 10), 54u);      // pixel offset
  EXPECT_EQ(Le32(b, 14), 40u);
  EXPECT_EQ(Le32(b, 18), 2u);
  EXPECT_EQ(Le32(b, 22), 2u);
  EXPECT_EQ(static_cast<unsigned char>(b[28]), 32);
  EXPECT_EQ(Le32(b, 34), 16u);
  // First stored row is the bottom one: blue (B, G, R, 0) then white.
  EXPECT_EQ(b.substr(54, 8), std::string("\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 8));
  EXPECT_EQ(b.substr(62, 4), std::string("\x00\x00\xFF\x00", 4));  // red, top left

  // An 8-bit bitmap carries its colour table before the pixels.
  Dib indexed;
  ASSERT_TRUE(indexed.Create(3, 1, 8));
  EXPECT_EQ(indexed.RowBytes(), 4u);
  const std::string eight = indexed.BmpBytes();
  EXPECT_EQ(Le32(eight, 10), 54u + 4u * 256u);
  EXPECT_EQ(Le32(eight, 2), eight.size());

  const std::string png = PngBytes(2, 2, pixels);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
}

TEST(Picture, OnePixelPerCellWithTheFirstRowAtTheBottom) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2, 2));
  map.Add(1.0, 1.0, 0, 0);
  const MapPicture p = PictureOfMap(map, -1, 1.0, [](double v) {
    return v == EMPTY ? MakeColorRef(0, 0, 0) : MakeColorRef(255, 0, 0);
  });
  ASSERT_EQ(p.pixels.size(), 4u);
  EXPECT_EQ(p.pixels[2], 0xFFFF0000u);  // cell (0, 0): bottom left
  EXPECT_EQ(p.pixels[0], 0xFF000000u);
  EXPECT_NE(SvgOfPicture(p, "a<b").find("<title>a&lt;b</title>"), std::string::npos);
}
