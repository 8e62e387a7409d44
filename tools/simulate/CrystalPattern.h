#pragma once
// Bragg reflections of the simulated single crystal: every integer (h, k, l)
// that reaches a detector is placed with the flat-cone mapping of
// geometry/HklTransform.h, so that the transformations show it at integer
// coordinates. A reflection is a Gaussian spot in column, row and omega.

#include <vector>

#include "simulate/SimulatedInstrument.h"

namespace kestrel::sim {

struct CrystalSpot {
  int h = 0, k = 0, l = 0;
  double omega = 0.0;   // sample rotation of the spot's centre (degrees)
  double x = 0.0, y = 0.0;  // column and row of the centre
  double height = 0.0;  // mean counts at the centre (monitor 10000)
};

class CrystalPattern {
 public:
  static constexpr double PIXEL_SIGMA = 1.2;

  explicit CrystalPattern(const SimulatedInstrument& instrument);

  // Spots of a detector, in ascending omega.
  const std::vector<CrystalSpot>& Spots(int detector) const { return spots_[static_cast<std::size_t>(detector)]; }
  double OmegaSigma() const { return omegaSigma_; }

  // Adds scale times the spot intensities of a frame to mean[x + 256 y].
  void AddFrame(int detector, double omega, double scale, double* mean) const;

 private:
  double omegaSigma_ = 0.2;
  std::vector<std::vector<CrystalSpot>> spots_;
};

}  // namespace kestrel::sim
