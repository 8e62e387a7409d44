// CViewColor: commands (colour page, copies, area sum, maximum search).
#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "graphics/shared/CMehrfachDlg.h"
#include "graphics/color/CPasteDlg.h"
#include "graphics/shared/CSetWindowDlg.h"
#include "graphics/color/CViewColor.h"
#include "graphics/shared/GraphicParameterSheet.h"
#include "nexus/NXdaten.h"
#include "geometry/projection/FrameBlockJobs.h"
#include "geometry/projection/NodeElements.h"
#include "graphics/color/FrameJobWatch.h"

namespace kestrel {

// The command numbers the header declares for the colour views must equal those of the menus; if
// the two sets ever diverge, the build stops here instead of commands silently not reaching the
// view.
static_assert(colorcmd::kColorMenu == cmd::kColorMenu && colorcmd::kMaximumSearch == cmd::kMaximumSearch,
              "the colour views' commands are those of the menus");

namespace {

// The slot CreateViewFrame is given for the line view that shows sums per plane.
constexpr int kSlotView2D = 1;
constexpr std::size_t kMaxClipboardTitle = 1020;

// Cell index of a coordinate on an axis of n cells: (int)((c - min) /
// ((max - min) / n) + 0.5); n + 1 becomes n; -1 outside 0 ... n.
int CellOf(double c, double lo, double hi, int n) {
  if (n < 1 || lo == EMPTY || hi == EMPTY || c == EMPTY || !std::isfinite(c)) return -1;
  // A zero-width axis maps every coordinate to cell 0, which avoids dividing by zero below.
  if (hi == lo) return 0;
  const double t = (c - lo) / ((hi - lo) / n) + 0.5;
  // Written as !(t > -1.0) so that a NaN t is rejected too; t beyond n + 1.5 lies too far past the
  // upper end.
  if (!(t > -1.0) || t > n + 1.5) return -1;
  int k = static_cast<int>(std::floor(t));
  if (k == n + 1) k = n;
  return k >= 0 && k <= n ? k : -1;
}

}  // namespace

// UpdateCommand serves as a membership test: ids that neither this view nor its base know go on
// unchanged. Among the view's commands, those listed below work on the shown frame; every other
// command first needs the whole map.
bool CViewColor::NeedsWholeMap(int id) {
  if (!singleFrames_) return false;
  bool enabled = false, checked = false;
  if (!UpdateCommand(id, enabled, checked)) return false;  // not the view's command
  switch (id) {
    // What works on the shown frame alone.
    case colorcmd::kColorMenu:
    case cmd::kGraphicParameter:
    case cmd::kExperimentParameter:  // the shown frame is read again
    case cmd::kCopyDataTuple:
    case cmd::kCopyDataArray:
    // Reaches AreaSum, which for a dataset sums frame by frame in its own job, so no whole map is
    // needed.
    case cmd::kSum:  // sums the dataset's frames one by one
    case cmd::kEditCopy:
    case cmd::kPrint:
    case cmd::kPrintPreview:
    case cmd::kExportBitmap:
    case cmd::kCopyBitmap:
    case cmd::kCopyGraphicMeta:
    case graphiccmd::kPrintDirect:
    case graphiccmd::kPreviousSlice:
    case graphiccmd::kNextSlice:
    case graphiccmd::kSliceBack10:
    case graphiccmd::kSliceForward10:
    case graphiccmd::kSecondUp:
    case graphiccmd::kSecondDown:
      return false;
    default:
      return true;
  }
}

bool CViewColor::OnCommand(int id) {
  // Sums over frames, exports, searches and cuts need every frame.
  if (NeedsWholeMap(id)) {
    // It runs once the job has read them (nothing while one runs already).
    StartWholeMap(id);
    return true;
  }
  switch (id) {
    case colorcmd::kColorMenu:
      // The settings are applied only when RunForView returns true.
      if (GraphicParameter::RunForView(*this, GraphicParameter::kColorPage)) ApplyGraphicParameter();
      return true;
    case cmd::kCopyDataTuple: {
      const std::string text = ColorTupleText();
      if (!text.empty()) CopyText(QString::fromStdString(text));
      return true;
    }
    case cmd::kCopyDataArray: {
      const std::string text = ColorArrayText();
      if (!text.empty()) CopyText(QString::fromStdString(text));
      return true;
    }
    case cmd::kSum:
      AreaSum();
      return true;
    case cmd::kExportPovRay:
      // The same condition that enables the command in UpdateCommand, so a call on a stale or
      // empty map does nothing.
      if (IsUpToDate() && Map().CellCount() > 0) ExportPovRay();
      return true;
    // Consumed here so that the base does not handle it; UpdateCommand keeps it disabled.
    case cmd::kExportFullprof:  // a colour map is no curve
      return true;
    case colorcmd::kMaximumSearch:
      ToggleMaximumSearch();
      return true;
    case cmd::kIntersection:
      Intersection(false, nullptr);
      return true;
    case cmd::kEditCopy:
      // The frame caption is cut to kMaxClipboardTitle characters before copying.
      CopyText(FrameCaption(this).left(static_cast<int>(kMaxClipboardTitle)));
      return true;
    case cmd::kEditPaste:
      PasteIntoView(*this);
      return true;
    default:
      return CView2D::OnCommand(id);
  }
}

// Returns true for the ids this view handles and otherwise the base's answer, which NeedsWholeMap
// relies on.
bool CViewColor::UpdateCommand(int id, bool& enabled, bool& checked) {
  switch (id) {
    case colorcmd::kColorMenu:
    case cmd::kCopyDataTuple:
    case cmd::kCopyDataArray:
    case cmd::kSum:
    case cmd::kIntersection:
    case cmd::kEditCopy:
    case cmd::kEditPaste:
      enabled = true;
      checked = false;
      return true;
    case colorcmd::kMaximumSearch:
      enabled = true;
      // Shown checked while the mouse is in maximum-search mode.
      checked = MouseMode() == mousemode::kMaximum;
      return true;
    case cmd::kExportPovRay:
      enabled = IsUpToDate() && Map().CellCount() > 0;
      checked = false;
      return true;
    case cmd::kExportFullprof:
      enabled = false;
      checked = false;
      return true;
    default:
      return CView2D::UpdateCommand(id, enabled, checked);
  }
}

// The shown axis limits are compared with the unzoomed window Zoom().Bottom(); min and max keep i0
// <= i1 and j0 <= j1 on reversed axes. Upper ends may equal the axis size, so callers clamp them.
bool CViewColor::ZoomCells(CellWindow& cells) const {
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  if (!map.HasCells() || map.Dims() < std::max(axes.x, axes.y)) return false;
  // Cells of the current window, measured on the full range of the view.
  const ZoomWindow& full = Zoom().Bottom();
  const int nx = map.AxisSize(axes.x);
  const int ny = map.AxisSize(axes.y);
  const GraphicAxisValues& ax = Parameters().X();
  const GraphicAxisValues& ay = Parameters().Y();
  const int i0 = CellOf(std::min(ax.minimum, ax.maximum), full.xMin, full.xMax, nx);
  const int i1 = CellOf(std::max(ax.minimum, ax.maximum), full.xMin, full.xMax, nx);
  const int j0 = CellOf(std::min(ay.minimum, ay.maximum), full.yMin, full.yMax, ny);
  const int j1 = CellOf(std::max(ay.minimum, ay.maximum), full.yMin, full.yMax, ny);
  // A window end outside the map gives false instead of a clipped window.
  if (i0 < 0 || i1 < 0 || j0 < 0 || j1 < 0) return false;
  cells = CellWindow{i0, i1, j0, j1};
  return true;
}

std::string CViewColor::ColorTupleText() const {
  CellWindow w;
  if (!ZoomCells(w)) return {};
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  const int nx = map.AxisSize(axes.x);
  const int ny = map.AxisSize(axes.y);
  const int i1 = std::min(w.i1, nx - 1);
  const int j1 = std::min(w.j1, ny - 1);
  // Reserves 80 bytes per cell plus 10; for example 3 x 2 cells give 490 bytes, which caps the
  // text.
  const std::size_t capacity =
      static_cast<std::size_t>(std::max(0, j1 - w.j0 + 1)) * static_cast<std::size_t>(std::max(0, i1 - w.i0 + 1)) * 80 +
      10;
  const double monitor = IntensityFactor();
  const DoubleMapAxis* xAxis = map.Axis(axes.x);
  const DoubleMapAxis* yAxis = map.Axis(axes.y);
  std::string text;
  char line[200];
  for (int j = w.j0; j <= j1; ++j) {
    for (int i = w.i0; i <= i1; ++i) {
      // The cell is found through IndexAt at the axis values, so that the shown slice and second
      // index choose the plane; -1 means no cell.
      const std::int64_t index = IndexAt(MapPoint{xAxis->Value(i), yAxis->Value(j)}, Slice(), Second());
      const double value = index >= 0 ? map.ValueAt(index) : EMPTY;
      // EMPTY cells leave no line here, unlike the array text.
      if (value == EMPTY) continue;
      const int n = std::snprintf(line, sizeof line, "%15f\t%15f\t%15f\r\n", xAxis->Value(i), yAxis->Value(j),
                                  value * monitor);
      // Lines that no longer fit the buffer are dropped.
      if (n < 0 || text.size() + static_cast<std::size_t>(n) + 1 > capacity) continue;
      text.append(line, static_cast<std::size_t>(n));
    }
  }
  return text;
}

// One text row per image row, with tab-separated values and EMPTY written out so the columns stay
// aligned; each row ends with a tab and CRLF.
std::string CViewColor::ColorArrayText() const {
  CellWindow w;
  if (!ZoomCells(w)) return {};
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  const int i1 = std::min(w.i1, map.AxisSize(axes.x) - 1);
  const int j1 = std::min(w.j1, map.AxisSize(axes.y) - 1);
  const double monitor = IntensityFactor();
  const DoubleMapAxis* xAxis = map.Axis(axes.x);
  const DoubleMapAxis* yAxis = map.Axis(axes.y);
  std::string text;
  char cell[64];
  for (int j = w.j0; j <= j1; ++j) {
    for (int i = w.i0; i <= i1; ++i) {
      const std::int64_t index = IndexAt(MapPoint{xAxis->Value(i), yAxis->Value(j)}, Slice(), Second());
      const double value = index >= 0 ? map.ValueAt(index) : EMPTY;
      const int n = value == EMPTY ? std::snprintf(cell, sizeof cell, "%15s\t", "EMPTY")
                                   : std::snprintf(cell, sizeof cell, "%15f\t", value * monitor);
      if (n > 0) text.append(cell, static_cast<std::size_t>(n));
    }
    text += "\r\n";
  }
  return text;
}

// ---- Area sum ----

void CViewColor::AreaSum() {
  // The dialog starts from the zoom window's cells; nothing happens when that window lies outside
  // the map.
  CellWindow w;
  if (!ZoomCells(w)) return;
  CSetWindowDlg dialog(this);
  dialog.left = w.i0;
  dialog.right = w.i1;
  dialog.lower = w.j0;
  dialog.upper = w.j1;
  dialog.leftRightSpins = true;
  dialog.upperLowerSpins = true;
  dialog.multiEnabled = true;
  // The multi list offers the document's other views, whose maps get the same sums.
  dialog.Multi().List().currentDocument = &Document();
  if (dialog.exec() != QDialog::Accepted) return;
  // Ordered, so that swapped ends typed in the dialog still give a proper window.
  const CellWindow cells{std::min(dialog.left, dialog.right), std::max(dialog.left, dialog.right),
                         std::min(dialog.lower, dialog.upper), std::max(dialog.lower, dialog.upper)};

  // Without a request or with a group as source, the maps in memory are summed (this one and each
  // chosen graphic view). A dataset of rank 2 or 3 is summed from its frames instead; other ranks
  // do nothing.
  NXdaten* node = Request() ? AsNode(Request()->SourceNode()) : nullptr;
  if (!node || node->IsGroup()) {
    SumMapPlanes(*this, cells);
    for (const CWinList::Entry& entry : dialog.Multi().Entries()) {
      if (!entry.chosen) continue;
      if (auto* other = dynamic_cast<CViewGraphic*>(entry.view); other && other != this) SumMapPlanes(*other, cells);
    }
    return;
  }
  const std::vector<std::int32_t> dims = node->Dims();
  if (dims.size() != 2 && dims.size() != 3) return;
  SumFrames(*node, cells);
}

void CViewColor::SumFrames(NXdaten& node, const CellWindow& cells) {
  if (frameJob_ != nullptr) return;  // one job of the view at a time
  // The raw elements of the rectangle, the upper ends excluded, frame by
  // frame in a job (large runs straight from the file).
  const FrameWindow window{cells.i0, cells.i1, cells.j0, cells.j1};
  // The job reads from the document's tree and registers in its list of running jobs; FrameCount
  // gives the label's count.
  auto job = std::make_shared<FrameSumJob>(&Document().Tree(), &node, window, &Document().RunningJobs());
  const std::string path = node.GetPath();
  const QString label = QString::fromStdString("Summing the window over " + std::to_string(job->FrameCount()) +
                                               " frames of " + path + " ...");
  // The watch has the view as parent; when the job ends, its callback hands the captured path to
  // FrameSumsEnded.
  frameJob_ = new FrameJobWatch(
      job, label, this, nullptr, [this, path](FrameBlockJob& ended) { FrameSumsEnded(ended, path); });
  // When the start fails, no callback will come, so the watch is deleted here and frameJob_ is
  // cleared to let another job start.
  if (!frameJob_->Start()) {
    delete frameJob_;
    frameJob_ = nullptr;
    ShowMessage(QString::fromStdString("The sums of " + path + " cannot be made (the job cannot start)."));
  }
}

void CViewColor::FrameSumsEnded(FrameBlockJob& ended, const std::string& path) {
  auto& job = static_cast<FrameSumJob&>(ended);
  // frameJob_ is cleared first so that RunsFrameJob turns false; deleteLater defers deleting the
  // watch to the event loop.
  FrameJobWatch* watch = frameJob_;
  frameJob_ = nullptr;
  watch->deleteLater();
  // A cancelled job shows nothing.
  if (job.Cancelled()) return;
  const std::vector<double> sums = job.Sums();
  // Empty sums mean the job failed; the message shows its error, or a general reason when there is
  // none.
  if (sums.empty()) {
    const std::string error = job.Error();
    ShowMessage(QString::fromStdString("The sums of " + path + " cannot be made (" +
                                       (error.empty() ? std::string("the frames could not be read") : error) + ")."));
    return;
  }
  const std::vector<int> unreadable = job.UnreadableFrames();
  // Unreadable frames only produce a note; the sums of the others are still shown.
  if (!unreadable.empty())
    ShowMessage(QString::fromStdString(std::to_string(unreadable.size()) + " frame(s) of " + path +
                                       " cannot be read (the first: " + std::to_string(unreadable.front()) +
                                       "); their pixels are left out of the sums."));
  // A single frame gives a message instead of a curve.
  if (sums.size() == 1) {
    ShowMessage(QString::asprintf("Sum is %f", sums[0]));
    return;
  }
  // With references of 1, positions equal to the frame index and factor 1, the curve shows the raw
  // sums.
  std::vector<double> references(sums.size(), 1.0);
  std::vector<double> positions(sums.size());
  for (std::size_t s = 0; s < sums.size(); ++s) positions[s] = static_cast<double>(s);
  // Plain counts: the curve shows the sums themselves.
  OpenPlaneSums("Schnell mal eine Flächensumme", "from " + path, sums, references, positions, 1.0);
}

void CViewColor::SumMapPlanes(CViewGraphic& view, const CellWindow& cells) {
  const DoubleMap& map = view.Map();
  if (!map.HasCells() || map.Dims() < 2) return;
  // Planes run along axis 3; the window is taken on axes 1 and 2, with axis 1 fastest.
  const int planes = map.Dims() >= 3 ? map.AxisSize(3) : 1;
  std::vector<double> data(static_cast<std::size_t>(planes), 0.0);
  std::vector<double> reference(static_cast<std::size_t>(planes), 0.0);
  std::vector<double> position(static_cast<std::size_t>(planes), 0.0);
  const int n1 = map.AxisSize(1);
  const int n2 = map.AxisSize(2);
  // The window's rows are read as runs of cells (a tiled map stays tiled).
  const int i0 = std::max(0, cells.i0);
  const int i1 = std::min(cells.i1, n1 - 1);
  std::vector<double> values(static_cast<std::size_t>(std::max(0, i1 - i0 + 1)));
  std::vector<double> references(values.size());
  for (int k = 0; k < planes; ++k) {
    // Example: n1 100, n2 50, plane 2, row 3 and i0 10 give cell 2 x 5000 + 300 + 10 = 10310.
    const std::int64_t base = static_cast<std::int64_t>(k) * n1 * n2;
    // The loop also stops when the window lies wholly beyond axis 1, leaving values empty.
    for (int j = std::max(0, cells.j0); j <= std::min(cells.j1, n2 - 1) && !values.empty(); ++j) {
      const std::int64_t row = base + static_cast<std::int64_t>(j) * n1;
      map.ReadCells(row + i0, i1 - i0 + 1, values.data(), references.data());
      for (std::size_t c = 0; c < values.size(); ++c) {
        // A cell with EMPTY data or reference adds to neither sum, so the two stay paired.
        if (values[c] == EMPTY || references[c] == EMPTY) continue;
        data[static_cast<std::size_t>(k)] += values[c];
        reference[static_cast<std::size_t>(k)] += references[c];
      }
    }
    const DoubleMapAxis* axis = map.Dims() >= 3 ? map.Axis(3) : nullptr;
    // The curve's X is axis 3's value, or the plane number without that axis.
    position[static_cast<std::size_t>(k)] = axis ? axis->Value(k) : k;
  }
  if (planes == 1) {
    // One plane gives a message with the data sum only.
    ShowMessage(QString::asprintf("Sum (from DoubleMap) is %f", data[0]));
    return;
  }
  // The curve shows what the map shows: data / reference x its factor.
  const auto* color = dynamic_cast<const CViewColor*>(&view);
  OpenPlaneSums("Schnell mal eine Flächensumme aus DoubleMap", "", data, reference, position,
                color ? color->IntensityFactor() : 1.0);
}

void CViewColor::OpenPlaneSums(const std::string& title, const std::string& subtitle, const std::vector<double>& data,
                               const std::vector<double>& reference, const std::vector<double>& position,
                               double factor) {
  auto request = std::make_unique<ViewRequest>();
  request->text = "Flächensumme";
  request->title = title;
  request->subtitle = subtitle;
  request->type = 1;
  // The new line view is given this view as source in slot 4 of its references.
  request->references[4] = static_cast<CViewPlus*>(this);
  CChildFrame* frame = CreateViewFrame(kSlotView2D, &Document(), "", std::move(request));
  auto* view = frame ? dynamic_cast<CView2D*>(frame->View()) : nullptr;
  if (!view) return;
  DoubleMap& map = view->Map();
  const int n = static_cast<int>(data.size());
  if (!map.Create(n)) return;
  // A factor that is not positive, or not finite, becomes 1.
  if (!(factor > 0.0) || !std::isfinite(factor)) factor = 1.0;
  // Both start at 0, so the range always includes 0. Cells with reference 0 or a non-finite shown
  // value still go into the map but not into the range.
  double largest = 0.0;
  double smallest = 0.0;
  for (int k = 0; k < n; ++k) {
    map.Add(data[static_cast<std::size_t>(k)], reference[static_cast<std::size_t>(k)], k);
    map.Axis(1)->SetValue(k, position[static_cast<std::size_t>(k)]);
    const double r = reference[static_cast<std::size_t>(k)];
    if (r == 0.0) continue;
    const double shown = data[static_cast<std::size_t>(k)] / r * factor;
    if (!std::isfinite(shown)) continue;
    largest = std::max(largest, shown);
    smallest = std::min(smallest, shown);
  }
  // From 0 (or the smallest sum below it) to a twentieth above the largest:
  // a curve of sums that lie close together at the largest would otherwise
  // run along the plot's upper edge, hidden by it.
  const double margin = largest > smallest ? (largest - smallest) / 20.0 : 1.0;
  // One curve, drawn with the factor given (not the document's Monitor: the
  // sums are no counts per monitor).
  CurveParameters& curves = view->Curves();
  curves.monitor = factor;
  curves.PrepareCurves(1, &Document());
  // Curve 1 of record 1 is marked present so that the single curve is drawn.
  if (CurveRecord* record = curves.Record(1, 1)) record->present = 1;
  view->SetDefaultRange(0.0, n, smallest, largest + margin);
  // The view is marked up to date before the update, so it draws the map filled here.
  view->SetUpToDate(true);
  view->OnUpdate(graphichint::kAppearance, nullptr);
}

}  // namespace kestrel
