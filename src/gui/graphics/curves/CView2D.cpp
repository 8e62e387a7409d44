// CView2D: coordinate conversions, mouse read-out, cell lookup and the
// commands of the line plots.
#include "graphics/curves/CView2D.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include "app/CommandIds.h"
#include "geometry/projection/NodeElements.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/thread/NexusThread.h"
#include "plot/CurveLoader.h"
#include "plot/CurveText.h"
#include "plot/DatasetAxes.h"

namespace kestrel {
namespace {

// Seconds the view waits for the data of its dataset.
constexpr int kDataWaitSeconds = 600;
// The X axis variable that makes a rank-2 dataset give one curve per column.
constexpr const char* kLastIndex = "Last Index";

int ToInt(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double kLimit = 1.0e9;
  return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

bool Usable(double a, double b) { return a != EMPTY && b != EMPTY && std::isfinite(a) && std::isfinite(b) && a != b; }

// The x of a curve cell: its axis value, or its index when that is EMPTY.
double CurveX(const DoubleMap& map, int i) {
  const DoubleMapAxis* axis = map.Axis(1);
  const double x = axis != nullptr ? axis->Value(i) : EMPTY;
  return x == EMPTY ? static_cast<double>(i) : x;
}

// Cell index along one axis, -1 outside.
int AxisCell(const DoubleMap& map, int a, double v) {
  const int n = map.AxisSize(a);
  if (n < 1 || v == EMPTY || !std::isfinite(v)) return -1;
  if (n == 1) return 0;
  const DoubleMapAxis* axis = map.Axis(a);
  if (axis == nullptr) return -1;
  double lo = EMPTY;
  double hi = EMPTY;
  for (int i = 0; i < n; ++i) {  // the axis values, as the map's own range does
    const double x = axis->Value(i);
    if (x == EMPTY) continue;
    lo = lo == EMPTY ? x : std::min(lo, x);
    hi = hi == EMPTY ? x : std::max(hi, x);
  }
  if (lo == EMPTY || hi == lo) return -1;
  const double step = (hi - lo) / (n - 1);
  const double t = (v - lo) / step + 0.5;
  if (!(t >= 0.0) || t >= n) return -1;
  return static_cast<int>(t);
}

}  // namespace

CView2D::CView2D(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewGraphic(document, std::move(request), parent) {}

CView2D::~CView2D() = default;

// ---- Conversions ----

QPoint CView2D::RealToScreen(double x, double y) const {
  const GraphicAxisValues& ax = Parameters().X();
  const GraphicAxisValues& ay = Parameters().Y();
  int sx = PlotLeft();
  int sy = PlotBottom();
  if (x != EMPTY && Usable(ax.minimum, ax.maximum)) {
    sx = PlotLeft() + ToInt((x - ax.minimum) / (ax.maximum - ax.minimum) * (PlotRight() - PlotLeft()));
  }
  if (y != EMPTY && Usable(ay.minimum, ay.maximum)) {
    sy = PlotBottom() - ToInt((y - ay.minimum) / (ay.maximum - ay.minimum) * (PlotBottom() - PlotTop()));
  }
  return QPoint(sx, sy);
}

MapPoint CView2D::ScreenToReal(QPoint point) const {
  const GraphicAxisValues& ax = Parameters().X();
  const GraphicAxisValues& ay = Parameters().Y();
  MapPoint real{EMPTY, EMPTY};
  const int width = PlotRight() - PlotLeft();
  const int height = PlotBottom() - PlotTop();
  if (width > 0 && ax.minimum != EMPTY && ax.maximum != EMPTY) {
    real.x = static_cast<double>(point.x() - PlotLeft()) / width * (ax.maximum - ax.minimum) + ax.minimum;
  }
  if (height > 0 && ay.minimum != EMPTY && ay.maximum != EMPTY) {
    real.y = static_cast<double>(PlotBottom() - point.y()) / height * (ay.maximum - ay.minimum) + ay.minimum;
  }
  return real;
}

QPoint CView2D::TextAnchor(QPoint point, QSize size) const { return QPoint(point.x(), point.y() - size.height() / 2); }

std::int64_t CView2D::IndexAt(MapPoint real, int slice, int second) const {
  const DoubleMap& map = Map();
  const int dims = map.Dims();
  if (dims < 1 || map.CellCount() == 0) return -1;
  const int i = AxisCell(map, 1, real.x);
  if (i < 0) return -1;
  if (dims == 1) return i;
  const int j = AxisCell(map, 2, real.y);
  if (j < 0) return -1;
  if (dims == 2) return map.LinearIndex(i, j);
  if (slice < 0 || slice >= map.AxisSize(3)) return -1;
  if (dims == 3) return map.LinearIndex(i, j, slice);
  if (second < 0 || second >= map.AxisSize(4)) return -1;
  return map.LinearIndex(i, j, slice, second);
}

// ---- Mouse read-out ----

QString CView2D::StatusText(QPoint screen, MapPoint real) const {
  if (!IsUpToDate()) return QStringLiteral("Double Map is not up-to-date.");
  if (real.x == EMPTY) return QStringLiteral("Unknown Position");
  const DoubleMap& map = Map();
  if (map.Dims() == 1) {
    int best = -1;
    double distance = std::numeric_limits<double>::infinity();
    for (int i = 0; i < map.AxisSize(1); ++i) {
      if (map.Value(i) == EMPTY) continue;
      const double d = std::fabs(CurveX(map, i) - real.x);
      if (d < distance) {
        distance = d;
        best = i;
      }
    }
    if (best >= 0) {
      // The factor the curve is drawn with: its references are that Monitor.
      const double monitor = CurveMonitor();
      const double reference = map.Reference(best);
      return QString::asprintf("Real (%4.2f,%4.2f) - Pos. %4.2f Int(%4.2f) = %4.2f/%4.2f*%4.2f", real.x, real.y,
                               CurveX(map, best), map.Value(best) * monitor, map.Data(best),
                               reference == EMPTY ? 1.0 : reference, monitor);
    }
  }
  return CViewGraphic::StatusText(screen, real);
}

// ---- Loading ----

bool CView2D::Recalculate() {
  const ViewRequest* request = Request();
  NXdaten* node = request != nullptr ? AsNode(request->SourceNode()) : nullptr;
  if (node == nullptr || loading_) return false;
  loading_ = true;
  SetUpToDate(false);
  if (curves_.monitor == EMPTY) curves_.monitor = 1.0;
  NexusTree& tree = Document().Tree();
  std::string error;
  CurveLoadResult result;
  // A large dataset not in memory (a map file's cells, a long run) is read
  // a frame at a time: rank 3 gives one curve per frame.
  const bool byFrames = ReadsFramesFromFile(&tree, node);
  if (!node->IsGroup() && !node->InMemory() && !byFrames) {
    // Only a load that was really asked for is worth waiting for.
    if (!EnsureLoaded(tree, node) || node->WaitInMemory(kDataWaitSeconds) != 1) {
      error = LoadFailureMessage(node->GetPath(), Document().PathName(),
                                 node->LoadFailed() ? node->LoadFailure() : std::string("its data did not arrive"));
    }
  }
  bool loaded = false;
  if (error.empty()) {
    const bool lastIndex = Parameters().X().variable == kLastIndex;
    if (byFrames) {
      const CurveFrameReader read = [&tree, node](int frame, std::vector<double>& out) {
        return ReadFrames(&tree, node, frame, 1, out);
      };
      loaded = LoadCurves(*node, read, curves_.monitor, lastIndex, Map(), result, &error);
      // A frame that cannot be read: the message names the file too.
      if (!loaded && error.rfind("Frame ", 0) == 0)
        error = std::filesystem::path(Document().PathName()).filename().string() + ": " + error;
    } else {
      node->Acquire(nullptr);  // in use: not unloaded while it is read
      loaded = LoadCurves(*node, curves_.monitor, lastIndex, Map(), result, &error);
      node->Release();
    }
  }
  if (!loaded) {
    // Nothing to draw: an empty plot rather than the waiting text forever.
    Map().Clear(true);
    for (CurveRecord& record : curves_.records) record.present = 0;
    SetUpToDate(true);
    loading_ = false;
    ShowMessage(QString::fromStdString(error));
    return false;
  }
  // The X values: the axis the dataset names for the curves' dimension, else
  // the element index.
  double xMin = 0.0;
  double xMax = static_cast<double>(result.points);
  {
    std::vector<std::string> notes;
    const bool lastIndex = Parameters().X().variable == kLastIndex;
    const std::vector<DatasetAxis> axes = FindDatasetAxes(tree, *node, kDataWaitSeconds, &notes);
    for (const std::string& note : notes) LogMessage(note + " The element index is used instead.");
    const int dimension = CurveDimension(node->Rank(), lastIndex);
    const DatasetAxis* axis =
        dimension >= 0 && dimension < static_cast<int>(axes.size()) ? &axes[static_cast<std::size_t>(dimension)] : nullptr;
    if (axis != nullptr && axis->Named() && SetCurveAxis(*axis, Map(), xMin, xMax)) {
      if (!(xMax > xMin)) xMax = xMin + 1.0;
      SetNamedTitles(axis->Title(), DatasetTitle(*node));
    } else {
      SetNamedTitles({}, {});
    }
  }
  curves_.PrepareCurves(result.layers, &Document());
  for (int l = 1; l <= result.layers; ++l) {
    if (CurveRecord* record = curves_.Record(l, 1)) record->present = 1;
  }
  double yMin = result.yMin;
  double yMax = result.yMax;
  if (yMin == EMPTY || yMax == EMPTY) {
    yMin = 0.0;
    yMax = 1.0;
  } else if (yMax <= yMin) {  // a flat curve still needs a range
    yMin -= 1.0;
    yMax += 1.0;
  }
  // Until the user zooms, the ranges follow the curves (another axis
  // variable, another Monitor).
  if (Zoom().Depth() <= 1) {
    GraphicAxisValues& x = Parameters().X();
    GraphicAxisValues& y = Parameters().Y();
    x.minimum = GraphicAxisValues::kInitialMinimum;
    x.maximum = GraphicAxisValues::kInitialMaximum;
    y.minimum = GraphicAxisValues::kInitialMinimum;
    y.maximum = GraphicAxisValues::kInitialMaximum;
  }
  SetCurveRange(xMin, xMax, yMin, yMax);
  noDataReported_ = false;
  SetUpToDate(true);
  loading_ = false;
  return true;
}

void CView2D::SetNamedTitles(const std::string& x, const std::string& y) {
  GraphicAxisValues& ax = Parameters().X();
  GraphicAxisValues& ay = Parameters().Y();
  if (ax.title.empty() || ax.title == namedXTitle_) ax.title = x;
  if (ay.title.empty() || ay.title == namedYTitle_) ay.title = y;
  namedXTitle_ = x;
  namedYTitle_ = y;
}

void CView2D::SetCurveRange(double xMin, double xMax, double yMin, double yMax) {
  GraphicAxisValues& y = Parameters().Y();
  if (curves_.logY != logYShown_) {
    // A range of the other scale means nothing on this one.
    y.minimum = GraphicAxisValues::kInitialMinimum;
    y.maximum = GraphicAxisValues::kInitialMaximum;
    logYShown_ = curves_.logY;
  }
  if (curves_.logY) {
    double low = EMPTY;
    double high = EMPTY;
    int layer = 1;
    for (const DoubleMap* map = &Map(); map != nullptr; map = map->Next(), ++layer) {
      if (curves_.Record(layer, 1) == nullptr) break;
      for (int i = 0; i < map->AxisSize(1); ++i) {
        double value = 0.0;
        double data = 0.0;
        if (!CurveValue(*map, i, 0, value, data) || !(value > 0.0)) continue;
        const double decade = std::log10(value);
        low = low == EMPTY ? decade : std::min(low, decade);
        high = high == EMPTY ? decade : std::max(high, decade);
      }
    }
    // A margin of a tenth of a decade; one decade around a flat curve.
    if (low == EMPTY) {
      yMin = 0.0;
      yMax = 1.0;
    } else if (high - low < 1e-9) {
      yMin = low - 0.5;
      yMax = high + 0.5;
    } else {
      yMin = low - 0.1;
      yMax = high + 0.1;
    }
  }
  SetDefaultRange(xMin, xMax, yMin, yMax);
}

void CView2D::OnCalculationDone() {
  noDataReported_ = false;
  CViewGraphic::OnCalculationDone();
}

// ---- Commands ----

double CView2D::CurveMonitor() const {
  const double monitor = curves_.monitor;
  if (monitor != EMPTY && std::isfinite(monitor) && monitor > 0.0) return monitor;
  return BeamMonitor();
}

std::string CView2D::DataTupleText() const { return CurveTupleText(Map(), CurveMonitor()); }

void CView2D::CopyText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

bool CView2D::OnCommand(int id) {
  if (id == cmd::kCopyDataTuple) {
    std::string text;
    std::string error;
    if (!MakeCurveTuple(Map(), CurveMonitor(), text, &error)) {
      ShowMessage(QString::fromStdString(error));
      return true;
    }
    CopyText(QString::fromStdString(text));
    return true;
  }
  if (id == cmd::kExportFullprof) {
    if (IsUpToDate() && Map().Dims() == 1 && Map().CellCount() > 0) ExportFullprof();
    return true;
  }
  return CViewGraphic::OnCommand(id);
}

bool CView2D::UpdateCommand(int id, bool& enabled, bool& checked) {
  if (id == cmd::kCopyDataTuple) {
    enabled = IsUpToDate() && Map().CellCount() > 0;
    return true;
  }
  if (id == cmd::kExportFullprof) {
    enabled = IsUpToDate() && Map().Dims() == 1 && Map().CellCount() > 0;
    return true;
  }
  return CViewGraphic::UpdateCommand(id, enabled, checked);
}

}  // namespace kestrel
