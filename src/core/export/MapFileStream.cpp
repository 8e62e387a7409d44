/*
 * Streams a map into an HDF5 file one block of slices at a time. Open checks the sizes and
 * reverses them into file order, slowest first. It then chooses the chunk shape and creates the
 * three datasets in a temporary file. Start checks that each block follows on from the slices
 * already written and lies on chunk borders, then writes its chunks on a thread of its own while
 * the caller fills the next block. Wait joins that thread and marks the stream failed if the write
 * failed. Finish writes the axes, run attributes and NeXus view, closes the file and commits it
 * onto the target name.
 */
#include "export/MapFileStream.h"

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "support/TemporaryFile.h"
#include "export/MapChunks.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "nexus/io/Hdf5Failure.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// The rows of a block of slices: the map's cells in the block's own arrays,
// whose streamed dimension starts at slice `first` and holds `n` slices.
class BlockRows final : public detail::MapRowSource {
 public:
  BlockRows(const std::vector<hsize_t>& shape, std::size_t streamedDim, const double* values,
            const double* references, hsize_t first, hsize_t n)
      : shape_(shape), streamedDim_(streamedDim), values_(values), references_(references), first_(first), n_(n) {}

  // Returns pointers into the block's own arrays and copies nothing, so the scratch vectors go
  // unused and the result is always true. The offset is row-major, walking from the fastest file
  // dimension to the slowest; along the streamed dimension the position is taken relative to
  // `first` with extent `n`. Example: shape {10,4}, streamed dimension 0, first 6, n 2, at {7,3}:
  // index = 3·1 + (7−6)·4 = 7.
  bool Row(const hsize_t* at, std::size_t, std::vector<double>&, std::vector<double>&, const double*& values,
           const double*& references) const override {
    std::int64_t index = 0, stride = 1;
    for (std::size_t d = shape_.size(); d-- > 0;) {
      const bool streamed = d == streamedDim_;
      index += static_cast<std::int64_t>(streamed ? at[d] - first_ : at[d]) * stride;
      stride *= static_cast<std::int64_t>(streamed ? n_ : shape_[d]);
    }
    values = values_ + index;
    references = references_ + index;
    return true;
  }

 private:
  // A reference, so the shape vector must outlive the rows; the write lambda builds them from
  // State's own shape.
  const std::vector<hsize_t>& shape_;
  std::size_t streamedDim_;
  const double* values_;
  const double* references_;
  hsize_t first_, n_;
};

}  // namespace

struct MapFileStream::State {
  std::string fileName;
  TemporaryFile temporary;
  std::unique_ptr<Hdf5FailureScope> quiet;
  hid_t file = -1;
  // The datasets CreateMapDataset made for indexes 0 to 2, in that order; WriteMapChunks gets all
  // three together.
  hid_t sets[3] = {-1, -1, -1};
  double monitor = 1.0;
  int dims = 0;
  std::vector<int> sizes;        // map order, first fastest
  std::vector<hsize_t> shape;    // file order, slowest first
  std::vector<hsize_t> chunk;    // file order
  std::vector<hsize_t> perDim;   // chunks per file dimension
  std::size_t streamedDim = 0;   // file dimension of the streamed axis
  // Advanced when a block is started, not when it ends, so the next Start checks continuity
  // against the block's end.
  int written = 0;               // slices written (or being written) so far
  bool failed = false;
  // The block being written on a thread of its own, and its outcome.
  std::thread writer;
  // Used only by the writer thread; Start waits for the previous writer before launching another,
  // so no two threads touch them at once.
  detail::MapChunkBuffers buffers;  // kept from block to block
  bool writeFailed = false;
  std::string writeError;

  // The join comes first because the write lambda refers to this State. The datasets and the file
  // are closed in the body, so the file handle is gone before the TemporaryFile member is
  // destroyed.
  ~State() {
    if (writer.joinable()) writer.join();
    for (hid_t set : sets)
      if (set >= 0) H5Dclose(set);
    if (file >= 0) CloseFailedHdf5File(file);
  }
};

MapFileStream::MapFileStream() = default;
MapFileStream::~MapFileStream() = default;

bool MapFileStream::Open(const std::string& fileName, const std::vector<int>& sizes, int streamed, double monitor,
                         std::string* error) {
  return OpenInChunks(fileName, sizes, streamed, monitor, detail::kMapChunkCells, error);
}

bool MapFileStream::OpenInChunks(const std::string& fileName, const std::vector<int>& sizes, int streamed,
                                 double monitor, std::int64_t chunkCells, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    state_.reset();
    return false;
  };
  // Any earlier stream is dropped first, so a failed Open never leaves an old one open.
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
  // The `!(monitor > 0.0)` test also catches NaN; an EMPTY, zero, negative or NaN monitor becomes
  // 1.0.
  st.monitor = (monitor == EMPTY || !(monitor > 0.0)) ? 1.0 : monitor;
  st.dims = dims;
  st.sizes = sizes;
  // Map order is reversed into file order: sizes {100,50,8} give shape {8,50,100}.
  for (int d = 0; d < dims; ++d) st.shape.push_back(static_cast<hsize_t>(sizes[static_cast<std::size_t>(dims - 1 - d)]));
  // 1-based map axis `streamed` sits at file dimension dims − streamed; with 3 axes, streamed 3 is
  // file dimension 0.
  st.streamedDim = static_cast<std::size_t>(dims - streamed);
  st.chunk = detail::MapChunkShape(st.shape, chunkCells);
  // Chunks per dimension, rounded up: extent 100 with chunks of 32 gives 4.
  for (std::size_t d = 0; d < st.shape.size(); ++d) st.perDim.push_back((st.shape[d] + st.chunk[d] - 1) / st.chunk[d]);

  if (!st.temporary.Create(fileName, reason)) return fail("cannot create " + fileName + ": " + reason);
  st.quiet = std::make_unique<Hdf5FailureScope>();
  ForgetHdf5Failure();
  hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  // With strong close, closing the file also closes every object still open in it. If the property
  // list cannot be made, the defaults are used.
  if (access >= 0) H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
  st.file = H5Fcreate(st.temporary.Name().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access >= 0 ? access : H5P_DEFAULT);
  if (access >= 0) H5Pclose(access);
  if (st.file < 0) return fail(WithHdf5Reason("cannot write " + fileName));
  for (int s = 0; s < 3; ++s) {
    st.sets[s] = detail::CreateMapDataset(st.file, s, st.shape, st.chunk);
    if (st.sets[s] < 0) return fail(WithHdf5Reason("cannot write " + fileName));
  }
  // state_ is set only once the file and all three datasets exist.
  state_ = std::move(state);
  return true;
}

int MapFileStream::BlockStep() const {
  // Returns 1 when no stream is open.
  return state_ ? static_cast<int>(state_->chunk[state_->streamedDim]) : 1;
}

std::int64_t MapFileStream::CellCount() const {
  if (!state_) return 0;
  std::int64_t n = 1;
  for (int s : state_->sizes) n *= s;
  return n;
}

bool MapFileStream::Write(const DoubleMap& block, int first, std::string* error) {
  // Makes the write synchronous: the block is started, then waited for at once.
  return Start(block, first, error) && Wait(error);
}

// A failed write stays recorded in writeFailed, so every later Wait also fails and the stream
// stays failed.
bool MapFileStream::Wait(std::string* error) {
  if (!state_) {
    if (error) *error = "the map file is not open";
    return false;
  }
  State& st = *state_;
  if (st.writer.joinable()) st.writer.join();
  if (st.writeFailed) {
    st.failed = true;
    if (error) *error = st.writeError;
    return false;
  }
  return true;
}

bool MapFileStream::Start(const DoubleMap& block, int first, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    if (state_) state_->failed = true;
    return false;
  };
  // Waiting first keeps to one writer thread at a time and reports the previous block's failure
  // before this block is looked at.
  if (state_ && !Wait(error)) return false;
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
  // Example with step 16 and extent 100: blocks may start at 0, 16, 32 and so on, each holding a
  // multiple of 16 slices. Only the last block may be shorter, such as 96 to 99 with n 4; a
  // 20-slice block starting at 0 is refused.
  if (fits && (static_cast<hsize_t>(first) % step != 0 ||
               (static_cast<hsize_t>(first + n) != st.shape[sd] && static_cast<hsize_t>(n) % step != 0)))
    fits = false;
  if (!fits) return fail("a block of the map does not fit the map file");

  // The grid spans every chunk in the other dimensions and only this block's chunks along the
  // streamed one. Example: first 32 with step 16 gives gridStart 2; n 20 gives 2 chunks.
  std::vector<hsize_t> grid = st.perDim, gridStart(st.shape.size(), 0);
  gridStart[sd] = static_cast<hsize_t>(first) / step;
  grid[sd] = (static_cast<hsize_t>(n) + step - 1) / step;
  const double* values = block.ValueArray();
  const double* references = block.ReferenceArray();
  // The library's failures are recorded on the thread that writes.
  auto write = [&st, grid, gridStart, values, references, first, n] {
    try {
      const Hdf5FailureScope quiet;
      ForgetHdf5Failure();
      const BlockRows rows(st.shape, st.streamedDim, values, references, static_cast<hsize_t>(first),
                           static_cast<hsize_t>(n));
      if (!detail::WriteMapChunks(st.sets, st.shape, st.chunk, grid, gridStart, st.monitor, rows, &st.buffers)) {
        st.writeError = WithHdf5Reason("cannot write " + st.fileName);
        st.writeFailed = true;
      }
    } catch (const std::exception&) {  // no memory for the reason
      st.writeFailed = true;
      // The inner catch keeps an allocation failure from leaving the thread function; an exception
      // escaping a std::thread would call std::terminate.
      try {
        st.writeError = "cannot write " + st.fileName + ": out of memory";
      } catch (const std::exception&) {
      }
    }
  };
  // The write may still fail; that shows up at the next Wait, which marks the stream failed.
  st.written = first + n;
  try {
    st.writer = std::thread(write);
  } catch (const std::exception&) {
    // Thread creation can throw std::system_error; the block is then written on this thread before
    // Start returns.
    write();  // no thread to be had: written here
  }
  return true;
}

bool MapFileStream::Finish(const std::vector<std::vector<double>>& axes, const MapRunInfo* run,
                           const MapOrigin* origin, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    state_.reset();  // the temporary file goes
    return false;
  };
  std::string writeError;
  if (state_ && !Wait(&writeError)) return fail(writeError);
  if (!state_ || state_->failed) return fail("the map file is not open");
  State& st = *state_;
  if (static_cast<hsize_t>(st.written) != st.shape[st.streamedDim]) return fail("the map file is not complete");
  if (static_cast<int>(axes.size()) != st.dims) return fail("the map file's axes are missing");
  bool ok = true;
  // All three datasets are closed even after one close fails, and each handle is set to −1 so the
  // destructor does not close it again.
  for (hid_t& set : st.sets) {
    ok = H5Dclose(set) >= 0 && ok;
    set = -1;
  }
  for (int a = 1; ok && a <= st.dims; ++a) {
    const std::vector<double>& values = axes[static_cast<std::size_t>(a - 1)];
    // Returning here resets the state, so the temporary file is discarded.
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
  // If the flush or close fails, st.file stays set and the destructor closes it through
  // CloseFailedHdf5File.
  ok = ok && H5Fflush(st.file, H5F_SCOPE_GLOBAL) >= 0;
  if (ok) {
    ok = H5Fclose(st.file) >= 0;
    st.file = -1;
  }
  if (!ok) return fail(WithHdf5Reason("cannot write " + st.fileName));
  // The check is made on the target name only after everything is written. An existing measurement
  // file is never overwritten unless it is also a map file.
  if (!IsMapFile(st.fileName) && IsMeasurementFile(st.fileName))
    return fail(st.fileName + " is a measurement file; it is not replaced");
  std::string reason;
  if (!st.temporary.Commit(reason)) return fail("cannot write " + st.fileName + ": " + reason);
  state_.reset();
  return true;
}

}  // namespace kestrel
