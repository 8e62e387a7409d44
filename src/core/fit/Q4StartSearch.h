#pragma once
// The start of an alignment fit found by matching ring profiles: before the
// local fit moves a model ring onto the nearest measured one (which from a
// start a few per cent off is often the wrong one), the pixels are put on
// a scale of two-theta for a grid of distances, and for a fine grid of
// wavelengths the counts that lie in the cores of the expected rings,
// above the level beside them, are added up. The distance and the
// wavelength that explain the most counts are the start.
//
// A distance that is wrong smears every ring over the angles the detector
// spans (the ring is seen at other columns in other frames); a wavelength
// that is wrong puts the expected rings beside the measured ones. The ratios
// of the ring positions do not depend on either, so a match of all rings at
// once is not confused with a match of one ring with another.

#include <atomic>
#include <cstdint>
#include <vector>

#include "fit/CCalcFitQ4.h"

namespace kestrel {

class DoubleMap;

struct Q4StartSearch {
  // Relative half-width of both grids and their steps.
  static constexpr double kRange = 0.12;
  static constexpr double kDistanceStep = 0.01;
  static constexpr double kWavelengthStep = 0.00025;

  bool searched = false;
  double startDistance = 0, startWavelength = 0;
  double distance = 0, wavelength = 0;
  double startScore = 0, score = 0;  // the counts in the ring cores above their sides
  int distanceValues = 0, wavelengthValues = 0;
  int rowStep = 1;                   // every rowStep-th row was read
  std::int64_t pixels = 0;           // pixels read per distance
};

// p[1..521] the start values (links applied); the distance is searched when
// freeDistance, the wavelength when freeWavelength. Lines take part when
// their position and intensity are above 0. `abort` may be null.
Q4StartSearch SearchQ4Start(const DoubleMap& observed, const Q4FitContext& context, const std::vector<double>& p,
                            bool freeDistance, bool freeWavelength, const std::atomic<bool>* abort);

}  // namespace kestrel
