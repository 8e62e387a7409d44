#pragma once
// CViewPowder: the powder diffractogram of a whole measurement -- every
// frame of every selected area detector binned by 2theta -- opened from the
// tree view ("Powder Diffraction (direct)", "Powder Diffraction ...", "2D
// View" on the root). A request of type 1 may carry powder parameters
// (row limits, step size, detector choice); the view keeps its own copy of
// them, so the opener's record may go at once.

#include <memory>

#include "geometry/projection/CL_DetProjection.h"
#include "geometry/projection/PowderParameter.h"
#include "graphics/curves/CView2D.h"
#include "graphics/curves/PowderDiagram.h"

namespace kestrel {

class CViewPowder : public CView2D {
  Q_OBJECT
 public:
  CViewPowder(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewPowder() override;

  const char* ViewClassName() const override { return "CViewPowder"; }

  // The diagram over all frames: one flag record (1, 1, 1) per detector set
  // (the powder parameters' detector choice where they have one), the view's
  // experiment parameters and, when present, the powder parameters' row
  // limits and step size. False when nothing could be projected.
  bool Recalculate() override;

  // The view's own powder parameters (null when the request has none).
  PowderParameter* Powder() const { return powder_.get(); }
  // The detector flags of the last calculation.
  const std::vector<DetectorFlags>& Flags() const { return flags_; }

 private:
  bool Calculate();

  std::unique_ptr<PowderParameter> powder_;
  std::vector<DetectorFlags> flags_;
  SerialRun run_;
  std::string lastError_;
};

}  // namespace kestrel
