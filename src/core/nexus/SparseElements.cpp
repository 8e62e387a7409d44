/*
 * Stores a mostly uniform float64 array as lazily made blocks. A block holds the fill by absence,
 * then a sorted offset/value list, then an EMPTY bitmap beside that list, then a full array. Set
 * moves a block up through these forms as its listed count crosses fractions of its length; no
 * path turns an array or bitmap back into a list. Get, Read, BlockDiffers, Clone and HeldBytes
 * read whichever form is present. A block pointer is published once by compare-exchange and then
 * read without locking, while each block's contents are guarded by its own mutex.
 */
#include "nexus/SparseElements.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>

#include "numeric/Empty.h"

namespace kestrel {

namespace {

// Values are the same when their bits are (EMPTY, -0.0 and NaN included).
bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Target block size in elements; ForDims fits whole rows into it, so dims {5, 100, 100} give rows
// of 10000, 6 rows and 60000 elements per block.
constexpr std::int64_t kBlockTarget = std::int64_t{1} << 16;

}  // namespace

// An element is read from dense when present; else it is EMPTY when its bit is set; else it is its
// listed value; else it is the fill. Set keeps the fill out of the list and, once marks exist,
// keeps EMPTY out too.
struct SparseElements::Block {
  // Mutable so that const readers such as Get and Read can lock it.
  mutable std::mutex mutex;
  // Sorted offsets within the block and their values, while few differ.
  std::vector<std::uint32_t> at;
  // Parallel to at: values[i] belongs to offset at[i], and both are inserted into and erased from
  // at the same position.
  std::vector<double> values;
  // One bit per element that holds EMPTY (the mark of a deleted pixel),
  // once many do; such elements are not in the list.
  std::unique_ptr<std::uint64_t[]> marks;
  // All elements of the block, once many differ otherwise.
  std::unique_ptr<double[]> dense;

  // False while no bitmap exists; offset 130, for instance, is bit 2 of word 2.
  bool Marked(std::uint32_t offset) const { return marks && (marks[offset >> 6] >> (offset & 63) & 1u) != 0; }
  void Mark(std::uint32_t offset, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (offset & 63);
    if (on)
      marks[offset >> 6] |= bit;
    else
      marks[offset >> 6] &= ~bit;
  }
};

// A negative count becomes 0 and a block size below 1 becomes 1; blockCount rounds up, so count
// 100 in blocks of 30 gives 4. The trailing () sets every slot to null, meaning all fill.
SparseElements::SparseElements(std::int64_t count, std::int64_t blockElements, double fill)
    : count_(std::max<std::int64_t>(count, 0)),
      blockElements_(std::max<std::int64_t>(blockElements, 1)),
      blockCount_((count_ + blockElements_ - 1) / blockElements_),
      fill_(fill),
      blocks_(new std::atomic<Block*>[static_cast<std::size_t>(blockCount_)]()) {}

// Blocks are freed only here, which is why readers may keep a Block* without counting references.
SparseElements::~SparseElements() {
  for (std::int64_t b = 0; b < blockCount_; ++b) delete BlockFor(b);
}

// Checking after each multiply keeps the int64 product from overflowing before the int32 limit
// rejects it.
std::unique_ptr<SparseElements> SparseElements::ForDims(const std::vector<std::int32_t>& dims, double fill) {
  std::int64_t count = 1;
  for (std::int32_t d : dims) {
    if (d < 1) return nullptr;
    count *= d;
    if (count > std::numeric_limits<std::int32_t>::max()) return nullptr;
  }
  // A row is everything below the first dimension: dims {10, 256, 256} give count 655360 and row
  // 65536, so 1 row per block. Empty dims give count 1 and row 1.
  const std::int64_t row = dims.empty() ? 1 : count / dims[0];
  const std::int64_t rows = std::max<std::int64_t>(1, kBlockTarget / row);
  return std::make_unique<SparseElements>(count, rows * row, fill);
}

std::int64_t SparseElements::RowsPerBlock(const std::vector<std::int32_t>& dims) const {
  const std::int64_t row = dims.empty() || dims[0] < 1 ? 1 : std::max<std::int64_t>(1, count_ / dims[0]);
  return std::max<std::int64_t>(1, blockElements_ / row);
}

// Only the last block can be shorter: count 100 in blocks of 30 gives block 3 a length of 100 - 90
// = 10.
std::int64_t SparseElements::LengthOf(std::int64_t block) const {
  return std::min(blockElements_, count_ - block * blockElements_);
}

// At most one block is published per slot; a loser deletes its own and returns the winner, which
// the failed exchange loaded into none.
SparseElements::Block* SparseElements::MakeBlock(std::int64_t block) {
  Block* made = new Block;
  Block* none = nullptr;
  if (blocks_[static_cast<std::size_t>(block)].compare_exchange_strong(none, made, std::memory_order_acq_rel))
    return made;
  delete made;  // another writer came first
  return none;
}

double SparseElements::Get(std::int64_t index) const {
  const std::int64_t b = index / blockElements_;
  const Block* block = BlockFor(b);
  // A missing block means every element there is the fill, so no lock is taken.
  if (!block) return fill_;
  const auto offset = static_cast<std::uint32_t>(index - b * blockElements_);
  const std::lock_guard<std::mutex> lock(block->mutex);
  if (block->dense) return block->dense[offset];
  // Marked elements are not listed, so the bitmap must be asked before the search.
  if (block->Marked(offset)) return EMPTY;
  const auto found = std::lower_bound(block->at.begin(), block->at.end(), offset);
  if (found == block->at.end() || *found != offset) return fill_;
  return block->values[static_cast<std::size_t>(found - block->at.begin())];
}

void SparseElements::Set(std::int64_t index, double value) {
  const std::int64_t b = index / blockElements_;
  Block* block = BlockFor(b);
  // Writing the fill into a missing block does nothing; any other value makes the block or adopts
  // another writer's.
  if (!block) {
    if (Same(value, fill_)) return;
    block = MakeBlock(b);
  }
  const auto offset = static_cast<std::uint32_t>(index - b * blockElements_);
  const std::lock_guard<std::mutex> lock(block->mutex);
  if (block->dense) {
    block->dense[offset] = value;
    return;
  }
  // The element leaves the form it was held in, then takes its new one.
  const auto found = std::lower_bound(block->at.begin(), block->at.end(), offset);
  const auto position = found - block->at.begin();
  const bool listed = found != block->at.end() && *found == offset;
  // Clearing the bit first means no branch below can leave an old mark that would shadow the new
  // value in Get.
  if (block->marks) block->Mark(offset, false);
  if (Same(value, fill_)) {
    if (listed) {
      block->at.erase(found);
      block->values.erase(block->values.begin() + position);
    }
    return;
  }
  // EMPTY goes to the bitmap only once one exists; before that it is listed like any other value.
  const bool mark = Same(value, EMPTY);
  if (mark && block->marks) {
    if (listed) {
      block->at.erase(found);
      block->values.erase(block->values.begin() + position);
    }
    block->Mark(offset, true);
    return;
  }
  if (listed) {
    block->values[static_cast<std::size_t>(position)] = value;
    return;
  }
  block->at.insert(found, offset);
  block->values.insert(block->values.begin() + position, value);
  const std::int64_t length = LengthOf(b);
  // A list costs 12 bytes an element. Beyond a sixty-fourth of the block
  // the marks of deleted pixels go into a bitmap (an eighth of a byte
  // each); beyond a sixteenth of other values an array (8 bytes each) is
  // the smaller and faster form.
  if (static_cast<std::int64_t>(block->at.size()) <= length / 64) return;
  // Listed EMPTY values move to the bitmap and the rest are compacted in order, so the list stays
  // sorted; shrink_to_fit returns the space they held.
  if (!block->marks) {
    block->marks = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>((length + 63) / 64));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < block->at.size(); ++i) {
      if (Same(block->values[i], EMPTY)) {
        block->Mark(block->at[i], true);
        continue;
      }
      block->at[kept] = block->at[i];
      block->values[kept] = block->values[i];
      ++kept;
    }
    block->at.resize(kept);
    block->values.resize(kept);
    block->at.shrink_to_fit();
    block->values.shrink_to_fit();
  }
  // Checked again because the move to the bitmap may have brought the list back under length / 16.
  if (static_cast<std::int64_t>(block->at.size()) <= length / 16) return;
  auto dense = std::make_unique<double[]>(static_cast<std::size_t>(length));
  std::fill(dense.get(), dense.get() + length, fill_);
  for (std::int64_t i = 0; i < length; ++i)
    if (block->Marked(static_cast<std::uint32_t>(i))) dense[static_cast<std::size_t>(i)] = EMPTY;
  for (std::size_t i = 0; i < block->at.size(); ++i) dense[block->at[i]] = block->values[i];
  block->dense = std::move(dense);
  // Moved-from empties: the list's memory goes (assigning {} would keep it).
  block->at = std::vector<std::uint32_t>();
  block->values = std::vector<double>();
  block->marks.reset();
}

// Splits the range at block boundaries, locking each block once per piece: with blocks of 100,
// first 250 and n 100 read offsets 50 to 99 of block 2, then 0 to 49 of block 3.
void SparseElements::Read(std::int64_t first, std::int64_t n, double* out) const {
  std::int64_t index = first;
  const std::int64_t end = first + n;
  while (index < end) {
    const std::int64_t b = index / blockElements_;
    const std::int64_t blockStart = b * blockElements_;
    const std::int64_t stop = std::min(end, blockStart + blockElements_);
    double* target = out + (index - first);
    const Block* block = BlockFor(b);
    if (!block) {
      std::fill(target, target + (stop - index), fill_);
    } else {
      const std::lock_guard<std::mutex> lock(block->mutex);
      const auto from = static_cast<std::uint32_t>(index - blockStart);
      const auto to = static_cast<std::uint32_t>(stop - blockStart);
      if (block->dense) {
        std::memcpy(target, block->dense.get() + from, static_cast<std::size_t>(to - from) * sizeof(double));
      } else {
        // The fill goes down first, then the marks, then list entries from the first offset at or
        // after from.
        std::fill(target, target + (to - from), fill_);
        if (block->marks) {
          for (std::uint32_t i = from; i < to;) {
            const std::uint64_t word = block->marks[i >> 6] >> (i & 63);
            if (word == 0) {
              // With i = 70 this jumps to 128; the word was shifted by i & 63, so zero means no
              // bit is set from i to the word's end.
              i = (i | 63) + 1;  // the rest of this word holds no mark
              continue;
            }
            if (word & 1u) target[i - from] = EMPTY;
            ++i;
          }
        }
        auto it = std::lower_bound(block->at.begin(), block->at.end(), from);
        for (; it != block->at.end() && *it < to; ++it)
          target[*it - from] = block->values[static_cast<std::size_t>(it - block->at.begin())];
      }
    }
    index = stop;
  }
}

bool SparseElements::BlockDiffers(std::int64_t b) const {
  const Block* block = BlockFor(b);
  if (!block) return false;
  const std::lock_guard<std::mutex> lock(block->mutex);
  // Without an array no element scan is needed: the list holds only values other than the fill and
  // the bitmap only EMPTY, so any entry or set bit is a difference.
  if (!block->dense) {
    if (!block->at.empty()) return true;
    const std::int64_t words = block->marks ? (LengthOf(b) + 63) / 64 : 0;
    for (std::int64_t w = 0; w < words; ++w)
      if (block->marks[static_cast<std::size_t>(w)] != 0) return true;
    return false;
  }
  const std::int64_t length = LengthOf(b);
  for (std::int64_t i = 0; i < length; ++i)
    if (!Same(block->dense[static_cast<std::size_t>(i)], fill_)) return true;
  return false;
}

std::int64_t SparseElements::Replace(double from, double to) {
  std::int64_t changed = 0;
  for (std::int64_t b = 0; b < blockCount_; ++b) {
    Block* block = BlockFor(b);
    if (!block) {
      // A missing block changes only when from is the fill and to is not; it is then made and
      // filled in element by element.
      if (!Same(from, fill_) || Same(to, fill_)) continue;
      block = MakeBlock(b);
    }
    const std::int64_t length = LengthOf(b);
    bool marked = false;
    {
      const std::lock_guard<std::mutex> lock(block->mutex);
      marked = block->marks != nullptr;
    }
    // When from is the fill, unlisted elements change too, and with a bitmap EMPTY may move
    // between bitmap and list, so Set handles each match. The lock is released first because Read
    // and Set take it themselves.
    if (Same(from, fill_) || marked) {
      // Element by element: the fill itself changes, or marks are held.
      std::vector<double> values(static_cast<std::size_t>(length));
      Read(b * blockElements_, length, values.data());
      for (std::int64_t i = 0; i < length; ++i) {
        if (!Same(values[static_cast<std::size_t>(i)], from)) continue;
        Set(b * blockElements_ + i, to);
        ++changed;
      }
      continue;
    }
    const std::lock_guard<std::mutex> lock(block->mutex);
    if (block->dense) {
      for (std::int64_t i = 0; i < length; ++i) {
        double& v = block->dense[static_cast<std::size_t>(i)];
        if (Same(v, from)) {
          v = to;
          ++changed;
        }
      }
      continue;
    }
    // Entries that become the fill are dropped and the rest compacted in order, so the list stays
    // sorted and free of the fill.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < block->at.size(); ++i) {
      double v = block->values[i];
      if (Same(v, from)) {
        v = to;
        ++changed;
      }
      if (Same(v, fill_)) continue;  // back to the fill: no longer listed
      block->at[kept] = block->at[i];
      block->values[kept] = v;
      ++kept;
    }
    block->at.resize(kept);
    block->values.resize(kept);
  }
  return changed;
}

// Each source block is copied form by form under its lock; MakeBlock on the fresh, unshared copy
// always wins its slot.
std::unique_ptr<SparseElements> SparseElements::Clone() const {
  auto copy = std::make_unique<SparseElements>(count_, blockElements_, fill_);
  for (std::int64_t b = 0; b < blockCount_; ++b) {
    const Block* block = BlockFor(b);
    if (!block) continue;
    Block* target = copy->MakeBlock(b);
    const std::lock_guard<std::mutex> lock(block->mutex);
    target->at = block->at;
    target->values = block->values;
    if (block->marks) {
      const std::size_t words = static_cast<std::size_t>((LengthOf(b) + 63) / 64);
      target->marks = std::make_unique<std::uint64_t[]>(words);
      std::memcpy(target->marks.get(), block->marks.get(), words * sizeof(std::uint64_t));
    }
    if (block->dense) {
      const std::int64_t length = LengthOf(b);
      target->dense = std::make_unique<double[]>(static_cast<std::size_t>(length));
      std::memcpy(target->dense.get(), block->dense.get(), static_cast<std::size_t>(length) * sizeof(double));
    }
  }
  return copy;
}

std::size_t SparseElements::HeldBytes() const {
  std::size_t bytes = static_cast<std::size_t>(blockCount_) * sizeof(std::atomic<Block*>);
  for (std::int64_t b = 0; b < blockCount_; ++b) {
    const Block* block = BlockFor(b);
    if (!block) continue;
    const std::lock_guard<std::mutex> lock(block->mutex);
    // Vector capacities rather than sizes are counted, since capacity is what stays allocated.
    bytes += sizeof(Block) + block->at.capacity() * sizeof(std::uint32_t) + block->values.capacity() * sizeof(double);
    if (block->dense) bytes += static_cast<std::size_t>(LengthOf(b)) * sizeof(double);
    if (block->marks) bytes += static_cast<std::size_t>((LengthOf(b) + 63) / 64) * sizeof(std::uint64_t);
  }
  return bytes;
}

}  // namespace kestrel
