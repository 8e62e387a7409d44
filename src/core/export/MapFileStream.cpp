#include "export/MapFileStream.h"

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "support/TemporaryFile.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "nexus/io/Hdf5Failure.h"
#include "nexus/io/ZlibStream.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// As the whole-map writer: chunks of 1 MiB of doubles, deflate level 1.
constexpr std::int64_t kChunkCells = std::int64_t{1} << 17;
constexpr int kDeflateLevel = 1;

// The cells of one chunk before compression, kept by a worker.
struct Cells {
  std::vector<double> data, sigma;
  std::vector<unsigned char> empty;
};

// One chunk of the three datasets, compressed; a dataset whose chunk holds
// only its fill value is left out.
struct Packed {
  std::vector<unsigned char> bytes[3];
  bool stored[3] = {false, false, false};
  bool ok = true;
};

}  // namespace

struct MapFileStream::State {
  std::string fileName;
  TemporaryFile temporary;
  std::unique_ptr<Hdf5FailureScope> quiet;
  hid_t file = -1;
  hid_t sets[3] = {-1, -1, -1};
  double monitor = 1.0;
  int dims = 0;
  std::vector<int> sizes;        // map order, first fastest
  std::vector<hsize_t> shape;    // file order, slowest first
  std::vector<hsize_t> chunk;    // file order
  std::vector<hsize_t> perDim;   // chunks per file dimension
  std::size_t streamedDim = 0;   // file dimension of the streamed axis
  int written = 0;               // slices written so far
  bool failed = false;

  ~State() {
    for (hid_t set : sets)
      if (set >= 0) H5Dclose(set);
    if (file >= 0) CloseFailedHdf5File(file);
  }

  hid_t Create(const char* name, int which) {
    hid_t space = H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr);
    hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
    hid_t set = -1;
    if (space >= 0 && plist >= 0) {
      const double fillDouble = which == 1 ? 1.0 : 0.0;
      const std::uint8_t fillByte = 1;
      const hid_t type = which == 2 ? H5T_NATIVE_UINT8 : H5T_NATIVE_DOUBLE;
      const bool ok = H5Pset_chunk(plist, static_cast<int>(chunk.size()), chunk.data()) >= 0 &&
                      H5Pset_deflate(plist, kDeflateLevel) >= 0 &&
                      H5Pset_fill_value(plist, type, which == 2 ? static_cast<const void*>(&fillByte) : &fillDouble) >= 0 &&
                      H5Pset_alloc_time(plist, H5D_ALLOC_TIME_INCR) >= 0;
      if (ok) set = H5Dcreate2(file, name, type, space, H5P_DEFAULT, plist, H5P_DEFAULT);
    }
    if (plist >= 0) H5Pclose(plist);
    if (space >= 0) H5Sclose(space);
    return set;
  }

  // The offset (file order) of chunk c of the chunks whose streamed offset
  // lies in [first, first + n): those chunks are numbered as a grid of
  // their own.
  void Offset(std::int64_t c, const std::vector<hsize_t>& grid, hsize_t firstChunk, std::vector<hsize_t>& offset) const {
    for (std::size_t d = shape.size(); d-- > 0;) {
      hsize_t k = static_cast<hsize_t>(c % static_cast<std::int64_t>(grid[d]));
      c /= static_cast<std::int64_t>(grid[d]);
      if (d == streamedDim) k += firstChunk;
      offset[d] = k * chunk[d];
    }
  }

  // Converts and compresses the chunk at `offset` from the block, whose
  // streamed dimension starts at slice `first` and holds `n` slices.
  void MakeChunk(const std::vector<hsize_t>& offset, const double* values, const double* references, hsize_t first,
                 hsize_t n, Cells& scratch, Packed& out) const {
    const std::size_t rank = shape.size();
    std::size_t cells = 1;
    for (hsize_t c : chunk) cells *= c;
    bool edge = false;
    for (std::size_t d = 0; d < rank; ++d) edge |= offset[d] + chunk[d] > shape[d];
    if (edge || scratch.data.size() != cells) {
      scratch.data.assign(cells, 0.0);
      scratch.sigma.assign(cells, 1.0);
      scratch.empty.assign(cells, 1);
    }
    double* data = scratch.data.data();
    double* sigma = scratch.sigma.data();
    unsigned char* empty = scratch.empty.data();
    // The block's shape: the streamed dimension holds only its n slices.
    const hsize_t run = std::min(chunk[rank - 1], shape[rank - 1] - offset[rank - 1]);
    std::size_t rows = 1;
    for (std::size_t d = 0; d + 1 < rank; ++d) rows *= chunk[d];
    bool anyData = false, anySigma = false, anyFilled = false;
    for (std::size_t row = 0; row < rows; ++row) {
      bool inside = true;
      std::size_t rest = row;
      std::int64_t stride = static_cast<std::int64_t>(shape[rank - 1]);
      std::int64_t at = static_cast<std::int64_t>(offset[rank - 1]);  // cell index in the block
      for (std::size_t d = rank - 1; d-- > 0;) {
        const hsize_t local = rest % chunk[d];
        rest /= chunk[d];
        const hsize_t pos = offset[d] + local;
        if (pos >= shape[d]) inside = false;
        const hsize_t inBlock = d == streamedDim ? pos - first : pos;
        const hsize_t size = d == streamedDim ? n : shape[d];
        at += static_cast<std::int64_t>(inBlock) * stride;
        stride *= static_cast<std::int64_t>(size);
      }
      if (!inside) continue;
      const std::size_t base = row * chunk[rank - 1];
      for (hsize_t i = 0; i < run; ++i) {
        const double v = values[at + static_cast<std::int64_t>(i)], r = references[at + static_cast<std::int64_t>(i)];
        double outData = 0.0, outSigma = 1.0;
        unsigned char outEmpty = 1;
        if (v != EMPTY && r != EMPTY) {
          const double ratio = v / r;
          if (std::isfinite(ratio) && ratio != EMPTY) {
            outData = ratio * monitor;
            outEmpty = 0;
          }
          if (v > 0.0 && r > 0.0) outSigma = std::sqrt(v + 1.0) * monitor / r;
        }
        data[base + i] = outData;
        sigma[base + i] = outSigma;
        empty[base + i] = outEmpty;
        anyData |= outData != 0.0 || std::signbit(outData);
        anySigma |= outSigma != 1.0;
        anyFilled |= outEmpty == 0;
      }
    }
    out.ok = true;
    out.stored[0] = anyData;
    out.stored[1] = anySigma;
    out.stored[2] = anyFilled;
    if (anyData)
      out.ok = ZlibDeflate(reinterpret_cast<const unsigned char*>(data), cells * sizeof(double), kDeflateLevel,
                           out.bytes[0]) && out.ok;
    if (anySigma)
      out.ok = ZlibDeflate(reinterpret_cast<const unsigned char*>(sigma), cells * sizeof(double), kDeflateLevel,
                           out.bytes[1]) && out.ok;
    if (anyFilled) out.ok = ZlibDeflate(empty, cells, kDeflateLevel, out.bytes[2]) && out.ok;
  }
};

MapFileStream::MapFileStream() = default;
MapFileStream::~MapFileStream() = default;

bool MapFileStream::Open(const std::string& fileName, const std::vector<int>& sizes, int streamed, double monitor,
                         std::string* error) {
  return OpenInChunks(fileName, sizes, streamed, monitor, kChunkCells, error);
}

bool MapFileStream::OpenInChunks(const std::string& fileName, const std::vector<int>& sizes, int streamed,
                                 double monitor, std::int64_t chunkCells, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    state_.reset();
    return false;
  };
  state_.reset();
  const int dims = static_cast<int>(sizes.size());
  if (dims < 1 || dims > 4 || streamed < 1 || streamed > dims) return fail("the map has no shape to write");
  for (int s : sizes)
    if (s < 1) return fail("the map is empty; nothing to write");
  std::string reason;
  if (!PermitMapOutput(fileName, reason)) return fail(reason);
  auto state = std::make_unique<State>();
  State& st = *state;
  st.fileName = fileName;
  st.monitor = (monitor == EMPTY || !(monitor > 0.0)) ? 1.0 : monitor;
  st.dims = dims;
  st.sizes = sizes;
  for (int d = 0; d < dims; ++d) st.shape.push_back(static_cast<hsize_t>(sizes[static_cast<std::size_t>(dims - 1 - d)]));
  st.streamedDim = static_cast<std::size_t>(dims - streamed);
  // Whole fastest dimensions as far as they fit, the next one cut (as the
  // whole-map writer does).
  st.chunk = st.shape;
  hsize_t rest = 1;
  for (std::size_t k = st.shape.size(); k-- > 0;) {
    const hsize_t room = std::max<hsize_t>(1, static_cast<hsize_t>(std::max<std::int64_t>(chunkCells, 1)) / rest);
    st.chunk[k] = std::min(st.shape[k], room);
    rest *= st.chunk[k];
  }
  for (std::size_t d = 0; d < st.shape.size(); ++d) st.perDim.push_back((st.shape[d] + st.chunk[d] - 1) / st.chunk[d]);

  if (!st.temporary.Create(fileName, reason)) return fail("cannot create " + fileName + ": " + reason);
  st.quiet = std::make_unique<Hdf5FailureScope>();
  ForgetHdf5Failure();
  hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  if (access >= 0) H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
  st.file = H5Fcreate(st.temporary.Name().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access >= 0 ? access : H5P_DEFAULT);
  if (access >= 0) H5Pclose(access);
  if (st.file < 0) return fail(WithHdf5Reason("cannot write " + fileName));
  const char* names[3] = {"Data", "Sigma", "Empty"};
  for (int s = 0; s < 3; ++s) {
    st.sets[s] = st.Create(names[s], s);
    if (st.sets[s] < 0) return fail(WithHdf5Reason("cannot write " + fileName));
  }
  state_ = std::move(state);
  return true;
}

int MapFileStream::BlockStep() const {
  return state_ ? static_cast<int>(state_->chunk[state_->streamedDim]) : 1;
}

std::int64_t MapFileStream::CellCount() const {
  if (!state_) return 0;
  std::int64_t n = 1;
  for (int s : state_->sizes) n *= s;
  return n;
}

bool MapFileStream::Write(const DoubleMap& block, int first, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    if (state_) state_->failed = true;
    return false;
  };
  if (!state_ || state_->failed) return fail("the map file is not open");
  State& st = *state_;
  const std::size_t sd = st.streamedDim;
  const int streamedAxis = st.dims - static_cast<int>(sd);
  const int n = block.Dims() >= streamedAxis ? block.AxisSize(streamedAxis) : 0;
  bool fits = block.Dims() == st.dims && block.ValueArray() && block.ReferenceArray() && n >= 1 && first == st.written &&
              static_cast<hsize_t>(first + n) <= st.shape[sd];
  for (int a = 1; fits && a <= st.dims; ++a)
    if (a != streamedAxis && block.AxisSize(a) != st.sizes[static_cast<std::size_t>(a - 1)]) fits = false;
  // A block ends on a chunk border unless it is the last.
  const hsize_t step = st.chunk[sd];
  if (fits && (static_cast<hsize_t>(first) % step != 0 ||
               (static_cast<hsize_t>(first + n) != st.shape[sd] && static_cast<hsize_t>(n) % step != 0)))
    fits = false;
  if (!fits) return fail("a block of the map does not fit the map file");

  std::vector<hsize_t> grid = st.perDim;
  const hsize_t firstChunk = static_cast<hsize_t>(first) / step;
  grid[sd] = (static_cast<hsize_t>(n) + step - 1) / step;
  std::int64_t count = 1;
  for (hsize_t g : grid) count *= static_cast<std::int64_t>(g);
  const double* values = block.ValueArray();
  const double* references = block.ReferenceArray();

  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const int threads = static_cast<int>(std::min<std::int64_t>(std::min(hardware, 4u), count));
  const std::int64_t batch = std::max(1, threads) * 4;
  std::vector<Packed> results;
  std::vector<Cells> scratch;
  try {
    results.resize(static_cast<std::size_t>(std::min(batch, count)));
    scratch.resize(static_cast<std::size_t>(std::max(1, threads)));
  } catch (const std::exception&) {
    return fail("not enough memory to write " + st.fileName);
  }
  std::vector<hsize_t> offset(st.shape.size());
  for (std::int64_t start = 0; start < count; start += batch) {
    const std::int64_t m = std::min(batch, count - start);
    std::atomic<std::int64_t> next{0};
    auto work = [&](Cells& cells) {
      std::vector<hsize_t> at(st.shape.size());
      for (std::int64_t k; (k = next.fetch_add(1)) < m;) {
        st.Offset(start + k, grid, firstChunk, at);
        st.MakeChunk(at, values, references, static_cast<hsize_t>(first), static_cast<hsize_t>(n), cells,
                     results[static_cast<std::size_t>(k)]);
      }
    };
    try {
      std::vector<std::thread> pool;
      for (int t = 1; t < threads && m > 1; ++t) pool.emplace_back(work, std::ref(scratch[static_cast<std::size_t>(t)]));
      work(scratch[0]);
      for (std::thread& t : pool) t.join();
    } catch (const std::exception&) {
      return fail("not enough memory to write " + st.fileName);
    }
    for (std::int64_t k = 0; k < m; ++k) {
      const Packed& packed = results[static_cast<std::size_t>(k)];
      if (!packed.ok) return fail("cannot write " + st.fileName + ": a chunk cannot be compressed");
      st.Offset(start + k, grid, firstChunk, offset);
      for (int s = 0; s < 3; ++s) {
        if (!packed.stored[s]) continue;
        if (H5Dwrite_chunk(st.sets[s], H5P_DEFAULT, 0, offset.data(), packed.bytes[s].size(), packed.bytes[s].data()) < 0)
          return fail(WithHdf5Reason("cannot write " + st.fileName));
      }
    }
  }
  st.written = first + n;
  return true;
}

bool MapFileStream::Finish(const std::vector<std::vector<double>>& axes, const MapRunInfo* run,
                           const MapOrigin* origin, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    state_.reset();  // the temporary file goes
    return false;
  };
  if (!state_ || state_->failed) return fail("the map file is not open");
  State& st = *state_;
  if (static_cast<hsize_t>(st.written) != st.shape[st.streamedDim]) return fail("the map file is not complete");
  if (static_cast<int>(axes.size()) != st.dims) return fail("the map file's axes are missing");
  bool ok = true;
  for (hid_t& set : st.sets) {
    ok = H5Dclose(set) >= 0 && ok;
    set = -1;
  }
  for (int a = 1; ok && a <= st.dims; ++a) {
    const std::vector<double>& values = axes[static_cast<std::size_t>(a - 1)];
    if (static_cast<int>(values.size()) != st.sizes[static_cast<std::size_t>(a - 1)]) return fail("the map file's axes do not fit");
    char name[32];
    std::snprintf(name, sizeof name, "Axes%d", a - 1);
    const hsize_t len = values.size();
    hid_t space = H5Screate_simple(1, &len, nullptr);
    hid_t set = space >= 0 ? H5Dcreate2(st.file, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT) : -1;
    ok = set >= 0 && H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
    if (set >= 0) ok = H5Dclose(set) >= 0 && ok;
    if (space >= 0) H5Sclose(space);
  }
  if (ok && run && run->known) ok = detail::WriteMapRunAttributes(st.file, *run);
  ok = ok && WriteMapNexusView(st.file, axes, st.monitor, st.fileName, origin);
  ok = ok && H5Fflush(st.file, H5F_SCOPE_GLOBAL) >= 0;
  if (ok) {
    ok = H5Fclose(st.file) >= 0;
    st.file = -1;
  }
  if (!ok) return fail(WithHdf5Reason("cannot write " + st.fileName));
  if (!IsMapFile(st.fileName) && IsMeasurementFile(st.fileName))
    return fail(st.fileName + " is a measurement file; it is not replaced");
  std::string reason;
  if (!st.temporary.Commit(reason)) return fail("cannot write " + st.fileName + ": " + reason);
  state_.reset();
  return true;
}

}  // namespace kestrel
