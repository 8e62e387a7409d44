// CViewGraphic: construction, updates, commands, slices, zoom, fit progress
// and the hand-over of job ends to the view's thread.
#include "graphics/shared/CViewGraphic.h"

#include <QMetaObject>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "app/AppServices.h"
#include "support/Hooks.h"
#include "app/CommandIds.h"
#include "jobs/JobNotices.h"

namespace kestrel {
namespace {

// A function-local static: one sheet shared by every graphic view, built on first use.
// SetParameterSheet replaces it for all views.
CViewGraphic::ParameterSheet& Sheet() {
  static CViewGraphic::ParameterSheet sheet;
  return sheet;
}

int TruncateToInt(double v) {
  // NaN and infinities map to 0.
  if (!std::isfinite(v)) return 0;
  constexpr double kLimit = 1.0e9;  // far outside any device, inside int
  // Clamps, then truncates toward zero: 3.7 gives 3, -3.7 gives -3, 5e12 gives 1000000000.
  return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

std::string Printf(const char* format, double value) {
  char buffer[512];
  // snprintf truncates output that is too long and still ends the buffer with a null. The format
  // must take exactly one double.
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string Printf(const char* format, int value) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

CViewGraphic::CViewGraphic(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewPlus(document, std::move(request), parent), map_(std::make_unique<DoubleMap>()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setMinimumSize(120, 120);
  // Fires once a second while jobs run, forcing a fresh picture. On the first tick after the count
  // reaches zero it stops, after one last repaint.
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(1000);
  connect(progressTimer_, &QTimer::timeout, this, [this] {
    if (runningJobs_.load() == 0) progressTimer_->stop();
    InvalidatePicture();
    update();
  });
  // Job ends are noticed on the job's thread: count the job down there and
  // let the view's own thread do the rest.
  const void* self = static_cast<const void*>(this);
  jobListener_ = JobNotices::Subscribe([this, self](const JobNotice& notice) {
    // The view is identified only by address; notices of other views and other kinds are ignored.
    if (notice.kind == JobNotice::kJobEnded && notice.view == self) OnJobNotice(self);
  });
}

CViewGraphic::~CViewGraphic() {
  // The jobs write into the map: it stays until the last of them has ended.
  while (runningJobs_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  JobNotices::Unsubscribe(jobListener_);
}

void CViewGraphic::OnJobNotice(const void*) {
  int running = runningJobs_.load();
  // Decrements without going below zero; compare_exchange_weak reloads running on failure.
  // Afterwards running holds the value before this decrement.
  while (running > 0 && !runningJobs_.compare_exchange_weak(running, running - 1)) {
  }
  // With two jobs, the first notice takes 2 to 1 and posts nothing; the second takes 1 to 0 and
  // posts. A notice arriving at count 0 also posts.
  if (running <= 1) PostCalculationDone();
}

void CViewGraphic::ShowNotCalculated(const std::string& why) {
  upToDate_ = 0;
  // An empty reason is replaced, so a non-empty notCalculated_ always marks "not calculated" as
  // opposed to "waiting".
  notCalculated_ = why.empty() ? std::string("the calculation did not run") : why;
  InvalidatePicture();
  update();
}

void CViewGraphic::JobStarted() {
  runningJobs_.fetch_add(1);
  upToDate_ = 0;
  // Clearing the reason makes the view show the waiting text again.
  notCalculated_.clear();
  if (!progressTimer_->isActive()) progressTimer_->start();
}

void CViewGraphic::PostCalculationDone() {
  // Queued with this as context, so OnCalculationDone runs on the view's thread even when called
  // from a worker.
  QMetaObject::invokeMethod(this, [this] { OnCalculationDone(); }, Qt::QueuedConnection);
}

void CViewGraphic::OnCalculationDone() {
  if (fillingMap_ > 0) return;  // an earlier calculation's notice
  upToDate_ = 1;
  notCalculated_.clear();
  // The timer is stopped only when no job is counted; the call may also come from elsewhere while
  // jobs run.
  if (runningJobs_.load() == 0) progressTimer_->stop();
  OnUpdate(graphichint::kJobDone, nullptr);
}

void CViewGraphic::SetParameterSheet(ParameterSheet sheet) { Sheet() = std::move(sheet); }

void CViewGraphic::OnInitialUpdate() {
  parameters_.owner.source = &Document();
  parameters_.owner.view = this;
  // Requests of type 13 leave the title and subtitle unchanged.
  if (const ViewRequest* request = Request(); request != nullptr && request->type != 13) {
    parameters_.main.title = request->title;
    parameters_.main.subtitle = request->subtitle;
  }
  const GraphicAxisValues& x = parameters_.X();
  const GraphicAxisValues& y = parameters_.Y();
  // The bottom zoom window is built from the axis values in the order xMin, yMin, xMax, yMax.
  zoom_.SetBottom({x.minimum, y.minimum, x.maximum, y.maximum});
  // The base runs last, after the parameters and zoom are in place.
  CViewPlus::OnInitialUpdate();
}

void CViewGraphic::OnUpdate(int hint, NXattribute*) {
  // Hint 0x2E recalculates, while 0x2C only redraws unless the recalculate-always flag is set.
  if ((hint & graphichint::kRecalculate) != 0 || RecalculateAlways()) Recalculate();
  InvalidatePicture();
  update();
  // update() only schedules a paint; repaint() draws now, and only for a visible window.
  if ((hint & graphichint::kRedrawNow) != 0 && isVisible()) repaint();
}

void CViewGraphic::InvalidatePicture() { picture_.reset(); }

// ---- Commands ----

bool CViewGraphic::OnCommand(int id) {
  switch (id) {
    case cmd::kGraphicParameter:
      // pendingUpdate is cleared before the sheet runs, so only this run's marks reach
      // ApplyGraphicParameter. The sheet opens on page 0.
      if (Sheet()) {
        parameters_.owner.pendingUpdate = 0;
        if (Sheet()(*this, 0)) ApplyGraphicParameter();
      }
      return true;
    case graphiccmd::kPreviousSlice:
      PreviousSlice();
      return true;
    case graphiccmd::kNextSlice:
      NextSlice();
      return true;
    case graphiccmd::kSliceBack10:
      SliceBack10();
      return true;
    case graphiccmd::kSliceForward10:
      SliceForward10();
      return true;
    case graphiccmd::kSecondUp:
      ChangeSecond(1);
      return true;
    case graphiccmd::kSecondDown:
      ChangeSecond(-1);
      return true;
    case graphiccmd::kLineIntersection:
      // From line or full-line mode back to idle; from any other mode, zoom and sticky included,
      // to line mode.
      mouseMode_ = (mouseMode_ == mousemode::kLine || mouseMode_ == mousemode::kFullLine) ? mousemode::kIdle
                                                                                          : mousemode::kLine;
      return true;
    case cmd::kPrint:
      PrintWithDialog();
      return true;
    case graphiccmd::kPrintDirect:
      PrintDirect();
      return true;
    case cmd::kPrintPreview:
      PrintPreview();
      return true;
    case cmd::kExportHdf5:
      // Silently ignored unless the map is up to date and non-empty, the same rule UpdateCommand
      // uses to enable it.
      if (IsUpToDate() && Map().CellCount() > 0) ExportHdf5();
      return true;
    case cmd::kExportTupleCsv:
    case cmd::kExportArrayCsv:
      // The array id picks the array layout; the tuple id picks the tuple layout.
      if (IsUpToDate() && Map().CellCount() > 0) ExportCsv(id == cmd::kExportArrayCsv);
      return true;
    case cmd::kExportBitmap:
      ExportBitmap();
      return true;
    case cmd::kCopyBitmap:
      CopyBitmap();
      return true;
    case cmd::kCopyGraphicMeta:
      CopyGraphic();
      return true;
    default:
      return CViewPlus::OnCommand(id);
  }
}

bool CViewGraphic::UpdateCommand(int id, bool& enabled, bool& checked) {
  switch (id) {
    case cmd::kGraphicParameter:
      // Enabled only once a sheet has been installed.
      enabled = static_cast<bool>(Sheet());
      return true;
    case graphiccmd::kPreviousSlice:
    case graphiccmd::kNextSlice:
    case graphiccmd::kSliceBack10:
    case graphiccmd::kSliceForward10:
    case graphiccmd::kSecondUp:
    case graphiccmd::kSecondDown:
    case cmd::kPrint:
    case graphiccmd::kPrintDirect:
    case cmd::kPrintPreview:
      enabled = true;
      return true;
    case graphiccmd::kLineIntersection:
      enabled = true;
      checked = mouseMode_ == mousemode::kLine || mouseMode_ == mousemode::kFullLine;
      return true;
    case cmd::kExportHdf5:
    case cmd::kExportTupleCsv:
    case cmd::kExportArrayCsv:
      enabled = IsUpToDate() && Map().CellCount() > 0;
      return true;
    case cmd::kExportBitmap:
    case cmd::kCopyBitmap:
    case cmd::kCopyGraphicMeta:
      enabled = true;
      return true;
    default:
      return CViewPlus::UpdateCommand(id, enabled, checked);
  }
}

// ---- The virtual operations ----

bool CViewGraphic::Recalculate() { return false; }

void CViewGraphic::DrawGraphic(QPainter&, int, const QRect&) {}

void CViewGraphic::DrawExtra(QPainter&, const GraphicLayout&) {}

QPoint CViewGraphic::TextAnchor(QPoint, QSize) const { return QPoint(0, 0); }

// The base treats real and screen coordinates as the same: (12.9, -0.5) gives (12, 0).
QPoint CViewGraphic::RealToScreen(double x, double y) const { return QPoint(TruncateToInt(x), TruncateToInt(y)); }

MapPoint CViewGraphic::ScreenToReal(QPoint point) const {
  return MapPoint{static_cast<double>(point.x()), static_cast<double>(point.y())};
}

// Stepping below 0 is absorbed by SetSlice's clamp, so slice 0 stays 0.
void CViewGraphic::PreviousSlice() { SetSlice(slice_ - 1, second_, graphichint::kSlice); }

void CViewGraphic::NextSlice() { SetSlice(slice_ + 1, second_, graphichint::kSlice); }

QString CViewGraphic::StatusText(QPoint screen, MapPoint real) const {
  return QString::asprintf("Screen (%d,%d)  Real (%f,%f)", screen.x(), screen.y(), real.x, real.y);
}

void CViewGraphic::SetSlice(int index, int second, int hint) {
  // max(0, ...) keeps the clamp's lower bound at or below the upper one. With sliceMax_ 4, slice 2
  // forward 10 gives 4.
  slice_ = std::clamp(index, 0, std::max(0, sliceMax_));
  second_ = std::clamp(second, 0, std::max(0, secondMax_));
  OnUpdate(hint, nullptr);
}

void CViewGraphic::SliceForward10() { SetSlice(slice_ + 10, second_, graphichint::kSlice); }

void CViewGraphic::SliceBack10() { SetSlice(slice_ - 10, second_, graphichint::kSlice); }

void CViewGraphic::ChangeSecond(int delta) { SetSlice(slice_, second_ + delta, graphichint::kSlice); }

void CViewGraphic::SetSliceMaximum(int slice, int second) {
  // Only clamps; it issues no update, so the caller redraws.
  sliceMax_ = std::max(0, slice);
  secondMax_ = std::max(0, second);
  slice_ = std::clamp(slice_, 0, sliceMax_);
  second_ = std::clamp(second_, 0, secondMax_);
}

double CViewGraphic::SliceValue() const {
  if (map_->Dims() < 3) return EMPTY;
  const DoubleMapAxis* axis = map_->Axis(3);
  // An out-of-range index or a missing axis gives EMPTY instead of reading outside the axis.
  if (axis == nullptr || slice_ < 0 || slice_ >= map_->AxisSize(3)) return EMPTY;
  return axis->Value(slice_);
}

// ---- Fit progress ----

void CViewGraphic::ShowProgress(int iteration, double chiSquare, int points, int dataSet, double part, double total) {
  std::string text;
  // Iteration 3, chi-square 20 over 10 points, the rest unused, gives "3. Iteration: Chi sqr norm
  // = 2".
  if (iteration >= 0) text += Printf("%d. Iteration: ", iteration);
  if (chiSquare > 0.0 && points > 0) text += Printf("Chi sqr norm = %g", chiSquare / points);
  if (dataSet >= 0) text += Printf("Dataset %d ", dataSet);
  // Part 5 of total 20 gives "Progress 25.000000 % ".
  if (part >= 1.0 && total >= 1.0) text += Printf("Progress %f %% ", part / total * 100.0);
  parameters_.main.subtitle = text;
  // 0x2C lacks bit 2, so the map is not recalculated.
  OnUpdate(graphichint::kAppearance, nullptr);
}

// ---- Zoom ----

void CViewGraphic::MakeZoomCurrent() {
  // Only the axis values change; the caller decides when to redraw.
  const ZoomWindow& window = zoom_.Current();
  parameters_.X().minimum = window.xMin;
  parameters_.X().maximum = window.xMax;
  parameters_.Y().minimum = window.yMin;
  parameters_.Y().maximum = window.yMax;
}

void CViewGraphic::PushZoom(const ZoomWindow& window) {
  zoom_.Push(window);
  MakeZoomCurrent();
}

void CViewGraphic::ZoomOut() {
  zoom_.Pop();
  // Once the stack is empty, the axis values stay as they were.
  if (zoom_.Depth() > 0) MakeZoomCurrent();
}

void CViewGraphic::SetDefaultRange(double xMin, double xMax, double yMin, double yMax) {
  GraphicAxisValues& x = parameters_.X();
  GraphicAxisValues& y = parameters_.Y();
  // Exact comparison with the initial values: only axis values never set are replaced, while the
  // bottom zoom window always becomes the given range.
  if (x.minimum == GraphicAxisValues::kInitialMinimum) x.minimum = xMin;
  if (x.maximum == GraphicAxisValues::kInitialMaximum) x.maximum = xMax;
  if (y.minimum == GraphicAxisValues::kInitialMinimum) y.minimum = yMin;
  if (y.maximum == GraphicAxisValues::kInitialMaximum) y.maximum = yMax;
  zoom_.SetBottom({xMin, yMin, xMax, yMax});
}

void CViewGraphic::ApplyGraphicParameter() {
  GraphicAxisValues& x = parameters_.X();
  GraphicAxisValues& y = parameters_.Y();
  if (x.changed || y.changed) {
    PushZoom({x.minimum, y.minimum, x.maximum, y.maximum});
    // Cleared after the push so the next OK does not push the same range again.
    x.changed = false;
    y.changed = false;
  }
  // What the pages marked is consumed here; an axis variable that changed
  // (0x2E) recalculates the map.
  const int pending = parameters_.owner.pendingUpdate;
  parameters_.owner.pendingUpdate = 0;
  // Pending 0x2E gives 0x2C | 2, which is 0x2E and recalculates; pending 0x2C gives 0x2C, a redraw
  // only.
  OnUpdate(graphichint::kAppearance | (pending & graphichint::kRecalculate), nullptr);
}

// ---- Messages ----

void CViewGraphic::ShowStatus(const QString& text) { SetStatusText(text); }

void CViewGraphic::ShowMessage(const QString& text) {
  // Through the program's message hook: a message box on the desktop, a
  // line on stderr when the program runs without anyone to answer.
  kestrel::ShowMessage(text.toStdString());
}

}  // namespace kestrel
