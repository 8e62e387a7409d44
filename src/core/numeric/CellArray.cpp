/*
 * Hands out large zero-filled or uninitialised heap blocks without throwing, and recycles large
 * mapped ones. HeapBlock::Allocate checks the byte count against the machine's memory. For
 * BlockInit::Any it first tries a kept block through Reuse; otherwise it maps fresh pages from
 * kMapThreshold on, or uses calloc below it. HeapBlock::Release gives mapped blocks to Retain,
 * which keeps them in one process-wide list under a mutex, or unmaps them. ReleaseRetainedBlocks
 * empties that list by age, and every munmap of kept blocks runs after the mutex is dropped.
 */
#include "numeric/CellArray.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

// Blocks from this size on are mapped directly (zero pages come for free).
constexpr std::size_t kMapThreshold = std::size_t{4} << 20;

// Physical memory plus swap in bytes, computed once; when sysinfo fails the limit is the maximum,
// so no size is refused.
std::uint64_t MemoryLimit() {
  static const std::uint64_t limit = [] {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * unit;
  }();
  return limit;
}

// Released blocks from this size on are kept for reuse: at most
// kRetainedCount of them and together at most a quarter of the memory.
constexpr std::size_t kRetainThreshold = std::size_t{64} << 20;
constexpr std::size_t kRetainedCount = 4;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct RetainedBlock {
  void* data;
  std::size_t bytes;
  std::chrono::steady_clock::time_point since;
};

struct RetainedBlocks {
  std::mutex lock;
  std::vector<RetainedBlock> blocks;  // oldest first
  std::size_t bytes = 0;
};

RetainedBlocks& Retained() {
  // Never deleted, so a HeapBlock released during static destruction still finds a live mutex and
  // list.
  static RetainedBlocks* retained = new RetainedBlocks;  // lives to the end of the process
  return *retained;
}

std::size_t RetainLimit() {
  static const std::size_t limit = [] {
    struct sysinfo info {};
    // Without sysinfo the limit is 0, and Retain then keeps nothing.
    if (sysinfo(&info) != 0) return std::size_t{0};
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(info.totalram) * unit / 4);
  }();
  return limit;
}

// Keeps a released mapping for reuse; false when it is to be unmapped.
bool Retain(void* data, std::size_t bytes) {
  if (bytes < kRetainThreshold || bytes > RetainLimit()) return false;
  std::vector<RetainedBlock> dropped;
  {
    RetainedBlocks& r = Retained();
    std::lock_guard<std::mutex> guard(r.lock);
    r.blocks.push_back({data, bytes, std::chrono::steady_clock::now()});
    r.bytes += bytes;
    // The block just pushed is at the back and never exceeds the limit alone, so this loop drops
    // only older blocks and the new one always stays.
    while (r.blocks.size() > kRetainedCount || r.bytes > RetainLimit()) {
      dropped.push_back(r.blocks.front());
      r.bytes -= r.blocks.front().bytes;
      r.blocks.erase(r.blocks.begin());
    }
  }
  // Unmapped after the lock is released, so other threads are not held up by the system calls.
  for (const RetainedBlock& b : dropped) munmap(b.data, b.bytes);
  return true;
}

// A kept block for a request of `bytes`: the smallest one that is large
// enough, its tail beyond the request given back; else the largest one of
// at least half the request, grown in place or moved (its pages go along,
// only the growth is new). nullptr when none will do.
void* Reuse(std::size_t bytes, std::size_t& mapped) {
  RetainedBlock found{nullptr, 0, {}};
  {
    RetainedBlocks& r = Retained();
    std::lock_guard<std::mutex> guard(r.lock);
    // First pass: the smallest block that holds the whole request.
    auto best = r.blocks.end();
    for (auto it = r.blocks.begin(); it != r.blocks.end(); ++it)
      if (it->bytes >= bytes && (best == r.blocks.end() || it->bytes < best->bytes)) best = it;
    if (best == r.blocks.end()) {
      // Second pass: the largest block of at least half the request; a request of 100 MiB may take
      // a kept 60 MiB block and grow it.
      for (auto it = r.blocks.begin(); it != r.blocks.end(); ++it)
        if (it->bytes >= bytes / 2 && (best == r.blocks.end() || it->bytes > best->bytes)) best = it;
    }
    if (best == r.blocks.end()) return nullptr;
    found = *best;
    r.bytes -= best->bytes;
    r.blocks.erase(best);
  }
  // Whole huge pages are kept.
  const std::size_t keep = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (keep < found.bytes) {
    munmap(static_cast<char*>(found.data) + keep, found.bytes - keep);
  } else if (keep > found.bytes) {
    void* grown = mremap(found.data, found.bytes, keep, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      // A block that cannot grow is given back, since it is already out of the list.
      munmap(found.data, found.bytes);
      return nullptr;
    }
#ifdef MADV_HUGEPAGE
    madvise(grown, keep, MADV_HUGEPAGE);
#endif
    found.data = grown;
  }
  // The rounded size, so Release later unmaps or keeps exactly the mapped range.
  mapped = keep;
  return found.data;
}

}  // namespace

std::size_t ReleaseRetainedBlocks(double olderThanSeconds) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<RetainedBlock> dropped;
  {
    RetainedBlocks& r = Retained();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.blocks.begin(); it != r.blocks.end();) {
      // With the default of 0 seconds every kept block qualifies, so all are dropped.
      if (std::chrono::duration<double>(now - it->since).count() >= olderThanSeconds) {
        dropped.push_back(*it);
        r.bytes -= it->bytes;
        it = r.blocks.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::size_t bytes = 0;
  for (const RetainedBlock& b : dropped) {
    munmap(b.data, b.bytes);
    bytes += b.bytes;
  }
  // Total bytes unmapped by this call.
  return bytes;
}

std::size_t RetainedBytes() {
  RetainedBlocks& r = Retained();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.bytes;
}

bool FitsInMemory(std::uint64_t bytes) { return bytes <= MemoryLimit(); }

bool ByteCount(std::int64_t count, std::size_t elementSize, std::uint64_t& bytes) {
  // A count of 0 passes with 0 bytes; Allocate refuses it separately.
  if (count < 0) return false;
  std::uint64_t result = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), elementSize, &result)) return false;
  // Sizes beyond the largest ptrdiff_t are refused so that pointer differences over the block stay
  // representable.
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
    // The old block goes first, through Retain or munmap.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

bool HeapBlock::Allocate(std::int64_t count, std::size_t elementSize, BlockInit init) {
  // Released before any check, so a failed call leaves the block empty.
  Release();
  std::uint64_t bytes = 0;
  if (count < 1 || elementSize == 0 || !ByteCount(count, elementSize, bytes)) return false;
  if (!FitsInMemory(bytes)) return false;
  // Only BlockInit::Any may reuse, because a kept block holds its old contents rather than zeros.
  if (bytes >= kRetainThreshold && init == BlockInit::Any) {
    std::size_t mapped = 0;
    if (void* p = Reuse(bytes, mapped)) {
      data_ = p;
      // May exceed the request, rounded up to whole huge pages.
      bytes_ = mapped;
      mapped_ = true;
      return true;
    }
  }
  if (bytes >= kMapThreshold) {
    // Anonymous mappings arrive zeroed, which satisfies BlockInit::Zero without a fill.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    data_ = p;
    mapped_ = true;
  } else {
    // calloc zeroes the small blocks for either kind of init.
    data_ = std::calloc(1, bytes);
    if (!data_) return false;
    mapped_ = false;
  }
  bytes_ = bytes;
  return true;
}

void HeapBlock::Release() {
  if (data_) {
    if (mapped_) {
      // A kept block stays mapped and is owned by the list from here on.
      if (!Retain(data_, bytes_)) munmap(data_, bytes_);
    }
    else
      std::free(data_);
  }
  data_ = nullptr;
  bytes_ = 0;
  mapped_ = false;
}

}  // namespace kestrel
