#pragma once
// CViewGraphic: the base of every plot view. It owns the map to show, the
// display settings, the page layout of plot, axes and titles for screen,
// printer and export images, the zoom stack, the slice navigation of 3- and
// 4-dimensional maps, the mouse modes for zooming and intersection lines and
// the mouse read-out in the status bar.
//
// The map is filled by calculation jobs on worker threads. While it is not
// up to date the view shows the waiting text; when the last job of the view
// ends, the view marks the map up to date and updates itself with 0x24.
//
// Update hints are a bit mask: 2 recalculate the map, 4 rebuild the colour
// image, 8 redraw at once, 0x20 rebuild the colour legend, 0x7F everything.

#include <QImage>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandIds.h"
#include "graphics/shared/Annotation.h"
#include "graphics/shared/GraphicLayout.h"
#include "graphics/shared/GraphicParameterValues.h"
#include "graphics/shared/ZoomStack.h"
#include "numeric/DoubleMap.h"
#include "views/CViewPlus.h"

class QPainter;
class QPaintDevice;
class QPixmap;
class QPrinter;
class QTimer;

namespace kestrel {

namespace graphichint {
inline constexpr int kRecalculate = 0x02;
inline constexpr int kRebuildImage = 0x04;
inline constexpr int kRedrawNow = 0x08;
inline constexpr int kRebuildLegend = 0x20;
inline constexpr int kAll = 0x7F;
inline constexpr int kAppearance = 0x2C;    // image, redraw, legend
inline constexpr int kAxisVariable = 0x2E;  // appearance and recalculation
inline constexpr int kJobDone = 0x24;       // image and legend
inline constexpr int kSlice = 0x0C;         // image, redraw
}  // namespace graphichint

namespace mousemode {
inline constexpr int kIdle = 0;
inline constexpr int kZoom = 1;         // rubber rectangle
inline constexpr int kMaximum = 5;      // maximum search; survives a release
inline constexpr int kLine = 7;         // intersection line
inline constexpr int kFullLine = 8;     // full-width or full-height intersection
inline constexpr int kSticky = 16;      // survives a release
}  // namespace mousemode

namespace graphiccmd {
inline constexpr int kPreviousSlice = cmd::kPreviousSlice;        // Left
inline constexpr int kNextSlice = cmd::kNextSlice;                // Right
inline constexpr int kSliceForward10 = cmd::kSliceForward10;      // Shift+Right
inline constexpr int kSliceBack10 = cmd::kSliceBack10;            // Shift+Left
inline constexpr int kSecondUp = cmd::kSecondUp;                  // Page Up
inline constexpr int kSecondDown = cmd::kSecondDown;              // Page Down
inline constexpr int kLineIntersection = cmd::kLineIntersection;  // toggle mouse mode 7
inline constexpr int kPrintDirect = cmd::kPrintDirect;
}  // namespace graphiccmd

class CViewGraphic : public CViewPlus {
  Q_OBJECT
 public:
  // The waiting text drawn while the map is being calculated.
  static constexpr const char* kWaitingText = "Double Map is not Up-To-Date. It is calculating now.";

  CViewGraphic(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  // Waits until no job of the view writes into its map any more.
  ~CViewGraphic() override;

  const char* ViewClassName() const override { return "CViewGraphic"; }
  void OnInitialUpdate() override;
  // Hint bits: 2 or the recalculate-always flag run Recalculate; the window
  // is invalidated; 8 repaints at once.
  void OnUpdate(int hint, NXattribute* node) override;
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;

  // ---- The virtual operations of the plot views ----

  // Rebuilds the map; the base does nothing. False when nothing was made.
  virtual bool Recalculate();
  // Draws the plot into the painter; rect (when valid) is the drawing area
  // of this one drawing, else the painter's device. The base does nothing.
  virtual void DrawGraphic(QPainter& painter, int flags, const QRect& rect);
  // Additional drawing of a derived view at the end of DrawGraphic.
  virtual void DrawExtra(QPainter& painter, const GraphicLayout& layout);
  virtual QPoint TextAnchor(QPoint point, QSize size) const;
  // Real coordinates to screen pixels and back; the base truncates/converts.
  virtual QPoint RealToScreen(double x, double y) const;
  virtual MapPoint ScreenToReal(QPoint point) const;
  virtual void PreviousSlice();
  virtual void NextSlice();
  // The mouse read-out: "Screen (%d,%d)  Real (%f,%f)".
  virtual QString StatusText(QPoint screen, MapPoint real) const;
  // Clamps index to [0, slice maximum] and second to [0, second maximum],
  // stores both, then updates with the hint.
  virtual void SetSlice(int index, int second, int hint);
  virtual void SliceForward10();
  virtual void SliceBack10();
  // An intersection along the drag line (fromMouse) or from a dialog; the
  // base does nothing.
  virtual void Intersection(bool fromMouse, QWidget* dialog);

  // ---- Fit progress ----

  // Subtitle "%d. Iteration: " "Chi sqr norm = %g" "Dataset %d " "Progress
  // %f %% " (each part only when it applies), then update 0x2C.
  void ShowProgress(int iteration, double chiSquare, int points, int dataSet, double part, double total);

  // ---- State ----

  DoubleMap& Map() { return *map_; }
  const DoubleMap& Map() const { return *map_; }
  // Puts a map made elsewhere (by a job of the view's own) in place of the
  // view's map, which goes; only while no job writes into the view's map.
  void ReplaceMap(std::unique_ptr<DoubleMap> map) {
    if (map && runningJobs_.load() == 0) map_ = std::move(map);
  }
  GraphicParameterValues& Parameters() { return parameters_; }
  const GraphicParameterValues& Parameters() const { return parameters_; }
  std::vector<Annotation>& Annotations() { return annotations_; }
  std::vector<Annotation>& Labels() { return labels_; }
  const ZoomStack& Zoom() const { return zoom_; }

  const std::string& Title() const { return parameters_.main.title; }
  const std::string& Subtitle() const { return parameters_.main.subtitle; }
  void SetTitle(const std::string& title) { parameters_.main.title = title; }
  void SetSubtitle(const std::string& subtitle) { parameters_.main.subtitle = subtitle; }

  int Slice() const { return slice_; }
  int SliceMaximum() const { return sliceMax_; }
  int Second() const { return second_; }
  int SecondMaximum() const { return secondMax_; }
  // Negative maxima count as 0.
  void SetSliceMaximum(int slice, int second = 0);

  bool IsUpToDate() const { return upToDate_ != 0; }
  void SetUpToDate(bool upToDate) {
    upToDate_ = upToDate ? 1 : 0;
    notCalculated_.clear();
  }
  // The map is not up to date and no calculation runs: the view shows why
  // instead of the waiting text.
  void ShowNotCalculated(const std::string& why);
  const std::string& NotCalculatedReason() const { return notCalculated_; }
  // Update flag bit 1: recalculate on every update.
  void SetRecalculateAlways(bool on) { updateFlags_ = on ? (updateFlags_ | 1) : (updateFlags_ & ~1); }
  bool RecalculateAlways() const { return (updateFlags_ & 1) != 0; }

  int MouseMode() const { return mouseMode_; }
  void SetMouseMode(int mode) { mouseMode_ = mode; }
  MapPoint DragStart() const { return dragStart_; }
  MapPoint DragEnd() const { return dragEnd_; }

  // The plot rectangle of the last layout (device pixels).
  QRect PlotRect() const { return layout_.plot; }
  const GraphicLayout& Layout() const { return layout_; }

  // Window markers of the line plots (EMPTY when not set).
  double LeftMarker() const { return leftMarker_; }
  double RightMarker() const { return rightMarker_; }
  void SetMarkers(double left, double right) { leftMarker_ = left; rightMarker_ = right; }

  // ---- Axis ranges and zoom ----

  // The full range of a derived view whose map is known: axis values still
  // at their initial -1 / 1 take the given ones, and the bottom zoom window
  // becomes the full range.
  void SetDefaultRange(double xMin, double xMax, double yMin, double yMax);
  // Pushes a window and makes it current (copies it into the axis values).
  void PushZoom(const ZoomWindow& window);
  // Right click without Shift: removes the newest window unless it is the
  // full range, and makes the newest current.
  void ZoomOut();
  // After the settings sheet closed with OK: pushes the entered range when
  // the X or Y page reports one, then updates with 0x2C, and with 2 as well
  // when a page changed an axis variable (the pending mask holds 0x2E); the
  // pending mask is cleared.
  void ApplyGraphicParameter();

  // Runs the "Graphic Parameter" sheet on a page of the view; true on OK.
  // The desktop program installs it; without one the command does nothing.
  using ParameterSheet = std::function<bool(CViewGraphic& view, int page)>;
  static void SetParameterSheet(ParameterSheet sheet);

  // ---- Rendering ----

  // Draws what the window shows (the plot, or the waiting text) into a
  // painter over the area (the painter's device when invalid).
  void Render(QPainter& painter, const QRect& area, bool printing = false);
  // The plot drawn into an image of the given size (white background).
  QImage RenderImage(QSize size);
  // Printing on a printer (one page).
  void PrintOn(QPrinter& printer);

  // Held while the view draws into another device (a clipboard picture, a
  // file, a printer page): afterwards the layout is the window's again, so
  // that the mouse read-out, the intensity and the maximum search keep
  // working with what the window shows.
  class KeepWindowLayout {
   public:
    explicit KeepWindowLayout(CViewGraphic& view) : view_(view), window_(view.layout_) {}
    ~KeepWindowLayout() { view_.layout_ = window_; }
    KeepWindowLayout(const KeepWindowLayout&) = delete;
    KeepWindowLayout& operator=(const KeepWindowLayout&) = delete;

   private:
    CViewGraphic& view_;
    GraphicLayout window_;
  };

  // ---- Jobs ----

  // A job that writes into the map was started (its view pointer must be
  // this view); the view counts it down when the job's end is noticed.
  void JobStarted();
  int RunningJobs() const { return runningJobs_.load(); }
  // Thread-safe: the map was filled; the view marks it up to date and
  // updates with 0x24 on its own thread.
  void PostCalculationDone();

  // Held while a view fills its map on its own thread and waits for the
  // workers (the wait lets the window's events run): a notice of a finished
  // calculation that arrives meanwhile belongs to an earlier one and leaves
  // the half-filled map "calculating".
  class FillingMap {
   public:
    explicit FillingMap(CViewGraphic& view) : view_(view) { ++view_.fillingMap_; }
    ~FillingMap() { --view_.fillingMap_; }
    FillingMap(const FillingMap&) = delete;
    FillingMap& operator=(const FillingMap&) = delete;

   private:
    CViewGraphic& view_;
  };
  bool FillingMapNow() const { return fillingMap_ > 0; }

 protected:
  // The map is filled: up to date, update with 0x24.
  virtual void OnCalculationDone();

  // Layout for one drawing (area, fonts, plot rectangle); the pending-update
  // mask gets 0x2C.
  const GraphicLayout& ComputeLayout(QPainter& painter, const QRect& rect);
  // Plot width / plot height that gives one unit of X the length of one unit
  // of Y over the shown ranges ("Keep Data Aspect"); the diagram ratio when
  // the ranges give none.
  double DataAspect() const;
  // Frame, ticks, labels and titles of the X and Y axes of the current range.
  void DrawAxes(QPainter& painter);
  void DrawTitles(QPainter& painter);
  void DrawSliceLabel(QPainter& painter);
  void DrawAnnotations(QPainter& painter, bool legendShown = false);
  // The value of the map's third axis at the slice index (EMPTY when none).
  double SliceValue() const;
  // Monitor of the view's beam parameters; 1.0 until a view has them.
  virtual double BeamMonitor() const { return 1.0; }
  // True when the view draws a colour legend beside or below the plot: the
  // layout leaves room for it.
  virtual bool DrawsLegend() const { return false; }

  // The plot edges of the last layout in the conversions' sense: the right
  // and bottom edge lie one pixel beyond the last plot pixel.
  int PlotLeft() const { return layout_.plot.left(); }
  int PlotTop() const { return layout_.plot.top(); }
  int PlotRight() const { return layout_.plot.left() + layout_.plot.width(); }
  int PlotBottom() const { return layout_.plot.top() + layout_.plot.height(); }

  // Makes the newest zoom window current.
  void MakeZoomCurrent();

  // Qt events.
  void paintEvent(QPaintEvent* event) override;
  // What a view draws over its picture on the screen (markers that follow
  // the mouse); nothing by default.
  virtual void DrawOverlay(QPainter& /*painter*/) {}
  // The picture on the screen under the overlay.
  bool HasPicture() const { return picture_ != nullptr; }
  QImage PictureImage() const;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  // Drops the cached picture of the plot (the next paint draws it again).
  void InvalidatePicture();
  // The status-bar text (the application's status bar; tests catch it).
  virtual void ShowStatus(const QString& text);
  // A user message (a message box; tests catch it).
  virtual void ShowMessage(const QString& text);

  // Printing on the application's shared printer: with the print dialog,
  // directly (the dialog only when the printer is not chosen yet), or as a
  // preview.
  void PrintWithDialog();
  void PrintDirect();
  void PrintPreview();

  // "HDF5": asks for a file name and writes the map's HDF5 file; a
  // measurement file is never replaced.
  void ExportHdf5();
  // "Tuple csv" / "Array csv": the CSV dialog, a file name, then one file
  // per slice (CViewGraphicExport.cpp).
  void ExportCsv(bool table);
  // "Bitmap": one BMP (or PNG) picture per slice; the view's slice is
  // restored afterwards whatever happens.
  void ExportBitmap();
  // "Copy Bitmap" and "Copy Graphic (Meta File)": the picture on the
  // clipboard as a bitmap, or drawn as SVG.
  void CopyBitmap();
  void CopyGraphic();
  // The picture as the file export writes it: the window's size less 5
  // pixels, white, with the view's drawing.
  QImage Picture();

  // ---- Intersections (CViewGraphicIntersection.cpp) ----
  // Runs the intersection dialog modally; true on OK. Tests answer it
  // without showing it.
  virtual bool RunIntersectionDialog(class CIntersectionDlg& dialog);
  // Opens an intersection view (template slot 15) on this view's document
  // with the request; the new view, or null when no frame was made.
  virtual CViewGraphic* OpenIntersectionView(std::unique_ptr<ViewRequest> request);

 private:
  MapPoint ClampToRange(MapPoint real, bool* clamped) const;
  QPoint ClampToPlot(QPoint point) const;
  void UpdateRubber(QPoint screen);
  void DrawRubber(QPainter& painter) const;
  void ChangeSecond(int delta);
  void OnJobNotice(const void* view);

  GraphicParameterValues parameters_;
  std::unique_ptr<DoubleMap> map_;
  std::vector<Annotation> annotations_;
  std::vector<Annotation> labels_;
  ZoomStack zoom_;
  GraphicLayout layout_;

  MapPoint dragStart_;
  MapPoint dragEnd_;
  QPoint lastDragPoint_;
  bool dragging_ = false;
  // The rubber figure drawn over the plot while dragging (screen pixels).
  std::optional<QRect> rubberRect_;
  std::optional<std::pair<QPoint, QPoint>> rubberLine_;

  int mouseMode_ = mousemode::kIdle;
  int slice_ = 0;
  int sliceMax_ = 0;
  int second_ = 0;
  int secondMax_ = 0;
  int upToDate_ = 0;
  std::string notCalculated_;  // why the map is not calculated; empty while waiting
  std::atomic<int> runningJobs_{0};
  int fillingMap_ = 0;  // FillingMap scopes held
  int updateFlags_ = 0;
  double leftMarker_ = EMPTY;
  double rightMarker_ = EMPTY;

  std::unique_ptr<QPixmap> picture_;  // the plot as last drawn on screen
  QTimer* progressTimer_ = nullptr;   // repaints while jobs run
  int jobListener_ = 0;
};

}  // namespace kestrel
