#pragma once
// The owned element buffer of a node or attribute.
//
// Every buffer of the tree comes from the C allocator (std::malloc/calloc) and
// is released with std::free, whoever made it: the loader, an edit or a text
// set by the program. A buffer knows its size in bytes, so element access is
// always bounded by what was really allocated.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kestrel {

class DataBuffer {
 public:
  DataBuffer() noexcept = default;

  // A zero-filled buffer; empty when bytes is 0 or the memory is not there.
  static DataBuffer Allocate(std::size_t bytes);
  // Takes over a block that was obtained from std::malloc, calloc or realloc.
  static DataBuffer Adopt(void* block, std::size_t bytes) noexcept;
  // A copy of the given bytes (empty when bytes is 0 or on failure).
  static DataBuffer Copy(const void* source, std::size_t bytes);
  // The text followed by one NUL byte (for NX_CHAR values and class names).
  static DataBuffer FromText(std::string_view text);

  std::byte* data() const noexcept { return block_.get(); }
  std::size_t size() const noexcept { return block_ ? size_ : 0; }
  bool empty() const noexcept { return !block_; }
  explicit operator bool() const noexcept { return static_cast<bool>(block_); }

  // Gives up ownership; the caller frees the block with std::free.
  void* Release() noexcept;
  void Reset() noexcept;

 private:
  struct FreeBlock {
    void operator()(std::byte* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<std::byte, FreeBlock> block_;
  std::size_t size_ = 0;
};

}  // namespace kestrel
