#pragma once
// The per-curve drawing settings of the line views, edited on the
// "2D Parameter" page of the graphic parameter sheet.

#include <cstdint>
#include <string>
#include <vector>

#include "numeric/Empty.h"

namespace kestrel {

class CKestrelDoc;

// The drawing settings of one curve (layer, step).
struct CurveRecord {
  int present = 0;
  std::uint32_t symbolColor = 0x900000;  // 0x00BBGGRR
  std::uint32_t lineColor = 0x008000;
  std::uint32_t errorColor = 0x0000FF;
  int symbol = 1;  // 0 empty circles, 1 filled circles, 2 empty squares, 3 filled squares, 4 none
  double symbolSize = 5.0;
  std::string name;
  int errorBars = 0;
  int line = 1;
  int visible = 1;
  double symbolPen = 1.0;
  double linePen = 1.0;
  double errorPen = 1.0;
  int showName = 1;
};

struct CurveParameters {
  std::vector<CurveRecord> records;  // layers x steps, layer-major
  int layers = 0;
  int steps = 0;
  int layer = 1;  // shown on the page, 1-based
  int step = 1;
  double distance = 0.0;
  double monitor = EMPTY;
  bool pageShown = false;  // the sheet shows the "2D Parameter" page
  // "Logarithmic Y": the Y axis shows log10 of the intensities; cells whose
  // intensity is not above 0 are left out.
  bool logY = false;

  // The record of (layer, step), 1-based; null outside the array.
  CurveRecord* Record(int layer1, int step1);
  const CurveRecord* Record(int layer1, int step1) const;

  // Makes the records again for `layers` layers with one step each. The
  // first time the page is added to the sheet and, while the Monitor is
  // EMPTY, it is read from the document ("<entry>/monitor/preset", else
  // "<entry>/monitor/data").
  void PrepareCurves(int layers, CKestrelDoc* document);
};

}  // namespace kestrel
