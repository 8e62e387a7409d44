// CViewGraphic: intersections. The line drawn with the mouse (or the whole
// shown range) fills the intersection dialog; on OK an intersection view
// opens on this view's map and one more on the map of every further window
// ticked in the dialog, each linked to the view whose map it cuts.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "graphics/intersection/CIntersectionDlg.h"
#include "graphics/color/CViewColor.h"
#include "graphics/shared/CViewGraphic.h"
#include "graphics/intersection/CViewIntersection.h"
#include "numeric/LineCut.h"

namespace kestrel {
namespace {

double OrZero(double v) { return v == EMPTY ? 0.0 : v; }

std::string IntersectionTitle(const LineCut& cut) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "Intersection (%f,%f,%f)->(%f,%f,%f)", cut.start[0], cut.start[1],
                cut.start[2], cut.end[0], cut.end[1], cut.end[2]);
  return buffer;
}

}  // namespace

bool CViewGraphic::RunIntersectionDialog(CIntersectionDlg& dialog) { return dialog.exec() == QDialog::Accepted; }

CViewGraphic* CViewGraphic::OpenIntersectionView(std::unique_ptr<ViewRequest> request) {
  CChildFrame* frame = CreateViewFrame(CViewIntersection::kSlot, &Document(), "", std::move(request));
  return frame != nullptr ? dynamic_cast<CViewGraphic*>(frame->View()) : nullptr;
}

void CViewGraphic::Intersection(bool fromMouse, QWidget* dialog) {
  const DoubleMap& map = Map();
  if (map.Dims() < 2 || !map.HasCells()) {
    ShowMessage(QStringLiteral("An intersection needs a map of two or three dimensions."));
    return;
  }
  IntersectionValues values;
  if (auto* given = qobject_cast<CIntersectionDlg*>(dialog)) {
    values = given->Values();  // already edited and accepted
  } else {
    // The coordinates of the drawn X and Y axes and of the slices: the map's
    // axes 1, 2 and 3, or those a colour view shows.
    int ax = 0, ay = 1, az = 2;
    if (const auto* color = dynamic_cast<const CViewColor*>(this)) {
      const ImageAxes shown = color->ShownAxes();
      if (shown.x >= 1 && shown.x <= 3 && shown.y >= 1 && shown.y <= 3 && shown.x != shown.y) {
        ax = shown.x - 1;
        ay = shown.y - 1;
        az = 3 - ax - ay;
      }
    }
    LineCut& cut = values.cut;
    const std::size_t x = static_cast<std::size_t>(ax), y = static_cast<std::size_t>(ay),
                      z = static_cast<std::size_t>(az);
    const GraphicAxisValues& rx = parameters_.X();
    const GraphicAxisValues& ry = parameters_.Y();
    cut.start[x] = rx.minimum;
    cut.end[x] = rx.maximum;
    cut.start[y] = ry.minimum;
    cut.end[y] = ry.maximum;
    if (fromMouse) {
      cut.start[x] = dragStart_.x;
      cut.end[x] = dragEnd_.x;
      cut.start[y] = dragStart_.y;
      cut.end[y] = dragEnd_.y;
      // A full-height line (equal X) spans the whole Y range, a full-width
      // line (equal Y) the whole X range.
      if (mouseMode_ == mousemode::kFullLine) {
        if (dragStart_.x == dragEnd_.x) {
          cut.start[y] = ry.minimum;
          cut.end[y] = ry.maximum;
        } else if (dragStart_.y == dragEnd_.y) {
          cut.start[x] = rx.minimum;
          cut.end[x] = rx.maximum;
        }
      }
    }
    // The slice value on the remaining axis (EMPTY without one).
    const DoubleMapAxis* sliceAxis = map.Dims() > az ? map.Axis(az + 1) : nullptr;
    cut.start[z] = cut.end[z] = sliceAxis != nullptr ? sliceAxis->Value(slice_) : EMPTY;
    for (std::size_t a = 0; a < 3; ++a) {
      cut.start[a] = OrZero(cut.start[a]);
      cut.end[a] = OrZero(cut.end[a]);
    }
    cut.xAxis = ax;
    cut.fourthIndex = map.Dims() >= 4 ? second_ : 0;
    values.grid = LineCutGrid::Of(map);
    cut.points = cut.OptimalPoints(values.grid);
    values.source = this;

    CIntersectionDlg edit(this);
    edit.Multi().List().currentDocument = &Document();
    edit.SetValues(values, &map);
    if (!RunIntersectionDialog(edit)) return;
    values = edit.Values();
  }

  // One intersection view on the map of `source`, linked to it.
  auto open = [this](CViewGraphic& source, IntersectionValues cut) {
    cut.source = &source;
    cut.multi.clear();
    auto request = std::make_unique<ViewRequest>();
    request->title = IntersectionTitle(cut.cut);
    request->subtitle = CViewPlus::DocumentTitle(source.Document());
    request->type = CViewIntersection::kRequestType;
    request->references[4] = static_cast<CViewPlus*>(this);
    // Read once while the view is made; the view keeps its own copy.
    request->parameters = &cut;
    CViewGraphic* view = OpenIntersectionView(std::move(request));
    if (view != nullptr) view->LinkView(source);
  };

  const std::vector<QPointer<CViewGraphic>> further = values.multi;
  const QPointer<CViewGraphic> self(this);  // pending events may close this view
  open(*this, values);
  for (const QPointer<CViewGraphic>& other : further) {
    if (other.isNull() || other.data() == this) continue;
    IntersectionValues cut = values;
    cut.grid = LineCutGrid::Of(other->Map());
    cut.cut.fourthIndex = other->Map().Dims() >= 4 ? other->Second() : 0;
    const std::string problem = LineCutProblem(cut.cut, other->Map());
    if (!problem.empty()) {
      ShowMessage(QString::fromStdString(CViewPlus::DocumentTitle(other->Document()) + ": " + problem));
      continue;
    }
    open(*other, cut);
    QCoreApplication::processEvents();
    if (self.isNull()) return;
  }
}

}  // namespace kestrel
