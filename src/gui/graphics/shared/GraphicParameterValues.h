#pragma once
// The display settings of a plot view: what the "Graphic Parameter" sheet
// edits and the view reads while drawing. The pages store values and mark
// in the pending-update mask what must be redrawn; the view acts on the mask.

#include <array>
#include <string>

#include "graphics/shared/MyFonts.h"

namespace kestrel {

class CKestrelDoc;
class CViewGraphic;

// Shared by all pages of one sheet.
struct GraphicUpdateRecord {
  CKestrelDoc* source = nullptr;  // the view's document
  CViewGraphic* view = nullptr;
  int pendingUpdate = 0;          // update hints collected by the pages
};

// "Main Parameter": titles, plot shape, frame and fonts.
struct GraphicMainValues {
  std::string title;
  std::string subtitle;
  double ratio = 1.0;       // "Diagram Ratio": plot width / plot height, 0 ... 1000
  // "Keep Data Aspect": the plot's shape follows the shown ranges (one unit
  // of X as long as one unit of Y) instead of the diagram ratio.
  bool keepAspect = false;
  double frameWidth = 1.0;  // "Border Thickness"
  MyFonts titleFont{MyFonts::kDefaultFace, 18};
  MyFonts subtitleFont{MyFonts::kDefaultFace, 16};
  MyFonts numberFont{MyFonts::kDefaultFace, 14};
  MyFonts axisTitleFont{MyFonts::kDefaultFace, 14};
  MyFonts annotationFont{MyFonts::kDefaultFixedFace, 16};
};

// One axis page. Tick positions are thousandths of the plot height,
// measured inward from the frame.
struct GraphicAxisValues {
  static constexpr double kInitialMinimum = -1.0;
  static constexpr double kInitialMaximum = 1.0;

  std::string variable;  // "Axis Variable"
  double minimum = kInitialMinimum;
  double maximum = kInitialMaximum;
  std::string title;     // "Axis Title"
  double mainFrom = -15.0;
  double mainTo = 15.0;
  double mainWidth = 1.0;
  double smallFrom = 0.0;
  double smallTo = 5.0;
  double smallWidth = 1.0;
  bool changed = false;  // minimum or maximum were entered on the page
};

struct GraphicParameterValues {
  static constexpr int kX = 0;
  static constexpr int kY = 1;
  static constexpr int kZ = 2;  // made, never shown

  GraphicUpdateRecord owner;
  GraphicMainValues main;
  std::array<GraphicAxisValues, 3> axes;

  GraphicAxisValues& X() { return axes[kX]; }
  GraphicAxisValues& Y() { return axes[kY]; }
  const GraphicAxisValues& X() const { return axes[kX]; }
  const GraphicAxisValues& Y() const { return axes[kY]; }
  void MarkUpdate(int bits) { owner.pendingUpdate |= bits; }
};

}  // namespace kestrel
