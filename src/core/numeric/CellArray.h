#pragma once
// Zero-filled heap arrays for the cell buffers of the grids.
//
// Allocation never throws: a size whose byte count overflows, that exceeds the
// machine's memory, or that the system refuses leaves the array empty and
// returns false. Large blocks are mapped directly and marked for huge pages,
// which keeps random access into grids of gigabytes cheap on the TLB.
//
// Freshly mapped memory costs the system's clearing of every page on first
// touch (and, for huge pages, often a compaction of physical memory) -- for
// a map of gigabytes more than filling and accumulating it. A few large
// blocks released recently are therefore kept, at most four and together a
// quarter of the physical memory, and given again to a request that will
// overwrite every element anyway (`BlockInit::Any`); a block a little too
// small is grown. Requests for zeroed memory always get fresh pages. The
// window gives kept blocks back after a while (ReleaseRetainedBlocks).
// Handing the pages back lazily (MADV_FREE) instead was measured: writing
// them again cost nearly as much as fresh pages.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kestrel {

// True when a block of the given size could be held in memory at all
// (physical memory plus swap). Guards against sizes that a lazily
// committing system would accept and then fail to back.
bool FitsInMemory(std::uint64_t bytes);

// Byte count of count elements of elementSize bytes; false on overflow.
bool ByteCount(std::int64_t count, std::size_t elementSize, std::uint64_t& bytes);

// What a new block must hold: zeros, or anything (the caller overwrites
// every element before reading one).
enum class BlockInit { Zero, Any };

// Gives the blocks kept for reuse at least this long back to the system;
// returns their bytes.
std::size_t ReleaseRetainedBlocks(double olderThanSeconds = 0.0);
// Bytes held in blocks kept for reuse.
std::size_t RetainedBytes();

class HeapBlock {
 public:
  HeapBlock() = default;
  ~HeapBlock() { Release(); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  HeapBlock(HeapBlock&& other) noexcept;
  HeapBlock& operator=(HeapBlock&& other) noexcept;

  // Replaces the block by count elements of elementSize bytes, zeroed
  // unless init is BlockInit::Any.
  bool Allocate(std::int64_t count, std::size_t elementSize, BlockInit init = BlockInit::Zero);
  void Release();
  void* Get() const { return data_; }
  std::size_t Bytes() const { return bytes_; }

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

template <class T>
class CellArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  bool Allocate(std::int64_t count, BlockInit init = BlockInit::Zero) {
    return block_.Allocate(count, sizeof(T), init);
  }
  void Release() { block_.Release(); }
  T* Data() const { return static_cast<T*>(block_.Get()); }
  explicit operator bool() const { return block_.Get() != nullptr; }

 private:
  HeapBlock block_;
};

}  // namespace kestrel
