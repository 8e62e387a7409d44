// CViewGraphic: mouse modes (rectangle zoom, intersection lines, maximum
// search), wheel zoom and slice keys. The rubber figure of a drag is drawn
// over the cached picture of the plot and vanishes with the next paint.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "graphics/shared/CViewGraphic.h"

namespace kestrel {
namespace {

// A limit counts only when it differs from EMPTY; ClampToRange leaves an axis unclamped unless
// both of its limits are set.
bool IsSet(double v) { return v != EMPTY; }

}  // namespace

// Pulls a data point into the current axis limits, one axis at a time. It takes the min and max of
// the two limits, so a reversed axis (minimum above maximum) clamps too: with x limits 10..0, x =
// 12 becomes 10. The optional flag reports whether either coordinate moved.
MapPoint CViewGraphic::ClampToRange(MapPoint real, bool* clamped) const {
  const GraphicAxisValues& x = parameters_.X();
  const GraphicAxisValues& y = parameters_.Y();
  MapPoint result = real;
  if (IsSet(x.minimum) && IsSet(x.maximum)) {
    result.x = std::clamp(real.x, std::min(x.minimum, x.maximum), std::max(x.minimum, x.maximum));
  }
  if (IsSet(y.minimum) && IsSet(y.maximum)) {
    result.y = std::clamp(real.y, std::min(y.minimum, y.maximum), std::max(y.minimum, y.maximum));
  }
  if (clamped != nullptr) *clamped = result.x != real.x || result.y != real.y;
  return result;
}

// The std::max keeps the upper bound at least the lower one, because std::clamp needs lo <= hi.
// This matters when the plot rectangle has collapsed and right lies left of left.
QPoint CViewGraphic::ClampToPlot(QPoint point) const {
  return QPoint(std::clamp(point.x(), PlotLeft(), std::max(PlotLeft(), PlotRight())),
                std::clamp(point.y(), PlotTop(), std::max(PlotTop(), PlotBottom())));
}

// A left press starts a drag and stores its start in data coordinates, already clamped into the
// axis range. A right press with Shift asks for a full update; without Shift it zooms out one
// step.
void CViewGraphic::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    bool clamped = false;
    const MapPoint real = ClampToRange(ScreenToReal(point), &clamped);
    dragStart_ = real;
    dragEnd_ = real;
    // A press outside the axis range turns the ordinary line mode into the full-width or
    // full-height line.
    if (clamped && mouseMode_ == mousemode::kLine) mouseMode_ = mousemode::kFullLine;
    lastDragPoint_ = point;
    dragging_ = true;
    // With no mode chosen, a left drag becomes a zoom rectangle.
    if (mouseMode_ == mousemode::kIdle) mouseMode_ = mousemode::kZoom;
    return;
  }
  if (event->button() == Qt::RightButton) {
    if ((event->modifiers() & Qt::ShiftModifier) != 0) {
      OnUpdate(graphichint::kAll, nullptr);
    } else {
      ZoomOut();
      OnUpdate(graphichint::kRedrawNow, nullptr);
    }
    return;
  }
  CViewPlus::mousePressEvent(event);
}

// The status text follows the pointer at all times. The rubber figure changes only during a
// left-button drag.
void CViewGraphic::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  ShowStatus(StatusText(point, ScreenToReal(point)));
  if (!dragging_ || (event->buttons() & Qt::LeftButton) == 0) return;
  UpdateRubber(point);
}

// The start is projected back from the stored data point and clamped into the plot, so the
// figure's anchor stays inside the plot rectangle. In zoom mode the rectangle is normalized, so a
// drag up or to the left still gives a positive size.
void CViewGraphic::UpdateRubber(QPoint screen) {
  const QPoint clamped = ClampToPlot(screen);
  const QPoint start = ClampToPlot(RealToScreen(dragStart_.x, dragStart_.y));
  switch (mouseMode_) {
    case mousemode::kZoom:
      rubberRect_ = QRect(start, clamped).normalized();
      break;
    case mousemode::kLine:
      rubberLine_ = std::make_pair(start, clamped);
      break;
    // If the pointer is left or right of the plot, within its height, the figure is a horizontal
    // line across the whole plot at the pointer's y. If it is above or below the plot, within its
    // width, the figure is a vertical line. Inside the plot or in a corner, neither case holds,
    // and the previous line stays.
    case mousemode::kFullLine: {
      const bool besides = (screen.x() < PlotLeft() || screen.x() > PlotRight()) && screen.y() >= PlotTop() &&
                           screen.y() <= PlotBottom();
      const bool aboveBelow = (screen.y() < PlotTop() || screen.y() > PlotBottom()) && screen.x() >= PlotLeft() &&
                              screen.x() <= PlotRight();
      if (besides) {
        rubberLine_ = std::make_pair(QPoint(PlotLeft(), clamped.y()), QPoint(PlotRight(), clamped.y()));
      } else if (aboveBelow) {
        rubberLine_ = std::make_pair(QPoint(clamped.x(), PlotTop()), QPoint(clamped.x(), PlotBottom()));
      }
      if (besides || aboveBelow) {
        // The drag ends become the line's ends in data coordinates; mouseReleaseEvent keeps these
        // in full-line mode.
        dragStart_ = ScreenToReal(rubberLine_->first);
        dragEnd_ = ScreenToReal(rubberLine_->second);
      }
      break;
    }
    default:
      break;
  }
  // update() only schedules a paint, which draws the figure over the cached picture.
  lastDragPoint_ = clamped;
  update();
}

void CViewGraphic::mouseReleaseEvent(QMouseEvent* event) {
  // Other buttons, or a release without a drag, go to the base class.
  if (event->button() != Qt::LeftButton || !dragging_) {
    CViewPlus::mouseReleaseEvent(event);
    return;
  }
  dragging_ = false;
  // A full-width or full-height line keeps the ends its drag stored.
  if (mouseMode_ != mousemode::kFullLine) dragEnd_ = ScreenToReal(event->position().toPoint());
  // If both ends are the same data point, the press was a click and the mode is cancelled. Maximum
  // mode is the exception and goes on.
  if (mouseMode_ != mousemode::kMaximum && dragEnd_.x == dragStart_.x && dragEnd_.y == dragStart_.y) {
    mouseMode_ = mousemode::kIdle;
  }
  // The figures are cleared before update(), so the next paint shows the plain plot.
  rubberRect_.reset();
  rubberLine_.reset();
  update();
  if (mouseMode_ == mousemode::kZoom) {
    // The corners are sorted, then clamped again, so the new zoom never reaches beyond the current
    // limits.
    const MapPoint a = ClampToRange({std::min(dragStart_.x, dragEnd_.x), std::min(dragStart_.y, dragEnd_.y)}, nullptr);
    const MapPoint b = ClampToRange({std::max(dragStart_.x, dragEnd_.x), std::max(dragStart_.y, dragEnd_.y)}, nullptr);
    // A rectangle without width or height would leave an axis without range.
    if (a.x != b.x && a.y != b.y) {
      PushZoom({a.x, a.y, b.x, b.y});
      OnUpdate(graphichint::kRedrawNow, nullptr);
    }
  } else if (mouseMode_ == mousemode::kLine || mouseMode_ == mousemode::kFullLine) {
    // Both line modes pass the stored drag ends on through Intersection.
    Intersection(true, nullptr);
  }
  // Maximum and sticky modes last beyond one drag; every other mode falls back to idle.
  if (mouseMode_ != mousemode::kMaximum && mouseMode_ != mousemode::kSticky) mouseMode_ = mousemode::kIdle;
}

// A wheel event without vertical delta is ignored, so a parent can take it. With the pointer
// outside the axis range, the wheel steps through slices instead of zooming.
void CViewGraphic::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) {
    event->ignore();
    return;
  }
  event->accept();
  const bool forward = delta > 0;
  const MapPoint real = ScreenToReal(event->position().toPoint());
  bool outside = false;
  ClampToRange(real, &outside);
  if (outside) {
    forward ? NextSlice() : PreviousSlice();
    return;
  }
  if (!forward) {
    ZoomOut();
  } else {
    const GraphicAxisValues& x = parameters_.X();
    const GraphicAxisValues& y = parameters_.Y();
    // Zooming in centres 0.8 of the current range on the pointer. With x from 0 to 100 and the
    // pointer at 30, hx = 40 and the new x range is -10 to 70.
    const double hx = 0.4 * (x.maximum - x.minimum);
    const double hy = 0.4 * (y.maximum - y.minimum);
    PushZoom({real.x - hx, real.y - hy, real.x + hx, real.y + hy});
  }
  OnUpdate(graphichint::kRedrawNow, nullptr);
}

// Left and Right step one slice, or ten slices with Shift. PageUp and PageDown are sent as their
// own commands. Any other key goes to the base class.
void CViewGraphic::keyPressEvent(QKeyEvent* event) {
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  int id = 0;
  switch (event->key()) {
    case Qt::Key_Left:
      id = shift ? graphiccmd::kSliceBack10 : graphiccmd::kPreviousSlice;
      break;
    case Qt::Key_Right:
      id = shift ? graphiccmd::kSliceForward10 : graphiccmd::kNextSlice;
      break;
    case Qt::Key_PageUp:
      id = graphiccmd::kSecondUp;
      break;
    case Qt::Key_PageDown:
      id = graphiccmd::kSecondDown;
      break;
    default:
      CViewPlus::keyPressEvent(event);
      return;
  }
  OnCommand(id);
}

}  // namespace kestrel
