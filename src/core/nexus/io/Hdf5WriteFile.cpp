#include "nexus/io/Hdf5WriteFile.h"

#include <hdf5.h>

#include <algorithm>
#include <vector>

#include "nexus/io/Hdf5ChunkCopy.h"
#include "nexus/io/Hdf5Failure.h"
#include "nexus/io/Hdf5Id.h"
#include "nexus/io/Hdf5Values.h"
#include "nexus/io/NapiFile.h"

namespace kestrel {

namespace {

// The file datatype of a NeXus type (little-endian, as the NeXus API stores
// on this machine); NX_CHAR of `textSize` bytes.
Hdf5Id FileType(int type, std::int64_t textSize) {
  if (type == NX_CHAR) {
    hid_t t = H5Tcopy(H5T_C_S1);
    H5Tset_size(t, static_cast<std::size_t>(textSize > 0 ? textSize : 1));
    H5Tset_strpad(t, H5T_STR_NULLTERM);
    return Hdf5Type(t);
  }
  hid_t native = Hdf5NativeType(type);
  return native < 0 ? Hdf5Id() : Hdf5Type(H5Tcopy(native));
}

bool LinkExists(hid_t group, const std::string& name) {
  return H5Lexists(group, name.c_str(), H5P_DEFAULT) > 0;
}

// One filter of a dataset's pipeline as the dataset stores it.
struct FilterStep {
  H5Z_filter_t id = -1;
  unsigned flags = 0;
  std::vector<unsigned> values;
  bool operator==(const FilterStep&) const = default;
};

// The filter pipeline of a dataset creation list; false when it cannot be read.
bool ReadPipeline(hid_t create, std::vector<FilterStep>& steps) {
  const int n = H5Pget_nfilters(create);
  if (n < 0) return false;
  for (int i = 0; i < n; ++i) {
    FilterStep step;
    std::size_t count = 8;
    step.values.resize(count);
    unsigned config = 0;
    step.id = H5Pget_filter2(create, static_cast<unsigned>(i), &step.flags, &count, step.values.data(), 0, nullptr,
                             &config);
    if (step.id < 0) return false;
    if (count > step.values.size()) {
      step.values.resize(count);
      if (H5Pget_filter2(create, static_cast<unsigned>(i), &step.flags, &count, step.values.data(), 0, nullptr,
                         &config) < 0)
        return false;
    }
    step.values.resize(count);
    steps.push_back(std::move(step));
  }
  return true;
}

// The fill value of a creation list as bytes of `type`; false when unknown.
bool ReadFill(hid_t create, hid_t type, std::vector<unsigned char>& bytes) {
  const std::size_t size = H5Tget_size(type);
  if (size == 0) return false;
  bytes.assign(size, 0);
  return H5Pget_fill_value(create, type, bytes.data()) >= 0;
}

// True when the chunks stored for `from` mean the same values in `to`:
// both chunked alike, of the same stored type and shape, through the same
// filters, with the same fill value for the chunks that are not stored.
bool StoredAlike(hid_t from, hid_t to, std::vector<hsize_t>& shape, std::vector<hsize_t>& chunk,
                 std::vector<FilterStep>& fromFilters) {
  Hdf5Id fromCreate = Hdf5Plist(H5Dget_create_plist(from));
  Hdf5Id toCreate = Hdf5Plist(H5Dget_create_plist(to));
  if (!fromCreate || !toCreate || H5Pget_layout(fromCreate.get()) != H5D_CHUNKED ||
      H5Pget_layout(toCreate.get()) != H5D_CHUNKED)
    return false;
  Hdf5Id fromType = Hdf5Type(H5Dget_type(from));
  Hdf5Id toType = Hdf5Type(H5Dget_type(to));
  if (!fromType || !toType || H5Tequal(fromType.get(), toType.get()) <= 0 || H5Tis_variable_str(fromType.get()) != 0)
    return false;
  Hdf5Id fromSpace = Hdf5Space(H5Dget_space(from));
  Hdf5Id toSpace = Hdf5Space(H5Dget_space(to));
  if (!fromSpace || !toSpace || H5Sextent_equal(fromSpace.get(), toSpace.get()) <= 0) return false;
  const int rank = H5Sget_simple_extent_ndims(fromSpace.get());
  if (rank < 1 || rank > H5S_MAX_RANK) return false;
  shape.assign(static_cast<std::size_t>(rank), 0);
  std::vector<hsize_t> other(static_cast<std::size_t>(rank), 0);
  chunk.assign(static_cast<std::size_t>(rank), 0);
  H5Sget_simple_extent_dims(fromSpace.get(), shape.data(), nullptr);
  if (H5Pget_chunk(fromCreate.get(), rank, chunk.data()) != rank ||
      H5Pget_chunk(toCreate.get(), rank, other.data()) != rank || chunk != other)
    return false;
  for (hsize_t c : chunk)
    if (c == 0) return false;
  std::vector<FilterStep> toFilters;
  if (!ReadPipeline(fromCreate.get(), fromFilters) || !ReadPipeline(toCreate.get(), toFilters) ||
      fromFilters != toFilters)
    return false;
  std::vector<unsigned char> fromFill, toFill;
  return ReadFill(fromCreate.get(), fromType.get(), fromFill) && ReadFill(toCreate.get(), fromType.get(), toFill) &&
         fromFill == toFill;
}

class Hdf5WriteFile final : public NexusWriteFile {
 public:
  explicit Hdf5WriteFile(Hdf5Id file) : file_(std::move(file)) {}
  ~Hdf5WriteFile() override { Close(); }

  int OpenTop() override {
    CloseData();
    groups_.clear();
    return file_ ? NX_OK : NX_ERROR;
  }

  int MakeGroup(const std::string& name, const std::string& nxclass) override {
    const hid_t here = Current();
    if (here < 0 || name.empty() || LinkExists(here, name)) return NX_ERROR;
    Hdf5Id create = Hdf5Plist(H5Pcreate(H5P_GROUP_CREATE));
    H5Pset_link_creation_order(create.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(create.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    Hdf5Id group = Hdf5Group(H5Gcreate2(here, name.c_str(), H5P_DEFAULT, create.get(), H5P_DEFAULT));
    if (!group) return Fail("the group " + name + " cannot be created");
    if (!nxclass.empty() && !WriteAttribute(group.get(), "NX_class", nxclass.data(),
                                            static_cast<int>(nxclass.size()), NX_CHAR)) {
      return Fail("the class of the group " + name + " cannot be written");
    }
    return NX_OK;
  }

  int OpenGroup(const std::string& name, const std::string&) override {
    CloseData();
    const hid_t here = Current();
    if (here < 0 || !LinkExists(here, name)) return NX_ERROR;
    Hdf5Id group = Hdf5Group(H5Gopen2(here, name.c_str(), H5P_DEFAULT));
    if (!group) return NX_ERROR;
    groups_.push_back(std::move(group));
    return NX_OK;
  }

  int CloseGroup() override {
    CloseData();
    if (!groups_.empty()) groups_.pop_back();
    return NX_OK;
  }

  int MakeData(const std::string& name, int type, const std::vector<std::int64_t>& dims, bool compress) override {
    std::vector<hsize_t> shape = NexusShape(type, dims);
    // Compressed: one chunk of the whole dataset.
    return Make(name, type, dims, shape, compress ? shape : std::vector<hsize_t>(), compress ? 6 : 0);
  }

  int MakeStoredData(const std::string& name, int type, const std::vector<std::int64_t>& dims,
                     const NexusStorage& storage) override {
    std::vector<hsize_t> shape = NexusShape(type, dims);
    if (!storage.known) {
      if (shape.size() < 3) return MakeData(name, type, dims, true);
      std::vector<hsize_t> frame = shape;
      frame[0] = 1;
      return Make(name, type, dims, shape, frame, 6);
    }
    // The stored shape where it holds as many elements (a scalar, or one
    // string in an array of one).
    if (Elements(storage.shape) == Elements(shape)) shape.assign(storage.shape.begin(), storage.shape.end());
    std::vector<hsize_t> chunk;
    if (storage.chunk.size() == shape.size()) {
      // No larger than the dataset: its dimensions are fixed.
      for (std::size_t i = 0; i < shape.size(); ++i) {
        chunk.push_back(std::min<hsize_t>(static_cast<hsize_t>(std::max<std::int64_t>(storage.chunk[i], 1)), shape[i]));
      }
    }
    return Make(name, type, dims, shape, chunk, storage.deflate, storage.shuffle);
  }

  int MakeFilledData(const std::string& name, int type, const std::vector<std::int64_t>& dims, std::int64_t rows,
                     double fill, bool& filled) override {
    filled = false;
    std::vector<hsize_t> shape = NexusShape(type, dims);
    if (type == NX_CHAR || shape.empty()) return MakeData(name, type, dims, true);
    for (hsize_t d : shape)
      if (d == 0) return MakeData(name, type, dims, true);
    std::vector<hsize_t> chunk = shape;
    chunk[0] = std::min<hsize_t>(static_cast<hsize_t>(std::max<std::int64_t>(rows, 1)), shape[0]);
    // A dataset of this name is made anew, so that only the chunks that
    // differ from the fill are written (an old one may hold other values
    // where the fill is now, or one chunk of the whole).
    const hid_t here = Current();
    bool replaced = false;
    if (here >= 0 && !name.empty() && LinkExists(here, name)) {
      if (H5Ldelete(here, name.c_str(), H5P_DEFAULT) < 0) return Fail("the old dataset " + name + " cannot be replaced");
      replaced = true;
    }
    const int status = Make(name, type, dims, shape, chunk, 6, false, &fill);
    if (status != NX_OK) return status;
    filled = true;
    return replaced ? kNexusRecreated : NX_OK;
  }

  int OpenData(const std::string& name) override {
    CloseData();
    const hid_t here = Current();
    if (here < 0 || !LinkExists(here, name)) return NX_ERROR;
    data_ = Hdf5Data(H5Dopen2(here, name.c_str(), H5P_DEFAULT));
    return data_ ? NX_OK : NX_ERROR;
  }

  int PutData(const void* data, std::size_t bytes) override {
    if (!data_ || !data) return NX_ERROR;
    Hdf5Id type = Hdf5Type(H5Dget_type(data_.get()));
    hid_t memory = -1;
    Hdf5Id memoryCopy;
    if (H5Tget_class(type.get()) == H5T_STRING) {
      if (H5Tis_variable_str(type.get()) > 0) return Fail("a text dataset of variable length cannot be written");
      memory = type.get();
    } else {
      memoryCopy = Hdf5Type(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
      memory = memoryCopy.get();
    }
    Hdf5Id space = Hdf5Space(H5Dget_space(data_.get()));
    const hssize_t points = space ? H5Sget_simple_extent_npoints(space.get()) : -1;
    if (points < 0 || static_cast<std::size_t>(points) * H5Tget_size(memory) > bytes) {
      return Fail("the data do not fill the dataset in the file");
    }
    if (H5Dwrite(data_.get(), memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) {
      return Fail("data cannot be written");
    }
    return NX_OK;
  }

  bool CanPutRows() const override { return true; }

  int PutRows(std::int64_t first, std::int64_t count, const void* data, std::size_t bytes) override {
    if (!data_ || !data) return NX_ERROR;
    Hdf5Id type = Hdf5Type(H5Dget_type(data_.get()));
    if (!type || H5Tget_class(type.get()) == H5T_STRING) return NX_ERROR;
    Hdf5Id memory = Hdf5Type(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
    Hdf5Id space = Hdf5Space(H5Dget_space(data_.get()));
    const int ndims = space ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (!memory || ndims < 1 || ndims > H5S_MAX_RANK) return NX_ERROR;
    std::vector<hsize_t> edges(static_cast<std::size_t>(ndims));
    H5Sget_simple_extent_dims(space.get(), edges.data(), nullptr);
    if (first < 0 || count < 1 || static_cast<hsize_t>(first + count) > edges[0]) return NX_ERROR;
    edges[0] = static_cast<hsize_t>(count);
    std::vector<hsize_t> start(edges.size(), 0);
    start[0] = static_cast<hsize_t>(first);
    if (Elements(edges) * H5Tget_size(memory.get()) > bytes) return Fail("the data do not fill the dataset in the file");
    Hdf5Id memorySpace = Hdf5Space(H5Screate_simple(ndims, edges.data(), nullptr));
    if (!memorySpace ||
        H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, edges.data(), nullptr) < 0 ||
        H5Dwrite(data_.get(), memory.get(), memorySpace.get(), space.get(), H5P_DEFAULT, data) < 0) {
      return Fail("data cannot be written");
    }
    return NX_OK;
  }

  ChunkCopy CopyStoredChunks(NexusFile& source) override {
    const hid_t from = static_cast<hid_t>(source.Hdf5DataId());
    std::vector<hsize_t> shape, chunk;
    std::vector<FilterStep> filters;
    if (from < 0 || !data_ || !StoredAlike(from, data_.get(), shape, chunk, filters)) return ChunkCopy::kNotAlike;
    Hdf5Id fileType = Hdf5Type(H5Dget_type(from));
    Hdf5Id memoryType = fileType ? Hdf5Type(H5Tget_native_type(fileType.get(), H5T_DIR_ASCEND)) : Hdf5Id();
    if (!memoryType) return ChunkCopy::kNotAlike;
    // A stored chunk is taken over only when it can be read: a damaged
    // chunk must not slip into a copy unnoticed. Chunks of deflate (with or
    // without shuffle) are checked by inflating them, the stream's checksum
    // included; chunks of other filters are read through the library.
    int deflateAt = -1;
    bool inflateHere = true;
    for (std::size_t i = 0; i < filters.size(); ++i) {
      if (filters[i].id == H5Z_FILTER_DEFLATE && deflateAt < 0) {
        deflateAt = static_cast<int>(i);
      } else if (filters[i].id != H5Z_FILTER_SHUFFLE) {
        inflateHere = false;
      }
    }
    switch (CopyCheckedChunks(from, data_.get(), shape, chunk, deflateAt, inflateHere, memoryType.get())) {
      case CheckedChunkCopy::kCopied:
        return ChunkCopy::kCopied;
      case CheckedChunkCopy::kUnreadable:
        return ChunkCopy::kUnreadable;
      case CheckedChunkCopy::kWriteFailed:
        break;
    }
    Fail("data cannot be written");
    return ChunkCopy::kFailed;
  }

  int CloseData() override {
    if (!data_) return NX_OK;
    return data_.Reset() ? NX_OK : Fail("a dataset cannot be closed");
  }

  int PutAttr(const std::string& name, const void* data, int length, int type) override {
    const hid_t owner = data_ ? data_.get() : Current();
    if (owner < 0 || name.empty() || !data || length < 0) return NX_ERROR;
    return WriteAttribute(owner, name, data, length, type) ? NX_OK : Fail("the attribute " + name + " cannot be written");
  }

  int PutStoredAttr(const std::string& name, const void* data, int length, int type,
                    const NexusStorage& storage) override {
    const hid_t owner = data_ ? data_.get() : Current();
    if (owner < 0 || name.empty() || !data || length < 0) return NX_ERROR;
    // The stored shape where it holds the same elements: a numeric scalar, or
    // one text in an array of one (an array of texts arrives joined, as one).
    const std::uint64_t elements = type == NX_CHAR ? 1 : static_cast<std::uint64_t>(length);
    const std::vector<std::int64_t>* shape = storage.known && Elements(storage.shape) == elements ? &storage.shape : nullptr;
    return WriteAttribute(owner, name, data, length, type, shape) ? NX_OK
                                                                  : Fail("the attribute " + name + " cannot be written");
  }

  int RemoveTopLevel(const std::string& name) override {
    if (OpenTop() != NX_OK || name.empty()) return NX_ERROR;
    if (!LinkExists(file_.get(), name)) return NX_OK;
    return H5Ldelete(file_.get(), name.c_str(), H5P_DEFAULT) >= 0 ? NX_OK : NX_ERROR;
  }

  int Close() override {
    if (!file_) return NX_ERROR;
    CloseData();
    groups_.clear();
    if (Failure().empty() && H5Fflush(file_.get(), H5F_SCOPE_GLOBAL) < 0)
      NoteFailure(WithHdf5Reason("the file cannot be written to the disk"));
    if (Failure().empty()) {
      // A close that fails is not tried again: the library has taken the
      // file apart by then.
      if (H5Fclose(file_.Release()) >= 0) return NX_OK;
      NoteFailure(WithHdf5Reason("the file cannot be closed"));
      return NX_ERROR;
    }
    // A failed file is thrown away: closed without writing it to the disk,
    // so that the library keeps nothing of it open.
    CloseFailedHdf5File(file_.Release());
    return NX_ERROR;
  }

 private:
  // The dataspace of a NeXus shape: for strings the last dimension is the
  // length of each text.
  static std::vector<hsize_t> NexusShape(int type, const std::vector<std::int64_t>& dims) {
    std::vector<hsize_t> shape;
    const std::size_t n = type == NX_CHAR && !dims.empty() ? dims.size() - 1 : dims.size();
    for (std::size_t i = 0; i < n; ++i) shape.push_back(static_cast<hsize_t>(dims[i] < 0 ? 0 : dims[i]));
    return shape;
  }

  template <typename Dims>
  static std::uint64_t Elements(const Dims& dims) {
    std::uint64_t n = 1;
    for (auto d : dims) n *= static_cast<std::uint64_t>(d < 0 ? 0 : d);
    return n;
  }

  // Creates the dataset with the dataspace `shape`, chunked as `chunk` (none
  // when empty or when the dataset is empty or a scalar) and deflated at
  // `deflate` (0: not), its bytes shuffled first when `shuffle`; with `fill`
  // its elements read as that value until written (chunks never written are
  // not stored).
  int Make(const std::string& name, int type, const std::vector<std::int64_t>& dims, const std::vector<hsize_t>& shape,
           const std::vector<hsize_t>& chunk, int deflate, bool shuffle = false, const double* fill = nullptr) {
    const hid_t here = Current();
    if (here < 0 || name.empty()) return NX_ERROR;
    const std::int64_t textSize = type != NX_CHAR ? 0 : dims.empty() ? 1 : dims.back();
    Hdf5Id fileType = FileType(type, textSize);
    if (!fileType) return Fail("the dataset " + name + " has a type that cannot be written");
    Hdf5Id space = Hdf5Space(shape.empty() ? H5Screate(H5S_SCALAR)
                                           : H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr));
    bool recreated = false;
    if (LinkExists(here, name)) {
      if (SameShape(here, name, fileType.get(), space.get())) return kNexusExists;  // written in place
      // A dataset whose type or dimensions changed is made anew, never
      // written into the old shape.
      if (H5Ldelete(here, name.c_str(), H5P_DEFAULT) < 0) return Fail("the old dataset " + name + " cannot be replaced");
      recreated = true;
    }
    Hdf5Id create = Hdf5Plist(H5Pcreate(H5P_DATASET_CREATE));
    bool chunkable = !chunk.empty() && chunk.size() == shape.size();
    for (hsize_t d : shape) chunkable = chunkable && d > 0;
    for (hsize_t d : chunk) chunkable = chunkable && d > 0;
    if (chunkable) {
      H5Pset_chunk(create.get(), static_cast<int>(chunk.size()), chunk.data());
      if (shuffle) H5Pset_shuffle(create.get());
      if (deflate > 0) H5Pset_deflate(create.get(), static_cast<unsigned>(std::min(deflate, 9)));
    }
    if (fill && H5Pset_fill_value(create.get(), H5T_NATIVE_DOUBLE, fill) < 0)
      return Fail("the dataset " + name + " cannot be given its fill value");
    Hdf5Id set = Hdf5Data(H5Dcreate2(here, name.c_str(), fileType.get(), space.get(), H5P_DEFAULT, create.get(),
                                     H5P_DEFAULT));
    if (!set) return Fail("the dataset " + name + " cannot be created");
    return recreated ? kNexusRecreated : NX_OK;
  }

  hid_t Current() const {
    if (!groups_.empty()) return groups_.back().get();
    return file_ ? file_.get() : -1;
  }

  int Fail(const std::string& what) {
    NoteFailure(WithHdf5Reason(what));
    return NX_ERROR;
  }

  // True when the existing dataset has the given type class and size and the
  // given dataspace, so that new data fit it exactly.
  static bool SameShape(hid_t group, const std::string& name, hid_t type, hid_t space) {
    Hdf5Id set = Hdf5Data(H5Dopen2(group, name.c_str(), H5P_DEFAULT));
    if (!set) return false;
    Hdf5Id oldType = Hdf5Type(H5Dget_type(set.get()));
    Hdf5Id oldSpace = Hdf5Space(H5Dget_space(set.get()));
    if (!oldType || !oldSpace) return false;
    if (H5Tget_class(oldType.get()) != H5Tget_class(type) || H5Tget_size(oldType.get()) != H5Tget_size(type)) return false;
    if (H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(oldType.get()) > 0) return false;
    if (H5Tget_class(type) == H5T_INTEGER && H5Tget_sign(oldType.get()) != H5Tget_sign(type)) return false;
    return H5Sextent_equal(oldSpace.get(), space) > 0;
  }

  // `shape`: the dataspace's dimensions when given (empty: a scalar), else a
  // scalar for text and one dimension of `length` for numbers.
  static bool WriteAttribute(hid_t owner, const std::string& name, const void* data, int length, int type,
                             const std::vector<std::int64_t>* shape = nullptr) {
    if (type != NX_CHAR && length < 1) return false;
    if (H5Aexists(owner, name.c_str()) > 0 && H5Adelete(owner, name.c_str()) < 0) return false;
    Hdf5Id fileType = FileType(type, type == NX_CHAR ? length : 0);
    if (!fileType) return false;
    hsize_t count = static_cast<hsize_t>(length < 1 ? 1 : length);
    Hdf5Id space;
    if (shape && !shape->empty()) {
      const std::vector<hsize_t> dims(shape->begin(), shape->end());
      space = Hdf5Space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr));
    } else if (shape || type == NX_CHAR) {
      space = Hdf5Space(H5Screate(H5S_SCALAR));
    } else {
      space = Hdf5Space(H5Screate_simple(1, &count, nullptr));
    }
    Hdf5Id attribute = Hdf5Attr(H5Acreate2(owner, name.c_str(), fileType.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    if (!attribute) return false;
    if (type == NX_CHAR) {
      // The text may be shorter than the stored size (padded with NUL).
      std::vector<char> text(static_cast<std::size_t>(count), '\0');
      std::copy_n(static_cast<const char*>(data), static_cast<std::size_t>(length), text.begin());
      return H5Awrite(attribute.get(), fileType.get(), text.data()) >= 0;
    }
    return H5Awrite(attribute.get(), Hdf5NativeType(type), data) >= 0;
  }

  Hdf5Id file_;
  std::vector<Hdf5Id> groups_;
  Hdf5Id data_;
};

}  // namespace

std::unique_ptr<NexusWriteFile> OpenHdf5WriteFile(const std::string& path, std::string* error) {
  QuietNexusLibraries();
  ForgetHdf5Failure();
  Hdf5Id access = Hdf5Plist(H5Pcreate(H5P_FILE_ACCESS));
  if (access) H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG);
  Hdf5Id file(H5Fopen(path.c_str(), H5F_ACC_RDWR, access ? access.get() : H5P_DEFAULT), H5Fclose);
  if (!file) {
    if (error) *error = "the HDF5 library cannot open the file for writing";
    return nullptr;
  }
  return std::make_unique<Hdf5WriteFile>(std::move(file));
}

}  // namespace kestrel
