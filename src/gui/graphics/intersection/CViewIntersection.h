#pragma once
// CViewIntersection: the curve of a line cut through the map of another
// view. The view keeps its own copy of the cut (IntersectionValues) and
// follows the source view through a guarded pointer: when the source has
// closed, a recalculation tells the user instead of reading a map that is
// gone.

#include <memory>
#include <optional>

#include "graphics/intersection/CIntersectionDlg.h"
#include "graphics/curves/CView2D.h"

namespace kestrel {

class CViewIntersection : public CView2D {
  Q_OBJECT
 public:
  // The request type that carries a cut as parameters.
  static constexpr int kRequestType = 2;
  // The slot of the view-template table.
  static constexpr int kSlot = 15;

  // The view of a request: a request of type 2 hands over its
  // IntersectionValues (read once, here; the request forgets them).
  static CViewIntersection* FromRequest(CKestrelDoc& document, std::unique_ptr<ViewRequest> request,
                                        QWidget* parent = nullptr);
  // The values a request of type 2 carries, copied; the request's pointer
  // to them is cleared.
  static std::optional<IntersectionValues> TakeValues(ViewRequest* request);

  CViewIntersection(CKestrelDoc& document, std::unique_ptr<ViewRequest> request,
                    std::optional<IntersectionValues> values, QWidget* parent = nullptr);
  ~CViewIntersection() override;

  const char* ViewClassName() const override { return "CViewIntersection"; }

  // Sums the cut out of the source view's map into this view's map: the X
  // range is the start ... end of the X-axis coordinate, the Y range the
  // value range of the new map times the Monitor (EMPTY or <= 0: 1). False,
  // with a message, without a cut, when the source has closed or the cut
  // cannot be made.
  bool Recalculate() override;

  const std::optional<IntersectionValues>& Values() const { return values_; }

 private:
  std::optional<IntersectionValues> values_;
};

}  // namespace kestrel
