#pragma once
// What one projection worker computed for one frame of one detector: a
// sorted list of points (the sums of modes 0 to 3), per-pixel angles,
// weights and values (modes 4 to 7 and 9), or a map of its own (mode 8).

#include <memory>
#include <string>
#include <vector>

#include "numeric/DoubleMap.h"

namespace kestrel {

struct ProjectionPoint {
  double position = 0.0;
  double value = 0.0;   // value sum
  double weight = 0.0;  // weight sum
};

class ProjectionResult {
 public:
  int frame = 0;
  int detector = 0;     // the detector set's position among all sets
  int usedDetector = 0; // its position among the used sets
  std::string entry;    // path of the entry the frame belongs to ("" for none)

  // Inserts before the first point with a larger position (equal positions
  // keep their arrival order).
  void InsertPoint(double position, double value, double weight);
  const std::vector<ProjectionPoint>& Points() const { return points_; }

  // Allocates the three per-pixel arrays with n entries, all EMPTY. False
  // when the memory is not there.
  bool AllocatePixels(std::size_t n);
  std::vector<double> angle, weight, value;

  // Mapping modes: cell layout of the worker's own map.
  double columnStep = 1.0, columnOrigin = 0.0, rowStep = 1.0, rowOrigin = 0.0;
  int columns = 0, rows = 0;
  std::unique_ptr<DoubleMap> map;

  // Frees lists, arrays and the map.
  void Free();

 private:
  std::vector<ProjectionPoint> points_;
};

}  // namespace kestrel
