#pragma once
// What a calculation manager needs of the view it fills: the map, and the
// notifications it sends. Every callback is optional.

#include <atomic>
#include <functional>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

struct CalcViewLink {
  DoubleMap* map = nullptr;   // the view's map (not owned)
  double scaleFactor = EMPTY; // the view's scale factor; EMPTY: none
  // The view's first-axis choice is "Last Index" (the copies then keep the
  // source order instead of swapping the first two axes).
  bool firstAxisLastIndex = false;
  std::atomic<int>* runningJobs = nullptr;  // the document's job counter

  std::function<void(bool upToDate)> setUpToDate;
  // Value range of the map and range of its first axis.
  std::function<void(double valueMin, double valueMax, double axisMin, double axisMax)> setRanges;
  // Coordinate limits of the first two axes.
  std::function<void(double x0, double x1, double y0, double y1)> setCoordinateLimits;
  // Slice counts of the third and fourth axes.
  std::function<void(int slices, int slices2)> setSliceCounts;
  // "Recalculation finished" (user message 1029).
  std::function<void()> recalculated;
};

}  // namespace kestrel
