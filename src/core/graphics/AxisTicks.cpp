/*
 * Implements the tick rule described in the header, plus the label helpers. ComputeAxisTicks
 * derives the steps from the range, and FillTicks lays out the small and the main ticks starting
 * from the offset AxisTickOffset gives. FormatAxisLabel prints values in the resulting format,
 * while AxisLabelStride and SpacedLabels thin out labels that would crowd. ComputeLogTicks builds
 * the uneven decade ticks of a logarithmic legend.
 */
#include "graphics/AxisTicks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "numeric/Empty.h"

namespace kestrel {
namespace {

// At most this many ticks of one kind; the step rule yields well below it,
// the cap guards against ranges whose width is lost in rounding.
constexpr std::size_t kMaxTicks = 2000;

void FillTicks(double lower, double upper, double step, std::vector<double>& out) {
  out.clear();
  // A step that is zero, negative or NaN leaves the list empty.
  if (!(step > 0.0)) return;
  const double start = lower + AxisTickOffset(lower, step);
  // A billionth of a step of slack keeps the tick at the upper end when rounding pushes it just
  // past upper.
  const double limit = upper + step * 1e-9;
  for (std::size_t k = 0; k < kMaxTicks; ++k) {
    const double x = start + static_cast<double>(k) * step;
    if (x > limit) break;
    out.push_back(x);
  }
}

}  // namespace

double AxisTickOffset(double a, double step) {
  if (!(step > 0.0) || !std::isfinite(a)) return 0.0;
  // int(a/T) truncated toward zero; kept in double so that huge quotients
  // cannot overflow an int.
  const double whole = std::trunc(a / step) + (a > 0.0 ? 1.0 : 0.0);
  double offset = whole * step - a;
  // For example, with a = -7 and T = 5, trunc gives -1 and the offset is -5 + 7 = 2. With a = 7,
  // it is 10 - 7 = 3. With a = 10, it is 15 - 10 = 5, which is at least 4.95, so it becomes 0 and
  // the first tick falls on 10 itself.
  if (!std::isfinite(offset) || offset >= 0.99 * step) offset = 0.0;
  return offset;
}

AxisTicks ComputeAxisTicks(double a, double b) {
  AxisTicks t;
  if (IsEmpty(a) || IsEmpty(b) || !std::isfinite(a) || !std::isfinite(b)) return t;
  t.draw = true;
  t.lower = std::min(a, b);
  t.upper = std::max(a, b);
  const double s = (t.upper - t.lower) * 0.125;
  if (!(s > 0.0) || !std::isfinite(s)) return t;

  const double eReal = std::log(s) / 2.302565;
  // Truncation goes toward zero, so 0..1 (s = 0.125, eReal about -0.9) gives e = 0, p = 1, v = 1,
  // factor 1, M = 0.1 and d = 1.
  t.exponent = static_cast<int>(std::trunc(eReal));
  const double p = std::pow(10.0, t.exponent);
  const double vReal = std::trunc(10.0 * s / p);
  // The cap keeps the int conversion in range when s / p is huge.
  const int v = vReal > 1000.0 ? 1000 : static_cast<int>(vReal);
  // For 0..100, s = 12.5 gives e = 1, p = 10 and v = 12, so the factor is 20 with 4 subdivisions:
  // M = 20, S = 5.
  if (v > 50) { t.mainFactor = 100; t.subdivisions = 5; }
  else if (v > 25) { t.mainFactor = 50; t.subdivisions = 5; }
  else if (v > 20) { t.mainFactor = 25; t.subdivisions = 5; }
  else if (v > 10) { t.mainFactor = 20; t.subdivisions = 4; }
  else if (v > 5) { t.mainFactor = 10; t.subdivisions = 5; }
  else if (v > 2) { t.mainFactor = 5; t.subdivisions = 5; }
  else { t.mainFactor = 1; t.subdivisions = 5; }
  t.mainStep = p / 10.0 * t.mainFactor;
  t.smallStep = t.mainStep / t.subdivisions;
  t.decimals = t.exponent < 1 ? 1 - t.exponent : 0;
  t.labelFormat = "%." + std::to_string(t.decimals) + "f";

  // Both lists start from the same lower end, so main ticks coincide with every subdivisions-th
  // small tick.
  FillTicks(t.lower, t.upper, t.smallStep, t.smallTicks);
  FillTicks(t.lower, t.upper, t.mainStep, t.mainTicks);
  return t;
}

std::string FormatAxisLabel(const AxisTicks& ticks, double value) {
  // A default AxisTicks has an empty format, which falls back to "%.0f".
  const char* format = ticks.labelFormat.empty() ? "%.0f" : ticks.labelFormat.c_str();
  // The first snprintf only measures the length; the buffer gets one more byte for the terminator,
  // which the resize then drops.
  const int n = std::snprintf(nullptr, 0, format, value);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, value);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

int AxisLabelStride(double labelExtent, double q, double mainStepPixels) {
  int k = 1;
  while (k < 10 && labelExtent > k * q * mainStepPixels) k *= 2;
  return k;
}

std::vector<std::size_t> SpacedLabels(const std::vector<double>& centres, const std::vector<double>& extents,
                                      int stride, double gap) {
  std::vector<std::size_t> drawn;
  const std::size_t n = std::min(centres.size(), extents.size());
  const std::size_t step = static_cast<std::size_t>(std::max(1, stride));
  // A stride of 0 or less is treated as 1.
  for (std::size_t i = 0; i < n; i += step) {
    if (!std::isfinite(centres[i]) || !std::isfinite(extents[i])) continue;
    if (!drawn.empty()) {
      const std::size_t last = drawn.back();
      // Centres are compared, so the room needed is half of each label's extent plus the gap.
      const double room = (extents[i] + extents[last]) / 2.0 + gap;
      if (std::fabs(centres[i] - centres[last]) < room) continue;
    }
    drawn.push_back(i);
  }
  return drawn;
}

AxisTicks ComputeLogTicks(double lower, double upper) {
  AxisTicks t;
  if (IsEmpty(lower) || IsEmpty(upper) || !std::isfinite(lower) || !std::isfinite(upper)) return t;
  t.draw = true;
  t.lower = std::min(lower, upper);
  t.upper = std::max(lower, upper);
  t.labelFormat = "%g";
  const double range = t.upper - t.lower;
  if (!(range > 0.0) || !std::isfinite(range)) return t;
  // The epsilon keeps a log10 that lands just off a whole number from dropping or adding a decade.
  // For a range of 50, first = ceil(log10 0.05) = -1 and last = 1, so the decades are 0.1, 1 and
  // 10.
  const int first = static_cast<int>(std::ceil(std::log10(range / 1000.0) - 1e-9));
  const int last = static_cast<int>(std::floor(std::log10(range) + 1e-9));
  t.exponent = last;
  // The lower end is always the first main tick, even when the range is zero.
  t.mainTicks.push_back(t.lower);
  for (int k = first; k <= last; ++k) {
    const double decade = std::pow(10.0, k);
    if (decade <= range * (1.0 + 1e-12)) t.mainTicks.push_back(t.lower + decade);
    for (int m = 2; m <= 9; ++m) {
      if (m * decade <= range * (1.0 + 1e-12)) t.smallTicks.push_back(t.lower + m * decade);
    }
  }
  return t;
}

}  // namespace kestrel
