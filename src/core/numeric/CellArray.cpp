#include "numeric/CellArray.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdlib>
#include <limits>
#include <utility>

namespace kestrel {
namespace {

// Blocks from this size on are mapped directly (zero pages come for free).
constexpr std::size_t kMapThreshold = std::size_t{4} << 20;

std::uint64_t MemoryLimit() {
  static const std::uint64_t limit = [] {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * unit;
  }();
  return limit;
}

}  // namespace

bool FitsInMemory(std::uint64_t bytes) { return bytes <= MemoryLimit(); }

bool ByteCount(std::int64_t count, std::size_t elementSize, std::uint64_t& bytes) {
  if (count < 0) return false;
  std::uint64_t result = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), elementSize, &result)) return false;
  if (result > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return false;
  bytes = result;
  return true;
}

HeapBlock::HeapBlock(HeapBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

HeapBlock& HeapBlock::operator=(HeapBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

bool HeapBlock::Allocate(std::int64_t count, std::size_t elementSize) {
  Release();
  std::uint64_t bytes = 0;
  if (count < 1 || elementSize == 0 || !ByteCount(count, elementSize, bytes)) return false;
  if (!FitsInMemory(bytes)) return false;
  if (bytes >= kMapThreshold) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    data_ = p;
    mapped_ = true;
  } else {
    data_ = std::calloc(1, bytes);
    if (!data_) return false;
    mapped_ = false;
  }
  bytes_ = bytes;
  return true;
}

void HeapBlock::Release() {
  if (data_) {
    if (mapped_)
      munmap(data_, bytes_);
    else
      std::free(data_);
  }
  data_ = nullptr;
  bytes_ = 0;
  mapped_ = false;
}

}  // namespace kestrel
