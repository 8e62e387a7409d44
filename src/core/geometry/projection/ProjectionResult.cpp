/*
 * Holds one worker's result for a frame: points kept sorted by position, per-pixel arrays
 * allocated in one step, and a map, all released by Free.
 */
#include "geometry/projection/ProjectionResult.h"

#include <algorithm>
#include <new>

namespace kestrel {

void ProjectionResult::InsertPoint(double position, double v, double w) {
  auto at = std::upper_bound(points_.begin(), points_.end(), position,
                             [](double p, const ProjectionPoint& q) { return p < q.position; });
  points_.insert(at, ProjectionPoint{position, v, w});
}

bool ProjectionResult::AllocatePixels(std::size_t n) {
  try {
    angle.assign(n, EMPTY);
    weight.assign(n, EMPTY);
    value.assign(n, EMPTY);
  } catch (const std::bad_alloc&) {
    // A failed allocation frees everything, points and map included, so the result is left empty,
    // not half allocated.
    Free();
    return false;
  }
  return true;
}

void ProjectionResult::Free() {
  points_.clear();
  points_.shrink_to_fit();
  // Assigning empty vectors releases their storage, which clear would keep.
  angle = {};
  weight = {};
  value = {};
  map.reset();
}

}  // namespace kestrel
