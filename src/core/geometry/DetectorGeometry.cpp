/*
 * Holds one geometry record per detector and checks every indexed access, so an out-of-range index
 * reads an all-EMPTY record and writes nothing.
 */
#include "geometry/DetectorGeometry.h"

#include <utility>

namespace kestrel {

DetectorGeometry::DetectorGeometry(const DetectorValues& one) : detectors_{one} {}

DetectorGeometry::DetectorGeometry(std::vector<DetectorValues> all) : detectors_(std::move(all)) {}

DetectorGeometry DetectorGeometry::WithCount(int count) {
  DetectorGeometry g;
  // A count of zero or below leaves no detector.
  if (count > 0) g.detectors_.resize(static_cast<std::size_t>(count));
  return g;
}

const DetectorValues& DetectorGeometry::Detector(int i) const {
  // The record is a function-local static, so the returned reference stays valid.
  static const DetectorValues empty;
  if (i < 0 || i >= Count()) return empty;
  return detectors_[static_cast<std::size_t>(i)];
}

bool DetectorGeometry::Set(int i, const DetectorValues& values) {
  if (i < 0 || i >= Count()) return false;
  detectors_[static_cast<std::size_t>(i)] = values;
  return true;
}

}  // namespace kestrel
