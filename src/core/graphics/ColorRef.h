#pragma once
// Colours of the colour scales: 32-bit values 0x00BBGGRR (red in bits 0-7,
// green in 8-15, blue in 16-23), written to files as decimal integers.

#include <cstdint>

namespace kestrel {

using ColorRef = std::uint32_t;

inline constexpr ColorRef MakeColorRef(int red, int green, int blue) {
  return static_cast<ColorRef>(red & 0xFF) | static_cast<ColorRef>(green & 0xFF) << 8 |
         static_cast<ColorRef>(blue & 0xFF) << 16;
}
inline constexpr int RedOf(ColorRef c) { return static_cast<int>(c & 0xFF); }
inline constexpr int GreenOf(ColorRef c) { return static_cast<int>((c >> 8) & 0xFF); }
inline constexpr int BlueOf(ColorRef c) { return static_cast<int>((c >> 16) & 0xFF); }

// Pixel layouts of the bulk mapping.
enum class PixelFormat {
  ColorRef,  // 0x00BBGGRR
  Rgb32,     // 0xFFRRGGBB: the layout of QImage::Format_RGB32 / Format_ARGB32
};

inline constexpr std::uint32_t ToPixel(ColorRef c, PixelFormat format) {
  return format == PixelFormat::ColorRef
             ? c
             : 0xFF000000u | static_cast<std::uint32_t>(RedOf(c)) << 16 |
                   static_cast<std::uint32_t>(GreenOf(c)) << 8 | static_cast<std::uint32_t>(BlueOf(c));
}

}  // namespace kestrel
