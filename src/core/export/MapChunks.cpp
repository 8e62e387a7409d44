#include "export/MapChunks.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "export/MapFileHdf5.h"
#include "nexus/io/ZlibStream.h"
#include "numeric/Empty.h"

namespace kestrel::detail {

namespace {

// The fastest level: the doubles of a map compress to a tenth at it, and
// every higher level (or byte shuffling first) costs more time than the
// smaller file saves in writing it (docs/large-measurements.md).
constexpr int kDeflateLevel = 1;

// The stored values of a cell: "Data" value x monitor (0 when empty),
// "Sigma" sqrt(data + 1) x monitor / reference (1.0 unless both are above
// 0), "Empty".
struct CellOut {
  double data = 0.0, sigma = 1.0;
  unsigned char empty = 1;
};

inline CellOut Convert(double v, double r, double monitor) {
  CellOut out;
  if (v != EMPTY && r != EMPTY) {
    const double ratio = v / r;
    if (std::isfinite(ratio) && ratio != EMPTY) {
      out.data = ratio * monitor;
      out.empty = 0;
    }
    if (v > 0.0 && r > 0.0) out.sigma = std::sqrt(v + 1.0) * monitor / r;
  }
  return out;
}

// Counts repeat: the cells of the small whole counts 0 .. kCounts - 1 under
// one reference, converted once each (by the same arithmetic, so to the
// same bits) and looked up for every later cell that holds such a count.
// Entries are made on first use: where the reference changes from cell to
// cell (maps in reciprocal space) a lookup costs no more than converting.
constexpr int kCounts = 64;

struct CountTable {
  std::uint64_t referenceBits = 0;
  std::uint64_t made = 0;  // bit k: cells[k] holds count k under the reference
  CellOut cells[kCounts];

  const CellOut* Find(double v, double r, double monitor) {
    if (!(v >= 0.0 && v < kCounts) || std::signbit(v)) return nullptr;
    const int n = static_cast<int>(v);
    if (static_cast<double>(n) != v) return nullptr;
    std::uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    if (bits != referenceBits) {
      referenceBits = bits;
      made = 0;
    }
    const std::uint64_t bit = std::uint64_t{1} << n;
    if (!(made & bit)) {
      cells[n] = Convert(static_cast<double>(n), r, monitor);
      made |= bit;
    }
    return &cells[n];
  }
};

inline bool SameBits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Which datasets a cell makes worth storing: "Data" other than +0, "Sigma"
// other than 1, "Empty" 0.
constexpr unsigned kSeenData = 1, kSeenSigma = 2, kSeenFilled = 4;

inline unsigned Seen(const CellOut& cell) {
  return (cell.data != 0.0 || std::signbit(cell.data) ? kSeenData : 0u) | (cell.sigma != 1.0 ? kSeenSigma : 0u) |
         (cell.empty == 0 ? kSeenFilled : 0u);
}

// The cells of the counts 0 .. kCounts - 1 under the one reference of a
// row, all made (by Convert, so to the same bits) when the reference is
// another than the last row's.
struct RowTable {
  bool made = false;
  double reference = 0.0;
  double monitor = 0.0;
  double data[kCounts], sigma[kCounts];
  unsigned char empty[kCounts], seen[kCounts];

  // False when the row's cells have more than one reference.
  bool Take(const double* references, std::size_t count, double monitorValue) {
    if (count == 0) return false;
    const double r = references[0];
    std::uint64_t first;
    std::memcpy(&first, &r, sizeof first);
    std::uint64_t differ = 0;
    for (std::size_t i = 1; i < count; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, references + i, sizeof bits);
      differ |= bits ^ first;
    }
    if (differ != 0) return false;
    if (!made || !SameBits(r, reference) || !SameBits(monitorValue, monitor)) {
      for (int n = 0; n < kCounts; ++n) {
        const CellOut cell = Convert(static_cast<double>(n), r, monitorValue);
        data[n] = cell.data;
        sigma[n] = cell.sigma;
        empty[n] = cell.empty;
        seen[n] = static_cast<unsigned char>(Seen(cell));
      }
      reference = r;
      monitor = monitorValue;
      made = true;
    }
    return true;
  }
};

// The cells of one chunk before compression, kept by a worker from chunk to
// chunk (fresh buffers of this size would cost a page clearing each time).
struct ChunkCells {
  std::vector<double> data, sigma;
  std::vector<unsigned char> empty;
  std::vector<double> values, references;  // one row of the map's cells
  CountTable counts;
  RowTable row;
  // A stream before it goes to its chunk: as large as the longest stream of
  // a chunk can be, never cleared (the stream's bytes are copied out).
  std::unique_ptr<unsigned char[]> packed;
  std::size_t packedSize = 0;
};

// One chunk of the three datasets, converted and compressed; a dataset
// whose chunk holds only its fill value is left out (`stored` false).
struct ChunkBytes {
  std::vector<unsigned char> bytes[3];
  bool stored[3] = {false, false, false};
  bool ok = true;
};

class ChunkMaker {
 public:
  ChunkMaker(const std::vector<hsize_t>& shape, const std::vector<hsize_t>& chunk, const std::vector<hsize_t>& grid,
             const std::vector<hsize_t>& gridStart, double monitor, const MapRowSource& source)
      : shape_(shape), chunk_(chunk), grid_(grid), gridStart_(gridStart), monitor_(monitor), source_(source) {
    cells_ = 1;
    for (hsize_t c : chunk_) cells_ *= static_cast<std::size_t>(c);
  }

  // The offset (file coordinates of its first cell) of chunk k of the grid,
  // the last dimension fastest.
  void Offset(std::int64_t k, std::vector<hsize_t>& offset) const {
    offset.resize(shape_.size());
    for (std::size_t d = shape_.size(); d-- > 0;) {
      const hsize_t at = static_cast<hsize_t>(k % static_cast<std::int64_t>(grid_[d]));
      k /= static_cast<std::int64_t>(grid_[d]);
      offset[d] = (at + gridStart_[d]) * chunk_[d];
    }
  }

  void Make(std::int64_t k, ChunkCells& scratch, ChunkBytes& out) const {
    const std::size_t rank = shape_.size();
    std::vector<hsize_t> offset;
    Offset(k, offset);
    // Edge chunks are stored whole; the part outside the map keeps the fill.
    bool edge = false;
    for (std::size_t d = 0; d < rank; ++d) edge |= offset[d] + chunk_[d] > shape_[d];
    if (edge || scratch.data.size() != cells_) {
      scratch.data.assign(cells_, 0.0);
      scratch.sigma.assign(cells_, 1.0);
      scratch.empty.assign(cells_, 1);
    }
    double* data = scratch.data.data();
    double* sigma = scratch.sigma.data();
    unsigned char* empty = scratch.empty.data();
    // Rows along the fastest dimension: every combination of the others.
    const std::size_t run = static_cast<std::size_t>(std::min(chunk_[rank - 1], shape_[rank - 1] - offset[rank - 1]));
    std::size_t rows = 1;
    for (std::size_t d = 0; d + 1 < rank; ++d) rows *= static_cast<std::size_t>(chunk_[d]);
    std::vector<hsize_t> at(rank);
    at[rank - 1] = offset[rank - 1];
    bool anyData = false, anySigma = false, anyFilled = false;
    for (std::size_t row = 0; row < rows; ++row) {
      // The row's position, from its number inside the chunk.
      bool inside = true;
      std::size_t rest = row;
      for (std::size_t d = rank - 1; d-- > 0;) {
        at[d] = offset[d] + rest % chunk_[d];
        rest /= static_cast<std::size_t>(chunk_[d]);
        inside = inside && at[d] < shape_[d];
      }
      if (!inside) continue;
      const std::size_t local = row * static_cast<std::size_t>(chunk_[rank - 1]);
      const double* values = nullptr;
      const double* references = nullptr;
      if (!source_.Row(at.data(), run, scratch.values, scratch.references, values, references)) {
        std::fill(data + local, data + local + run, 0.0);
        std::fill(sigma + local, sigma + local + run, 1.0);
        std::fill(empty + local, empty + local + run, static_cast<unsigned char>(1));
        continue;
      }
      // A row under one reference (a frame of a copy under its monitor):
      // the counts' cells from a table made whole for that reference.
      if (RowTable& table = scratch.row; table.Take(references, run, monitor_)) {
        unsigned seen = 0;
        for (std::size_t i = 0; i < run; ++i) {
          const double v = values[i];
          int n = -1;
          if (v >= 0.0 && v < kCounts) {
            n = static_cast<int>(v);
            if (!SameBits(static_cast<double>(n), v)) n = -1;  // a fraction, or -0
          }
          if (n >= 0) {
            data[local + i] = table.data[n];
            sigma[local + i] = table.sigma[n];
            empty[local + i] = table.empty[n];
            seen |= table.seen[n];
          } else {
            const CellOut cell = Convert(v, table.reference, monitor_);
            data[local + i] = cell.data;
            sigma[local + i] = cell.sigma;
            empty[local + i] = cell.empty;
            seen |= Seen(cell);
          }
        }
        anyData |= (seen & kSeenData) != 0;
        anySigma |= (seen & kSeenSigma) != 0;
        anyFilled |= (seen & kSeenFilled) != 0;
        continue;
      }
      CountTable& counts = scratch.counts;
      for (std::size_t i = 0; i < run; ++i) {
        const CellOut* known = counts.Find(values[i], references[i], monitor_);
        const CellOut cell = known ? *known : Convert(values[i], references[i], monitor_);
        data[local + i] = cell.data;
        sigma[local + i] = cell.sigma;
        empty[local + i] = cell.empty;
        anyData |= cell.data != 0.0 || std::signbit(cell.data);
        anySigma |= cell.sigma != 1.0;
        anyFilled |= cell.empty == 0;
      }
    }
    out.ok = true;
    out.stored[0] = anyData;
    out.stored[1] = anySigma;
    out.stored[2] = anyFilled;
    if (anyData) out.ok = Deflate(reinterpret_cast<const unsigned char*>(data), cells_ * sizeof(double), scratch, out.bytes[0]);
    if (anySigma && out.ok)
      out.ok = Deflate(reinterpret_cast<const unsigned char*>(sigma), cells_ * sizeof(double), scratch, out.bytes[1]);
    if (anyFilled && out.ok) out.ok = Deflate(empty, cells_, scratch, out.bytes[2]);
  }

 private:
  // The stream of `size` bytes into `out`, through the worker's buffer.
  static bool Deflate(const unsigned char* in, std::size_t size, ChunkCells& scratch, std::vector<unsigned char>& out) {
    const std::size_t bound = ZlibDeflateBound(size);
    if (bound == 0) return false;
    if (scratch.packedSize < bound) {
      scratch.packed.reset(new unsigned char[bound]);
      scratch.packedSize = bound;
    }
    const std::size_t made = ZlibDeflateInto(in, size, kDeflateLevel, scratch.packed.get(), scratch.packedSize);
    if (made == 0) return false;
    out.assign(scratch.packed.get(), scratch.packed.get() + made);
    return true;
  }

  const std::vector<hsize_t>& shape_;
  const std::vector<hsize_t>& chunk_;
  const std::vector<hsize_t>& grid_;
  const std::vector<hsize_t>& gridStart_;
  double monitor_;
  const MapRowSource& source_;
  std::size_t cells_ = 1;
};

}  // namespace

struct MapChunkBuffers::Held {
  std::vector<ChunkBytes> slots;
  std::vector<ChunkCells> scratch;
};

MapChunkBuffers::MapChunkBuffers() = default;
MapChunkBuffers::~MapChunkBuffers() = default;

std::vector<hsize_t> MapChunkShape(const std::vector<hsize_t>& shape, std::int64_t cells) {
  const std::size_t rank = shape.size();
  std::vector<hsize_t> chunk(shape);
  hsize_t rest = 1;  // cells of the dimensions after k
  for (std::size_t k = rank; k-- > 0;) {
    const hsize_t room = std::max<hsize_t>(1, static_cast<hsize_t>(std::max<std::int64_t>(cells, 1)) / rest);
    chunk[k] = std::min(shape[k], room);
    rest *= chunk[k];
  }
  return chunk;
}

hid_t CreateMapDataset(hid_t location, int which, const std::vector<hsize_t>& shape,
                       const std::vector<hsize_t>& chunk) {
  static const char* const names[3] = {"Data", "Sigma", "Empty"};
  if (which < 0 || which > 2) return -1;
  hid_t space = H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr);
  hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
  hid_t set = -1;
  if (space >= 0 && plist >= 0) {
    const double fillDouble = which == 1 ? 1.0 : 0.0;
    const std::uint8_t fillByte = 1;
    const hid_t type = which == 2 ? H5T_NATIVE_UINT8 : H5T_NATIVE_DOUBLE;
    const bool ok =
        H5Pset_chunk(plist, static_cast<int>(chunk.size()), chunk.data()) >= 0 &&
        H5Pset_deflate(plist, kDeflateLevel) >= 0 &&
        H5Pset_fill_value(plist, type, which == 2 ? static_cast<const void*>(&fillByte) : &fillDouble) >= 0 &&
        H5Pset_alloc_time(plist, H5D_ALLOC_TIME_INCR) >= 0;
    if (ok) set = H5Dcreate2(location, names[which], type, space, H5P_DEFAULT, plist, H5P_DEFAULT);
  }
  if (plist >= 0) H5Pclose(plist);
  if (space >= 0) H5Sclose(space);
  return set;
}

bool WriteMapChunks(const hid_t sets[3], const std::vector<hsize_t>& shape, const std::vector<hsize_t>& chunk,
                    const std::vector<hsize_t>& grid, const std::vector<hsize_t>& gridStart, double monitor,
                    const MapRowSource& source, MapChunkBuffers* buffers) {
  const ChunkMaker maker(shape, chunk, grid, gridStart, monitor, source);
  std::int64_t count = 1;
  for (hsize_t g : grid) count *= static_cast<std::int64_t>(g);
  if (count <= 0) return true;
  const int threads = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(MapWriteThreads(), count)));
  // Chunks made but not yet written, at most: the helpers run ahead of the
  // writing that far, so none of them waits on another's chunk.
  const std::int64_t window = std::min<std::int64_t>(count, threads * 4);
  MapChunkBuffers own;
  MapChunkBuffers& kept = buffers ? *buffers : own;
  std::vector<unsigned char> ready;
  try {
    if (!kept.held) kept.held = std::make_unique<MapChunkBuffers::Held>();
    // Grown, never shrunk: what the slots and scratch hold stays theirs.
    if (kept.held->slots.size() < static_cast<std::size_t>(window))
      kept.held->slots.resize(static_cast<std::size_t>(window));
    if (kept.held->scratch.size() < static_cast<std::size_t>(threads))
      kept.held->scratch.resize(static_cast<std::size_t>(threads));
    ready.assign(static_cast<std::size_t>(window), 0);
  } catch (const std::exception&) {
    return false;  // no memory: the write fails, the caller reports it
  }
  std::vector<ChunkBytes>& slots = kept.held->slots;
  std::vector<ChunkCells>& scratch = kept.held->scratch;
  for (ChunkCells& cells : scratch) cells.counts.made = 0;  // another call may scale by another monitor
  // Chunks are handed out in order; the calling thread alone writes them,
  // in order, so the file does not depend on the number of threads (and the
  // library's failures are recorded on the caller's thread).
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t next = 0, written = 0;
  bool failed = false;
  auto slot = [&](std::int64_t k) { return static_cast<std::size_t>(k % window); };
  auto make = [&](std::int64_t k, ChunkCells& cells) {
    ChunkBytes& out = slots[slot(k)];
    try {
      maker.Make(k, cells, out);
    } catch (const std::exception&) {
      out.ok = false;  // no memory for the chunk: the write fails
    }
  };
  auto help = [&](ChunkCells& cells) {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return failed || next >= count || next < written + window; });
      if (failed || next >= count) return;
      const std::int64_t k = next++;
      lock.unlock();
      make(k, cells);
      lock.lock();
      ready[slot(k)] = 1;
      changed.notify_all();
    }
  };
  // A thread that cannot be started leaves its share to the others.
  std::vector<std::thread> pool;
  try {
    for (int t = 1; t < threads; ++t) pool.emplace_back(help, std::ref(scratch[static_cast<std::size_t>(t)]));
  } catch (const std::exception&) {
  }
  std::vector<hsize_t> offset;
  {
    std::unique_lock lock(mutex);
    while (!failed && written < count) {
      if (ready[slot(written)]) {
        const std::int64_t k = written;
        lock.unlock();
        const ChunkBytes& bytes = slots[slot(k)];
        bool ok = bytes.ok;
        maker.Offset(k, offset);
        for (int s = 0; s < 3 && ok; ++s) {
          if (!bytes.stored[s]) continue;
          ok = H5Dwrite_chunk(sets[s], H5P_DEFAULT, 0, offset.data(), bytes.bytes[s].size(), bytes.bytes[s].data()) >= 0;
        }
        lock.lock();
        ready[slot(k)] = 0;
        if (ok)
          ++written;
        else
          failed = true;
        changed.notify_all();
      } else if (next < count && next < written + window) {
        const std::int64_t k = next++;
        lock.unlock();
        make(k, scratch[0]);
        lock.lock();
        ready[slot(k)] = 1;
        changed.notify_all();
      } else {
        changed.wait(lock, [&] { return failed || ready[slot(written)] != 0; });
      }
    }
    failed = failed || written < count;
    changed.notify_all();
  }
  for (std::thread& t : pool) t.join();
  return !failed;
}

}  // namespace kestrel::detail
