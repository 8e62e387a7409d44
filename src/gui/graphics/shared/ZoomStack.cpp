// ZoomStack: the list of zoom windows of a plot view.
#include "graphics/shared/ZoomStack.h"

namespace kestrel {

void ZoomStack::SetBottom(const ZoomWindow& full) {
  if (windows_.empty()) {
    windows_.push_back(full);
  } else {
    windows_.front() = full;
  }
}

void ZoomStack::Push(const ZoomWindow& window) {
  // Without a full range the first window becomes it.
  windows_.push_back(window);
}

bool ZoomStack::Pop() {
  if (windows_.size() <= 1) return false;
  windows_.pop_back();
  return true;
}

const ZoomWindow& ZoomStack::Current() const {
  static const ZoomWindow kNone;
  return windows_.empty() ? kNone : windows_.back();
}

const ZoomWindow& ZoomStack::Bottom() const {
  static const ZoomWindow kNone;
  return windows_.empty() ? kNone : windows_.front();
}

}  // namespace kestrel
