#pragma once
// The slow reference of the linear-detector transformation, written
// straight from its formulas: every pixel of every frame, trigonometry per
// pixel, one DoubleMap::AddAtCoordinates per pixel (and copy), in the order
// of the data. It works on the measurement's description, not on the tree,
// and changes the description's factor and background values as the
// engine changes the datasets.

#include <cstdint>
#include <vector>

#include "LdetFixture.h"
#include "regions/Region.h"

namespace kestrel::test {

struct ReferenceOptions {
  int mode = 11;
  const Para_LDET_Trafo* record = nullptr;  // the record the engine ran with
  bool rowLimits = false;          // the view has a powder record
  double p[4] = {0, 0, 0, 0};      // upper slope, upper offset, lower slope, lower offset
  RegionSnapshot regions;
};

struct ReferenceTotals {
  double weightInside = 0.0;   // sum of the weights of all adds that reached a cell
  std::int64_t adds = 0;
  std::int64_t deletions = 0;
};

// Adds the measurement into `map`, which has the engine's shape, steps and
// origins (and is EMPTY).
ReferenceTotals ReferenceTransform(const ReferenceOptions& options, MeasurementSetup& m, DoubleMap& map);

}  // namespace kestrel::test
