// The frame cache the slabs of a transformation share: a frame is read once
// while it is kept, by one of the threads that ask for it at once, a frame
// that cannot be read counts once, and the least recently used frame goes
// first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transform/LdetFrameCache.h"

using namespace kestrel;

TEST(LdetFrameCache, AFrameIsReadOnceWhileKeptAndAFailureOnce) {
  LdetFrameCache cache(3 * 100 * sizeof(double));  // three frames of 100 values
  std::atomic<int> reads{0}, failures{0};
  auto read = [&](int frame) {
    return [&reads, frame](std::vector<double>& out) {
      ++reads;
      if (frame == 7) return false;
      out.assign(100, frame);
      return true;
    };
  };
  // Four threads ask for the same frames at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int f : {1, 2, 7, 3}) {
        bool readHere = false;
        const LdetFrameCache::Frame frame = cache.Get(0, f, read(f), &readHere);
        if (f == 7) {
          EXPECT_EQ(frame, nullptr);
          if (readHere) ++failures;
        } else {
          ASSERT_NE(frame, nullptr);
          EXPECT_EQ((*frame)[99], f);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(reads.load(), 4);
  EXPECT_EQ(failures.load(), 1);
  // Frame 1 was the least recently used of four: it went; 2 and 3 stay.
  cache.Get(0, 4, read(4));
  const int before = reads.load();
  cache.Get(0, 3, read(3));
  EXPECT_EQ(reads.load(), before);
  cache.Get(0, 1, read(1));
  EXPECT_EQ(reads.load(), before + 1);
}
