#pragma once
// CCalcFitQ4: the calculation job of the Q4 alignment fit. The points of
// its data set are the pixels of the observed map (x, y, frame, detector);
// it claims whole frames and evaluates the ring model with its derivatives
// frame by frame (Q4FrameModel).

#include <array>
#include <memory>
#include <vector>

#include "fit/CCalcFit.h"
#include "fit/FitQ4Settings.h"

namespace kestrel {

// What every job of one alignment fit reads: the detector and house angle
// of every frame of each detector (empty when the detector has none), the
// d-spacings of the lines and the two-theta range.
struct Q4FitContext {
  std::array<std::vector<double>, kQ4Detectors> angle;
  std::array<std::vector<double>, kQ4Detectors> house;
  std::array<double, kQ4Peaks> positions{};
  double tthMin = 0;
  double tthMax = 360;
  // With frames combined (Q4FrameCombination.h): the first measured frame of
  // each frame of the map; empty when the map holds the measured frames.
  std::vector<int> firstFrame;
  int measuredFrames = 0;

  // The angles of a frame; false when the detector has none there.
  bool FrameAngles(int detector, int frame, double& a, double& g) const;
};

class CCalcFitQ4 : public CCalcFit {
 public:
  explicit CCalcFitQ4(std::shared_ptr<const Q4FitContext> context);
  const char* ClassName() const override { return "CCalcFitQ4"; }

  bool Prepare() override;
  // The model at (x, y, frame, detector) by the formulas.
  double Model(const double* coordinates) override;
  // Frame by frame, derivatives analytic.
  bool CalcPoints(int dataSet) override;

 private:
  std::shared_ptr<const Q4FitContext> context_;
};

}  // namespace kestrel
