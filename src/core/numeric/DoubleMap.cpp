// DoubleMap: shape, lifecycle, chain and axes.

#include "numeric/DoubleMap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "support/Hooks.h"
#include "numeric/CellFill.h"

namespace kestrel {

// A shape under construction: built completely before it replaces the
// map's old one, so that a failure leaves nothing half made and a map can
// be built from itself or from its own alias.
struct DoubleMap::Shape {
  int dims = 0;
  int sizes[kMaxDims] = {};
  std::int64_t cellCount = 0;
  std::int64_t strides[kMaxDims + 1] = {};
  std::unique_ptr<DoubleMapAxis> axes[kMaxDims];
  CellArray<double> value;
  CellArray<double> reference;
  CellArray<std::uint8_t> busy;
  std::int64_t keptCells = -1;  // cell count of arrays handed in for reuse
  bool tiled = false;           // the cells go into tiles made on first write
  double step[kMaxDims] = {1, 1, 1, 1};
  double origin[kMaxDims] = {0, 0, 0, 0};
};

namespace {
// An empty store of tiles; null without memory.
std::shared_ptr<SparseCells> NewTileStore() {
  try {
    return std::make_shared<SparseCells>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// 16 M cells: a dense map of 272 MB.
std::atomic<std::int64_t> sparseThreshold{std::int64_t{1} << 24};
}  // namespace

std::int64_t DoubleMap::SparseCellThreshold() { return sparseThreshold.load(std::memory_order_relaxed); }

std::int64_t DoubleMap::SetSparseCellThreshold(std::int64_t cells) {
  return sparseThreshold.exchange(std::max<std::int64_t>(1, cells), std::memory_order_relaxed);
}

bool DoubleMap::UseTiles(std::int64_t cells, int dims) const {
  return dims >= 3 && cells >= SparseCellThreshold();
}

DoubleMap::DoubleMap() = default;

DoubleMap::~DoubleMap() { Clear(true); }

bool DoubleMap::BuildShape(const int* sizes, int dims, bool withMessages, Shape& shape) const {
  shape.dims = dims;
  shape.strides[0] = 1;
  std::int64_t cells = 1;
  bool overflow = false;
  std::uint64_t axisBytes = 0;
  for (int d = 0; d < dims; ++d) {
    shape.sizes[d] = sizes[d];
    if (__builtin_mul_overflow(cells, static_cast<std::int64_t>(sizes[d]), &cells)) overflow = true;
    shape.strides[d + 1] = cells;
    axisBytes += static_cast<std::uint64_t>(sizes[d]) * sizeof(double);
  }
  shape.cellCount = overflow ? 0 : cells;
  // Refuse sizes that cannot be held before anything is allocated: a lazily
  // committing system would hand out the address space and fail later.
  // A tiled map holds only the tiles written, but a map of which even an
  // eighth cannot be held is refused all the same.
  const bool tiled = !overflow && cells > 0 && UseTiles(cells, dims);
  std::uint64_t cellBytes = 0;
  const bool sizeOk = !overflow && ByteCount(cells, 2 * sizeof(double) + 1, cellBytes);
  if (tiled) cellBytes /= 8;
  const bool valueFits = sizeOk && FitsInMemory(axisBytes + cellBytes / 2);
  const bool referenceFits = sizeOk && FitsInMemory(axisBytes + cellBytes);
  if (!valueFits || !referenceFits) {
    if (withMessages && !valueFits) ShowMessage("Data Matrix can not create");
    if (withMessages) ShowMessage("Reference Matrix can not create");
    return false;
  }

  for (int d = 0; d < dims; ++d) {
    shape.axes[d].reset(new (std::nothrow) DoubleMapAxis);
    if (!shape.axes[d] || !shape.axes[d]->Create(sizes[d], std::string())) return false;
  }
  if (tiled) {
    // Tiles are made as cells are written: only their table is made (on
    // installing the shape).
    shape.tiled = true;
    shape.value.Release();
    shape.reference.Release();
    shape.busy.Release();
    return true;
  }

  // Arrays handed in with the shape (a map re-created with its own cell
  // count) are kept. New arrays may hold anything: every caller fills them.
  if (shape.value && shape.reference && shape.busy && shape.keptCells == cells) return true;
  shape.value.Release();
  shape.reference.Release();
  shape.busy.Release();
  const bool valueOk = shape.value.Allocate(cells, BlockInit::Any);
  if (!valueOk && withMessages) ShowMessage("Data Matrix can not create");
  const bool referenceOk = shape.reference.Allocate(cells, BlockInit::Any);
  if (!referenceOk && withMessages) ShowMessage("Reference Matrix can not create");
  const bool busyOk = shape.busy.Allocate(cells, BlockInit::Any);
  return valueOk && referenceOk && busyOk;
}

bool DoubleMap::Install(Shape& shape) {
  tiles_.reset();
  sparse_ = false;
  aliasSource_ = nullptr;
  if (shape.tiled) {
    tiles_ = NewTileStore();
    if (!tiles_ || !tiles_->Create(shape.sizes, shape.dims)) return false;
  }
  sparse_ = shape.tiled;
  valueStore_ = std::move(shape.value);
  referenceStore_ = std::move(shape.reference);
  busyStore_ = std::move(shape.busy);
  value_ = valueStore_.Data();
  reference_ = referenceStore_.Data();
  busy_ = busyStore_.Data();
  dims_ = shape.dims;
  mode_ = kOwner;
  cellCount_ = shape.cellCount;
  for (int d = 0; d <= kMaxDims; ++d) strides_[d] = d <= shape.dims ? shape.strides[d] : 0;
  for (int d = 0; d < kMaxDims; ++d) {
    axisStore_[d] = std::move(shape.axes[d]);
    axes_[d] = axisStore_[d].get();
    sizes_[d] = d < shape.dims ? shape.sizes[d] : 0;
    step_[d] = shape.step[d];
    origin_[d] = shape.origin[d];
  }
  return true;
}

bool DoubleMap::Create(int n1, int n2, int n3, int n4) {
  // An owner re-created with the same number of cells keeps its cell arrays:
  // a view that recomputes its map gets it without new memory from the
  // system, whose first touch of every page costs more than filling it.
  Shape shape;
  const bool canKeep = mode_ == kOwner && valueStore_ && referenceStore_ && busyStore_;
  if (canKeep) {
    shape.keptCells = cellCount_;
    shape.value = std::move(valueStore_);
    shape.reference = std::move(referenceStore_);
    shape.busy = std::move(busyStore_);
  }
  Clear(false);
  if (n1 < 1) return false;
  const int sizes[kMaxDims] = {n1, n2, n3, n4};
  const int dims = n2 < 1 ? 1 : n3 < 1 ? 2 : n4 < 1 ? 3 : 4;
  if (canKeep) {
    std::int64_t cells = 1;
    bool overflow = false;
    for (int d = 0; d < dims; ++d)
      overflow = overflow || __builtin_mul_overflow(cells, static_cast<std::int64_t>(sizes[d]), &cells);
    if (overflow || cells != shape.keptCells) {
      // Another size: the old arrays go before the new ones are made.
      shape.value.Release();
      shape.reference.Release();
      shape.busy.Release();
    }
  }
  const bool kept = shape.value && shape.keptCells >= 0;
  if (!BuildShape(sizes, dims, true, shape)) return false;
  // Axis values are their indices, so min = 0 and max = n - 1.
  for (int d = 0; d < dims; ++d)
    for (int i = 0; i < sizes[d]; ++i) shape.axes[d]->SetValue(i, i);
  if (!Install(shape)) {
    ShowMessage("Data Matrix can not create");
    Clear(false);
    return false;
  }
  if (sparse_) return true;  // no tile yet: every cell reads empty
  if (kept && !shape.tiled) {
    // Kept busy bytes are all 0: a shape is made only while nobody writes.
    FillCells(value_, cellCount_, EMPTY);
    FillCells(reference_, cellCount_, EMPTY);
  } else {
    SetAllEmpty();
  }
  return true;
}

bool DoubleMap::BuildLike(const DoubleMap* other, Shape& shape) const {
  if (!BuildShape(other->sizes_, other->dims_, false, shape)) return false;
  for (int d = 0; d < other->dims_; ++d) {
    if (!shape.axes[d]->CopyValuesFrom(*other->axes_[d])) return false;
    // Min and max wait for AxisRange with recompute.
    shape.axes[d]->SetMin(EMPTY);
    shape.axes[d]->SetMax(EMPTY);
    shape.step[d] = other->step_[d];
    shape.origin[d] = other->origin_[d];
  }
  return true;
}

bool DoubleMap::CreateLike(const DoubleMap* other) {
  if (!other || other->dims_ < 1) return false;
  Shape shape;
  const bool ok = BuildLike(other, shape);
  Clear(false);
  if (!ok || !Install(shape)) {
    Clear(false);
    return false;
  }
  SetAllEmpty();
  return true;
}

bool DoubleMap::CopyFrom(const DoubleMap* other) {
  if (!other || other->dims_ < 1) return false;
  if (other == this) return true;
  Shape shape;
  bool ok = BuildLike(other, shape);
  if (ok && !shape.tiled) {
    // Contiguous copy, from either form of the other.
    if (other->sparse_) {
      FillCells(shape.value.Data(), other->cellCount_, EMPTY);
      FillCells(shape.reference.Data(), other->cellCount_, EMPTY);
      other->tiles_->ForEachMadeCell([&](std::int64_t n, const SparseCells::Tile& tile, int o) {
        shape.value.Data()[n] = tile.value[o];
        shape.reference.Data()[n] = tile.reference[o];
      });
    } else {
      const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(other->cellCount_);
      std::memcpy(shape.value.Data(), other->value_, bytes);
      std::memcpy(shape.reference.Data(), other->reference_, bytes);
    }
    FillBytes(shape.busy.Data(), other->cellCount_, 0);
  }
  // A tiled copy of a tiled map copies its tiles; of a contiguous one, the
  // cells that hold something.
  SparseCells copied;
  if (ok && shape.tiled) {
    if (other->sparse_) {
      ok = copied.CopyFrom(*other->tiles_);
    } else {
      ok = copied.Create(shape.sizes, shape.dims);
      for (std::int64_t first = 0; ok && first < other->cellCount_; first += shape.sizes[0])
        ok = copied.Write(first, shape.sizes[0], other->value_ + first, other->reference_ + first);
    }
  }
  const bool averaged = other->averaged_;
  Clear(false);
  if (!ok || !Install(shape)) {
    Clear(false);
    return false;
  }
  if (sparse_) {
    tiles_->TakeFrom(copied);
  }
  averaged_ = averaged;
  return true;
}

bool DoubleMap::AliasOf(DoubleMap* other) {
  if (other == this) return false;
  Clear(false);
  if (!other || other->dims_ < 1) return false;
  if (!other->HasCells()) return false;
  // An alias shares the contiguous cells, or the tiles of a tiled map.
  sparse_ = other->sparse_;
  tiles_ = other->tiles_;
  aliasSource_ = other;
  value_ = other->value_;
  reference_ = other->reference_;
  // The busy bytes are shared too, so that writes through the alias and
  // through the source still exclude each other.
  busy_ = other->busy_;
  dims_ = other->dims_;
  mode_ = kAlias;
  cellCount_ = other->cellCount_;
  for (int d = 0; d <= kMaxDims; ++d) strides_[d] = other->strides_[d];
  for (int d = 0; d < kMaxDims; ++d) {
    axes_[d] = other->axes_[d];
    sizes_[d] = other->sizes_[d];
    step_[d] = other->step_[d];
    origin_[d] = other->origin_[d];
  }
  if (other->next_) {
    if (!next_) next_.reset(new (std::nothrow) DoubleMap);
    if (!next_ || !next_->AliasOf(other->next_.get())) return false;
  }
  return true;
}

bool DoubleMap::Clear(bool withChain) {
  // Tiles an alias still shares stay with it.
  tiles_.reset();
  sparse_ = false;
  aliasSource_ = nullptr;
  valueStore_.Release();
  referenceStore_.Release();
  busyStore_.Release();
  claimStore_.Release();
  for (auto& axis : axisStore_) axis.reset();
  value_ = nullptr;
  reference_ = nullptr;
  busy_ = nullptr;
  claimed_ = nullptr;
  averaged_ = false;
  dims_ = 0;
  mode_ = kOwner;
  cellCount_ = 0;
  for (int d = 0; d < kMaxDims; ++d) {
    axes_[d] = nullptr;
    sizes_[d] = 0;
    step_[d] = 1;
    origin_[d] = 0;
  }
  for (auto& stride : strides_) stride = 0;
  if (withChain && next_) {
    next_->Clear(true);
    next_.reset();
  }
  return true;
}

void DoubleMap::SetAllEmpty() {
  if (cellCount_ <= 0) return;
  if (sparse_) {
    tiles_->Empty();
    return;
  }
  FillCells(value_, cellCount_, EMPTY);
  FillCells(reference_, cellCount_, EMPTY);
  if (busy_) FillBytes(busy_, cellCount_, 0);
}

bool DoubleMap::MakeDense() const {
  std::lock_guard<std::mutex> guard(denseLock_);
  if (!sparse_) return true;
  if (mode_ == kAlias) {
    // The source becomes contiguous, and the alias shares its arrays.
    DoubleMap* source = aliasSource_;
    if (!source || source->cellCount_ != cellCount_ || !source->Dense()) return false;
    value_ = source->value_;
    reference_ = source->reference_;
    busy_ = source->busy_;
    sparse_ = false;
    tiles_.reset();
    return true;
  }
  std::uint64_t bytes = 0;
  if (!ByteCount(cellCount_, 2 * sizeof(double) + 1, bytes) || !FitsInMemory(bytes)) return false;
  CellArray<double> value, reference;
  CellArray<std::uint8_t> busy;
  if (!value.Allocate(cellCount_, BlockInit::Any) || !reference.Allocate(cellCount_, BlockInit::Any) ||
      !busy.Allocate(cellCount_, BlockInit::Any))
    return false;
  FillCells(value.Data(), cellCount_, EMPTY);
  FillCells(reference.Data(), cellCount_, EMPTY);
  FillBytes(busy.Data(), cellCount_, 0);
  tiles_->ForEachMadeCell([&](std::int64_t n, const SparseCells::Tile& tile, int o) {
    value.Data()[n] = tile.value[o];
    reference.Data()[n] = tile.reference[o];
  });
  valueStore_ = std::move(value);
  referenceStore_ = std::move(reference);
  busyStore_ = std::move(busy);
  value_ = valueStore_.Data();
  reference_ = referenceStore_.Data();
  busy_ = busyStore_.Data();
  sparse_ = false;
  tiles_.reset();
  return true;
}

bool DoubleMap::TakeFrom(DoubleMap* other) {
  if (!other || other == this || other->mode_ != kOwner || other->dims_ < 1) return false;
  Clear(false);  // (keeps the chain)
  tiles_ = std::move(other->tiles_);
  sparse_ = other->sparse_;
  valueStore_ = std::move(other->valueStore_);
  referenceStore_ = std::move(other->referenceStore_);
  busyStore_ = std::move(other->busyStore_);
  claimStore_ = std::move(other->claimStore_);
  value_ = other->value_;
  reference_ = other->reference_;
  busy_ = other->busy_;
  claimed_ = other->claimed_;
  averaged_ = other->averaged_;
  dims_ = other->dims_;
  mode_ = kOwner;
  cellCount_ = other->cellCount_;
  for (int d = 0; d <= kMaxDims; ++d) strides_[d] = other->strides_[d];
  for (int d = 0; d < kMaxDims; ++d) {
    axisStore_[d] = std::move(other->axisStore_[d]);
    axes_[d] = other->axes_[d];
    sizes_[d] = other->sizes_[d];
    step_[d] = other->step_[d];
    origin_[d] = other->origin_[d];
  }
  // What the other held is ours now: it is left empty, its chain kept.
  other->tiles_.reset();
  other->sparse_ = false;
  other->value_ = other->reference_ = nullptr;
  other->busy_ = other->claimed_ = nullptr;
  other->Clear(false);
  return true;
}

DoubleMap* DoubleMap::AppendMap(int n1, int n2, int n3, int n4) {
  DoubleMap* last = this;
  while (last->next_) last = last->next_.get();
  last->next_.reset(new (std::nothrow) DoubleMap);
  if (!last->next_) return nullptr;
  last->next_->Create(n1, n2, n3, n4);
  return last->next_.get();
}

DoubleMap* DoubleMap::ChainedMap(int k) {
  if (k < 0) return nullptr;
  DoubleMap* map = this;
  for (int n = 0; n < k && map; ++n) map = map->next_.get();
  return map;
}

const DoubleMap* DoubleMap::ChainedMap(int k) const {
  return const_cast<DoubleMap*>(this)->ChainedMap(k);
}

bool DoubleMap::CreateTestPattern() {
  if (!Create(200, 200, 10, -1)) return false;
  for (int i = 0; i < 200; ++i)
    for (int j = 0; j < 200; ++j)
      for (int k = 0; k < 10; ++k) {
        const double x = std::sqrt(4.0 * (j * j + 25.0 * k * k) + 1.0 * i * i);
        Add(0.1 * x * x + (100 - x), 1, i, j, k);
      }
  return true;
}

std::int64_t DoubleMap::Stride(int d) const {
  if (d < 0 || d > dims_) return 0;
  return strides_[d];
}

DoubleMapAxis* DoubleMap::Axis(int a) {
  if (a < 1 || a > dims_) return nullptr;
  return axes_[a - 1];
}

const DoubleMapAxis* DoubleMap::Axis(int a) const {
  if (a < 1 || a > dims_) return nullptr;
  return axes_[a - 1];
}

int DoubleMap::AxisSize(int a) const {
  const DoubleMapAxis* axis = Axis(a);
  return axis ? axis->Count() : 0;
}

MapRange DoubleMap::AxisRange(int a, bool recompute) {
  MapRange range;
  DoubleMapAxis* axis = Axis(a);
  if (!axis) return range;
  if (recompute) axis->UpdateRange(range.min, range.max);
  range.min = axis->Min();
  range.max = axis->Max();
  return range;
}

double DoubleMap::Step(int a) const { return a >= 1 && a <= dims_ ? step_[a - 1] : EMPTY; }

double DoubleMap::Origin(int a) const { return a >= 1 && a <= dims_ ? origin_[a - 1] : EMPTY; }

bool DoubleMap::SetStep(int a, double step) {
  if (a < 1 || a > dims_) return false;
  step_[a - 1] = step;
  return true;
}

bool DoubleMap::SetOrigin(int a, double origin) {
  if (a < 1 || a > dims_) return false;
  origin_[a - 1] = origin;
  return true;
}

}  // namespace kestrel
