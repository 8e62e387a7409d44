/*
 * Maps values to colours. GetColor maps one value through the limits and the point list.
 * ScaleFraction and ValueAtFraction convert between values and positions on a linear or
 * logarithmic scale, and MakeScaleBitmap draws a legend bar with them. ColorMapper samples
 * GetColor once per slot into a table, then maps slices by computing a slot index per cell. Its
 * scalar path, SSE2 two-cell path and AVX2 four-cell path must all choose the same slot for the
 * same cell. The copy operations point the copied list at the new object's own limits.
 */
#include "graphics/ParaColor.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <limits>

#include "graphics/ColorScaleDirectory.h"
#include "numeric/Empty.h"

namespace kestrel {

// ColorMapper compares against its own kEmptyValue; this check fails the build if EMPTY takes
// another value.
static_assert(EMPTY == -1.7e308, "ColorMapper keeps its own copy of EMPTY");

ParaColor::ParaColor() { list_.AttachLimits(&limits); }

ParaColor::ParaColor(const ParaColor& other)
    : scaleName(other.scaleName),
      transferChoice(other.transferChoice),
      storable(other.storable),
      relative(other.relative),
      logarithmic(other.logarithmic),
      rangeChosen(other.rangeChosen),
      limits(other.limits),
      list_(other.list_) {
  // The copied list still points at other's limits, so it is attached to this object's limits;
  // operator= does the same.
  list_.AttachLimits(&limits);
}

ParaColor& ParaColor::operator=(const ParaColor& other) {
  if (this != &other) {
    scaleName = other.scaleName;
    transferChoice = other.transferChoice;
    storable = other.storable;
    relative = other.relative;
    logarithmic = other.logarithmic;
    rangeChosen = other.rangeChosen;
    limits = other.limits;
    list_ = other.list_;
    list_.AttachLimits(&limits);
  }
  return *this;
}

void ParaColor::Bind(const std::string& directory) {
  // The directory is seeded with the shipped scales before binding; scaleName then takes the name
  // that was actually loaded.
  list_.BindSettings(&limits, PrepareColorScaleDirectory(directory, ShippedColorScaleDirectory()));
  scaleName = list_.Name();
}

ColorRef ParaColor::GetColor(double value) const {
  // EMPTY first: it is the empty colour whatever the limits are.
  if (value == EMPTY) return limits.emptyColor;
  const double lower = limits.lowerValue;
  const double upper = limits.upperValue;
  // The upper limit is tested first: with range 0 to 500, 600 gives the upper colour and -5 the
  // lower one.
  if (value >= upper) return limits.upperColor;
  if (value <= lower) return limits.lowerColor;
  double v = value;
  // Range 0 to 1000, value 10: x = 0.01, LogFraction = ln 11 / ln 1001 ≈ 0.347, so v ≈ 347 is
  // passed on.
  if (logarithmic) v = lower + ScaleFraction(value) * (upper - lower);
  // With absolute distribution the value itself is the scale position, so the point positions are
  // in value units.
  const double t = relative ? (v - lower) / (upper - lower) : v;
  return list_.ScaleColor(t);
}

namespace {
// The logarithmic mapping spreads this many times the range's smallest
// resolved step (a thousandth of the range) over the scale.
constexpr double kLogSpan = 1000.0;
}  // namespace

// LogFraction(0) = 0 and LogFraction(1) = 1; x = 0.001 gives ln 2 / ln 1001 ≈ 0.1.
double ParaColor::LogFraction(double x) { return std::log1p(kLogSpan * x) / std::log1p(kLogSpan); }

double ParaColor::ScaleFraction(double value) const {
  const double lower = limits.lowerValue;
  const double upper = limits.upperValue;
  if (std::isnan(value)) return value;
  // An empty, reversed or infinite range gives 0 instead of a division by it.
  if (!(upper > lower) || !std::isfinite(upper - lower)) return 0.0;
  const double x = std::clamp((value - lower) / (upper - lower), 0.0, 1.0);
  return logarithmic ? LogFraction(x) : x;
}

double ParaColor::ValueAtFraction(double fraction) const {
  const double lower = limits.lowerValue;
  const double upper = limits.upperValue;
  const double f = std::clamp(fraction, 0.0, 1.0);
  // The inverse of LogFraction, x = expm1(f ln 1001) / 1000, so f = 0 gives lower and f = 1 gives
  // upper.
  const double x = logarithmic ? std::expm1(f * std::log1p(kLogSpan)) / kLogSpan : f;
  return lower + x * (upper - lower);
}

std::vector<std::uint8_t> ParaColor::MakeScaleBitmap(int width, int height, bool vertical) const {
  std::vector<std::uint8_t> pixels;
  // The product is taken in 64 bits; at 4 bytes per pixel, 2^26 pixels cap the buffer at 256 MiB.
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 26))
    return pixels;
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const double lower = limits.lowerValue;
  const double upper = limits.upperValue;
  auto put = [&](std::size_t at, ColorRef c) {
    pixels[at] = static_cast<std::uint8_t>(BlueOf(c));
    pixels[at + 1] = static_cast<std::uint8_t>(GreenOf(c));
    pixels[at + 2] = static_cast<std::uint8_t>(RedOf(c));
    pixels[at + 3] = 0;
  };
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // The colour at a position of the bar: with the logarithmic mapping the
  // bar shows the scale evenly, its ticks are placed by ScaleFraction.
  auto at = [&](double position) {
    if (!logarithmic || !(upper > lower)) return GetColor(position);
    return GetColor(ValueAtFraction((position - lower) / (upper - lower)));
  };
  if (!vertical) {
    // Only the first row is computed. Width 100 over 0 to 500 gives column i the value 5i, so the
    // last column shows 495, not 500.
    for (int i = 0; i < width; ++i) put(static_cast<std::size_t>(i) * 4, at(lower + i * (upper - lower) / width));
    for (int row = 1; row < height; ++row)
      std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes),
                pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes));
  } else {
    for (int r = 0; r < height; ++r) {
      // Row r = 0 carries the upper value and is stored as the last row, which is the top of a
      // bottom-up bitmap.
      const ColorRef c = at(upper + r * (lower - upper) / height);
      const std::size_t rowStart = static_cast<std::size_t>(height - 1 - r) * rowBytes;  // bottom-up
      for (int i = 0; i < width; ++i) put(rowStart + static_cast<std::size_t>(i) * 4, c);
    }
  }
  return pixels;
}

void ParaColor::MapSlice(const double* values, const double* references, std::size_t n, std::uint32_t* out,
                         double monitor, PixelFormat format) const {
  // Builds a new table on every call; callers mapping many slices should keep one ColorMapper
  // instead.
  ColorMapper(*this, format).Map(values, references, n, out, monitor);
}

ColorMapper::ColorMapper(const ParaColor& color, PixelFormat format)
    : lower_(color.limits.lowerValue),
      upper_(color.limits.upperValue),
      scale_(0.0),
      table_(kTableSize + 4, ToPixel(color.GetColor(std::numeric_limits<double>::quiet_NaN()), format)) {
  table_[0] = ToPixel(color.limits.lowerColor, format);
  table_[kTableSize + 1] = ToPixel(color.limits.upperColor, format);
  table_[kTableSize + 3] = ToPixel(color.limits.emptyColor, format);
  // When lower >= upper, every non-NaN value is at or beyond a limit, so slots 1 to N are never
  // selected and scale_ stays 0.
  if (!(upper_ > lower_)) return;  // no inner range: every value is below or above
  const double width = upper_ - lower_;
  // Example: range 0 to 500 gives 8.192 slots per unit, so value 250 gives f = 2048 and slot 2049.
  scale_ = static_cast<double>(kTableSize) / width;
  if (!std::isfinite(scale_)) scale_ = 0.0;
  // The logarithmic table is used only when scale_ is usable; otherwise the linear slots apply.
  log_ = color.logarithmic != 0 && scale_ > 0.0;
  const double step = width / static_cast<double>(kTableSize);
  for (std::size_t i = 0; i < kTableSize; ++i) {
    // The middle of slot i: of the range, or of the logarithmic scale.
    double v = log_ ? color.ValueAtFraction((static_cast<double>(i) + 0.5) / static_cast<double>(kTableSize))
                    : lower_ + (static_cast<double>(i) + 0.5) * step;
    // Keep the sample inside the open range, so that the table holds scale
    // colours only.
    if (!(v > lower_)) v = std::nextafter(lower_, upper_);
    // Samples at the limits would return the limit colours from GetColor, so they are moved one
    // step inside.
    if (!(v < upper_)) v = std::nextafter(upper_, lower_);
    table_[i + 1] = ToPixel(color.GetColor(v), format);
  }
}

#if defined(__SSE2__)
namespace {
inline __m128d Select(__m128d mask, __m128d yes, __m128d no) {
  // SSE2 has no blend instruction, so the mask is applied with and, andnot and or.
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
}  // namespace
#endif

void ColorMapper::Slots(const double* values, const double* references, std::size_t count, double monitor,
                        std::int32_t* slots) const {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Two cells at a time; the same steps as Slot. MAXPD returns its second
  // operand when the first is NaN, so NaN becomes 0 like in Slot.
  const __m128d lower = _mm_set1_pd(lower_), upper = _mm_set1_pd(upper_), scale = _mm_set1_pd(scale_);
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), last = _mm_set1_pd(kLastIndex);
  const __m128d upperSlot = _mm_set1_pd(kUpperSlot), nanSlot = _mm_set1_pd(kNanSlot);
  const __m128d emptySlot = _mm_set1_pd(kEmptySlot), empty = _mm_set1_pd(kEmptyValue);
  const __m128d mon = _mm_set1_pd(monitor);
  auto two = [&](const __m128d v, const __m128d* r) {
    __m128d x;
    __m128d isEmpty = _mm_cmpeq_pd(v, empty);
    if (r) {
      x = _mm_mul_pd(_mm_div_pd(v, *r), mon);
      isEmpty = _mm_or_pd(isEmpty, _mm_cmpeq_pd(*r, empty));
    } else {
      x = _mm_mul_pd(v, mon);
    }
    // f is clamped to 0 through kTableSize - 1; after truncation, adding one gives scale slots 1
    // to N.
    __m128d f = _mm_max_pd(_mm_mul_pd(_mm_sub_pd(x, lower), scale), zero);
    f = _mm_min_pd(f, last);
    __m128d slot = _mm_add_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(f)), one);
    // Later selects win, so empty beats NaN, NaN beats upper and upper beats lower, the same order
    // as in Slot.
    slot = Select(_mm_cmple_pd(x, lower), zero, slot);
    slot = Select(_mm_cmpge_pd(x, upper), upperSlot, slot);
    slot = Select(_mm_cmpunord_pd(x, x), nanSlot, slot);
    slot = Select(isEmpty, emptySlot, slot);
    return _mm_cvttpd_epi32(slot);
  };
  if (references) {
    // Each step handles four cells as two pairs and packs both pairs of slots into one 128-bit
    // store; the rest goes to the scalar loop.
    for (; i + 4 <= count; i += 4) {
      const __m128d r0 = _mm_loadu_pd(references + i), r1 = _mm_loadu_pd(references + i + 2);
      const __m128i a = two(_mm_loadu_pd(values + i), &r0), b = two(_mm_loadu_pd(values + i + 2), &r1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + i), _mm_unpacklo_epi64(a, b));
    }
  } else {
    for (; i + 4 <= count; i += 4) {
      const __m128i a = two(_mm_loadu_pd(values + i), nullptr), b = two(_mm_loadu_pd(values + i + 2), nullptr);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + i), _mm_unpacklo_epi64(a, b));
    }
  }
#endif
  for (; i < count; ++i) {
    const double v = values[i];
    if (references) {
      const double r = references[i];
      // EMPTY is checked before the division, so an EMPTY reference never reaches Slot.
      slots[i] = static_cast<std::int32_t>(v == kEmptyValue || r == kEmptyValue ? kEmptySlot : Slot(v / r * monitor));
    } else {
      slots[i] = static_cast<std::int32_t>(v == kEmptyValue ? kEmptySlot : Slot(v * monitor));
    }
  }
}

#if defined(__x86_64__)
// Four cells at a time with AVX2, chosen at run time on processors that have
// it: the slots as in Slot, then a gather from the table.
__attribute__((target("avx2"))) std::size_t ColorMapper::MapAvx2(const double* values, const double* references,
                                                                  std::size_t n, std::uint32_t* out,
                                                                  double monitor) const {
  const __m256d lower = _mm256_set1_pd(lower_), upper = _mm256_set1_pd(upper_), scale = _mm256_set1_pd(scale_);
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), last = _mm256_set1_pd(kLastIndex);
  const __m256d upperSlot = _mm256_set1_pd(kUpperSlot), nanSlot = _mm256_set1_pd(kNanSlot);
  const __m256d emptySlot = _mm256_set1_pd(kEmptySlot), empty = _mm256_set1_pd(kEmptyValue);
  const __m256d mon = _mm256_set1_pd(monitor);
  // The gather reads the table as 32-bit ints with a scale of 4 bytes; the slots go up to
  // kTableSize + 3, the last entry.
  const int* table = reinterpret_cast<const int*>(table_.data());
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(values + i);
    __m256d x;
    __m256d isEmpty = _mm256_cmp_pd(v, empty, _CMP_EQ_OQ);
    if (references) {
      const __m256d r = _mm256_loadu_pd(references + i);
      x = _mm256_mul_pd(_mm256_div_pd(v, r), mon);
      isEmpty = _mm256_or_pd(isEmpty, _mm256_cmp_pd(r, empty, _CMP_EQ_OQ));
    } else {
      x = _mm256_mul_pd(v, mon);
    }
    // MAXPD returns its second operand when the first is NaN: NaN -> 0.
    __m256d f = _mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(x, lower), scale), zero);
    f = _mm256_min_pd(f, last);
    __m256d slot = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_cvttpd_epi32(f)), one);
    slot = _mm256_blendv_pd(slot, zero, _mm256_cmp_pd(x, lower, _CMP_LE_OQ));
    slot = _mm256_blendv_pd(slot, upperSlot, _mm256_cmp_pd(x, upper, _CMP_GE_OQ));
    slot = _mm256_blendv_pd(slot, nanSlot, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
    slot = _mm256_blendv_pd(slot, emptySlot, isEmpty);
    const __m128i pixels = _mm_i32gather_epi32(table, _mm256_cvttpd_epi32(slot), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixels);
  }
  // Returns a multiple of four; Map continues from that index.
  return i;
}
#endif

double ColorMapper::LogSlot(double value) const {
  if (value == kEmptyValue) return kEmptySlot;
  if (value != value) return kNanSlot;
  if (value <= lower_) return 0.0;
  if (value >= upper_) return kUpperSlot;
  // Range 0 to 1000, value 1: LogFraction(0.001) ≈ 0.1003, times 4096 gives about 410.9, which
  // yields slot 411.
  const double f = ParaColor::LogFraction((value - lower_) / (upper_ - lower_)) * static_cast<double>(kTableSize);
  return std::min(std::floor(f), kLastIndex) + 1.0;
}

void ColorMapper::Map(const double* values, const double* references, std::size_t n, std::uint32_t* out,
                      double monitor) const {
  if (!values || !out) return;
  // The logarithmic path is scalar only, because LogSlot needs log1p for each cell.
  if (log_) {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = values[i];
      // Without references, r = 1 is neither EMPTY nor used in the division.
      const double r = references ? references[i] : 1.0;
      const bool empty = v == kEmptyValue || r == kEmptyValue;
      const double x = references ? v / r * monitor : v * monitor;
      out[i] = table_[static_cast<std::size_t>(empty ? kEmptySlot : LogSlot(x))];
    }
    return;
  }
  std::size_t done = 0;
#if defined(__x86_64__)
  // The processor check runs once per process, because the variable is static.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && useAvx2_) done = MapAvx2(values, references, n, out, monitor);
#endif
  // Blocks that stay in the first-level cache: first the slots (arithmetic
  // and selects), then the table look-ups.
  constexpr std::size_t kBlock = 512;
  // 512 slots take 2 KiB of stack, which fits in the first-level cache next to the block of
  // values.
  alignas(64) std::int32_t slots[kBlock];
  const std::uint32_t* table = table_.data();
  // Starts at done, so cells already mapped by AVX2 are not mapped again.
  for (std::size_t start = done; start < n; start += kBlock) {
    const std::size_t count = std::min(kBlock, n - start);
    Slots(values + start, references ? references + start : nullptr, count, monitor, slots);
    std::uint32_t* o = out + start;
    for (std::size_t i = 0; i < count; ++i) o[i] = table[slots[i]];
  }
}

}  // namespace kestrel
