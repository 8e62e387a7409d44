// CViewIntersection: the sums of a line cut as a curve.
#include "graphics/intersection/CViewIntersection.h"

#include <cmath>
#include <utility>

#include "graphics/color/CViewColor.h"
#include "numeric/LineCut.h"

namespace kestrel {

std::optional<IntersectionValues> CViewIntersection::TakeValues(ViewRequest* request) {
  std::optional<IntersectionValues> values;
  if (request != nullptr && request->type == kRequestType && request->parameters != nullptr) {
    values = *static_cast<const IntersectionValues*>(request->parameters);
    // The caller's values are gone once the view is made: keep no pointer.
    request->parameters = nullptr;
  }
  return values;
}

CViewIntersection* CViewIntersection::FromRequest(CKestrelDoc& document, std::unique_ptr<ViewRequest> request,
                                                  QWidget* parent) {
  std::optional<IntersectionValues> values = TakeValues(request.get());
  return new CViewIntersection(document, std::move(request), std::move(values), parent);
}

CViewIntersection::CViewIntersection(CKestrelDoc& document, std::unique_ptr<ViewRequest> request,
                                     std::optional<IntersectionValues> values, QWidget* parent)
    : CView2D(document, std::move(request), parent), values_(std::move(values)) {
  SetUpToDate(false);
  if (values_) values_->multi.clear();  // the further windows were the opener's business
}

CViewIntersection::~CViewIntersection() = default;

bool CViewIntersection::Recalculate() {
  if (!values_) {
    ShowMessage(QStringLiteral("The intersection has no line to cut along."));
    return false;
  }
  CViewGraphic* source = values_->source.data();
  if (source == nullptr) {
    ShowMessage(QStringLiteral("The window whose map this intersection cuts has been closed."));
    return false;
  }
  SetUpToDate(false);
  std::string error;
  if (!ComputeLineCut(source->Map(), values_->cut, Map(), &error)) {
    ShowMessage(QString::fromStdString(error));
    return false;
  }
  CurveParameters& curves = Curves();
  // The cut shows what the colour map shows: its intensities scaled by the
  // map's factor (1 for plain counts, the Monitor for maps of monitor
  // counts), unless the user set a Monitor of the curve.
  if (const auto* color = dynamic_cast<const CViewColor*>(source); color != nullptr && curves.monitor == EMPTY) {
    curves.monitor = color->IntensityFactor();
  }
  curves.PrepareCurves(1, &Document());
  if (CurveRecord* record = curves.Record(1, 1)) record->present = 1;

  const std::size_t a = static_cast<std::size_t>(values_->cut.xAxis);
  double x0 = values_->cut.start[a];
  double x1 = values_->cut.end[a];
  if (x0 > x1) std::swap(x0, x1);
  if (x0 == x1) {  // a cut across the X-axis coordinate: keep an axis to draw
    x0 -= 0.5;
    x1 += 0.5;
  }
  double monitor = curves.monitor;
  if (monitor == EMPTY || !(monitor > 0.0) || !std::isfinite(monitor)) monitor = 1.0;
  double y0 = EMPTY;
  double y1 = EMPTY;
  if (Map().ValueRange(y0, y1, true)) {
    y0 *= monitor;
    y1 *= monitor;
  } else {
    y0 = 0.0;
    y1 = 1.0;
  }
  if (y0 == y1) {
    y0 -= 1.0;
    y1 += 1.0;
  }
  GraphicAxisValues& x = Parameters().X();
  GraphicAxisValues& y = Parameters().Y();
  x.minimum = x0;
  x.maximum = x1;
  // Set by the curve range (on a logarithmic scale its own).
  y.minimum = GraphicAxisValues::kInitialMinimum;
  y.maximum = GraphicAxisValues::kInitialMaximum;
  SetCurveRange(x0, x1, y0, y1);
  SetUpToDate(true);
  return true;
}

}  // namespace kestrel
