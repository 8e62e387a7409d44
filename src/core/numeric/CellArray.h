#pragma once
// Zero-filled heap arrays for the cell buffers of the grids.
//
// Allocation never throws: a size whose byte count overflows, that exceeds the
// machine's memory, or that the system refuses leaves the array empty and
// returns false. Large blocks are mapped directly and marked for huge pages,
// which keeps random access into grids of gigabytes cheap on the TLB.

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

class HeapBlock {
 public:
  HeapBlock() = default;
  ~HeapBlock() { Release(); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  HeapBlock(HeapBlock&& other) noexcept;
  HeapBlock& operator=(HeapBlock&& other) noexcept;

  // Replaces the block by count zeroed elements of elementSize bytes.
  bool Allocate(std::int64_t count, std::size_t elementSize);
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
  bool Allocate(std::int64_t count) { return block_.Allocate(count, sizeof(T)); }
  void Release() { block_.Release(); }
  T* Data() const { return static_cast<T*>(block_.Get()); }
  explicit operator bool() const { return block_.Get() != nullptr; }

 private:
  HeapBlock block_;
};

}  // namespace kestrel
