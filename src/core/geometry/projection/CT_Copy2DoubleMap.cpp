/*
 * Copies one frame of a rank-3 detector dataset into a DoubleMap slice, multiplied by an optional
 * per-pixel factor, with a reference per cell. Setup stores the inputs, and Calculate does the
 * work. Calculate clips the window to both the map and the frame, then takes one of three paths. A
 * worker that owns a contiguous slice and copies a whole frame with no factor reads straight into
 * the map's value array. An owned slice with a window or a factor is written row by row through
 * WriteCells. Any other case goes cell by cell through Set. The done counter rises on every exit;
 * the unread counter rises only when the frame or the factor cannot be read.
 */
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
  // Only the swapped layout is handled, and the source must be a valid frame layout and a rank-3
  // node.
  return swap && LayoutOf(source).valid && AsNode(source) && AsNode(source)->Rank() == 3;
}

bool CT_Copy2DoubleMap::Calculate() {
  // A second Calculate on the same worker only shows a message and then runs again.
  if (!firstCall_) ShowMessage("Doppelter Aufruf von CT_Cioy2DoubleMap Thread");
  firstCall_ = false;
  // The destructor counts the worker as done on every return path, including the early false
  // returns below.
  struct CountDone {
    std::atomic<std::int64_t>* counter;
    ~CountDone() {
      if (counter) counter->fetch_add(1);
    }
  } countDone{done_.get()};
  // A missing target or source, or an unswapped map, fails without touching the unread counter.
  if (!target_ || !source_ || !swap_) return false;
  const FrameLayout layout = LayoutOf(source_);
  if (!layout.valid || frame_ < 0 || frame_ >= layout.frames) return false;
  // B and C are the map's columns and rows per slice; f and e below are the frame's columns and
  // rows.
  const int B = target_->AxisSize(1), C = target_->AxisSize(2);
  if (B <= 0 || C <= 0) return false;
  NodeUse sourceUse(source_, tree_);
  NodeUse factorUse(factor_, tree_);
  const int f = layout.columns, e = layout.rows;
  const bool withFactor = factor_ != nullptr;
  // Counts the frame as unread and yields false, so "return unread()" ends Calculate as a failure.
  auto unread = [this] {
    if (unread_) unread_->fetch_add(1);
    return false;
  };

  const int y1 = std::max(window_.yStart, 0);
  // Ends are exclusive and -1 means no limit. E.g. yEnd -1, C 256 and e 200 give y2 200, because
  // the frame's rows cap the map's.
  const int y2 = std::min(window_.yEnd < 0 ? C : std::min(window_.yEnd, C), e);
  const int x1 = std::max(window_.xStart, 0);
  // An xEnd at or beyond B is treated like no limit.
  const int x2 = std::min((window_.xEnd < 0 || window_.xEnd >= B) ? B : window_.xEnd, f);
  const int dims = target_->Dims();
  const int slice = slot_ >= 0 ? slot_ : frame_;
  // With a known reference the worker's rows go in whole: the worker owns
  // its slice of a contiguous map (no other worker writes a cell of it), so
  // the cells' busy bytes, which guard cells shared between writers, are
  // not needed there.
  const int D = target_->AxisSize(3), E = dims == 4 ? target_->AxisSize(4) : 1;
  // A three-dimensional map has no detector axis, so the detector index counts as 0 there.
  const int detector = dims == 4 ? detector_ : 0;
  const bool ownSlice = reference_ != EMPTY && !target_->IsTiled() && (dims == 3 || dims == 4) && slice >= 0 &&
                        slice < D && detector >= 0 && detector < E;
  const std::int64_t sliceCells = static_cast<std::int64_t>(B) * C;
  // The slice starts after slice + D*detector whole slices of B*C cells. E.g. B 4, C 3, D 10,
  // slice 2 and detector 1 give 12*(2+10) = 144.
  const std::int64_t sliceStart = sliceCells * (slice + static_cast<std::int64_t>(D) * detector);
  // A frame of the slice's own shape, whole and without factor, is read
  // straight into the slice's values.
  if (ownSlice && !withFactor && f == B && e == C && x1 == 0 && y1 == 0 && x2 == B && y2 == C) {
    double* values = target_->ValueArray();
    double* references = target_->ReferenceArray();
    if (!values || !references) return false;
    std::vector<double> spare;
    // On a failed read the slice's values and references are filled with EMPTY, so the whole slice
    // still counts as written.
    const bool read = ReadFrameInto(tree_, source_, frame_, values + sliceStart, spare);
    std::fill(references + sliceStart, references + sliceStart + sliceCells, read ? reference_ : EMPTY);
    if (!read) std::fill(values + sliceStart, values + sliceStart + sliceCells, EMPTY);
    wroteWholeSlice_ = true;
    return read || unread();
  }
  std::vector<double> pixels, factor;
  if (!ReadFrames(tree_, source_, frame_, 1, pixels)) return unread();
  // The factor is read as f*e elements from its start, the same for every frame.
  if (withFactor && !ReadElements(factor_, 0, static_cast<std::int64_t>(f) * e, factor)) return unread();
  // The pixel's counts, times its factor (EMPTY where either is).
  auto pixelValue = [&](int x, int i) {
    const std::size_t s = static_cast<std::size_t>(x + static_cast<std::int64_t>(f) * i);
    const double value = pixels[s];
    if (!withFactor) return value;
    const double g = factor[s];
    return g == EMPTY || value == EMPTY ? EMPTY : value * g;
  };

  if (ownSlice && x2 > x1) {
    // Outside a window the slice's cells are empty.
    const bool window = !(x1 == 0 && y1 == 0 && x2 == B && y2 == C);
    // The row writes below cover only columns x1..x2 of rows y1..y2, so the whole slice is cleared
    // first.
    if (window) {
      double* values = target_->ValueArray();
      double* references = target_->ReferenceArray();
      if (!values || !references) return false;
      std::fill(values + sliceStart, values + sliceStart + sliceCells, EMPTY);
      std::fill(references + sliceStart, references + sliceStart + sliceCells, EMPTY);
    }
    // One row buffer is reused for every row; every cell in it gets the worker's fixed reference.
    std::vector<double> values(static_cast<std::size_t>(x2 - x1)), references(values.size(), reference_);
    for (int i = y1; i < y2; ++i) {
      for (int x = x1; x < x2; ++x) {
        const double value = pixelValue(x, i);
        values[static_cast<std::size_t>(x - x1)] = value;
      }
      // Row i of the slice starts B*i cells in, and the window's first column adds x1.
      const std::int64_t first = sliceStart + x1 + static_cast<std::int64_t>(B) * i;
      if (!target_->WriteCells(first, x2 - x1, values.data(), references.data())) return false;
    }
    wroteWholeSlice_ = true;
    return true;
  }
  // Fallback for tiled or shared maps, or when no reference was given: each cell is written
  // through Set.
  for (int i = y1; i < y2; ++i) {
    for (int x = x1; x < x2; ++x) {
      const double value = pixelValue(x, i);
      double reference = reference_;
      // Without a given reference, each cell keeps the reference the map already holds.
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
