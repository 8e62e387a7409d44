#include "numeric/CellFill.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel {
namespace {

// Below this many bytes a plain loop (the array may stay in the cache).
constexpr std::int64_t kStreamBytes = std::int64_t{4} << 20;
// From this many bytes on, more than one thread fills.
constexpr std::int64_t kParallelBytes = std::int64_t{64} << 20;
constexpr int kMaxThreads = 8;

void StreamFill(double* p, std::int64_t n, double value) {
#if defined(__SSE2__)
  // Head up to a 16-byte boundary, pairs with streaming stores, tail.
  while (n > 0 && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
    *p++ = value;
    --n;
  }
  const __m128d v = _mm_set1_pd(value);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_stream_pd(p + i, v);
    _mm_stream_pd(p + i + 2, v);
    _mm_stream_pd(p + i + 4, v);
    _mm_stream_pd(p + i + 6, v);
  }
  for (; i < n; ++i) p[i] = value;
  _mm_sfence();
#else
  std::fill(p, p + n, value);
#endif
}

// Runs fill(first, count) over [0, n) on up to `threads` threads (the
// caller's included); parts start on multiples of `align` elements.
template <class Fill>
void InParts(std::int64_t n, std::int64_t bytes, std::int64_t align, Fill fill) {
  int threads = 1;
  if (bytes >= kParallelBytes) {
    const unsigned cores = std::thread::hardware_concurrency();
    threads = std::clamp(static_cast<int>(cores), 1, kMaxThreads);
  }
  if (threads == 1) {
    fill(std::int64_t{0}, n);
    return;
  }
  std::vector<std::thread> helpers;
  std::int64_t start = 0;
  for (int t = 0; t < threads; ++t) {
    std::int64_t end = t == threads - 1 ? n : (n / threads * (t + 1)) / align * align;
    end = std::clamp(end, start, n);
    if (t == threads - 1) {
      fill(start, end - start);
    } else {
      try {
        helpers.emplace_back([=] { fill(start, end - start); });
      } catch (...) {
        fill(start, end - start);  // no thread to be had: fill this part here
      }
    }
    start = end;
  }
  for (std::thread& h : helpers) h.join();
}

}  // namespace

void FillCells(double* p, std::int64_t n, double value) {
  if (!p || n <= 0) return;
  const std::int64_t bytes = n * static_cast<std::int64_t>(sizeof(double));
  if (bytes < kStreamBytes) {
    std::fill(p, p + n, value);
    return;
  }
  InParts(n, bytes, 64, [p, value](std::int64_t first, std::int64_t count) { StreamFill(p + first, count, value); });
}

void FillBytes(std::uint8_t* p, std::int64_t n, std::uint8_t value) {
  if (!p || n <= 0) return;
  InParts(n, n, 4096, [p, value](std::int64_t first, std::int64_t count) {
    std::memset(p + first, value, static_cast<std::size_t>(count));
  });
}

}  // namespace kestrel
