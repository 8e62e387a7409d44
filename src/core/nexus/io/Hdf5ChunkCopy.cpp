#include "nexus/io/Hdf5ChunkCopy.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "nexus/io/Hdf5Id.h"
#include "nexus/io/ZlibStream.h"

namespace kestrel {

namespace {

// A batch holds this many stored bytes at most (and at least one chunk).
constexpr std::size_t kBatchBytes = std::size_t{8} << 20;
constexpr std::size_t kBatchChunks = 64;

struct RawChunk {
  std::vector<hsize_t> offset;
  std::uint32_t filterMask = 0;
  std::vector<unsigned char> bytes;
};

// Chunks read from the source, checked, then written.
struct Batch {
  std::vector<RawChunk> chunks;
  std::size_t count = 0;
  std::size_t bytes = 0;
  void Clear() {
    count = 0;
    bytes = 0;
  }
};

// Inflates the chunks of a batch on worker threads (the stream's checksum
// checked); Wait tells whether every chunk could be inflated whole.
class InflateCheck {
 public:
  InflateCheck(int deflateAt, std::size_t chunkBytes) : deflateAt_(deflateAt), chunkBytes_(chunkBytes) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    threads_ = static_cast<int>(std::min(8u, hardware));
  }
  InflateCheck(const InflateCheck&) = delete;
  InflateCheck& operator=(const InflateCheck&) = delete;
  ~InflateCheck() { Wait(); }

  void Start(const Batch& batch) {
    batch_ = &batch;
    next_.store(0);
    bad_.store(false);
    const int wanted = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads_), batch.count));
    try {
      for (int t = 0; t < wanted; ++t) pool_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
    }
    if (pool_.empty()) Work();  // no thread to be had: checked here
  }

  bool Wait() {
    for (std::thread& t : pool_) t.join();
    pool_.clear();
    return !bad_.load();
  }

 private:
  void Work() {
    std::vector<unsigned char> scratch;
    try {
      scratch.resize(chunkBytes_);
    } catch (const std::exception&) {
      bad_.store(true);
      return;
    }
    for (std::size_t k; !bad_.load(std::memory_order_relaxed) && (k = next_.fetch_add(1)) < batch_->count;) {
      const RawChunk& c = batch_->chunks[k];
      const bool deflated = deflateAt_ >= 0 && (c.filterMask & (1u << deflateAt_)) == 0;
      const bool ok = deflated ? ZlibInflate(c.bytes.data(), c.bytes.size(), scratch.data(), scratch.size())
                               : c.bytes.size() == chunkBytes_;
      if (!ok) bad_.store(true);
    }
  }

  int deflateAt_;
  std::size_t chunkBytes_;
  int threads_ = 1;
  const Batch* batch_ = nullptr;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> bad_{false};
  std::vector<std::thread> pool_;
};

// The chunk's part of the dataset, through the library's filters.
bool ReadThroughLibrary(hid_t set, const std::vector<hsize_t>& shape, const std::vector<hsize_t>& chunk,
                        const std::vector<hsize_t>& offset, hid_t memoryType, std::vector<unsigned char>& scratch) {
  std::vector<hsize_t> count(chunk.size());
  for (std::size_t d = 0; d < chunk.size(); ++d) count[d] = std::min(chunk[d], shape[d] - offset[d]);
  Hdf5Id space = Hdf5Space(H5Dget_space(set));
  Hdf5Id memory = Hdf5Space(H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr));
  return space && memory &&
         H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, offset.data(), nullptr, count.data(), nullptr) >= 0 &&
         H5Dread(set, memoryType, memory.get(), space.get(), H5P_DEFAULT, scratch.data()) >= 0;
}

// The next chunk of the grid, the last dimension fastest; false after the
// last.
bool NextChunk(std::vector<hsize_t>& offset, const std::vector<hsize_t>& shape, const std::vector<hsize_t>& chunk) {
  for (std::size_t d = shape.size(); d-- > 0;) {
    offset[d] += chunk[d];
    if (offset[d] < shape[d]) return true;
    offset[d] = 0;
  }
  return false;
}

}  // namespace

CheckedChunkCopy CopyCheckedChunks(hid_t from, hid_t to, const std::vector<hsize_t>& shape,
                                   const std::vector<hsize_t>& chunk, int deflateAt, bool inflateHere,
                                   hid_t memoryType) {
  std::size_t chunkBytes = H5Tget_size(memoryType);
  for (hsize_t c : chunk) chunkBytes *= static_cast<std::size_t>(c);
  std::vector<hsize_t> offset(shape.size(), 0);
  bool more = true;
  // Reads the next stored chunks into `batch`; false when one cannot be
  // read (or, outside deflate and shuffle, read through the filters).
  std::vector<unsigned char> scratch;
  auto fill = [&](Batch& batch) {
    batch.Clear();
    while (more && batch.count < kBatchChunks && batch.bytes < kBatchBytes) {
      unsigned mask = 0;
      haddr_t address = HADDR_UNDEF;
      hsize_t size = 0;
      if (H5Dget_chunk_info_by_coord(from, offset.data(), &mask, &address, &size) < 0) return false;
      if (address != HADDR_UNDEF && size > 0) {
        if (batch.chunks.size() <= batch.count) batch.chunks.emplace_back();
        RawChunk& c = batch.chunks[batch.count];
        c.offset = offset;
        c.bytes.resize(static_cast<std::size_t>(size));
        c.filterMask = mask;
        if (H5Dread_chunk(from, H5P_DEFAULT, offset.data(), &c.filterMask, c.bytes.data()) < 0) return false;
        if (!inflateHere) {
          scratch.resize(chunkBytes);
          if (!ReadThroughLibrary(from, shape, chunk, offset, memoryType, scratch)) return false;
        }
        ++batch.count;
        batch.bytes += c.bytes.size();
      }
      more = NextChunk(offset, shape, chunk);
    }
    return true;
  };
  auto write = [&](const Batch& batch) {
    for (std::size_t k = 0; k < batch.count; ++k) {
      const RawChunk& c = batch.chunks[k];
      if (H5Dwrite_chunk(to, H5P_DEFAULT, c.filterMask, c.offset.data(), c.bytes.size(), c.bytes.data()) < 0)
        return false;
    }
    return true;
  };
  try {
    Batch batches[2];
    if (!inflateHere) {
      // Checked while read; written batch by batch.
      while (more) {
        if (!fill(batches[0])) return CheckedChunkCopy::kUnreadable;
        if (!write(batches[0])) return CheckedChunkCopy::kWriteFailed;
      }
      return CheckedChunkCopy::kCopied;
    }
    // Batch k is inflated on the workers while this thread reads batch
    // k + 1 and then writes batch k - 1: nothing is written unchecked.
    InflateCheck check(deflateAt, chunkBytes);
    int current = 0;
    if (!fill(batches[current])) return CheckedChunkCopy::kUnreadable;
    check.Start(batches[current]);
    for (;;) {
      Batch& following = batches[1 - current];
      bool readable = true;
      if (more) {
        readable = fill(following);
      } else {
        following.Clear();
      }
      if (!check.Wait()) return CheckedChunkCopy::kUnreadable;
      if (!readable) return CheckedChunkCopy::kUnreadable;
      const bool last = following.count == 0;
      if (!last) check.Start(following);
      if (!write(batches[current])) return CheckedChunkCopy::kWriteFailed;
      if (last) return CheckedChunkCopy::kCopied;
      current = 1 - current;
    }
  } catch (const std::exception&) {
    return CheckedChunkCopy::kUnreadable;  // no memory for a batch
  }
}

}  // namespace kestrel
