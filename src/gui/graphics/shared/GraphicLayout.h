#pragma once
// The page layout of a plot: margins, plot rectangle, legend unit and font
// scale for a drawing area (window, printer page or export image).

#include <QFont>
#include <QRect>
#include <array>

namespace kestrel {

struct GraphicLayout {
  QRect area;           // the drawing area
  QRect plot;           // the plot rectangle inside it
  int unit = 0;         // max(plot width / 5, width of "5555566"): legend distance
  double scale = 1.0;   // font scale: plot width / 450, at least 0.45
  int measured = 0;     // width of "5555566" in the axis-title font
  bool printing = false;
  // The page's fonts, scaled.
  QFont titleFont;
  QFont subtitleFont;
  QFont numberFont;
  QFont axisTitleFont;
  QFont annotationFont;

  bool Portrait() const { return area.width() < area.height(); }
};

// What a colour legend beside (landscape area) or below (portrait area) the
// plot needs besides the bar of a tenth of the plot width: the unscaled width
// of its widest number and the unscaled heights of a number and of the
// title, all growing with the font scale.
struct LegendSpace {
  bool present = false;
  int labelWidth = 0;
  int numberHeight = 0;
  int titleHeight = 0;
};

// Margins: 12 % of the smaller side, at least 75 x factor (left, top, right,
// bottom); the plot takes the aspect ratio (width / height) within the rest,
// and what is left over goes to the right and bottom margins. A ratio that
// is not positive counts as 1. With a legend the plot keeps its ratio
// within the space the legend leaves: the legend stays inside the area.
GraphicLayout ComputeGraphicLayout(const QRect& area, double ratio, int measuredWidth,
                                   const std::array<double, 4>& marginFactors = {1.0, 1.0, 1.0, 1.0},
                                   const LegendSpace& legend = {});

}  // namespace kestrel
