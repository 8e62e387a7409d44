#pragma once
// CView2DPowder: the powder diagram of one frame of an area detector --
// the frame shown as the current slice -- opened beside the colour view of
// that detector (CViewAPowder). Both views are linked: a slice command in
// either moves the other to the same slice.

#include <memory>
#include <string>
#include <vector>

#include "geometry/projection/CL_DetProjection.h"
#include "geometry/projection/PowderParameter.h"
#include "graphics/curves/CView2D.h"
#include "graphics/curves/PowderDiagram.h"

namespace kestrel {

class CView2DPowder : public CView2D {
  Q_OBJECT
 public:
  CView2DPowder(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CView2DPowder() override;

  const char* ViewClassName() const override { return "CView2DPowder"; }

  // The request's first reference is an area detector's dataset of rank 2
  // or 3 (frames x rows x columns); its first dimension gives the slices.
  // The detector whose data that dataset is is selected (flag record
  // selected, 1, 1 per detector set) and the diagram of the current slice
  // is projected (with the request's powder parameters when present).
  bool Recalculate() override;

  // Change the own slice (the diagram follows), then give every linked view
  // the same slice.
  void PreviousSlice() override;
  void NextSlice() override;
  void SliceForward10() override;
  void SliceBack10() override;

  PowderParameter* Powder() const { return powder_.get(); }
  const std::vector<DetectorFlags>& Flags() const { return flags_; }

 protected:
  // The diagram is done: up to date, redrawn at once.
  void OnCalculationDone() override;

 private:
  bool Calculate();
  void MoveSlice(int delta);

  std::unique_ptr<PowderParameter> powder_;
  std::vector<DetectorFlags> flags_;
  SerialRun run_;
  std::string lastError_;
};

}  // namespace kestrel
