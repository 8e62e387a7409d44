/*
 * Builds device-independent bitmaps in memory and writes them out as BMP files, and encodes
 * top-down 32-bit pixels as PNG through zlib. Create must come first: it fixes size and bit count
 * and sizes the colour table and the padded pixel buffer that RowBytes and ImageSize describe.
 * FromTopDownRgb32 fills a 32-bit bitmap by reversing the row order, and BmpBytes writes headers,
 * table and pixels little-endian. PngBytes stands apart: it packs each row as a filter byte plus
 * RGB triples, compresses them and wraps the result in IHDR, IDAT and IEND chunks.
 */
#include "export/Dib.h"

#include <zlib.h>

#include <cstring>

namespace kestrel {

namespace {

// Little-endian writers for the BMP headers; PutBig32 writes the big-endian integers of PNG.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutBig32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Only 1, 4 and 8 bits index a palette; deeper pixels hold their colour and get no table.
int TableSize(int bitCount) { return bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0; }

// A chunk is the data length, four type bytes, the data, then the CRC-32 of type and data
// together; the length is outside the CRC.
void PngChunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBig32(out, static_cast<std::uint32_t>(
                    crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

bool Dib::Create(int width, int height, int bitCount) {
  if (width <= 0 || height <= 0) return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
    return false;
  }
  width_ = width;
  height_ = height;
  bitCount_ = bitCount;
  colors_.assign(static_cast<std::size_t>(TableSize(bitCount)), 0u);
  pixels_.assign(ImageSize(), 0);
  return true;
}

std::size_t Dib::RowBytes() const {
  // Bits are rounded up to whole 32-bit words: width 10 at 24 bits is 240 bits, (240 + 31) / 32 =
  // 8 words, 32 bytes.
  return ((static_cast<std::size_t>(bitCount_) * static_cast<std::size_t>(width_) + 31) / 32) * 4;
}

bool Dib::FromTopDownRgb32(int width, int height, const std::uint32_t* pixels) {
  if (!pixels || !Create(width, height, 32)) return false;
  const std::size_t row = RowBytes();
  for (int y = 0; y < height; ++y) {
    // Row y from the top is row height-1-y from the bottom.
    std::uint8_t* dst = pixels_.data() + static_cast<std::size_t>(height - 1 - y) * row;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
      dst[4 * x + 0] = static_cast<std::uint8_t>(p & 0xFF);          // blue
      dst[4 * x + 1] = static_cast<std::uint8_t>((p >> 8) & 0xFF);   // green
      dst[4 * x + 2] = static_cast<std::uint8_t>((p >> 16) & 0xFF);  // red
      // The fourth byte stays 0: the input's top byte is dropped.
      dst[4 * x + 3] = 0;
    }
  }
  return true;
}

std::string Dib::BmpBytes() const {
  std::string out;
  const std::size_t entries = colors_.size();
  out += "BM";
  // The whole file's size: headers, colour table and pixels.
  Put32(out, static_cast<std::uint32_t>(54 + 4 * entries + pixels_.size()));
  Put16(out, 0);
  Put16(out, 0);
  // Pixel offset: 14-byte file header, 40-byte information header and 4 bytes per table entry; 8
  // bits give 54 + 1024 = 1078.
  Put32(out, static_cast<std::uint32_t>(54 + 4 * entries));
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width_));
  Put32(out, static_cast<std::uint32_t>(height_));
  Put16(out, 1);
  Put16(out, static_cast<std::uint32_t>(bitCount_));
  Put32(out, 0);  // no compression
  Put32(out, static_cast<std::uint32_t>(ImageSize()));
  Put32(out, 0);
  Put32(out, 0);
  // Colours used and colours important both equal the table length, which is 0 for 16 bits and
  // more.
  Put32(out, static_cast<std::uint32_t>(entries));
  Put32(out, static_cast<std::uint32_t>(entries));
  // Entries are stored with their top byte cleared.
  for (std::uint32_t c : colors_) Put32(out, c & 0x00FFFFFFu);
  out.append(reinterpret_cast<const char*>(pixels_.data()), pixels_.size());
  return out;
}

std::string PngBytes(int width, int height, const std::uint32_t* pixels) {
  if (width <= 0 || height <= 0 || !pixels) return {};
  std::string raw;
  // Each row is one filter byte and three bytes a pixel.
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
    }
  }
  // compressBound gives the largest size compression can produce; compress2 lowers size to the
  // real length, which the resize keeps.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return {};
  }
  packed.resize(size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig32(header, static_cast<std::uint32_t>(width));
  PutBig32(header, static_cast<std::uint32_t>(height));
  header += '\x08';  // bit depth
  header += '\x02';  // RGB
  // Compression, filter and interlace methods, all 0.
  header += std::string(3, '\0');
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", {});
  return out;
}

}  // namespace kestrel
