// CView2D: drawing of the page, the curves with lines, error bars, symbols
// and names, and the window markers.
#include <QFontMetrics>
#include <QMetaObject>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/shared/Annotation.h"
#include "graphics/curves/CView2D.h"
#include "graphics/shared/DeviceFactor.h"

namespace kestrel {
namespace {

QPen CurvePen(const QPainter& painter, std::uint32_t color, double width) {
  const double w = std::isfinite(width) && width > 0.0 ? std::min(width, 50.0) : 1.0;
  QPen pen(ColorFromRef(color), w * DeviceFactor(painter), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  return pen;
}

bool Valid(double v) { return v != EMPTY && std::isfinite(v); }

// The x of a curve cell: its axis value, or its index when that is EMPTY.
double CurveX(const DoubleMap& map, int i) {
  const DoubleMapAxis* axis = map.Axis(1);
  const double x = axis != nullptr ? axis->Value(i) : EMPTY;
  return x == EMPTY ? static_cast<double>(i) : x;
}

// A curve: a one-dimensional map, or a map of two rows whose second row
// holds the errors.
bool IsCurve(const DoubleMap& map) { return map.Dims() == 1 || (map.Dims() == 2 && map.AxisSize(2) == 2); }

int Truncate(double v) { return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9)); }

enum Symbol { kEmptyCircle = 0, kFilledCircle = 1, kEmptySquare = 2, kFilledSquare = 3 };

}  // namespace

void CView2D::DrawGraphic(QPainter& painter, int, const QRect& rect) {
  const GraphicLayout& layout = ComputeLayout(painter, rect);
  DrawTitles(painter);
  if (curves_.logY) {
    // The Y axis says that it counts decades.
    GraphicAxisValues& y = Parameters().Y();
    const std::string title = y.title;
    y.title = title.empty() ? std::string("log10(Intensity)") : "log10(" + title + ")";
    DrawAxes(painter);
    y.title = title;
  } else {
    DrawAxes(painter);
  }
  DrawCurves(painter);
  DrawMarkers(painter);
  DrawAnnotations(painter);
  DrawSliceLabel(painter);
  DrawExtra(painter, layout);
}

void CView2D::ReportNoData() {
  if (noDataReported_) return;
  noDataReported_ = true;
  QMetaObject::invokeMethod(
      this, [this] { ShowMessage(QString::fromUtf8(kNoDataText)); }, Qt::QueuedConnection);
}

// ---- Curves ----

void CView2D::DrawCurves(QPainter& painter) {
  Labels().clear();
  const double distance = std::isfinite(curves_.distance) ? curves_.distance : 0.0;
  bool withoutData = false;
  int layer = 1;
  for (const DoubleMap* map = &Map(); map != nullptr; map = map->Next(), ++layer) {
    // Only layers with records are drawn; a map has no second chain, so
    // every layer has one step.
    const CurveRecord* record = curves_.Record(layer, 1);
    if (record == nullptr) break;
    if (record->visible == 0 || !IsCurve(*map)) continue;
    if (!DrawCurve(painter, *map, *record, (layer - 1) * distance)) withoutData = true;
  }
  if (withoutData && IsUpToDate()) {
    // Not before the curves are calculated: a view that opens paints once
    // before its data are there.
    ReportNoData();
  } else if (layer > 1) {
    noDataReported_ = false;  // every curve shows data again
  }
}

bool CView2D::CurveValue(const DoubleMap& map, int i, int row, double& y, double& data) const {
  const double monitor = curves_.monitor;
  data = map.Data(i, row);
  const double reference = map.Reference(i, row);
  if (!Valid(data) || !Valid(reference)) return false;
  if (Valid(monitor) && monitor > 0.0) {
    if (reference == 0.0) return false;
    y = data / reference * monitor;
  } else {
    y = data;
  }
  return std::isfinite(y);
}

bool CView2D::DrawCurve(QPainter& painter, const DoubleMap& map, const CurveRecord& record, double offset) {
  const int n = map.AxisSize(1);
  const double monitor = curves_.monitor;
  const bool scaled = Valid(monitor) && monitor > 0.0;
  const bool twoRows = map.Dims() == 2;
  const bool logY = curves_.logY;
  const double bottom = Parameters().Y().minimum;

  // The shown value of a cell: value / reference x Monitor, or the raw
  // data; on a logarithmic axis its log10, where it is above 0.
  auto shown = [&](int i, int row, double& y, double& data) {
    if (!CurveValue(map, i, row, y, data)) return false;
    if (!logY || row != 0) return true;
    if (!(y > 0.0)) return false;
    y = std::log10(y);
    return true;
  };
  // A value of the curve's scale at a linear intensity (an error bar's end).
  auto onScale = [&](double linear) { return !logY ? linear : linear > 0.0 ? std::log10(linear) : bottom; };

  const QRect plot = PlotRect();
  const double s = [&] {
    const double size = std::isfinite(record.symbolSize) ? std::max(0.0, record.symbolSize) : 0.0;
    return std::min(plot.width() / 1300.0 * size, 1000.0);
  }();

  // The line stops at cells without data (the gap between two detectors of
  // a powder diagram) and goes on after them: no line is drawn across.
  std::vector<QPolygonF> lines(1);
  std::vector<QLineF> bars;
  std::vector<QPointF> points;
  double lastY = EMPTY;
  for (int i = 0; i < n; ++i) {
    double y = 0.0;
    double data = 0.0;
    if (!shown(i, 0, y, data)) {
      if (!lines.back().isEmpty()) lines.emplace_back();
      continue;
    }
    const double x = CurveX(map, i);
    const QPointF at(RealToScreen(x, y + offset));
    lastY = y;
    points.push_back(at);
    if (record.line != 0) lines.back() << at;
    if (record.errorBars == 0) continue;
    double error = EMPTY;
    if (twoRows) {
      double e = 0.0;
      double raw = 0.0;
      if (shown(i, 1, e, raw)) error = std::fabs(e);
    } else if (data > 0.0 && scaled) {
      error = std::sqrt(data) / map.Reference(i, 0) * monitor;
    }
    if (!Valid(error)) continue;
    const double linear = logY ? std::pow(10.0, y) : y;
    const QPointF low(RealToScreen(x, onScale(linear - error) + offset));
    const QPointF high(RealToScreen(x, onScale(linear + error) + offset));
    bars.emplace_back(low, high);
    bars.emplace_back(QPointF(at.x() - 2.0 * s, low.y()), QPointF(at.x() + 2.0 * s, low.y()));
    bars.emplace_back(QPointF(at.x() - 2.0 * s, high.y()), QPointF(at.x() + 2.0 * s, high.y()));
  }
  if (points.empty()) return false;

  painter.save();
  painter.setClipRect(QRect(PlotLeft(), PlotTop(), plot.width() + 1, plot.height() + 1));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(CurvePen(painter, record.lineColor, record.linePen));
  for (const QPolygonF& line : lines)
    if (line.size() > 1) painter.drawPolyline(line);
  if (!bars.empty()) {
    painter.setPen(CurvePen(painter, record.errorColor, record.errorPen));
    painter.drawLines(bars.data(), static_cast<int>(bars.size()));
  }
  const int symbol = record.symbol;
  if (s > 0.0 && symbol >= kEmptyCircle && symbol <= kFilledSquare) {
    painter.setPen(CurvePen(painter, record.symbolColor, record.symbolPen));
    if (symbol == kFilledCircle || symbol == kFilledSquare) painter.setBrush(ColorFromRef(record.symbolColor));
    for (const QPointF& at : points) {
      const QRectF box(at.x() - s, at.y() - s, 2.0 * s, 2.0 * s);
      if (symbol == kEmptyCircle || symbol == kFilledCircle) {
        painter.drawEllipse(box);
      } else {
        painter.drawRect(box);
      }
    }
  }
  painter.restore();

  // The name beside the curve's end, right of the plot.
  if (record.showName != 0) {
    const GraphicAxisValues& ax = Parameters().X();
    if (Valid(ax.minimum) && Valid(ax.maximum)) {
      const double x = ax.maximum + 0.02 * (ax.maximum - ax.minimum);
      const double y = lastY + offset;
      Annotation label;
      label.column = Truncate(x);
      label.row = Truncate(y);
      label.text = record.name;
      label.color = 0;
      Labels().push_back(label);
      if (!record.name.empty()) {
        painter.save();
        painter.setFont(Layout().numberFont);
        painter.setPen(Qt::black);
        const QString text = QString::fromStdString(record.name);
        const QFontMetrics metrics(Layout().numberFont, painter.device());
        const QSize size(metrics.horizontalAdvance(text), metrics.height());
        const QPoint corner = TextAnchor(RealToScreen(x, y), size);
        painter.drawText(QRect(corner, size), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.restore();
      }
    }
  }
  return true;
}

// ---- Window markers ----

void CView2D::DrawMarkers(QPainter& painter) {
  double left = LeftMarker();
  double right = RightMarker();
  if (!Valid(left)) left = EMPTY;
  if (!Valid(right)) right = EMPTY;
  if (left == EMPTY && right == EMPTY) return;
  const GraphicAxisValues& ax = Parameters().X();
  if (!Valid(ax.minimum) || !Valid(ax.maximum) || ax.minimum == ax.maximum) return;
  const double lo = std::min(ax.minimum, ax.maximum);
  const double hi = std::max(ax.minimum, ax.maximum);
  if (left != EMPTY) left = std::clamp(left, lo, hi);
  if (right != EMPTY) right = std::clamp(right, lo, hi);

  const QRect plot = PlotRect();
  const int top = PlotTop();
  const int bottom = PlotBottom();
  auto screenX = [this](double x) { return RealToScreen(x, EMPTY).x(); };
  painter.save();
  painter.setClipRect(QRect(PlotLeft(), top, plot.width() + 1, plot.height() + 1));
  // Black lines rising at 45 degrees over the parts outside the window.
  const QBrush hatch(Qt::black, Qt::BDiagPattern);
  auto fillBetween = [&](double a, double b) {
    const int xa = screenX(a);
    const int xb = screenX(b);
    if (xa == xb) return;
    painter.fillRect(QRect(QPoint(std::min(xa, xb), top), QPoint(std::max(xa, xb) - 1, bottom - 1)), hatch);
  };
  if (left != EMPTY) fillBetween(ax.minimum, left);
  if (right != EMPTY) fillBetween(right, ax.maximum);
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(QColor(100, 0, 0), DeviceFactor(painter), Qt::SolidLine, Qt::FlatCap);
  painter.setPen(pen);
  for (double marker : {left, right}) {
    if (marker == EMPTY) continue;
    const int x = screenX(marker);
    painter.drawLine(QPoint(x, top), QPoint(x, bottom));
  }
  painter.restore();
}

}  // namespace kestrel
