// CView2D: coordinate conversions, mouse read-out, cell lookup and the
// commands of the line plots.
#include "graphics/CView2D.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/CommandIds.h"

namespace kestrel {
namespace {

// Non-finite values give 0 and the rest are clamped to ±1e9, so the cast cannot overflow: 3e12
// becomes 1000000000.
int ToInt(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double kLimit = 1.0e9;
  return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

// Requires distinct ends, so dividing by (maximum − minimum) is never a division by zero.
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
  // A single cell matches any finite value.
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
  // With no set values, or all values equal, no step can be derived.
  if (lo == EMPTY || hi == lo) return -1;
  // The cells are spread evenly over [lo, hi], and the +0.5 rounds to the nearest cell. With lo 0,
  // hi 10, n 11: v 3.4 gives t 3.9, cell 3; v 10.5 gives t 11, outside; v −0.6 gives −0.1,
  // outside.
  const double step = (hi - lo) / (n - 1);
  const double t = (v - lo) / step + 0.5;
  // Written as !(t >= 0) so a NaN t is rejected as well.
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
  // Unset or degenerate axes leave the point on the plot's left or bottom edge. Example: min 0,
  // max 10, left 50, right 250, x 5 gives 150.
  if (x != EMPTY && Usable(ax.minimum, ax.maximum)) {
    sx = PlotLeft() + ToInt((x - ax.minimum) / (ax.maximum - ax.minimum) * (PlotRight() - PlotLeft()));
  }
  if (y != EMPTY && Usable(ay.minimum, ay.maximum)) {
    // Screen y grows downward, so the offset is taken from the bottom.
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
  // An empty plot area or an unset axis range leaves that coordinate EMPTY.
  if (width > 0 && ax.minimum != EMPTY && ax.maximum != EMPTY) {
    real.x = static_cast<double>(point.x() - PlotLeft()) / width * (ax.maximum - ax.minimum) + ax.minimum;
  }
  if (height > 0 && ay.minimum != EMPTY && ay.maximum != EMPTY) {
    real.y = static_cast<double>(PlotBottom() - point.y()) / height * (ay.maximum - ay.minimum) + ay.minimum;
  }
  return real;
}

// Moves the anchor up by half the text height so the text is centred vertically on the point.
QPoint CView2D::TextAnchor(QPoint point, QSize size) const { return QPoint(point.x(), point.y() - size.height() / 2); }

// x picks the axis-1 cell and y the axis-2 cell; slice and second are used directly as indices on
// axes 3 and 4. Any miss gives −1.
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
    // Finds the non-EMPTY point nearest in x; on a tie the first one is kept.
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
      const double monitor = BeamMonitor();
      const double reference = map.Reference(best);
      // Shows the data divided by its reference, then multiplied by the monitor; an EMPTY
      // reference is printed as 1.
      return QString::asprintf("Real (%4.2f,%4.2f) - Pos. %4.2f Int(%4.2f) = %4.2f/%4.2f*%4.2f", real.x, real.y,
                               CurveX(map, best), map.Value(best) * monitor, map.Data(best),
                               reference == EMPTY ? 1.0 : reference, monitor);
    }
  }
  // Maps of other dimensions, and curves with no point, use the base read-out.
  return CViewGraphic::StatusText(screen, real);
}

// ---- Loading ----

bool CView2D::Recalculate() { return false; }

// ---- Drawing ----

void CView2D::DrawCurves(QPainter&) {}

// Nothing is drawn here.
void CView2D::DrawMarkers(QPainter&) {}

// The layout is computed first, and its result is passed to DrawExtra.
void CView2D::DrawGraphic(QPainter& painter, int, const QRect& rect) {
  const GraphicLayout& layout = ComputeLayout(painter, rect);
  DrawTitles(painter);
  DrawAxes(painter);
  DrawAnnotations(painter);
  DrawSliceLabel(painter);
  DrawExtra(painter, layout);
}

// ---- Commands ----

std::string CView2D::DataTupleText() const {
  // One text row per point index, up to the longest layer, with the layers tab-separated. Each
  // cell holds x, data·monitor/reference and √data·monitor/reference. Example: data 100, reference
  // 2, monitor 1000 gives 50000 and 5000.
  const double monitor = BeamMonitor();
  std::vector<const DoubleMap*> layers;
  int points = 0;
  for (const DoubleMap* layer = &Map(); layer != nullptr; layer = layer->Next()) {
    // Layers with no axis are left out of both the columns and the row count.
    if (layer->Dims() < 1) continue;
    layers.push_back(layer);
    points = std::max(points, layer->AxisSize(1));
  }
  std::string text;
  char cell[200];
  for (int i = 0; i < points; ++i) {
    for (std::size_t l = 0; l < layers.size(); ++l) {
      const DoubleMap& layer = *layers[l];
      if (l > 0) text += '\t';
      const double x = CurveX(layer, i);
      const double data = layer.Data(i);
      const double reference = layer.Reference(i);
      // An EMPTY or zero reference leaves only x, followed by empty columns.
      if (data != EMPTY && reference != EMPTY && reference != 0.0) {
        std::snprintf(cell, sizeof cell, "%15lg \t %15lg \t %15lg", x, data * monitor / reference,
                      std::sqrt(std::max(0.0, data)) * monitor / reference);
      } else {
        std::snprintf(cell, sizeof cell, "%15lg \t \t", x);
      }
      text += cell;
    }
    text += '\n';
  }
  return text;
}

void CView2D::CopyText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

bool CView2D::OnCommand(int id) {
  if (id == cmd::kCopyDataTuple) {
    std::size_t layers = 0;
    std::size_t points = 0;
    for (const DoubleMap* layer = &Map(); layer != nullptr; layer = layer->Next()) {
      ++layers;
      points = std::max<std::size_t>(points, static_cast<std::size_t>(std::max(0, layer->AxisSize(1))));
    }
    const std::string text = DataTupleText();
    // Allows about 250 characters per layer and point, plus 10, counted over every layer in the
    // chain. For 2 layers of 100 points the limit is 50010. Above it nothing is copied.
    if (text.size() > layers * points * 250 + 10) {
      ShowMessage(QStringLiteral("Data volume to large."));
      return true;
    }
    CopyText(QString::fromStdString(text));
    return true;
  }
  return CViewGraphic::OnCommand(id);
}

bool CView2D::UpdateCommand(int id, bool& enabled, bool& checked) {
  if (id == cmd::kCopyDataTuple) {
    // Copying needs an up-to-date map with cells; checked is left as the caller gave it.
    enabled = IsUpToDate() && Map().CellCount() > 0;
    return true;
  }
  return CViewGraphic::UpdateCommand(id, enabled, checked);
}

}  // namespace kestrel
