// CViewGraphic: page layout, axes, titles, slice label, annotations and the
// picture of the plot on the screen.
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "graphics/AxisTicks.h"  // the tick rule (core)
#include "graphics/shared/CViewGraphic.h"
#include "graphics/shared/DeviceFactor.h"

namespace kestrel {
namespace {

// A width that is not finite or not positive becomes 1 and any width is capped at 50 before the
// device factor is applied: width 0 gives 1 × factor, width 80 gives 50 × factor. Flat caps stop
// each tick exactly at its computed end points.
QPen LinePen(const QPainter& painter, double width) {
  QPen pen(Qt::black);
  const double w = std::isfinite(width) && width > 0.0 ? width : 1.0;
  pen.setWidthF(std::min(w, 50.0) * DeviceFactor(painter));
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// With no title the variable alone is shown; otherwise the variable follows in parentheses with no
// space, e.g. title "Energy" and variable "E" give "Energy(E)".
QString AxisTitleText(const GraphicAxisValues& axis) {
  const QString variable = QString::fromStdString(axis.variable);
  if (axis.title.empty()) return variable;
  QString text = QString::fromStdString(axis.title);
  if (!variable.isEmpty()) text += "(" + variable + ")";
  return text;
}

}  // namespace

// ---- Rendering ----

void CViewGraphic::Render(QPainter& painter, const QRect& area, bool printing) {
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  // An invalid area, such as a default QRect, means the whole paint device.
  const QRect target = area.isValid() ? area : QRect(0, 0, painter.device()->width(), painter.device()->height());
  // While upToDate_ is zero only a one-line message is drawn and no layout is computed:
  // kWaitingText when notCalculated_ is empty, otherwise the prefix followed by notCalculated_.
  if (upToDate_ == 0) {
    // The device factor is truncated to an int before the multiplication, so a factor of 2.7 gives
    // size 28 and any factor below 1 gives size 0.
    const QFont font = MyFonts::MakeFont(MyFonts::kDefaultFace, 14 * static_cast<int>(DeviceFactor(painter)));
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QString text = notCalculated_.empty()
                             ? QString::fromUtf8(kWaitingText)
                             : QStringLiteral("Double Map is not Up-To-Date: ") + QString::fromStdString(notCalculated_);
    // drawText with a point places the baseline there, so adding the ascent puts the top of the
    // text at the top of the target.
    painter.drawText(target.topLeft() + QPoint(0, QFontMetrics(font, painter.device()).ascent()), text);
    return;
  }
  // The flag is set before DrawGraphic; ComputeLayout keeps it when it rebuilds layout_.
  layout_.printing = printing;
  DrawGraphic(painter, 0, target);
}

QImage CViewGraphic::RenderImage(QSize size) {
  // expandedTo keeps the image at least 1×1, so an empty size still gives a paintable image.
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  KeepWindowLayout keep(*this);
  QPainter painter(&image);
  Render(painter, image.rect(), false);
  // The painter is ended before the image is returned, so the image is no longer a paint device in
  // use.
  painter.end();
  return image;
}

// An empty QImage is returned while no picture has been cached yet.
QImage CViewGraphic::PictureImage() const { return picture_ ? picture_->toImage() : QImage(); }

void CViewGraphic::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  // The cache is sized in device pixels: a 400×300 widget at ratio 2 needs an 800×600 pixmap.
  const QSize pixels = size() * ratio;
  // The plot is rendered again only when there is no cached picture or the pixel size changed.
  // Setting the pixmap's ratio lets Render work in the logical coordinates of rect().
  if (!picture_ || picture_->size() != pixels) {
    picture_ = std::make_unique<QPixmap>(pixels);
    picture_->setDevicePixelRatio(ratio);
    picture_->fill(Qt::white);
    QPainter painter(picture_.get());
    Render(painter, rect(), false);
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, *picture_);
  // The rubber band and overlay are drawn over the cached pixmap on every paint, so moving them
  // never re-renders the plot.
  DrawRubber(painter);
  painter.save();
  DrawOverlay(painter);
  painter.restore();
}

void CViewGraphic::resizeEvent(QResizeEvent* event) {
  // Dropping the cached picture here means the next paint renders at the new size.
  InvalidatePicture();
  CViewPlus::resizeEvent(event);
}

void CViewGraphic::DrawRubber(QPainter& painter) const {
  if (!rubberRect_ && !rubberLine_) return;
  // Antialiasing is switched off so the one-pixel lines stay sharp.
  painter.setRenderHint(QPainter::Antialiasing, false);
  // A dashed pen in two colours stays visible on light and dark images.
  for (int pass = 0; pass < 2; ++pass) {
    QPen pen(pass == 0 ? Qt::white : Qt::black, 1, pass == 0 ? Qt::SolidLine : Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (rubberRect_) painter.drawRect(rubberRect_->normalized());
    if (rubberLine_) painter.drawLine(rubberLine_->first, rubberLine_->second);
  }
}

// ---- Layout ----

const GraphicLayout& CViewGraphic::ComputeLayout(QPainter& painter, const QRect& rect) {
  // The area handed over for this drawing (an export's size, the printer
  // page), else the whole device.
  QRect area = rect;
  if (!area.isValid()) area = QRect(0, 0, painter.device()->width(), painter.device()->height());
  const GraphicMainValues& main = parameters_.main;
  const double factor = DeviceFactor(painter);
  // The measure of the legend distance, in the unscaled axis-title font.
  const QFont measureFont = main.axisTitleFont.MakeScaledFont(factor);
  // The width of "5555566" in the axis-title font, scaled by the device factor, is the measure of
  // the legend distance.
  const int measured = QFontMetrics(measureFont, painter.device()).horizontalAdvance(QStringLiteral("5555566"));
  // ComputeGraphicLayout returns a new layout, so the printing flag is saved here and written back
  // after it.
  const bool printing = layout_.printing;
  LegendSpace legend;
  if (DrawsLegend()) {
    const QFontMetrics numbers(main.numberFont.MakeScaledFont(factor), painter.device());
    const QFontMetrics title(measureFont, painter.device());
    legend.present = true;
    legend.labelWidth = numbers.horizontalAdvance(QStringLiteral("5555566"));
    legend.numberHeight = numbers.height();
    legend.titleHeight = title.height();
  }
  // With keepAspect the ratio follows the data ranges; otherwise the fixed diagram ratio is used.
  layout_ = ComputeGraphicLayout(area, main.keepAspect ? DataAspect() : main.ratio, measured, {1.0, 1.0, 1.0, 1.0},
                                 legend);
  layout_.printing = printing;
  // The fonts are scaled by the layout's scale, not by the device factor used for measuring above.
  const double s = layout_.scale;
  layout_.titleFont = main.titleFont.MakeScaledFont(s);
  layout_.subtitleFont = main.subtitleFont.MakeScaledFont(s);
  layout_.numberFont = main.numberFont.MakeScaledFont(s);
  layout_.axisTitleFont = main.axisTitleFont.MakeScaledFont(s);
  layout_.annotationFont = main.annotationFont.MakeScaledFont(s);
  parameters_.MarkUpdate(graphichint::kAppearance);
  return layout_;
}

double CViewGraphic::DataAspect() const {
  const GraphicAxisValues& x = parameters_.X();
  const GraphicAxisValues& y = parameters_.Y();
  const double width = x.maximum - x.minimum;
  const double height = y.maximum - y.minimum;
  // Any missing limit, a non-finite range or a zero range falls back to the diagram ratio. For x
  // 0..10 and y 0..0.01 the ratio 1000 is clamped to 100.
  if (x.minimum == EMPTY || x.maximum == EMPTY || y.minimum == EMPTY || y.maximum == EMPTY ||
      !std::isfinite(width) || !std::isfinite(height) || height == 0.0 || width == 0.0)
    return parameters_.main.ratio;
  // Within the diagram ratio's own limits, so that a very long and thin
  // range still leaves a plot to see.
  return std::clamp(std::fabs(width / height), 0.01, 100.0);
}

// ---- Axes ----

void CViewGraphic::DrawAxes(QPainter& painter) {
  const QRectF plot(PlotLeft(), PlotTop(), layout_.plot.width(), layout_.plot.height());
  const double h = plot.height();
  const double gap = 3.0 * layout_.scale;
  painter.save();
  const QFontMetrics numbers(layout_.numberFont, painter.device());
  const QFontMetrics titles(layout_.axisTitleFont, painter.device());

  // The frame is drawn inside each axis pass, so it appears whenever at least one axis is drawn.
  for (int which = 0; which < 2; ++which) {
    const bool xAxis = which == 0;
    const GraphicAxisValues& axis = xAxis ? parameters_.X() : parameters_.Y();
    const double a = axis.minimum;
    const double b = axis.maximum;
    // An axis with a missing limit, or whose ticks say not to draw, gets no ticks, labels or
    // title.
    if (a == EMPTY || b == EMPTY) continue;
    const AxisTicks ticks = ComputeAxisTicks(a, b);
    if (!ticks.draw) continue;
    const double length = xAxis ? plot.width() : plot.height();
    const double span = b - a;
    // The mapping is linear and Y is inverted so the minimum sits at the bottom. For a=0, b=10,
    // width 200 and left 50, the value 5 maps to 150. A zero span maps every value to the start of
    // the axis.
    auto toPixel = [&](double v) {
      const double t = span != 0.0 ? (v - a) / span : 0.0;
      return xAxis ? plot.left() + t * length : plot.bottom() - t * length;
    };

    painter.setPen(LinePen(painter, parameters_.main.frameWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);

    auto drawTicks = [&](const std::vector<double>& positions, double from, double to, double width) {
      painter.setPen(LinePen(painter, width));
      // Tick ends are given in thousandths of the plot height, measured inward from the frame, so
      // negative values reach outside it. For h=500, from −10 and to 20 give −5 to 10 pixels. Each
      // tick is drawn on both opposite sides of the frame.
      const double inFrom = from * h / 1000.0;
      const double inTo = to * h / 1000.0;
      for (double v : positions) {
        const double p = toPixel(v);
        if (xAxis) {
          painter.drawLine(QPointF(p, plot.bottom() - inFrom), QPointF(p, plot.bottom() - inTo));
          painter.drawLine(QPointF(p, plot.top() + inFrom), QPointF(p, plot.top() + inTo));
        } else {
          painter.drawLine(QPointF(plot.left() + inFrom, p), QPointF(plot.left() + inTo, p));
          painter.drawLine(QPointF(plot.right() - inFrom, p), QPointF(plot.right() - inTo, p));
        }
      }
    };
    // Small ticks are drawn first so the main ticks paint over them.
    drawTicks(ticks.smallTicks, axis.smallFrom, axis.smallTo, axis.smallWidth);
    drawTicks(ticks.mainTicks, axis.mainFrom, axis.mainTo, axis.mainWidth);

    // Labels outside the outward part of the main ticks.
    const double outward = std::max(0.0, -std::min(axis.mainFrom, axis.mainTo)) * h / 1000.0;
    // This is the pixel distance between neighbouring main ticks, which the label stride is chosen
    // from.
    const double stepPixels = span != 0.0 ? std::fabs(ticks.mainStep / span) * length : 0.0;
    painter.setFont(layout_.numberFont);
    painter.setPen(Qt::black);
    int labelExtent = 0;  // the labels' height (X) or width (Y)
    if (xAxis) {
      const QString last = QString::fromStdString(FormatAxisLabel(ticks, b));
      // The label of the axis maximum is the one measured to choose how many ticks to step between
      // X labels.
      const int stride = AxisLabelStride(numbers.horizontalAdvance(last), 0.8, stepPixels);
      for (std::size_t i = 0; i < ticks.mainTicks.size(); i += static_cast<std::size_t>(stride)) {
        const QString label = QString::fromStdString(FormatAxisLabel(ticks, ticks.mainTicks[i]));
        const double width = numbers.horizontalAdvance(label);
        // Each label is centred under its tick, below the outward ticks plus the gap. The extra
        // pixel of width keeps the last glyph from being clipped.
        const QPointF top(toPixel(ticks.mainTicks[i]) - width / 2.0, plot.bottom() + outward + gap);
        painter.drawText(QRectF(top, QSizeF(width + 1.0, numbers.height())), Qt::AlignCenter, label);
      }
      // labelExtent places the axis title beyond the labels: their height for X, their widest
      // width for Y.
      labelExtent = numbers.height();
    } else {
      const int stride = AxisLabelStride(numbers.height(), 0.5, stepPixels);
      for (std::size_t i = 0; i < ticks.mainTicks.size(); i += static_cast<std::size_t>(stride)) {
        const QString label = QString::fromStdString(FormatAxisLabel(ticks, ticks.mainTicks[i]));
        const int width = numbers.horizontalAdvance(label);
        labelExtent = std::max(labelExtent, width);
        // Y labels are right-aligned just left of the outward ticks and centred vertically on
        // their tick.
        const QRectF box(plot.left() - outward - gap - width, toPixel(ticks.mainTicks[i]) - numbers.height() / 2.0,
                         width, numbers.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, label);
      }
    }

    const QString title = AxisTitleText(axis);
    if (title.isEmpty()) continue;
    painter.setFont(layout_.axisTitleFont);
    const int titleWidth = titles.horizontalAdvance(title);
    if (xAxis) {
      const QRectF box(plot.center().x() - titleWidth / 2.0, plot.bottom() + outward + 2.0 * gap + labelExtent,
                       titleWidth + 1.0, titles.height());
      painter.drawText(box, Qt::AlignCenter, title);
    } else {
      painter.save();
      // After rotate(−90) the text box's local y runs toward device +x. Subtracting the title
      // height therefore makes the box end just left of the labels, and the text reads from bottom
      // to top.
      const double x = plot.left() - outward - 2.0 * gap - labelExtent - titles.height();
      painter.translate(x, plot.center().y());
      painter.rotate(-90.0);
      painter.drawText(QRectF(-titleWidth / 2.0, 0.0, titleWidth + 1.0, titles.height()), Qt::AlignCenter, title);
      painter.restore();
    }
  }
  painter.restore();
}

// ---- Titles and slice label ----

void CViewGraphic::DrawTitles(QPainter& painter) {
  painter.save();
  painter.setPen(Qt::black);
  // The title sits at one third of the space above the plot and the subtitle at two thirds.
  const int topMargin = PlotTop() - layout_.area.top();
  const double centre = PlotLeft() + layout_.plot.width() / 2.0;
  const double left = layout_.area.left();
  // Two pixels of margin are kept on each side, with at least 1 pixel of room.
  const double room = std::max(1, layout_.area.width() - 4);
  auto centred = [&](const std::string& text, const QFont& font, double y) {
    if (text.empty()) return;
    const QString shown = QString::fromStdString(text);
    // A title wider than the drawing area is set smaller until it fits, and
    // moved inward so that neither end is cut off.
    QFont fitted = font;
    double width = QFontMetrics(fitted, painter.device()).horizontalAdvance(shown) + 1.0;
    // The font shrinks in proportion but never below 5: room 300 and width 400 turn 16 pt into 12
    // pt. At that minimum the re-measured width can still exceed the room.
    if (width > room) {
      const double factor = room / width;
      if (fitted.pointSizeF() > 0) {
        fitted.setPointSizeF(std::max(5.0, fitted.pointSizeF() * factor));
      } else if (fitted.pixelSize() > 0) {
        fitted.setPixelSize(std::max(5, static_cast<int>(fitted.pixelSize() * factor)));
      }
      width = QFontMetrics(fitted, painter.device()).horizontalAdvance(shown) + 1.0;
    }
    const QFontMetrics metrics(fitted, painter.device());
    // The upper bound is raised to at least the lower one, so std::clamp's precondition holds even
    // when the text is wider than the room.
    const double middle = std::clamp(centre, left + 2.0 + width / 2.0, std::max(left + 2.0 + width / 2.0, left + 2.0 + room - width / 2.0));
    painter.setFont(fitted);
    painter.drawText(QRectF(middle - width / 2.0, y - metrics.height() / 2.0, width, metrics.height()), Qt::AlignCenter,
                     shown);
  };
  centred(parameters_.main.title, layout_.titleFont, layout_.area.top() + topMargin / 3.0);
  centred(parameters_.main.subtitle, layout_.subtitleFont, layout_.area.top() + topMargin * 2.0 / 3.0);
  painter.restore();
}

void CViewGraphic::DrawSliceLabel(QPainter& painter) {
  // Slice 0 shows no label. Shown numbers are one-based: slice_ 2 and second_ 4 give "3:5".
  if (slice_ == 0) return;
  QString label = second_ != 0 ? QString::asprintf("%i:%i", slice_ + 1, second_ + 1) : QString::asprintf("%i", slice_ + 1);
  const double value = SliceValue();
  // The slice value is appended with %f (six decimals), e.g. " (0.250000)", only when it exists
  // and differs from the slice index.
  if (value != EMPTY && value != static_cast<double>(slice_)) label += QString::asprintf(" (%f)", value);
  painter.save();
  painter.setFont(layout_.numberFont);
  painter.setPen(Qt::black);
  const QFontMetrics metrics(layout_.numberFont, painter.device());
  // The label sits right-aligned at the plot's right edge, 2 pixels above the outward part of the
  // X main ticks.
  const double outward = std::max(0.0, -parameters_.X().mainFrom) * layout_.plot.height() / 1000.0;
  const int width = metrics.horizontalAdvance(label) + 1;
  painter.drawText(QRectF(PlotRight() - width, PlotTop() - outward - 2.0 - metrics.height(), width, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
  painter.restore();
}

// ---- Annotations ----

void CViewGraphic::DrawAnnotations(QPainter& painter, bool legendShown) {
  if (annotations_.empty()) return;
  const AnnotationArea where{layout_.area, layout_.plot, layout_.scale, layout_.unit, legendShown};
  QPaintDevice* device = painter.device();
  // The measuring function reads metrics from this painter's device, so annotation sizes match
  // what is drawn. It is only used inside this call, while the device exists.
  const TextMeasure measure = [device](const QFont& font, const QString& text) {
    const QFontMetrics metrics(font, device);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
  };
  const AnnotationLayout placed = LayoutAnnotations(annotations_, parameters_.main.annotationFont, where, measure);
  painter.save();
  for (const PlacedAnnotation& text : placed.texts) {
    painter.setFont(text.font);
    painter.setPen(text.color);
    const QFontMetrics metrics(text.font, device);
    // Adding the ascent turns the placed top-left corner into the baseline that drawText expects.
    painter.drawText(text.topLeft + QPoint(0, metrics.ascent()), text.text);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  // A pen of width 0 is cosmetic, one device pixel whatever the scale. Frames are drawn after all
  // texts, without antialiasing.
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(Qt::NoBrush);
  for (const QRect& frame : placed.frames) painter.drawRect(frame);
  painter.restore();
}

}  // namespace kestrel
