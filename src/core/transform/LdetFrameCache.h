#pragma once
// Frames of detector datasets that are read from the file (large datasets
// not in memory), shared by the workers of a transformation.
//
// The workers of a 3-D transformation each fill a slab of the map and go
// through every frame in the same order; each needs rows of most frames. A
// frame is read and decompressed once, by the first worker that needs it;
// the others take it from here while it is among the most recently used
// frames (up to a memory limit). Workers that wait for a frame another one is
// reading wait here; a worker that lags beyond the limit reads it again.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrel {

class LdetFrameCache {
 public:
  using Frame = std::shared_ptr<const std::vector<double>>;

  explicit LdetFrameCache(std::size_t maxBytes = std::size_t{128} << 20) : maxBytes_(maxBytes) {}

  // Frame `frame` of data set `set`: kept, being read by another worker
  // (waited for), or read now with `read` (which fills the vector; false
  // when the frame cannot be read). Null for a frame that cannot be read;
  // `readHere` tells whether this call read it (the reader counts a failure
  // once).
  Frame Get(int set, int frame, const std::function<bool(std::vector<double>&)>& read, bool* readHere = nullptr);

  // Frames read so far (each read counted, rereads too).
  std::int64_t Reads() const;

 private:
  struct Entry {
    int set = 0, frame = 0;
    Frame data;
    bool ready = false;
    bool failed = false;
    std::uint64_t used = 0;
  };
  Entry* Find(int set, int frame);
  void Evict();

  const std::size_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
  std::int64_t reads_ = 0;
};

}  // namespace kestrel
