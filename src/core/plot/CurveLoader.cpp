// LoadCurves: the curves of a dataset as a chain of one-dimensional maps.
#include "plot/CurveLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "nexus/NXdaten.h"
#include "nexus/NexusTypes.h"
#include "nexus/SparseElements.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Stores the text only when a sink is given and always returns false, so a check can end with
// `return Fail(...)`; with a null error the text is dropped.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// A value counts only when it is neither the EMPTY marker nor NaN or infinite; anything else
// leaves a curve cell empty or is left out of a rank-3 sum.
bool Usable(double v) { return v != EMPTY && std::isfinite(v); }

// The shape of the curves of a dataset.
struct CurveShape {
  // Number of curves (maps in the chain) and number of cells in each of them.
  int layers = 0;
  int points = 0;
};

// Reads elements of a locked node; elements beyond its buffer read as EMPTY.
class LockedElements {
 public:
  // count_ caps the node's element count by what the storage really holds: the sparse count, or
  // the whole elements in the buffer. For example, 100 elements of 8 bytes over a 796-byte buffer
  // give 99. Without a buffer or with a non-positive element size it is 0, so every read gives
  // EMPTY.
  explicit LockedElements(const NXdaten& node)
      : type_(node.Type()), size_(ElementSizeOf(node.Type())), data_(node.DataLocked()), sparse_(node.SparseLocked()) {
    const std::int64_t bytes = static_cast<std::int64_t>(node.DataBytesLocked());
    if (sparse_)
      count_ = std::min<std::int64_t>(node.ElementCountLocked(), sparse_->Count());
    else
      count_ = size_ > 0 && data_ ? std::min<std::int64_t>(node.ElementCountLocked(), bytes / size_) : 0;
  }
  double operator[](std::int64_t index) const {
    // An index outside the readable elements gives EMPTY, which Usable rejects, so a short buffer
    // leaves cells empty instead of being read past its end.
    if (index < 0 || index >= count_) return EMPTY;
    if (sparse_) return sparse_->Get(index);
    return ElementToDouble(type_, data_ + index * size_);
  }
  // Element `index` for any curve.
  double At(int, std::int64_t index) const { return (*this)[index]; }

 private:
  std::int32_t type_;
  std::int64_t size_;
  const std::byte* data_;
  const SparseElements* sparse_;
  // Elements that can be read; every index at or above it reads as EMPTY.
  std::int64_t count_ = 0;
};

// The chain of `layers` maps of `points` cells, starting at `first`; the
// maps in chain order, empty when one could not be made.
std::vector<DoubleMap*> MakeChain(DoubleMap& first, int layers, int points) {
  std::vector<DoubleMap*> maps;
  // first is cleared before it is re-created, so no map of an earlier chain stays behind it.
  first.Clear(true);
  if (!first.Create(points)) return maps;
  maps.reserve(static_cast<std::size_t>(layers));
  maps.push_back(&first);
  for (int l = 1; l < layers; ++l) {
    // Appending to the last map keeps the chain walk short.
    DoubleMap* next = maps.back()->AppendMap(points);
    // A failed append, or a map that is not one-dimensional, clears the whole chain again, so the
    // caller gets either all `layers` maps or none.
    if (next == nullptr || next->Dims() != 1) {
      first.Clear(true);
      return {};
    }
    maps.push_back(next);
  }
  return maps;
}

// The elements of frames read on demand: rank 3 one frame per curve
// (elements [l, *, *]), ranks 1 and 2 the whole dataset as frame 0.
class FrameElements {
 public:
  // Only a reference to the reader is kept; it must outlive this object.
  FrameElements(const CurveFrameReader& read, int rank, std::int64_t frameSize)
      : read_(read), rank_(rank), frameSize_(frameSize) {}
  // Element `index` (of the whole dataset) of curve `layer`.
  double At(int layer, std::int64_t index) {
    const int frame = rank_ == 3 ? layer : 0;
    // A frame is read only when the requested one changes. FillCurves walks the curves in order,
    // so each frame is read once and only one is held.
    if (frame != loaded_) {
      loaded_ = frame;
      // Only the first frame that fails is recorded; LoadCurves checks it after the fill.
      if (!read_(frame, frame_) && failed_ < 0) failed_ = frame;
    }
    // Turns the dataset index into an index within the frame. With d2 = 4 and d3 = 5 (frameSize
    // 20), element (2*4+1)*5+3 = 48 of curve 2 is 48 - 40 = 8 in frame 2; ranks 1 and 2 always use
    // frame 0, offset 0.
    const std::int64_t at = index - static_cast<std::int64_t>(frame) * frameSize_;
    return at >= 0 && at < static_cast<std::int64_t>(frame_.size()) ? frame_[static_cast<std::size_t>(at)] : EMPTY;
  }
  int Failed() const { return failed_; }

 private:
  const CurveFrameReader& read_;
  int rank_;
  std::int64_t frameSize_;
  std::vector<double> frame_;
  int loaded_ = -1;
  int failed_ = -1;
};

// What the checks of a dataset give: its curves' shape and dimensions.
struct CurveSource {
  CurveShape shape;
  int rank = 0;
  // The second and third dimensions, 1 where the rank has none; they are the strides of the index
  // arithmetic in FillCurves.
  std::int64_t d2 = 1;
  std::int64_t d3 = 1;
};

// Checks the node and derives the curves' shape from its type and dimensions alone, without
// reading data; both LoadCurves variants call it first.
bool CheckCurveSource(const NXdaten& node, bool lastIndex, CurveSource& source, std::string* error) {
  if (node.IsGroup()) return Fail(error, "A group holds no curves; choose a dataset.");
  const std::int32_t type = node.Type();
  if (type == nxtype::kChar || ElementSizeOf(type) <= 0) {
    return Fail(error, "Only numeric datasets can be drawn as curves.");
  }
  const std::vector<std::int32_t> dims = node.Dims();
  const int rank = static_cast<int>(dims.size());
  if (rank < 1 || rank > 3) {
    return Fail(error, "Only datasets of rank 1, 2 or 3 can be drawn as curves (this one has rank " +
                           std::to_string(rank) + ").");
  }
  for (std::int32_t d : dims) {
    if (d < 1) return Fail(error, "The dataset holds no data.");
  }
  // A negative product of the dimensions is refused as a dataset too large.
  if (ProductOfDims(dims) < 0) return Fail(error, "The dataset is too large.");
  CurveShape shape;
  if (rank == 1) {
    shape = {1, dims[0]};
  } else if (rank == 2) {
    // For dims (3, 5): with lastIndex 5 curves of 3 cells (one per column), without it 3 curves of
    // 5 cells (one per row).
    shape = lastIndex ? CurveShape{dims[1], dims[0]} : CurveShape{dims[0], dims[1]};
  } else {
    shape = {dims[0], dims[2]};
  }
  if (shape.layers > kMaxCurves) {
    std::string text = "The dataset gives " + std::to_string(shape.layers) + " curves; at most " +
                       std::to_string(kMaxCurves) + " can be drawn.";
    // The hint is added only for rank 2 without lastIndex, the one case where that setting changes
    // how many curves there are.
    if (rank == 2 && !lastIndex) text += " The X axis variable \"Last Index\" gives one curve per column.";
    return Fail(error, text);
  }
  source.shape = shape;
  source.rank = rank;
  source.d2 = rank > 1 ? dims[1] : 1;
  source.d3 = rank > 2 ? dims[2] : 1;
  return true;
}

// Fills the chain from `elements` (At(layer, index) gives element `index`
// of the dataset, read for curve `layer`).
template <class Elements>
bool FillCurves(const CurveSource& source, double monitor, bool lastIndex, DoubleMap& first, Elements& elements,
                CurveLoadResult& result, std::string* error) {
  if (monitor == EMPTY) monitor = 1.0;
  // Only a finite, positive Monitor scales; any other gives every counted element the reference 1,
  // and the Y range is then taken over the raw sums.
  const bool scaled = std::isfinite(monitor) && monitor > 0.0;
  const double reference = scaled ? monitor : 1.0;
  const CurveShape shape = source.shape;
  const int rank = source.rank;

  // The whole chain is made before any element is read; a failure is reported as lack of memory.
  const std::vector<DoubleMap*> maps = MakeChain(first, shape.layers, shape.points);
  if (maps.empty()) return Fail(error, "Not enough memory for the curves.");

  const std::int64_t d2 = source.d2;
  const std::int64_t d3 = source.d3;
  double yMin = EMPTY;
  double yMax = EMPTY;
  for (int l = 0; l < shape.layers; ++l) {
    DoubleMap& map = *maps[static_cast<std::size_t>(l)];
    double* values = map.ValueArray();
    double* references = map.ReferenceArray();
    for (int i = 0; i < shape.points; ++i) {
      double sum = 0.0;
      int count = 0;
      if (rank == 3) {
        for (std::int64_t j = 0; j < d2; ++j) {
          // Cell i of curve l sums over the middle dimension. With d2 = 4, d3 = 5, l = 2 and i = 3
          // it reads elements 43, 48, 53 and 58.
          const double v = elements.At(l, (l * d2 + j) * d3 + i);
          if (!Usable(v)) continue;
          sum += v;
          ++count;
        }
      } else {
        // Rank 2 reads column l with lastIndex and row l without it: with d2 = 5, l = 1 and i = 2
        // that is element 11 or element 7.
        const std::int64_t index = rank == 1 ? i : lastIndex ? i * d2 + l : l * d2 + i;
        const double v = elements.At(l, index);
        if (Usable(v)) {
          sum = v;
          count = 1;
        }
      }
      // A sum of finite values can still overflow to infinity; such a cell is skipped like one
      // without any usable element.
      if (count == 0 || !std::isfinite(sum)) continue;  // the cell stays empty
      values[i] = sum;
      references[i] = count * reference;
      // For a positive Monitor this is the mean: sum 12 over 3 elements with Monitor 2 gives
      // reference 6 and 12 / 6 * 2 = 4.
      const double shown = scaled ? sum / references[i] * monitor : sum;
      if (!std::isfinite(shown)) continue;
      // EMPTY marks "no value yet", so the first shown value sets both ends of the range.
      yMin = yMin == EMPTY ? shown : std::min(yMin, shown);
      yMax = yMax == EMPTY ? shown : std::max(yMax, shown);
    }
  }
  result.layers = shape.layers;
  result.points = shape.points;
  result.yMin = yMin;
  result.yMax = yMax;
  return true;
}

}  // namespace

bool LoadCurves(NXdaten& node, double monitor, bool lastIndex, DoubleMap& first, CurveLoadResult& result,
                std::string* error) {
  // The result is reset first, so every failure returns the defaults.
  result = CurveLoadResult{};
  CurveSource source;
  if (!CheckCurveSource(node, lastIndex, source, error)) return false;
  if (!node.InMemory() || !node.HasData()) return Fail(error, "The data of the dataset are not in memory.");
  // The lock lives until the return, so LockedElements is built and every element is read while it
  // is held.
  const NodeLock lock(node);
  LockedElements elements(node);
  return FillCurves(source, monitor, lastIndex, first, elements, result, error);
}

bool LoadCurves(NXdaten& node, const CurveFrameReader& read, double monitor, bool lastIndex, DoubleMap& first,
                CurveLoadResult& result, std::string* error) {
  result = CurveLoadResult{};
  CurveSource source;
  if (!CheckCurveSource(node, lastIndex, source, error)) return false;
  // The frame size d2 * d3 is the offset stride of rank-3 frames; for ranks 1 and 2 only frame 0
  // is used, so it does not matter there.
  FrameElements elements(read, source.rank, source.d2 * source.d3);
  if (!FillCurves(source, monitor, lastIndex, first, elements, result, error)) return false;
  // A failed frame is seen only after the fill; the chain is then cleared and the result reset, so
  // no partly read curves are returned.
  if (elements.Failed() >= 0) {
    first.Clear(true);
    result = CurveLoadResult{};
    return Fail(error, "Frame " + std::to_string(elements.Failed()) + " of " + node.GetPath() + " cannot be read.");
  }
  return true;
}

}  // namespace kestrel
