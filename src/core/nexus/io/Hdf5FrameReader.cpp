#include "nexus/io/Hdf5FrameReader.h"


#include <algorithm>
#include <cstring>

#include "nexus/io/NapiFile.h"
#include "nexus/io/ZlibStream.h"

namespace kestrel {

namespace {


// The shuffle filter stores byte k of every element together.
void Unshuffle(const unsigned char* in, std::size_t elements, std::size_t size, unsigned char* out) {
  for (std::size_t k = 0; k < size; ++k) {
    const unsigned char* plane = in + k * elements;
    for (std::size_t i = 0; i < elements; ++i) out[i * size + k] = plane[i];
  }
}

void Int32ToDouble(const unsigned char* bytes, std::int64_t n, double* out) {
  const auto* values = reinterpret_cast<const std::int32_t*>(bytes);
  for (std::int64_t i = 0; i < n; ++i) out[i] = values[i];
}

// See FramesHoldingData. The chunks are counted through the chunk index
// only; nothing is read.
std::int64_t StoredFrames(hid_t data, int rank, hsize_t frames) {
  Hdf5Id plist = Hdf5Plist(H5Dget_create_plist(data));
  if (!plist) return -1;
  const H5D_layout_t layout = H5Pget_layout(plist.get());
  if (layout == H5D_COMPACT) return static_cast<std::int64_t>(frames);
  if (layout == H5D_CONTIGUOUS) {
    H5D_space_status_t status = H5D_SPACE_STATUS_ERROR;
    if (H5Dget_space_status(data, &status) < 0) return -1;
    return status == H5D_SPACE_STATUS_NOT_ALLOCATED ? 0 : static_cast<std::int64_t>(frames);
  }
  if (layout != H5D_CHUNKED) return -1;
  hsize_t chunk[3] = {1, 1, 1};
  if (H5Pget_chunk(plist.get(), rank, chunk + (3 - rank)) != rank) return -1;
  // The library of some versions takes no H5S_ALL here: the whole space.
  Hdf5Id space = Hdf5Space(H5Dget_space(data));
  hsize_t stored = 0;
  if (!space || H5Dget_num_chunks(data, space.get(), &stored) < 0) return -1;
  // Each stored chunk reaches chunk[0] frames at most.
  const hsize_t reach = chunk[0] > 0 && stored > frames / chunk[0] ? frames : stored * chunk[0];
  return static_cast<std::int64_t>(std::min(reach, frames));
}

}  // namespace

std::unique_ptr<Hdf5FrameReader> Hdf5FrameReader::Open(const std::string& path, const std::string& dataset,
                                                       std::string* error) {
  auto fail = [error](const std::string& why) -> std::unique_ptr<Hdf5FrameReader> {
    if (error) *error = why;
    return nullptr;
  };
  QuietNexusLibraries();
  if (H5Fis_hdf5(path.c_str()) <= 0) return fail(path + " is no HDF5 file");
  std::unique_ptr<Hdf5FrameReader> reader(new Hdf5FrameReader());
  // The same close degree and locking as the document's own handle of the
  // file: the library refuses a second open of a file with other settings.
  // (A strong close ends only the objects opened through that handle.)
  Hdf5Id access = Hdf5Plist(H5Pcreate(H5P_FILE_ACCESS));
  if (access) {
    H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG);
    H5Pset_file_locking(access.get(), true, true);
  }
  reader->file_ = Hdf5Id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access ? access.get() : H5P_DEFAULT), H5Fclose);
  if (!reader->file_) return fail("the HDF5 library cannot open " + path);
  reader->dataset_ = Hdf5Data(H5Dopen2(reader->file_.get(), dataset.c_str(), H5P_DEFAULT));
  if (!reader->dataset_) return fail("no dataset " + dataset + " in " + path);
  const hid_t data = reader->dataset_.get();
  Hdf5Id space = Hdf5Space(H5Dget_space(data));
  const int rank = space ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank != 2 && rank != 3) return fail(dataset + " is not a stack of frames");
  hsize_t dims[3] = {1, 1, 1};
  H5Sget_simple_extent_dims(space.get(), dims + (3 - rank), nullptr);
  Hdf5Id type = Hdf5Type(H5Dget_type(data));
  const H5T_class_t typeClass = type ? H5Tget_class(type.get()) : H5T_NO_CLASS;
  if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) return fail(dataset + " does not hold numbers");
  if (dims[0] > 0x7FFFFFFF || dims[1] * dims[2] > (hsize_t{1} << 40)) return fail(dataset + " is too large");
  reader->rank_ = rank;
  reader->frames_ = static_cast<int>(dims[0]);
  reader->framePixels_ = static_cast<std::int64_t>(dims[1] * dims[2]);
  reader->framesHoldingData_ = StoredFrames(data, rank, dims[0]);

  // Direct chunk reads: one chunk per frame, 32-bit little-endian integers,
  // nothing but deflate (after shuffle) in the pipeline.
  Hdf5Id plist = Hdf5Plist(H5Dget_create_plist(data));
  if (!plist || H5Pget_layout(plist.get()) != H5D_CHUNKED || H5Tequal(type.get(), H5T_STD_I32LE) <= 0)
    return reader;
  hsize_t chunk[3] = {1, 1, 1};
  if (H5Pget_chunk(plist.get(), rank, chunk + (3 - rank)) != rank) return reader;
  if (chunk[0] != 1 || chunk[1] != dims[1] || chunk[2] != dims[2]) return reader;
  const int filters = H5Pget_nfilters(plist.get());
  bool deflate = false;
  for (int i = 0; i < filters; ++i) {
    unsigned flags = 0, config = 0;
    std::size_t values = 0;
    const H5Z_filter_t id =
        H5Pget_filter2(plist.get(), static_cast<unsigned>(i), &flags, &values, nullptr, 0, nullptr, &config);
    if (id == H5Z_FILTER_SHUFFLE && i == 0 && filters == 2) {
      reader->shuffled_ = true;
    } else if (id == H5Z_FILTER_DEFLATE && i == filters - 1) {
      deflate = true;
    } else {
      return reader;
    }
  }
  reader->direct_ = deflate;
  return reader;
}

Hdf5FrameReader::~Hdf5FrameReader() = default;

Hdf5FrameReader::BorrowedBuffers::BorrowedBuffers(const Hdf5FrameReader& reader) : owner(reader) {
  std::lock_guard lock(owner.poolMutex_);
  if (!owner.pool_.empty()) {
    buffers = std::move(owner.pool_.back());
    owner.pool_.pop_back();
  }
  if (!buffers) buffers = std::make_unique<ChunkBuffers>();
}

Hdf5FrameReader::BorrowedBuffers::~BorrowedBuffers() {
  std::lock_guard lock(owner.poolMutex_);
  // Kept for the next frame; without memory for the pool's slot they go.
  try {
    if (owner.pool_.size() < 16) owner.pool_.push_back(std::move(buffers));
  } catch (...) {
  }
}

std::int64_t Hdf5FrameReader::FramesHoldingData() const { return framesHoldingData_; }

bool Hdf5FrameReader::ReadFrame(int frame, double* out) const {
  if (frame < 0 || frame >= frames_ || out == nullptr) return false;
  if (direct_ && ReadChunk(frame, out)) return true;
  return ReadThroughLibrary(frame, out);
}

bool Hdf5FrameReader::ReadChunk(int frame, double* out) const {
  hsize_t offset[3] = {0, 0, 0};
  offset[0] = static_cast<hsize_t>(frame);
  const hsize_t* at = offset + (3 - rank_);
  hsize_t storedBytes = 0;
  // A chunk that was never written has no stored size: the library gives
  // its fill value.
  if (H5Dget_chunk_storage_size(dataset_.get(), at, &storedBytes) < 0 || storedBytes == 0) return false;
  // Buffers from the reader's pool: the calculation workers are threads of
  // their own, one per frame or two, so buffers of the thread would be new
  // (and cleared by the system) for nearly every frame.
  BorrowedBuffers borrowed(*this);
  ChunkBuffers& buffers = *borrowed.buffers;
  buffers.stored.resize(storedBytes);
  std::uint32_t mask = 0;
  if (H5Dread_chunk(dataset_.get(), H5P_DEFAULT, at, &mask, buffers.stored.data()) < 0) return false;
  const std::size_t bytes = static_cast<std::size_t>(framePixels_) * 4;
  // A set bit of the mask: that filter was skipped for this chunk.
  const unsigned deflateBit = shuffled_ ? 2u : 1u;
  const unsigned shuffleBit = 1u;
  const unsigned char* plain = buffers.stored.data();
  if ((mask & deflateBit) == 0) {
    buffers.inflated.resize(bytes);
    if (!ZlibInflate(buffers.stored.data(), storedBytes, buffers.inflated.data(), bytes)) return false;
    plain = buffers.inflated.data();
  } else if (storedBytes != bytes) {
    return false;
  }
  if (shuffled_ && (mask & shuffleBit) == 0) {
    buffers.unshuffled.resize(bytes);
    Unshuffle(plain, static_cast<std::size_t>(framePixels_), 4, buffers.unshuffled.data());
    plain = buffers.unshuffled.data();
  }
  Int32ToDouble(plain, framePixels_, out);
  return true;
}

bool Hdf5FrameReader::ReadThroughLibrary(int frame, double* out) const {
  Hdf5Id space = Hdf5Space(H5Dget_space(dataset_.get()));
  if (!space) return false;
  hsize_t start[3] = {static_cast<hsize_t>(frame), 0, 0};
  hsize_t count[3] = {1, 1, 1};
  hsize_t dims[3] = {1, 1, 1};
  H5Sget_simple_extent_dims(space.get(), dims + (3 - rank_), nullptr);
  count[1] = dims[1];
  count[2] = dims[2];
  if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start + (3 - rank_), nullptr, count + (3 - rank_), nullptr) <
      0)
    return false;
  const hsize_t pixels = static_cast<hsize_t>(framePixels_);
  Hdf5Id memory = Hdf5Space(H5Screate_simple(1, &pixels, nullptr));
  if (!memory) return false;
  // Into a buffer first: a failed read must not leave half a frame in `out`.
  BorrowedBuffers borrowed(*this);
  std::vector<double>& values = borrowed.buffers->frame;
  values.resize(static_cast<std::size_t>(framePixels_));
  if (H5Dread(dataset_.get(), H5T_NATIVE_DOUBLE, memory.get(), space.get(), H5P_DEFAULT, values.data()) < 0)
    return false;
  std::copy(values.begin(), values.end(), out);
  return true;
}

}  // namespace kestrel
