#pragma once
// CView2D: the line-plot view and the base of the colour and intersection
// views. It converts between real coordinates of the current axis ranges
// and pixels of the plot rectangle, finds the map cell under a point, shows
// the mouse read-out of the nearest curve cell and copies curves as text.
//
// Curves: the view's map and the maps chained behind it are the layers
// (layer 1 = the view's own map), each a one-dimensional map (or a map of
// two rows whose second row holds the errors), drawn with the records of
// Curves(). Opened on a dataset of rank 1 to 3, the view loads its curves
// itself (Recalculate); derived views fill map, ranges and records their
// own way and leave the drawing to this class.

#include <cstdint>

#include "graphics/shared/CViewGraphic.h"
#include "graphics/shared/CurveParameters.h"

namespace kestrel {

class CView2D : public CViewGraphic {
  Q_OBJECT
 public:
  CView2D(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CView2D() override;

  const char* ViewClassName() const override { return "CView2D"; }
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;
  // "Fullprof (Instrument 10)": the export dialog, then one column file per
  // window or all windows in one file (CViewGraphicExport.cpp).
  void ExportFullprof();

  // Loads the request's dataset (rank 1 to 3) into the map and the maps
  // chained behind it, one layer per curve, and prepares the curve records;
  // data not yet in memory are loaded first (waiting, the window pumped).
  // A Monitor of EMPTY becomes 1. With the X axis variable "Last Index" a
  // rank-2 dataset gives one curve per column. False without a request
  // node; for a node without curves (group, rank 4, no data) the reason is
  // shown and the view draws an empty plot.
  bool Recalculate() override;

  // Sets the default ranges of the curves (SetDefaultRange). With
  // "Logarithmic Y" the Y range is that of the log10 of the positive
  // intensities the curves show; a view whose Y scale changed forgets the
  // Y range it had.
  void SetCurveRange(double xMin, double xMax, double yMin, double yMax);
  // The intensity a cell of a curve map shows (value / reference x the
  // curves' Monitor, or the data when no Monitor scales them) and its data;
  // false when the cell shows nothing.
  bool CurveValue(const DoubleMap& map, int i, int row, double& y, double& data) const;

  // The per-curve drawing settings ("2D Parameter" page).
  CurveParameters& Curves() { return curves_; }
  const CurveParameters& Curves() const { return curves_; }

  // Layout, titles, axes, the curves clipped to the plot, the window
  // markers, annotations, slice label, then DrawExtra.
  void DrawGraphic(QPainter& painter, int flags, const QRect& rect) override;
  // The top-left corner of a text of the given size whose left edge is
  // centred vertically on the point.
  QPoint TextAnchor(QPoint point, QSize size) const override;
  // Linear conversions between the current axis ranges and the plot
  // rectangle (L, T, R, B):
  //   sx = L + (int)((x - x0)/(x1 - x0)*(R - L)),  sy = B - (int)((y - y0)/(y1 - y0)*(B - T))
  //   x = (sx - L)/(R - L)*(x1 - x0) + x0,          y = (B - sy)/(B - T)*(y1 - y0) + y0
  // An EMPTY coordinate or range gives EMPTY (real) or the plot's corner.
  QPoint RealToScreen(double x, double y) const override;
  MapPoint ScreenToReal(QPoint point) const override;
  // "Double Map is not up-to-date." while calculating, "Unknown Position"
  // without an x, the read-out of the nearest cell of a curve, else the text
  // of CViewGraphic.
  QString StatusText(QPoint screen, MapPoint real) const override;

  // The linear index of the map cell at a real point in the plane of the
  // slice and second index, or -1 outside the map:
  //   i = (int)((x - axis-1 minimum)/step + 0.5), step = (max - min)/(n - 1)
  //   (i = 0 when n = 1), j likewise on axis 2.
  virtual std::int64_t IndexAt(MapPoint real, int slice, int second) const;

  // The text of "Copy Data Tuple": one row per point index, per layer
  // "%15lg \t %15lg \t %15lg" (x, value, error) or "%15lg \t \t" (x alone).
  std::string DataTupleText() const;

  // The Monitor the curves are drawn and copied with: the curve page's
  // Monitor when it is a positive number, else the beam Monitor.
  double CurveMonitor() const;

  // The text shown when a curve has no valid point.
  static constexpr const char* kNoDataText = "No data found in matrix.";

 protected:
  // Every visible layer and step with its record (symbols, lines, error
  // bars, name labels); "No data found in matrix." when a curve has no
  // valid point.
  virtual void DrawCurves(QPainter& painter);
  // The hatched parts outside the window markers and the marker lines.
  void DrawMarkers(QPainter& painter);
  // Puts the text on the clipboard.
  virtual void CopyText(const QString& text);
  // A newly filled map may report a curve without data again.
  void OnCalculationDone() override;
  // "No data found in matrix.", once until the curves are loaded again or
  // all of them show data (a message box during painting would pop up on
  // every repaint); shown from the event loop, not from inside the paint.
  void ReportNoData();
  // The axis titles a dataset's named axes gave (so that they follow the
  // axes while the user has not typed titles of their own); empty texts
  // take them away again.
  void SetNamedTitles(const std::string& x, const std::string& y);

 private:
  // One curve with its record, shifted up by offset; false when it has no
  // valid point (nothing drawn then).
  bool DrawCurve(QPainter& painter, const DoubleMap& map, const CurveRecord& record, double offset);

  CurveParameters curves_;
  std::string namedXTitle_;
  std::string namedYTitle_;
  bool logYShown_ = false;  // the Y scale the axes' ranges were set for
  bool loading_ = false;        // Recalculate runs (it may pump events)
  bool noDataReported_ = false;
};

}  // namespace kestrel
