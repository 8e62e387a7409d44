#include "geometry/projection/CT_Copy2DoubleMap.h"

#include <algorithm>
#include <vector>

#include "support/Hooks.h"
#include "geometry/projection/NodeElements.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "nexus/NXdaten.h"

namespace kestrel {

void CT_Copy2DoubleMap::Setup(int frame, int detector, DoubleMap* target, bool swap, NXattribute* source,
                              NXattribute* factor, double reference, const CopyWindow& window, NexusTree* tree) {
  frame_ = frame;
  detector_ = detector;
  target_ = target;
  swap_ = swap;
  source_ = source;
  factor_ = factor;
  reference_ = reference;
  window_ = window;
  tree_ = tree;
}

bool CT_Copy2DoubleMap::Supports(NXattribute* source, bool swap) {
  return swap && LayoutOf(source).valid && AsNode(source) && AsNode(source)->Rank() == 3;
}

bool CT_Copy2DoubleMap::Calculate() {
  if (!firstCall_) ShowMessage("Doppelter Aufruf von CT_Cioy2DoubleMap Thread");
  firstCall_ = false;
  struct CountDone {
    std::atomic<std::int64_t>* counter;
    ~CountDone() {
      if (counter) counter->fetch_add(1);
    }
  } countDone{done_.get()};
  if (!target_ || !source_ || !swap_) return false;
  const FrameLayout layout = LayoutOf(source_);
  if (!layout.valid || frame_ < 0 || frame_ >= layout.frames) return false;
  const int B = target_->AxisSize(1), C = target_->AxisSize(2);
  if (B <= 0 || C <= 0) return false;
  NodeUse sourceUse(source_, tree_);
  NodeUse factorUse(factor_, tree_);
  const int f = layout.columns, e = layout.rows;
  std::vector<double> pixels, factor;
  auto unread = [this] {
    if (unread_) unread_->fetch_add(1);
    return false;
  };
  if (!ReadFrames(tree_, source_, frame_, 1, pixels)) return unread();
  const bool withFactor = factor_ != nullptr;
  if (withFactor && !ReadElements(factor_, 0, static_cast<std::int64_t>(f) * e, factor)) return unread();

  const int y1 = std::max(window_.yStart, 0);
  const int y2 = std::min(window_.yEnd < 0 ? C : std::min(window_.yEnd, C), e);
  const int x1 = std::max(window_.xStart, 0);
  const int x2 = std::min((window_.xEnd < 0 || window_.xEnd >= B) ? B : window_.xEnd, f);
  const int dims = target_->Dims();
  const int slice = slot_ >= 0 ? slot_ : frame_;
  // With a known reference the worker's rows go in whole: the worker owns
  // its slice of a contiguous map (no other worker writes a cell of it), so
  // the cells' busy bytes, which guard cells shared between writers, are
  // not needed there.
  const int D = target_->AxisSize(3), E = dims == 4 ? target_->AxisSize(4) : 1;
  const int detector = dims == 4 ? detector_ : 0;
  if (reference_ != EMPTY && !target_->IsTiled() && (dims == 3 || dims == 4) && slice >= 0 && slice < D &&
      detector >= 0 && detector < E && x2 > x1) {
    std::vector<double> values(static_cast<std::size_t>(x2 - x1)), references(values.size(), reference_);
    for (int i = y1; i < y2; ++i) {
      for (int x = x1; x < x2; ++x) {
        const std::size_t s = static_cast<std::size_t>(x + static_cast<std::int64_t>(f) * i);
        double value = pixels[s];
        if (withFactor) {
          const double g = factor[s];
          value = g == EMPTY || value == EMPTY ? EMPTY : value * g;
        }
        values[static_cast<std::size_t>(x - x1)] = value;
      }
      const std::int64_t first =
          x1 + static_cast<std::int64_t>(B) * (i + static_cast<std::int64_t>(C) * (slice + static_cast<std::int64_t>(D) * detector));
      if (!target_->WriteCells(first, x2 - x1, values.data(), references.data())) return false;
    }
    return true;
  }
  for (int i = y1; i < y2; ++i) {
    for (int x = x1; x < x2; ++x) {
      const std::size_t s = static_cast<std::size_t>(x + static_cast<std::int64_t>(f) * i);
      double value = pixels[s];
      if (withFactor) {
        const double g = factor[s];
        value = g == EMPTY || value == EMPTY ? EMPTY : value * g;
      }
      double reference = reference_;
      if (reference == EMPTY)
        reference = dims == 4 ? target_->Reference(x, i, slice, detector_) : target_->Reference(x, i, slice);
      if (dims == 4)
        target_->Set(value, reference, x, i, slice, detector_);
      else
        target_->Set(value, reference, x, i, slice);
    }
  }
  return true;
}

}  // namespace kestrel
