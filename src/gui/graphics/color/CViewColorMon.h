#pragma once
// CViewColorMon: a colour view whose map is filled by the type of its view
// request: a copy or alias of another map, an empty map, the copy of one
// dataset or of all area detectors, or a detector view ("DetX-DetY",
// "DetX-Step", "DetY-Step") of the area detectors.

#include <array>

#include "graphics/color/CViewColor.h"

namespace kestrel {

// Size of the empty map of request type 6 (handed over as parameters).
struct ViewMapSize {
  std::array<int, 4> n{1, 1, 0, 0};
};

class CViewColorMon : public CViewColor {
  Q_OBJECT
 public:
  // Detector view modes: 1 X-Det/Y-Det, 2 X-Det/Step, 3 Y-Det/Step.
  enum DetectorMode { kNoDetectorMode = 0, kXY = 1, kXStep = 2, kYStep = 3 };

  CViewColorMon(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewColorMon() override;

  const char* ViewClassName() const override { return "CViewColorMon"; }
  bool Recalculate() override;
  ImageAxes ShownAxes() const override;
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;

  int DetectorViewMode() const { return detectorMode_; }

  // The map of a request of parameter kind 4 (a view) or of a plain map.
  static const DoubleMap* RequestMap(const ViewRequest& request);

 private:
  // Starts the copy of all used area detectors (with their efficiency when
  // withEfficiency); false when nothing could be copied.
  bool CopyAllDetectors(bool withEfficiency);
  bool CopyDataset();
  void DetectorView(int mode, bool copyFromView);
  void AfterMapFromRequest();
  // The reference kind of a map copied or aliased from the request.
  void AdoptReferenceKind(const ViewRequest& request);

  int detectorMode_ = kNoDetectorMode;
  bool filledOnce_ = false;
};

}  // namespace kestrel
