/*
 * Keeps the tiled store as a table of atomic tile pointers, one per 16-cube of the first three
 * axes for each index of the fourth, with each tile made on first need. Write makes a tile only
 * for a run that holds a value other than EMPTY, and Make lets racing threads compare-exchange so
 * that a single tile survives. Read and Write split a range into runs that stay within one tile
 * along the first axis. CopyFrom copies every made tile, while TakeFrom moves the table over.
 */
#include "numeric/SparseCells.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "numeric/Empty.h"

namespace kestrel {

namespace {

SparseCells::Tile* NewTile() {
  // Raw memory with no constructor run, so every field is filled below; nothrow turns a failure
  // into null, which Make records in failed_.
  auto* tile = static_cast<SparseCells::Tile*>(::operator new(sizeof(SparseCells::Tile), std::nothrow));
  if (!tile) return nullptr;
  std::fill(tile->value, tile->value + SparseCells::kTileCells, EMPTY);
  std::fill(tile->reference, tile->reference + SparseCells::kTileCells, EMPTY);
  std::memset(tile->busy, 0, sizeof tile->busy);
  return tile;
}

void DeleteTile(SparseCells::Tile* tile) { ::operator delete(tile); }

}  // namespace

bool SparseCells::Create(const int* sizes, int dims) {
  Release();
  if (dims < 3 || dims > 4) return false;
  std::int64_t count = 1;
  for (int d = 0; d < 4; ++d) {
    n_[d] = d < dims ? std::max(1, sizes[d]) : 1;
    // The first three axes are rounded up to whole tiles, so a size of 40 gives 3 tiles; the
    // fourth axis takes one tile per index, and sizes below 1 count as 1.
    tiles_[d] = d < 3 ? (n_[d] + kEdge - 1) / kEdge : n_[d];
    count *= tiles_[d];
  }
  table_.reset(new (std::nothrow) std::atomic<Tile*>[static_cast<std::size_t>(count)]);
  if (!table_) return false;
  for (std::int64_t t = 0; t < count; ++t) table_[t].store(nullptr, std::memory_order_relaxed);
  tileCount_ = count;
  return true;
}

void SparseCells::Empty() {
  // Each slot is swapped to null as its tile is freed; operator delete does nothing with a null
  // pointer, so slots with no tile pass.
  for (std::int64_t t = 0; t < tileCount_; ++t) DeleteTile(table_[t].exchange(nullptr, std::memory_order_acq_rel));
  made_.store(0, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
}

void SparseCells::Release() {
  Empty();
  table_.reset();
  tileCount_ = 0;
}

bool SparseCells::CopyFrom(const SparseCells& other) {
  if (&other == this) return true;
  Release();
  // An inactive source leaves this store released as well, and that counts as success.
  if (!other.Active()) return true;
  for (int d = 0; d < 4; ++d) {
    n_[d] = other.n_[d];
    tiles_[d] = other.tiles_[d];
  }
  table_.reset(new (std::nothrow) std::atomic<Tile*>[static_cast<std::size_t>(other.tileCount_)]);
  if (!table_) return false;
  tileCount_ = other.tileCount_;
  for (std::int64_t t = 0; t < tileCount_; ++t) table_[t].store(nullptr, std::memory_order_relaxed);
  for (std::int64_t t = 0; t < tileCount_; ++t) {
    const Tile* source = other.Find(t);
    if (!source) continue;
    auto* tile = static_cast<Tile*>(::operator new(sizeof(Tile), std::nothrow));
    if (!tile) {
      Release();
      return false;
    }
    std::memcpy(tile->value, source->value, sizeof tile->value);
    std::memcpy(tile->reference, source->reference, sizeof tile->reference);
    // Busy bytes are not copied, so every cell of the copy starts free.
    std::memset(tile->busy, 0, sizeof tile->busy);
    table_[t].store(tile, std::memory_order_relaxed);
    made_.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

void SparseCells::TakeFrom(SparseCells& other) {
  if (&other == this) return;
  Release();
  for (int d = 0; d < 4; ++d) {
    n_[d] = other.n_[d];
    tiles_[d] = other.tiles_[d];
  }
  tileCount_ = other.tileCount_;
  // Moving the table leaves other.table_ null, so the other store reads as inactive; its count and
  // flags are reset below.
  table_ = std::move(other.table_);
  made_.store(other.made_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  failed_.store(other.failed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  other.tileCount_ = 0;
  other.made_.store(0, std::memory_order_relaxed);
  other.failed_.store(false, std::memory_order_relaxed);
}

SparseCells::Tile* SparseCells::Make(std::int64_t tile) {
  Tile* fresh = NewTile();
  if (!fresh) {
    failed_.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  Tile* expected = nullptr;
  // The first thread to swap null for its tile keeps it; when the swap fails, expected holds the
  // winning tile and that is returned.
  if (table_[tile].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    made_.fetch_add(1, std::memory_order_relaxed);
    return fresh;
  }
  DeleteTile(fresh);  // another thread was first
  return expected;
}

void SparseCells::Load(std::int64_t index, double& v, double& r) const {
  const Place p = Locate(index);
  const Tile* tile = Find(p.tile);
  if (!tile) {
    v = r = EMPTY;
    return;
  }
  v = std::atomic_ref<double>(const_cast<double&>(tile->value[p.offset])).load(std::memory_order_relaxed);
  r = std::atomic_ref<double>(const_cast<double&>(tile->reference[p.offset])).load(std::memory_order_relaxed);
}

std::int64_t SparseCells::RunLength(std::int64_t first, std::int64_t count) const {
  // Cells left in this tile along x, never past the row's end: x = 37 in a row of 40 gives
  // min(count, 16 - 5, 3) = 3.
  const std::int64_t x = first % n_[0];
  const std::int64_t inTile = kEdge - (x & (kEdge - 1));
  return std::min({count, inTile, n_[0] - x});
}

bool SparseCells::Read(std::int64_t first, std::int64_t count, double* v, double* r) const {
  bool any = false;
  while (count > 0) {
    const std::int64_t run = RunLength(first, count);
    const Place p = Locate(first);
    const Tile* tile = Find(p.tile);
    // Set once any run lies in a made tile, even when all of that tile's cells hold EMPTY.
    any = any || tile != nullptr;
    for (std::int64_t k = 0; k < run; ++k) {
      if (v) v[k] = tile ? tile->value[p.offset + k] : EMPTY;
      if (r) r[k] = tile ? tile->reference[p.offset + k] : EMPTY;
    }
    if (v) v += run;
    if (r) r += run;
    first += run;
    count -= run;
  }
  return any;
}

bool SparseCells::Write(std::int64_t first, std::int64_t count, const double* v, const double* r) {
  while (count > 0) {
    const std::int64_t run = RunLength(first, count);
    const Place p = Locate(first);
    Tile* tile = Find(p.tile);
    if (!tile) {
      bool any = false;
      // Only the values decide: when every v in the run is EMPTY, nothing is written for that run,
      // whatever r holds.
      for (std::int64_t k = 0; k < run && !any; ++k) any = v[k] != EMPTY;
      if (any) {
        tile = Obtain(p.tile);
        // Returns at once, so the runs already written stay in place.
        if (!tile) return false;
      }
    }
    if (tile) {
      std::memcpy(tile->value + p.offset, v, static_cast<std::size_t>(run) * sizeof(double));
      std::memcpy(tile->reference + p.offset, r, static_cast<std::size_t>(run) * sizeof(double));
    }
    v += run;
    r += run;
    first += run;
    count -= run;
  }
  return true;
}

}  // namespace kestrel
