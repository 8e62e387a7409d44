#pragma once
// Tick positions and label format of one plot axis.
//
// A pure function of the axis range: the graphic views call ComputeAxisTicks
// for the X and the Y axis on every layout pass and draw the frame, the
// ticks and the labels from the result. Positions are axis values; the view
// converts them to pixels with its own linear conversion.
//
// The step rule, for an axis range [a, b]:
//   s = (b - a) * 0.125;  e = ln(s) / 2.302565, truncated toward zero;  p = 10^e
//   v = integer part of 10 * s / p
//   v > 50: main factor 100, 5 subdivisions     25 < v <= 50: 50, 5
//   20 < v <= 25: 25, 5     10 < v <= 20: 20, 4     5 < v <= 10: 10, 5
//   2 < v <= 5: 5, 5        v <= 2: 1, 5
//   main step M = p / 10 * factor, small step S = M / subdivisions
//   label format "%.<d>f" with d = 1 - e when e < 1, else 0
//   first tick of step T at a + offset, offset = (int(a/T) + (a > 0)) * T - a,
//   an offset >= 0.99 T becomes 0; ticks run up to b (inclusive).
//
// Examples: 0..100 gives main step 20 with 4 subdivisions (small step 5) and
// labels "%.0f"; 0..1 gives main step 0.1 with 5 subdivisions and "%.1f".

#include <string>
#include <vector>

namespace kestrel {

struct AxisTicks {
  // False when the axis is not drawn at all: an end is EMPTY, NaN or infinite.
  bool draw = false;
  // Lower and upper end of the range in ascending order (a reversed range
  // [a, b] with b < a is handled as [b, a]).
  double lower = 0.0;
  double upper = 0.0;
  // Step rule results; all 0 when the range has zero width (then draw stays
  // true, the frame is drawn, but the tick lists are empty).
  int exponent = 0;        // e
  int mainFactor = 0;      // 1, 5, 10, 20, 25, 50 or 100
  int subdivisions = 0;    // small ticks per main step (4 or 5)
  double mainStep = 0.0;   // M
  double smallStep = 0.0;  // S = M / subdivisions
  int decimals = 0;        // d
  std::string labelFormat; // "%.<d>f", e.g. "%.0f", "%.1f"
  // Tick positions (axis values) in ascending order, from lower to upper.
  std::vector<double> mainTicks;
  std::vector<double> smallTicks;
};

// Computes the ticks of an axis whose range runs from a to b.
AxisTicks ComputeAxisTicks(double a, double b);

// Offset from a to the first tick of step `step` (the rule above); 0 when
// step is not positive or the offset cannot be computed.
double AxisTickOffset(double a, double step);

// The label text of a tick value in the axis' label format.
std::string FormatAxisLabel(const AxisTicks& ticks, double value);

// Spacing of the labelled main ticks: start with k = 1 and, while k < 10 and
// labelExtent > k * q * mainStepPixels, double k. Every k-th main tick gets a
// label (k is 1, 2, 4, 8 or 16). The X axis passes q = 0.8 with the width of
// the label of the axis maximum, the Y axis q = 0.5 with the height of the
// current label. mainStepPixels is the main step M converted to pixels.
int AxisLabelStride(double labelExtent, double q, double mainStepPixels);

// The labels that are drawn along an axis: of the main ticks (in their
// order) every stride-th one, and of those only a label that keeps at least
// `gap` pixels to the last one drawn, so that no two overlap however short
// the axis is. centres[i] and extents[i] are the position and the size of
// label i along the axis, in pixels (either direction). Returns the indices.
std::vector<std::size_t> SpacedLabels(const std::vector<double>& centres, const std::vector<double>& extents,
                                      int stride, double gap);

// The ticks of a legend whose colour scale maps logarithmically over
// [lower, upper] (see ParaColor::ScaleFraction): main ticks at lower and at
// lower + 10^k for every decade k whose offset lies in the range and is at
// least a thousandth of it (below that the scale is nearly linear); small
// ticks at lower + m 10^k (m = 2 ... 9) within the range; labels "%g".
// mainStep and smallStep stay 0 (the steps are not even).
AxisTicks ComputeLogTicks(double lower, double upper);

}  // namespace kestrel
