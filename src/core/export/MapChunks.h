#pragma once
// The chunks of a map file's "Data", "Sigma" and "Empty", shared by the
// writer of a whole map (MapFileHdf5.h) and the streamed one
// (MapFileStream.h): the datasets' creation (chunk shape, deflate level,
// fill values), the conversion of a chunk's cells from the map's values and
// references, and the compression of a run of chunks on worker threads,
// written in chunk order by the calling thread. A dataset's chunk that
// holds only its fill value is not stored. The bytes of the file do not
// depend on the number of threads.

#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel::detail {

// Chunks of at most 1 MiB of doubles.
constexpr std::int64_t kMapChunkCells = std::int64_t{1} << 17;

// The chunk shape of a dataset of `shape` (slowest dimension first): whole
// fastest dimensions as far as they fit in `cells`, the next one cut.
std::vector<hsize_t> MapChunkShape(const std::vector<hsize_t>& shape, std::int64_t cells);

// Creates dataset `which` of a map file in `location`: 0 "Data" (doubles,
// fill 0), 1 "Sigma" (doubles, fill 1.0), 2 "Empty" (unsigned bytes, fill
// 1), chunked and deflated. -1 on failure.
hid_t CreateMapDataset(hid_t location, int which, const std::vector<hsize_t>& shape,
                       const std::vector<hsize_t>& chunk);

// Where the cells of a chunk come from: a row of `count` cells along the
// fastest dimension, whose first cell has the file coordinates `at`
// (slowest dimension first). Points `values` and `references` at the
// row's cells (in the map's own arrays or in the scratch vectors, which a
// worker keeps from row to row); false when the row holds no cell at all
// (it then reads as the fill values). Called from several threads at once.
class MapRowSource {
 public:
  virtual ~MapRowSource() = default;
  virtual bool Row(const hsize_t* at, std::size_t count, std::vector<double>& valueScratch,
                   std::vector<double>& referenceScratch, const double*& values, const double*& references) const = 0;
};

// What the workers of WriteMapChunks keep from chunk to chunk (the cells
// and streams of their chunks). A writer of many runs of chunks (a map
// file written block by block) passes the same buffers to every call, so
// that their pages are not new, and cleared by the system, every time.
class MapChunkBuffers {
 public:
  MapChunkBuffers();
  ~MapChunkBuffers();
  MapChunkBuffers(const MapChunkBuffers&) = delete;
  MapChunkBuffers& operator=(const MapChunkBuffers&) = delete;
  struct Held;
  std::unique_ptr<Held> held;
};

// Converts, compresses and writes into `sets` ("Data", "Sigma", "Empty",
// created by CreateMapDataset) the chunks of the grid `grid` (chunks per
// dimension) whose first chunk is `gridStart` (chunk indices per
// dimension) of a dataset of `shape` in chunks of `chunk`. `monitor` scales
// "Data" and "Sigma". False when a chunk cannot be made or written.
// `buffers` null: buffers of the call's own.
bool WriteMapChunks(const hid_t sets[3], const std::vector<hsize_t>& shape, const std::vector<hsize_t>& chunk,
                    const std::vector<hsize_t>& grid, const std::vector<hsize_t>& gridStart, double monitor,
                    const MapRowSource& source, MapChunkBuffers* buffers = nullptr);

}  // namespace kestrel::detail
