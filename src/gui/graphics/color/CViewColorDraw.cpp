// CViewColor: drawing of image, legend and maximum marker; the read-out.
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/AppServices.h"
#include "document/settings/AppOptions.h"
#include "graphics/AxisTicks.h"
#include "graphics/color/CViewColor.h"
#include "graphics/shared/DeviceFactor.h"
#include "regions/CDeleteDialog.h"
#include "regions/RegionList.h"

namespace kestrel {
namespace {

bool Usable(double a, double b) { return a != EMPTY && b != EMPTY && std::isfinite(a) && std::isfinite(b); }

// The coordinate of a cell position of the search (cell centres at i + 0.5)
// on a map axis, linear between the first and the last axis value.
double RealOfPosition(const DoubleMap& map, int axis, double position) {
  const DoubleMapAxis* a = map.Axis(axis);
  if (a == nullptr || a->Count() < 1 || position == EMPTY) return EMPTY;
  const int n = a->Count();
  const double first = a->Value(0);
  const double last = a->Value(n - 1);
  const double step = n > 1 ? (last - first) / (n - 1) : 1.0;
  return first + (position - 0.5) * step;
}

// The value of a slice on the sliced axis; EMPTY when there is no such slice.
double AxisValueOfSlice(const DoubleMap& map, int axis, int slice) {
  if (axis < 1 || axis > map.Dims()) return EMPTY;
  const DoubleMapAxis* a = map.Axis(axis);
  if (a == nullptr || slice < 0 || slice >= a->Count()) return EMPTY;
  return a->Value(slice);
}

}  // namespace

void CViewColor::DrawGraphic(QPainter& painter, int, const QRect& rect) {
  const GraphicLayout& layout = ComputeLayout(painter, rect);
  DrawLegend(painter);
  DrawImage(painter);
  DrawAxes(painter);
  DrawTitles(painter);
  DrawAnnotations(painter, true);
  DrawSliceLabel(painter);
  DrawExtra(painter, layout);
  DrawRegionMarkers(painter);
}

void CViewColor::DrawRegionMarkers(QPainter& painter) {
  CDeleteDialog* dialog = CDeleteDialog::OfMainWindow();
  if (dialog == nullptr || !dialog->DrawIt()) return;
  const RegionSnapshot regions = dialog->Regions().Snapshot();
  if (regions.empty()) return;
  const DoubleMap& map = Map();
  const int sliced = ShownAxes().slice;
  // The slices two below and two above the shown one bound the third
  // coordinate; a bound that does not exist (near the ends, or a map without
  // a third axis) leaves that side open.
  const double below = AxisValueOfSlice(map, sliced, Slice() - 2);
  const double above = AxisValueOfSlice(map, sliced, Slice() + 2);
  const int last = std::max(0, map.AxisSize(sliced) - 1);
  const bool increasing = AxisValueOfSlice(map, sliced, 0) <= AxisValueOfSlice(map, sliced, last);
  const double lo = increasing ? below : above;
  const double hi = increasing ? above : below;
  auto inRange = [&](double z) { return (lo == EMPTY || z >= lo) && (hi == EMPTY || z <= hi); };
  painter.save();
  painter.setClipRect(PlotRect());
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(QColor(255, 0, 0));
  pen.setWidthF(DeviceFactor(painter));
  painter.setPen(pen);
  const int arm = static_cast<int>(3 * DeviceFactor(painter));
  auto cross = [&](double x, double y, double z) {
    if (x == EMPTY || y == EMPTY || !std::isfinite(x) || !std::isfinite(y) || !inRange(z)) return;
    const QPoint c = RealToScreen(x, y);
    painter.drawLine(c.x() - arm, c.y(), c.x() + arm, c.y());
    painter.drawLine(c.x(), c.y() - arm, c.x(), c.y() + arm);
  };
  for (const Region& r : regions) {
    if (!r.HoldsRegion()) continue;
    cross(r.x.from, r.y.from, r.z.from);
    if (r.kind != "Sphere") cross(r.x.to, r.y.to, r.z.to);
  }
  painter.restore();
}

void CViewColor::RegionsChanged() {
  InvalidatePicture();
  update();
}

QRect CViewColor::LegendRect() const {
  const GraphicLayout& layout = Layout();
  const QRect plot = layout.plot;
  if (layout.area.width() > layout.area.height()) {
    const int gap = QFontMetrics(layout.numberFont).height();
    return QRect(plot.right() + 1 + gap, plot.top(), std::max(1, plot.width() / 10), plot.height());
  }
  return QRect(plot.left(), plot.bottom() + 1 + layout.unit, plot.width(), std::max(1, plot.width() / 10));
}

void CViewColor::DrawLegend(QPainter& painter) {
  legendLabels_.clear();
  const GraphicLayout& layout = Layout();
  const bool vertical = layout.area.width() > layout.area.height();
  const QImage& bar = vertical ? legendV_ : legendH_;
  if (bar.isNull()) return;
  const QRect r = LegendRect();
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(r, bar);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(r.adjusted(0, 0, -1, -1));
  // The "Counts" axis along the bar, from the lower to the upper value; with
  // the logarithmic mapping the ticks sit where their values lie on the
  // scale.
  const double lo = color_.LowerValue();
  const double hi = color_.UpperValue();
  const bool logarithmic = color_.logarithmic != 0 && hi > lo;
  const AxisTicks ticks = logarithmic ? ComputeLogTicks(lo, hi) : ComputeAxisTicks(lo, hi);
  if (ticks.draw && hi != lo && std::isfinite(hi - lo)) {
    painter.setFont(layout.numberFont);
    const QFontMetricsF metrics(layout.numberFont, painter.device());
    const double length = vertical ? r.height() : r.width();
    const double tick = std::max(3.0, std::floor(length * 0.015));
    auto toPixel = [&](double v) {
      const double t = logarithmic ? color_.ScaleFraction(v) : (v - lo) / (hi - lo);
      return vertical ? r.bottom() + 1 - t * length : r.left() + t * length;
    };
    for (double v : ticks.smallTicks) {
      const double p = toPixel(v);
      if (vertical) {
        painter.drawLine(QPointF(r.right() + 1, p), QPointF(r.right() + 1 + tick / 2, p));
      } else {
        painter.drawLine(QPointF(p, r.bottom() + 1), QPointF(p, r.bottom() + 1 + tick / 2));
      }
    }
    std::vector<QString> labels;
    std::vector<double> centres;
    std::vector<double> extents;
    double widest = metrics.horizontalAdvance(QString::fromStdString(FormatAxisLabel(ticks, std::max(lo, hi))));
    for (double v : ticks.mainTicks) {
      const double p = toPixel(v);
      if (vertical) {
        painter.drawLine(QPointF(r.right() + 1, p), QPointF(r.right() + 1 + tick, p));
      } else {
        painter.drawLine(QPointF(p, r.bottom() + 1), QPointF(p, r.bottom() + 1 + tick));
      }
      labels.push_back(QString::fromStdString(FormatAxisLabel(ticks, v)));
      const double width = metrics.horizontalAdvance(labels.back());
      widest = std::max(widest, width);
      centres.push_back(p);
      extents.push_back(vertical ? metrics.height() : width);
    }
    // The spacing rule of the plot axes (every k-th main tick), and no label
    // that would touch the one before it.
    int stride = 1;
    if (!logarithmic && ticks.mainStep > 0.0) {
      const double stepPixels = std::fabs(ticks.mainStep / (hi - lo)) * length;
      stride = vertical ? AxisLabelStride(metrics.height(), 0.5, stepPixels) : AxisLabelStride(widest, 0.8, stepPixels);
    }
    const double gap = std::max(2.0, metrics.height() * 0.2);
    for (std::size_t i : SpacedLabels(centres, extents, stride, gap)) {
      const double width = metrics.horizontalAdvance(labels[i]);
      const QRectF box = vertical ? QRectF(r.right() + 1 + tick + 2, centres[i] - metrics.height() / 2.0, width,
                                           metrics.height())
                                  : QRectF(centres[i] - width / 2.0, r.bottom() + 1 + tick + 1, width, metrics.height());
      painter.drawText(box, Qt::AlignCenter | Qt::TextDontClip, labels[i]);
      legendLabels_.push_back(box);
    }
    painter.setFont(layout.axisTitleFont);
    const QFontMetricsF titleMetrics(layout.axisTitleFont, painter.device());
    const QString title = QStringLiteral("Counts");
    const double titleWidth = titleMetrics.horizontalAdvance(title);
    // Above the bar clear of the top label, or below the labels.
    const QRectF titleBox =
        vertical ? QRectF(r.left(), r.top() - metrics.height() / 2.0 - 2.0 - titleMetrics.height(), titleWidth,
                          titleMetrics.height())
                 : QRectF(r.right() + 1 - titleWidth, r.bottom() + 1 + tick + 1 + metrics.height() + 2.0, titleWidth,
                          titleMetrics.height());
    painter.drawText(titleBox, Qt::AlignCenter | Qt::TextDontClip, title);
    legendLabels_.push_back(titleBox);
  }
  painter.restore();
}

void CViewColor::DrawImage(QPainter& painter) {
  if (image_.isNull()) return;
  const GraphicAxisValues& ax = Parameters().X();
  const GraphicAxisValues& ay = Parameters().Y();
  const ImageRange e = imageExtent_;
  if (!Usable(ax.minimum, ax.maximum) || !Usable(ay.minimum, ay.maximum) || !Usable(e.x0, e.x1) ||
      !Usable(e.y0, e.y1)) {
    return;
  }
  // Pixel k covers its axis value +- half a step.
  const int nx = image_.width();
  const int ny = image_.height();
  const double hx = nx > 1 ? (e.x1 - e.x0) / (nx - 1) / 2.0 : 0.5;
  const double hy = ny > 1 ? (e.y1 - e.y0) / (ny - 1) / 2.0 : 0.5;
  const double ix0 = e.x0 - hx;
  const double ix1 = e.x1 + hx;
  const double iy0 = e.y0 - hy;
  const double iy1 = e.y1 + hy;
  // The part of the image inside the zoom window.
  const double x0 = std::max(std::min(ax.minimum, ax.maximum), ix0);
  const double x1 = std::min(std::max(ax.minimum, ax.maximum), ix1);
  const double y0 = std::max(std::min(ay.minimum, ay.maximum), iy0);
  const double y1 = std::min(std::max(ay.minimum, ay.maximum), iy1);
  if (!(x1 > x0) || !(y1 > y0)) return;
  const QRectF source((x0 - ix0) / (ix1 - ix0) * nx, (iy1 - y1) / (iy1 - iy0) * ny, (x1 - x0) / (ix1 - ix0) * nx,
                      (y1 - y0) / (iy1 - iy0) * ny);
  const double sx = PlotRight() - PlotLeft();
  const double sy = PlotBottom() - PlotTop();
  auto screenX = [&](double x) { return PlotLeft() + (x - ax.minimum) / (ax.maximum - ax.minimum) * sx; };
  auto screenY = [&](double y) { return PlotBottom() - (y - ay.minimum) / (ay.maximum - ay.minimum) * sy; };
  const QRectF target = QRectF(QPointF(screenX(x0), screenY(y1)), QPointF(screenX(x1), screenY(y0))).normalized();
  painter.save();
  painter.setClipRect(PlotRect());
  // Enlarged, every cell is a block of its own colour (nearest neighbour:
  // detector pixels stay crisp). Reduced, with the option "BitmapMode" the
  // cells that share a screen pixel are averaged, as the halftoning stretch
  // does; without it every screen pixel shows one of them.
  const bool reduced = target.width() < source.width() && target.height() < source.height();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, reduced && ApplicationOptions().bitmapMode);
  painter.drawImage(target, image_, source);
  painter.restore();
}

QPoint CViewColor::MaximumScreenPoint() const {
  if (!maximumFound_) return {};
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  // The centre of mass in cell units of the shown axes, to real values.
  auto real = [&map](int axis, double cell) {
    const DoubleMapAxis* a = map.Axis(axis);
    if (!a || a->Count() < 1) return EMPTY;
    const int n = a->Count();
    const double first = a->Value(0);
    const double last = a->Value(n - 1);
    const double step = n > 1 ? (last - first) / (n - 1) : 1.0;
    return first + (cell - 0.5) * step;
  };
  const double x = real(axes.x, maximum_.position[axes.x - 1]);
  const double y = real(axes.y, maximum_.position[axes.y - 1]);
  return RealToScreen(x, y);
}

namespace {

// The pixels of a circle outline (midpoint rule), each once.
std::vector<QPoint> CirclePixels(QPoint c, int r) {
  std::vector<QPoint> points;
  int x = r, y = 0, d = 1 - r;
  while (x >= y) {
    for (const QPoint p : {QPoint(x, y), QPoint(y, x), QPoint(-y, x), QPoint(-x, y), QPoint(-x, -y), QPoint(-y, -x),
                           QPoint(y, -x), QPoint(x, -y)})
      points.push_back(c + p);
    ++y;
    if (d < 0) {
      d += 2 * y + 1;
    } else {
      --x;
      d += 2 * (y - x) + 1;
    }
  }
  std::sort(points.begin(), points.end(), [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

}  // namespace

void CViewColor::DrawOverlay(QPainter& painter) {
  if (MouseMode() != mousemode::kMaximum || !maximumFound_ || !HasPicture()) return;
  // Two circles in the inverting pen around the maximum; the inner one
  // shrinks with the distance of the maximum from the shown slice. Each
  // pixel of a circle gets the inverse of the picture's colour there (the
  // raster operations of the paint engines do not reach one-pixel outlines).
  const ImageAxes axes = ShownAxes();
  double dk = 0;
  double dl = 0;
  if (axes.slice > 0 && maximum_.position[axes.slice - 1] != EMPTY) {
    dk = std::floor(maximum_.position[axes.slice - 1]) - Slice();
  }
  if (maximum_.position[3] != EMPTY && Map().Dims() > 3) dl = maximum_.position[3] - Second();
  const int inner = static_cast<int>(markerSize_ / (dk * dk + dl * dl + 1.0));
  const QImage picture = PictureImage();
  const qreal ratio = picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0;
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const int r : {markerSize_, inner}) {
    if (r <= 0) continue;
    for (const QPoint p : CirclePixels(marker_, r)) {
      const QPoint at = (QPointF(p) * ratio).toPoint();
      if (!picture.valid(at)) continue;
      const QRgb under = picture.pixel(at);
      painter.setPen(QColor(255 - qRed(under), 255 - qGreen(under), 255 - qBlue(under)));
      painter.drawPoint(p);
    }
  }
}

QString CViewColor::StatusText(QPoint screen, MapPoint real) const {
  const DoubleMap& map = Map();
  if (!map.HasCells()) return QStringLiteral("Double Map not ready.");
  if (!IsUpToDate()) return QStringLiteral("Double Map is not up-to-date.");
  // The factor the intensity was scaled with: the Monitor for maps of
  // monitor counts (EMPTY when none is known), 1 for plain counts.
  const double factor = IntensityFactor();
  const double shownFactor = ReferencesAreMonitor() ? Monitor() : 1.0;
  if (MouseMode() == mousemode::kMaximum && maximumFound_) {
    const double intensity = maximum_.intensity * factor;
    const double zi = maximum_.position[2] == EMPTY ? EMPTY : std::floor(maximum_.position[2]) + 1;
    const double li = maximum_.position[3] == EMPTY ? EMPTY : maximum_.position[3] + 1;
    return QString::asprintf(" Maximum found: rx=%f ry=%f xi=%f  yi=%f zi=%f li=%f int=%f (%f) :  ", maximum_.rx,
                             maximum_.ry, static_cast<double>(marker_.x()), static_cast<double>(marker_.y()), zi, li,
                             intensity, maximum_.data);
  }
  QString text = CViewGraphic::StatusText(screen, real);
  if (singleFrames_ && std::find(unreadableFrames_.begin(), unreadableFrames_.end(), Slice()) != unreadableFrames_.end())
    text = QString::asprintf("Frame %d cannot be read.  ", Slice()) + text;
  const std::int64_t index = IndexAt(real, Slice(), Second());
  const double value = index >= 0 ? map.ValueAt(index) : EMPTY;
  double d = EMPTY, r = EMPTY;
  if (index >= 0) map.ReadCells(index, 1, &d, &r);
  text += value != EMPTY ? QString::asprintf(" Int(%f", value * factor) : QStringLiteral(" Int(EMPTY");
  text += d != EMPTY ? QString::asprintf(" = %f/", d) : QStringLiteral(" = EMPTY/");
  text += r != EMPTY ? QString::asprintf("%f", r) : QStringLiteral("EMPTY");
  text += shownFactor != EMPTY ? QString::asprintf("*%f", shownFactor) : QStringLiteral("*EMPTY");
  text += QStringLiteral(")");
  return text;
}

std::int64_t CViewColor::IndexAt(MapPoint real, int slice, int second) const {
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  if (!map.HasCells() || map.Dims() < std::max(axes.x, axes.y)) return -1;
  if (real.x == EMPTY || real.y == EMPTY || !std::isfinite(real.x) || !std::isfinite(real.y)) return -1;
  const ImageRange e = ImageExtent();
  auto cell = [](double v, double lo, double hi, int n) {
    if (n < 1 || lo == EMPTY) return -1;
    if (n == 1) return 0;
    const double step = (hi - lo) / (n - 1);
    if (step == 0.0) return 0;
    const double t = (v - lo) / step + 0.5;
    if (!(t >= 0.0) || t >= n) return -1;
    return static_cast<int>(t);
  };
  const int i = cell(real.x, e.x0, e.x1, map.AxisSize(axes.x));
  const int j = cell(real.y, e.y0, e.y1, map.AxisSize(axes.y));
  if (i < 0 || j < 0) return -1;
  std::int64_t index = i * map.Stride(axes.x - 1) + j * map.Stride(axes.y - 1);
  if (axes.slice > 0 && axes.slice <= map.Dims()) {
    if (slice < 0 || slice >= map.AxisSize(axes.slice)) return -1;
    index += slice * map.Stride(axes.slice - 1);
  }
  if (map.Dims() >= 4) {
    if (second < 0 || second >= map.AxisSize(4)) return -1;
    index += second * map.Stride(3);
  }
  return index < map.CellCount() ? index : -1;
}

// ---- Maximum search ----

bool CViewColor::SearchMaximum(MapPoint real) {
  const DoubleMap& map = Map();
  const std::int64_t index = IndexAt(real, Slice(), Second());
  maximumFound_ = false;
  if (index < 0) return false;
  // The map's own indices of the cell.
  int c[4] = {0, 0, 0, 0};
  std::int64_t rest = index;
  for (int d = 0; d < map.Dims() && d < 4; ++d) {
    const int n = std::max(1, map.AxisSize(d + 1));
    c[d] = static_cast<int>(rest % n);
    rest /= n;
  }
  maximum_ = FindMaximum(map, c[0], c[1], c[2], c[3]);
  maximumFound_ = maximum_.found;
  if (maximumFound_) marker_ = MaximumScreenPoint();
  return maximumFound_;
}

void CViewColor::ToggleMaximumSearch() {
  if (MouseMode() == mousemode::kMaximum) {
    SetMouseMode(mousemode::kIdle);
    maximumFound_ = false;
  } else {
    SetMouseMode(mousemode::kMaximum);
  }
  update();
}

void CViewColor::mouseMoveEvent(QMouseEvent* event) {
  CView2D::mouseMoveEvent(event);
  if (MouseMode() != mousemode::kMaximum || !IsUpToDate()) return;
  const QPoint p = event->position().toPoint();
  if (!PlotRect().contains(p)) return;
  SearchMaximum(ScreenToReal(p));
  ShowStatus(StatusText(p, ScreenToReal(p)));
  update();
}

Region CViewColor::SphereAt(QPoint screen) const {
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  const double factor = IntensityFactor();
  const MapPoint real = ScreenToReal(screen);
  double x = real.x;
  double y = real.y;
  // Single frames: the shown frame's number, as the whole map's third axis
  // would give it.
  double z = singleFrames_ ? static_cast<double>(Slice()) : AxisValueOfSlice(map, axes.slice, Slice());
  double intensity = EMPTY;
  if (const std::int64_t index = IndexAt(real, Slice(), Second()); index >= 0) intensity = map.ValueAt(index);
  if (MouseMode() == mousemode::kMaximum && maximumFound_) {
    x = RealOfPosition(map, axes.x, maximum_.position[axes.x - 1]);
    y = RealOfPosition(map, axes.y, maximum_.position[axes.y - 1]);
    if (axes.slice > 0 && axes.slice <= map.Dims() && axes.slice <= 3)
      z = RealOfPosition(map, axes.slice, maximum_.position[axes.slice - 1]);
    intensity = maximum_.intensity;
  }
  Region r;
  r.kind = "Sphere";
  r.fromName = "centre";
  r.toName = "FMHW";
  r.x = {"H", x, 0.1};
  r.y = {"K", y, 0.1};
  r.z = {"L", z == EMPTY ? 0.0 : z, 0.1};
  // A point without a value gives the intensity 0.
  r.parameter = {"I", intensity == EMPTY || !std::isfinite(intensity) ? 0.0 : intensity * factor, 0.0};
  return r;
}

void CViewColor::mouseDoubleClickEvent(QMouseEvent* event) {
  // Shift + double click in the plot adds a sphere to the region list of the
  // region dialog; without the dialog nothing happens.
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) && PlotRect().contains(p) &&
      IsUpToDate()) {
    if (CDeleteDialog* dialog = CDeleteDialog::OfMainWindow()) dialog->AddRegion(SphereAt(p));
    return;
  }
  CView2D::mouseDoubleClickEvent(event);
}

}  // namespace kestrel
