#pragma once
// Dib: a device-independent bitmap (information header, colour table and
// bottom-up pixel rows padded to 4 bytes) and the BMP file that holds it;
// also the PNG form of 32-bit pictures.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

class Dib {
 public:
  // A bitmap of the size and bit count (1, 4, 8, 16, 24 or 32) with zeroed
  // pixels and, for up to 8 bits, a zeroed colour table. False for sizes that
  // are not positive or an unknown bit count.
  bool Create(int width, int height, int bitCount);
  // A 32-bit bitmap from pixels 0xAARRGGBB in top-down rows (the layout of
  // QImage::Format_RGB32), turned into bottom-up rows.
  bool FromTopDownRgb32(int width, int height, const std::uint32_t* pixels);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bitCount_; }
  // Bytes of one row ((bit count x width + 31) / 32 x 4) and of all rows.
  std::size_t RowBytes() const;
  std::size_t ImageSize() const { return RowBytes() * static_cast<std::size_t>(height_); }
  std::vector<std::uint8_t>& Pixels() { return pixels_; }
  const std::vector<std::uint8_t>& Pixels() const { return pixels_; }
  // Colour table entries (blue, green, red, 0 as 0x00RRGGBB).
  std::vector<std::uint32_t>& ColorTable() { return colors_; }

  // The BMP file: the 14-byte file header ("BM", size 0, offset 54 + 4 x
  // colour-table entries), the 40-byte information header, the colour table
  // and the pixels.
  std::string BmpBytes() const;

 private:
  int width_ = 0, height_ = 0, bitCount_ = 0;
  std::vector<std::uint32_t> colors_;
  std::vector<std::uint8_t> pixels_;
};

// A PNG file (8-bit RGB) of pixels 0xAARRGGBB in top-down rows; "" when the
// size is not positive or compression fails.
std::string PngBytes(int width, int height, const std::uint32_t* pixels);

}  // namespace kestrel
