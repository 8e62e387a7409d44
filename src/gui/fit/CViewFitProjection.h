#pragma once
// CViewFitProjection: the line view the alignment procedure shows its
// detectors in: the column sums of one detector (to choose the left and
// right window limits), its row sums (upper and lower limits), or one
// powder diffractogram per detector (to check the start values against
// the lines). The window limits being chosen are marked.

#include <memory>
#include <string>

#include "graphics/curves/CView2D.h"

namespace kestrel {

// What a request of this view carries (as its parameters; the view keeps a
// copy).
struct FitProjectionRequest {
  int mode = 0;          // 0 column sums, 2 row sums, 6 diffractogram per detector
  int detector = -1;     // the one detector (modes 0 and 2); -1 all
  double markerLeft = EMPTY;
  double markerRight = EMPTY;
};

class CViewFitProjection : public CView2D {
  Q_OBJECT
 public:
  // The slot of the view-template table.
  static constexpr int kSlot = 19;

  CViewFitProjection(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewFitProjection() override;

  const char* ViewClassName() const override { return "CViewFitProjection"; }
  bool Recalculate() override;

  const FitProjectionRequest& Projection() const { return projection_; }

 private:
  FitProjectionRequest projection_;
  std::string lastError_;
};

// Registers the alignment view (slot 8) and this view.
void RegisterFitViews();

}  // namespace kestrel
