#pragma once
// The elements of a float64 dataset that holds one value nearly everywhere:
// that value (the fill) and, per block of rows of the first dimension (a
// frame of a run), only what differs from it. A block is nothing while all
// its elements hold the fill, a short sorted list of (element, value) once
// some differ, with a bitmap of the elements that hold EMPTY (the mark of
// a deleted pixel: an eighth of a byte each) once many do, and a plain
// array once many hold other values. The "factor" datasets that region
// deletion marks in the window are held so: 1.0 everywhere but at the
// deleted pixels, at most 8 KiB per frame of 256 x 256 however many of its
// pixels are deleted.
//
// Concurrency: Get, Set and Read may run at once on any threads (each block
// has its own lock; a block, once made, stays until the holder goes).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel {

class SparseElements {
 public:
  // `count` elements in blocks of `blockElements` (the last one may be shorter).
  SparseElements(std::int64_t count, std::int64_t blockElements, double fill);
  ~SparseElements();
  SparseElements(const SparseElements&) = delete;
  SparseElements& operator=(const SparseElements&) = delete;

  // Elements for a dataset of these dimensions: a block holds whole rows of
  // the first dimension (one frame of [frames, rows, columns]), as many as
  // make about 64 Ki elements. Null for no elements or more than int32 holds.
  static std::unique_ptr<SparseElements> ForDims(const std::vector<std::int32_t>& dims, double fill);

  std::int64_t Count() const { return count_; }
  double Fill() const { return fill_; }
  std::int64_t BlockElements() const { return blockElements_; }
  std::int64_t BlockCount() const { return blockCount_; }
  // Rows of the first dimension per block, for dims as given to ForDims.
  std::int64_t RowsPerBlock(const std::vector<std::int32_t>& dims) const;

  // Element `index` (0 <= index < Count(), not checked).
  double Get(std::int64_t index) const;
  // Sets element `index` (0 <= index < Count(), not checked). Writing the
  // fill where a block holds nothing else makes no block.
  void Set(std::int64_t index, double value);
  // Elements first .. first + n - 1 into out (within Count(), not checked).
  void Read(std::int64_t first, std::int64_t n, double* out) const;
  // True when block `block` holds an element that differs from the fill.
  bool BlockDiffers(std::int64_t block) const;
  // Every element equal to `from` becomes `to`; the number changed.
  std::int64_t Replace(double from, double to);
  // A copy of all elements.
  std::unique_ptr<SparseElements> Clone() const;
  // Bytes the blocks hold (for tests and the memory estimate).
  std::size_t HeldBytes() const;

 private:
  struct Block;
  Block* BlockFor(std::int64_t block) const { return blocks_[static_cast<std::size_t>(block)].load(std::memory_order_acquire); }
  Block* MakeBlock(std::int64_t block);
  std::int64_t LengthOf(std::int64_t block) const;

  std::int64_t count_;
  std::int64_t blockElements_;
  std::int64_t blockCount_;
  double fill_;
  std::unique_ptr<std::atomic<Block*>[]> blocks_;
};

}  // namespace kestrel
