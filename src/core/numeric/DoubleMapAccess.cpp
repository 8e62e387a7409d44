// DoubleMap: cell reads and writes, index and coordinate helpers.

#include <algorithm>
#include <cmath>

#include "numeric/DoubleMap.h"

namespace kestrel {

// Gives the cell's ratio value / reference, or EMPTY when the index leaves the map or either half
// is EMPTY. LoadPair picks the tiled or contiguous form, so every reader below works on both.
double DoubleMap::RatioAt(std::int64_t index) const {
  if (index < 0 || index >= cellCount_) return EMPTY;
  double v, r;
  LoadPair(index, v, r);
  if (v == EMPTY || r == EMPTY) return EMPTY;
  return v / r;
}

// The value counts only when the reference is set too. A cell holding a value with an EMPTY
// reference reads EMPTY, as Value would show it.
double DoubleMap::DataAt(std::int64_t index) const {
  if (index < 0 || index >= cellCount_) return EMPTY;
  double v, r;
  LoadPair(index, v, r);
  return r == EMPTY ? EMPTY : v;
}

// The mirror of DataAt: the reference counts only when the value is set.
double DoubleMap::ReferenceAt(std::int64_t index) const {
  if (index < 0 || index >= cellCount_) return EMPTY;
  double v, r;
  LoadPair(index, v, r);
  return v == EMPTY ? EMPTY : r;
}

// Each family falls back to the overload with one index fewer when the map
// has fewer dimensions and the surplus index is <= 0.
#define KESTREL_CELL_READS(Name, At)                                              \
  double DoubleMap::Name(int i) const { return dims_ == 1 ? At(Index1(i)) : EMPTY; } \
  double DoubleMap::Name(int i, int j) const {                                    \
    if (dims_ == 2) return At(Index2(i, j));                                      \
    return dims_ < 2 && j <= 0 ? Name(i) : EMPTY;                                 \
  }                                                                               \
  double DoubleMap::Name(int i, int j, int k) const {                             \
    if (dims_ == 3) return At(Index3(i, j, k));                                   \
    return dims_ < 3 && k <= 0 ? Name(i, j) : EMPTY;                              \
  }                                                                               \
  double DoubleMap::Name(int i, int j, int k, int l) const {                      \
    if (dims_ == 4) return At(Index4(i, j, k, l));                                \
    return dims_ < 4 && l <= 0 ? Name(i, j, k) : EMPTY;                           \
  }

// For example, on a 2D map Value(i, j, 0) falls back to Value(i, j), while Value(i, j, 3) is
// EMPTY. Index1..Index4 turn an out-of-range index into -1, and the *At readers turn -1 into
// EMPTY.
KESTREL_CELL_READS(Value, RatioAt)
KESTREL_CELL_READS(Data, DataAt)
KESTREL_CELL_READS(Reference, ReferenceAt)
#undef KESTREL_CELL_READS

double DoubleMap::ValueAt(std::int64_t index) const { return RatioAt(index); }

// Obtain makes the tile on its first write, so cells only take memory once something is added. The
// same accumulate-or-overwrite rule as Accumulate applies, under the busy byte of the cell inside
// its tile.
void DoubleMap::AccumulateTiled(std::int64_t index, double v, double r) {
  const SparseCells::Place p = tiles_->Locate(index);
  SparseCells::Tile* tile = tiles_->Obtain(p.tile);
  // The add is dropped without a return value. Callers learn of it only afterwards, through
  // LostCells.
  if (!tile) return;  // no memory: LostCells() tells
  double& value = tile->value[p.offset];
  double& reference = tile->reference[p.offset];
  AcquireLockByte(tile->busy[p.offset]);
  const double oldValue = LoadCell(value);
  const double oldReference = LoadCell(reference);
  if (oldValue != EMPTY && oldReference != EMPTY) {
    StoreCell(value, oldValue + v);
    StoreCell(reference, oldReference + r);
  } else {
    StoreCell(value, v);
    StoreCell(reference, r);
  }
  ReleaseLockByte(tile->busy[p.offset]);
}

// There is no bounds check here: Set and the other callers pass only indices already checked.
void DoubleMap::Store(std::int64_t index, double v, double r) {
  if (sparse_) {
    const SparseCells::Place p = tiles_->Locate(index);
    // An empty cell in a tile never made is empty already.
    SparseCells::Tile* tile = tiles_->Find(p.tile);
    // Find rather than Obtain, so storing EMPTY into untouched space makes no tile.
    if (!tile && (v == EMPTY || r == EMPTY)) return;
    if (!tile) tile = tiles_->Obtain(p.tile);
    if (!tile) return;
    AcquireLockByte(tile->busy[p.offset]);
    StoreCell(tile->value[p.offset], v);
    StoreCell(tile->reference[p.offset], r);
    ReleaseLockByte(tile->busy[p.offset]);
    return;
  }
  AcquireLockByte(busy_[index]);
  StoreCell(value_[index], v);
  StoreCell(reference_[index], r);
  ReleaseLockByte(busy_[index]);
}

bool DoubleMap::Set(double v, double r, int i, int j, int k) {
  if (dims_ != 3) return false;
  const std::int64_t index = Index3(i, j, k);
  if (index < 0) return false;
  Store(index, v, r);
  return true;
}

bool DoubleMap::Set(double v, double r, int i, int j, int k, int l) {
  if (dims_ != 4) return false;
  const std::int64_t index = Index4(i, j, k, l);
  if (index < 0) return false;
  Store(index, v, r);
  return true;
}

// The result is the nearest cell centre. For example, with origin 0.5 and step 0.25, x = 1.1 gives
// (0.6 / 0.25) = 2.4, which rounds to index 2.
std::int64_t DoubleMap::AxisIndex(double x, int d) const {
  // round() rounds half away from zero. The comparison also rejects results
  // that are not numbers (a zero step) or too large for an index.
  const double q = std::round((x - origin_[d]) / step_[d]);
  if (!(q >= 0.0 && q < static_cast<double>(sizes_[d]))) return -1;
  return static_cast<std::int64_t>(q);
}

bool DoubleMap::AddAtCoordinates(double v, double r, double x, double y, double z, double w) {
  if (dims_ < 1) return false;
  const double c[kMaxDims] = {x, y, z, w};
  std::int64_t index = 0;
  for (int d = 0; d < dims_; ++d) {
    // A coordinate outside its axis must not fall back to "not given": the
    // count would land in the first row or plane of the map.
    const std::int64_t n = c[d] == EMPTY ? 0 : AxisIndex(c[d], d);
    if (n < 0) return false;
    // Each n is below its axis size, so the summed index stays inside cellCount_.
    index += n * strides_[d];
  }
  Accumulate(index, v, r);
  return true;
}

// The two halves are added independently. A cell with an EMPTY value but a set reference gets
// value ov and reference r + orf. Cells empty in the other map are skipped, so they make no tile.
bool DoubleMap::AddMap(const DoubleMap* other) {
  if (!other || other->cellCount_ != cellCount_) return false;
  for (std::int64_t n = 0; n < cellCount_; ++n) {
    double ov, orf;
    other->LoadPair(n, ov, orf);
    if (ov == EMPTY || orf == EMPTY) continue;
    if (sparse_) {
      const SparseCells::Place p = tiles_->Locate(n);
      SparseCells::Tile* tile = tiles_->Obtain(p.tile);
      // Returns false with the earlier cells already added. The map is then partly accumulated.
      if (!tile) return false;
      AcquireLockByte(tile->busy[p.offset]);
      const double v = LoadCell(tile->value[p.offset]);
      const double r = LoadCell(tile->reference[p.offset]);
      StoreCell(tile->value[p.offset], v != EMPTY ? v + ov : ov);
      StoreCell(tile->reference[p.offset], r != EMPTY ? r + orf : orf);
      ReleaseLockByte(tile->busy[p.offset]);
      continue;
    }
    AcquireLockByte(busy_[n]);
    const double v = LoadCell(value_[n]);
    const double r = LoadCell(reference_[n]);
    StoreCell(value_[n], v != EMPTY ? v + ov : ov);
    StoreCell(reference_[n], r != EMPTY ? r + orf : orf);
    ReleaseLockByte(busy_[n]);
  }
  return true;
}

// Indices given as -1 count as "not given". For example, (2, 3, -1, -1) on a 3D map checks only
// the first two axes.
bool DoubleMap::IsInside(int i, int j, int k, int l) const {
  const int index[kMaxDims] = {i, j, k, l};
  int given = 0;
  while (given < kMaxDims && index[given] != -1) ++given;
  if (given == 0) return false;
  for (int d = given; d < kMaxDims; ++d)
    if (index[d] != -1) return false;  // given indices must be the leading ones
  for (int d = 0; d < given; ++d)
    if (d >= dims_ || index[d] < 0 || index[d] >= sizes_[d]) return false;
  return true;
}

std::int64_t DoubleMap::LinearIndex(int i, int j, int k, int l) const {
  const int index[kMaxDims] = {i, j, k, l};
  std::int64_t result = 0;
  // Stops at the first -1, so missing trailing indices count as 0. IndexOfCoordinates(x, y) on a
  // 3D map thus lands in plane 0.
  for (int d = 0; d < dims_ && index[d] != -1; ++d) result += index[d] * strides_[d];
  return result;
}

std::int64_t DoubleMap::IndexOfCoordinates(double x, double y, double z, double w) const {
  if (dims_ < 1) return -1;
  const double c[kMaxDims] = {x, y, z, w};
  int index[kMaxDims] = {-1, -1, -1, -1};
  for (int d = 0; d < dims_; ++d) {
    if (c[d] == EMPTY) continue;
    const std::int64_t n = AxisIndex(c[d], d);
    // An EMPTY leading coordinate followed by a given one leaves a -1 before a given index.
    // IsInside then rejects it, giving -1.
    if (n < 0) return -1;  // outside, not "not given"
    index[d] = static_cast<int>(n);
  }
  if (!IsInside(index[0], index[1], index[2], index[3])) return -1;
  return LinearIndex(index[0], index[1], index[2], index[3]);
}

double DoubleMap::ValueAtCoordinates(double x, double y, double z, double w) const {
  return ValueAt(IndexOfCoordinates(x, y, z, w));
}

bool DoubleMap::IndexToCoordinates(double* out, int n, std::int64_t index) const {
  if (!out || dims_ > n) return false;
  if (index < 0 || index >= cellCount_) {
    for (int d = 1; d <= n; ++d) out[d] = EMPTY;
    return false;
  }
  // Divides by strides from the last axis down. For example, with sizes 4 x 3 (strides 1, 4, 12)
  // and index 9: 9 / 4 = 2 remainder 1 for axis 2, then 1 / 1 = 1 for axis 1. So out[1] = 1 * step
  // + origin and out[2] = 2 * step + origin.
  for (int d = dims_; d >= 1; --d) {
    const std::int64_t q = index / strides_[d - 1];
    index %= strides_[d - 1];
    out[d] = q * step_[d - 1] + origin_[d - 1];
  }
  for (int d = dims_ + 1; d <= n; ++d) out[d] = EMPTY;
  return true;
}

bool DoubleMap::HasValue() const {
  if (sparse_) {
    bool found = false;
    // Only made tiles are visited, and every cell of an unmade tile is EMPTY. The callback cannot
    // stop the walk, so found merely latches.
    tiles_->ForEachMadeCell([&](std::int64_t, const SparseCells::Tile& tile, int o) {
      if (!found && tile.value[o] != EMPTY && tile.reference[o] != EMPTY && tile.value[o] / tile.reference[o] != EMPTY)
        found = true;
    });
    return found;
  }
  for (std::int64_t n = 0; n < cellCount_; ++n)
    if (RatioAt(n) != EMPTY) return true;
  return false;
}

// Without reset, an EMPTY min or max passed in counts as unset. Any other value seeds the search,
// which lets several maps be ranged in turn.
bool DoubleMap::ValueRange(double& min, double& max, bool reset) const {
  if (reset) {
    min = EMPTY;
    max = EMPTY;
  }
  for (std::int64_t n = 0; n < cellCount_; ++n) {
    const double v = RatioAt(n);
    // A ratio of 0 / 0 is not a number, and any comparison with it is false. Skipping it keeps it
    // from freezing min or max.
    if (v == EMPTY || std::isnan(v)) continue;
    if (min == EMPTY || v < min) min = v;
    if (max == EMPTY || v > max) max = v;
  }
  return min != EMPTY && max != EMPTY;
}

bool DoubleMap::ReadCells(std::int64_t first, std::int64_t count, double* v, double* r) const {
  // Unlike WriteCells, a zero count is refused here.
  if (first < 0 || count <= 0 || first + count > cellCount_) return false;
  if (sparse_) return tiles_->Read(first, count, v, r);
  for (std::int64_t k = 0; k < count; ++k) {
    if (v) v[k] = LoadCell(value_[first + k]);
    if (r) r[k] = LoadCell(reference_[first + k]);
  }
  return true;
}

bool DoubleMap::WriteCells(std::int64_t first, std::int64_t count, const double* v, const double* r) {
  if (first < 0 || count < 0 || first + count > cellCount_) return false;
  // Tiles decide for themselves which runs need a tile.
  if (sparse_) return tiles_->Write(first, count, v, r);
  if (!value_) return false;
  // A plain copy without busy bytes, so no worker may write the map meanwhile. Both v and r are
  // read in full.
  std::copy(v, v + count, value_ + first);
  std::copy(r, r + count, reference_ + first);
  return true;
}

std::int64_t DoubleMap::BrightestCell() const {
  std::int64_t best = -1;
  double brightest = EMPTY;
  for (std::int64_t n = 0; n < cellCount_; ++n) {
    const double v = RatioAt(n);
    if (v == EMPTY || std::isnan(v)) continue;
    // The strict > keeps the first of equal maxima.
    if (best < 0 || v > brightest) {
      brightest = v;
      best = n;
    }
  }
  return best;
}

}  // namespace kestrel
