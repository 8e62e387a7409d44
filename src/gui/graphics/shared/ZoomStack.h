#pragma once
// The zoom stack of a plot view: windows of the X and Y axes, newest on
// top. The bottom window is the full range and is never removed.

#include <vector>

namespace kestrel {

struct ZoomWindow {
  double xMin = -1.0;
  double yMin = -1.0;
  double xMax = 1.0;
  double yMax = 1.0;
};

class ZoomStack {
 public:
  ZoomStack() = default;

  // Replaces the bottom (full-range) window; the first call creates it.
  void SetBottom(const ZoomWindow& full);
  void Push(const ZoomWindow& window);
  // Removes the newest window unless it is the bottom one; true when one was
  // removed.
  bool Pop();
  // The newest window (the full range when nothing was pushed).
  const ZoomWindow& Current() const;
  const ZoomWindow& Bottom() const;
  // Number of windows, the bottom one included (0 before SetBottom).
  int Depth() const { return static_cast<int>(windows_.size()); }
  void Clear() { windows_.clear(); }

 private:
  std::vector<ZoomWindow> windows_;  // [0] is the bottom
};

}  // namespace kestrel
