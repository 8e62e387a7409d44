#pragma once
// The pixel loops of the linear-detector transformation.
//
// Three-dimensional modes run on slabs: a worker that owns the owner-axis
// range [ownerFrom, ownerTo) of the map (see LdetPlan.h) takes, frame by
// frame, the rows of the frame that reach its range, and adds their pixels
// into cells no other worker writes -- without any lock. Neighbouring
// pixels that land in the same cell are summed first and added once.
//
// Two-dimensional modes (7, 8, 9) take whole frames; as several workers
// reach the same cells, a frame's sums are gathered per cell first
// (CellSumCache) and added into the map block by block in block order.
//
// The value of a pixel (x, y) of frame i is data x factor - background, or
// efficiency x data x factor - background; a negative background or factor,
// an efficiency of 0 or less, or a pixel outside the window leaves it out.

#include <cstdint>
#include <memory>
#include <vector>

#include "numeric/OrderedMerge.h"
#include "transform/LdetPlan.h"

namespace kestrel {

class DoubleMap;
class SparseCells;

// The rows of one frame a worker has read: rows rowFirst .. rowFirst +
// rowCount - 1, each `columns` wide.
struct FrameRows {
  int frame = 0;
  int rowFirst = 0;
  int rowCount = 0;
  const double* data = nullptr;
  const double* factor = nullptr;      // null without a factor dataset
  const double* background = nullptr;  // null without a background dataset
};

// Sums of neighbouring pixels that reach one cell, waiting to be added.
struct CellSum {
  std::int64_t cell;
  double value;
  double weight;
};

// Per-worker buffers of the loops.
struct KernelScratch {
  std::vector<double> data, factor, background, values;
  // The frame the rows point into, when it comes from the frame cache.
  std::shared_ptr<const std::vector<double>> frame;
  // Region deletion: per pixel of a row the first copy deleted.
  std::vector<unsigned char> cut;
  // Entries waiting to be added: sums[0 .. sumCount - 1] (the vector only
  // grows, so that its memory is reused).
  std::vector<CellSum> sums;
  std::size_t sumCount = 0;
};

// The values of row y (index x for every column of the detector; EMPTY
// where a pixel is left out), from the rows read.
const double* RowValues(const LdetDataSet& set, const FrameRows& rows, int y, KernelScratch& scratch);

struct SlabTarget {
  double* value = nullptr;
  double* reference = nullptr;
  SparseCells* tiles = nullptr;  // a tiled map: its tiles (value, reference unused)
  int ownerFrom = 0, ownerTo = 0;  // owner indices [from, to)
  bool sideEffects = false;        // pixels outside the map still count
};

// Adds the pixels of the rows read that belong to the slab; returns the
// number of pixels used. The separable routine lists its sums in the
// scratch (several frames may be listed before FlushSums adds them).
std::int64_t AccumulateSlab(const LdetSettings& s, PlanKind kind, const LdetDataSet& set, const FramePlan& plan,
                            const FrameRows& rows, const SlabTarget& target, KernelScratch& scratch);

// Adds the listed sums into the slab's cells.
void FlushSums(const SlabTarget& target, KernelScratch& scratch);

// Entries listed beyond which a worker adds them.
inline constexpr std::size_t kSumsToFlush = 8192;

// Two-dimensional modes: the sums of the whole frame `i` (all rows read)
// per cell, appended to `additions` in a fixed order; the run adds them into
// the map in the order of its blocks of frames.
std::int64_t AccumulateFrame(const LdetSettings& s, const LdetDataSet& set, const LdetFrame& frame,
                             const FrameRows& rows, int rowLow, int rowHigh, std::vector<CellAddition>& additions,
                             KernelScratch& scratch);

// Rows of the window that modes 7 to 9 use: the "LDET Simulation" limits
// narrow the window's rows.
void LimitedRows(const LdetSettings& s, const LdetDataSet& set, int& low, int& high);

}  // namespace kestrel
