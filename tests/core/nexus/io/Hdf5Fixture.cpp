/*
 * Builds small HDF5 files directly with the HDF5 C API. Hdf5Writer keeps the file and root handles
 * plus each group and opened dataset it made, and closes them in its destructor: datasets, then
 * groups, root and file. The other writer methods close their own attribute, dataset, type and
 * space handles before returning. The string writers share the anonymous helpers: StringType picks
 * the string type, Widest sizes fixed rows, and Pack lays out the bytes H5Awrite or H5Dwrite take.
 * PassThroughFilter registers an identity filter while it lives, which MakeUnreadable uses to
 * rewrite a dataset that cannot be read afterwards.
 */
#include "Hdf5Fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include "support/TestFolder.h"

namespace kestrel::test {

namespace {

// Empty dims give a scalar dataspace, so the writers take {} for a single value; otherwise a
// simple dataspace whose maximum sizes equal its current sizes.
hid_t Space(const std::vector<hsize_t>& dims) {
  return dims.empty() ? H5Screate(H5S_SCALAR) : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
}

// Variable-length strings get H5T_VARIABLE. Fixed strings get a byte count raised to at least 1,
// so an empty text still gets a one-byte type.
hid_t StringType(bool variable, std::size_t size) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, variable ? H5T_VARIABLE : std::max<std::size_t>(size, 1));
  return type;
}

// Starts at 1 so an empty list or all-empty texts still give a one-byte row; e.g. {"alpha", "be",
// "gamma"} gives 5.
std::size_t Widest(const std::vector<std::string>& texts) {
  std::size_t width = 1;
  for (const auto& t : texts) width = std::max(width, t.size());
  return width;
}

// Packs texts into fixed rows, or points at them for variable-length strings.
struct Packed {
  std::vector<std::string> texts;
  std::vector<char> rows;
  std::vector<const char*> pointers;
  // Variable-length string writes take an array of char pointers, fixed-length writes take the
  // rows themselves.
  const void* data(bool variable) const {
    return variable ? static_cast<const void*>(pointers.data()) : static_cast<const void*>(rows.data());
  }
};

// Fixed mode makes one zero-filled row of size bytes per text, each text cut to size. E.g. {"ab",
// "c"} with size 2 gives a b c NUL, so a text that fills its row has no terminating NUL. Variable
// mode copies the texts and records a pointer into each copy.
Packed Pack(const std::vector<std::string>& texts, bool variable, std::size_t size) {
  Packed p;
  if (variable) {
    p.texts = texts;
    for (const auto& t : p.texts) p.pointers.push_back(t.c_str());
  } else {
    p.rows.assign(texts.size() * size, '\0');
    for (std::size_t i = 0; i < texts.size(); ++i)
      std::copy_n(texts[i].data(), std::min(size, texts[i].size()), p.rows.data() + i * size);
  }
  return p;
}

// With trackOrder, the group's links and attributes record and index their creation order, so they
// can be iterated in the order they were made. The caller closes the list.
hid_t GroupCreation(bool trackOrder) {
  const hid_t plist = H5Pcreate(H5P_GROUP_CREATE);
  if (trackOrder) {
    H5Pset_link_creation_order(plist, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(plist, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  }
  return plist;
}

}  // namespace

Hdf5Writer::Hdf5Writer(const std::string& path, bool trackOrder, bool latestFormat) {
  // Turns off the library's automatic error printing on the default error stack, so expected
  // failures such as refused filters stay quiet.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t create = H5Pcreate(H5P_FILE_CREATE);
  if (trackOrder) {
    H5Pset_link_creation_order(create, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(create, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  }
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  // Both bounds at LATEST force the newest file format; the many_attributes case relies on this to
  // get dense attribute storage.
  if (latestFormat) H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  // H5F_ACC_TRUNC overwrites any existing file at path. On failure file_ stays negative, the root
  // is not opened, and ok() is false.
  file_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, create, access);
  H5Pclose(access);
  H5Pclose(create);
  if (file_ >= 0) root_ = H5Gopen2(file_, "/", H5P_DEFAULT);
}

Hdf5Writer::~Hdf5Writer() {
  // Opened datasets and groups close before the root and the file; their ids come from Open and
  // Group.
  for (hid_t d : datasets_) H5Dclose(d);
  for (hid_t g : groups_) H5Gclose(g);
  if (root_ >= 0) H5Gclose(root_);
  if (file_ >= 0) H5Fclose(file_);
}

// The creation list is closed right after H5Gcreate2. The group id stays in groups_ for the
// destructor, so callers use it without closing it.
hid_t Hdf5Writer::Group(hid_t parent, const std::string& name, const std::string& nxclass, bool trackOrder) {
  const hid_t plist = GroupCreation(trackOrder);
  const hid_t group = H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, plist, H5P_DEFAULT);
  H5Pclose(plist);
  groups_.push_back(group);
  if (!nxclass.empty()) StringAttr(group, "NX_class", nxclass);
  return group;
}

void Hdf5Writer::StringAttr(hid_t owner, const std::string& name, const std::string& text, bool variable,
                            std::size_t size) {
  // size 0 means the text's own length, and StringType and Pack both raise it to at least 1. So ""
  // gives a one-byte value holding NUL, and "xy" with size 10 gives xy followed by eight NULs.
  const hid_t type = StringType(variable, size ? size : text.size());
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t attr = H5Acreate2(owner, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
  const Packed p = Pack({text}, variable, size ? size : std::max<std::size_t>(text.size(), 1));
  H5Awrite(attr, type, p.data(variable));
  H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
}

void Hdf5Writer::StringArrayAttr(hid_t owner, const std::string& name, const std::vector<std::string>& texts,
                                 bool variable) {
  // Every element shares one width, the longest text; {"alpha", "be", "gamma"} makes three 5-byte
  // rows, with "be" padded by three NULs.
  const std::size_t size = Widest(texts);
  const hid_t type = StringType(variable, size);
  const hid_t space = Space({texts.size()});
  const hid_t attr = H5Acreate2(owner, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
  const Packed p = Pack(texts, variable, size);
  H5Awrite(attr, type, p.data(variable));
  H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
}

// scalar makes a scalar attribute from values[0], however many values are given; otherwise a 1-D
// attribute of values.size(). It is stored as little-endian int32, converted from native by
// H5Awrite.
void Hdf5Writer::IntAttr(hid_t owner, const std::string& name, const std::vector<std::int32_t>& values, bool scalar) {
  const hid_t space = scalar ? H5Screate(H5S_SCALAR) : Space({values.size()});
  const hid_t attr = H5Acreate2(owner, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, H5T_NATIVE_INT32, values.data());
  H5Aclose(attr);
  H5Sclose(space);
}

void Hdf5Writer::DoubleAttr(hid_t owner, const std::string& name, double value) {
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t attr = H5Acreate2(owner, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, H5T_NATIVE_DOUBLE, &value);
  H5Aclose(attr);
  H5Sclose(space);
}

// HDF5 reads as many elements from values.data() as dims describes, one for a scalar, so values
// must hold at least that many.
void Hdf5Writer::Ints(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                      const std::vector<std::int32_t>& values) {
  const hid_t space = Space(dims);
  const hid_t data = H5Dcreate2(parent, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(data);
  H5Sclose(space);
}

void Hdf5Writer::Doubles(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                         const std::vector<double>& values) {
  const hid_t space = Space(dims);
  const hid_t data = H5Dcreate2(parent, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(data);
  H5Sclose(space);
}

void Hdf5Writer::Strings(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                         const std::vector<std::string>& texts, bool variable, std::size_t size) {
  // size 0 picks the widest text; Pack then writes one row or pointer per text, which HDF5 reads
  // as the element count of dims.
  if (size == 0) size = Widest(texts);
  const hid_t type = StringType(variable, size);
  const hid_t space = Space(dims);
  const hid_t data = H5Dcreate2(parent, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const Packed p = Pack(texts, variable, size);
  H5Dwrite(data, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, p.data(variable));
  H5Dclose(data);
  H5Sclose(space);
  H5Tclose(type);
}

void Hdf5Writer::Int64s(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                        const std::vector<std::int64_t>& values) {
  const hid_t space = Space(dims);
  const hid_t data = H5Dcreate2(parent, name.c_str(), H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(data, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(data);
  H5Sclose(space);
}

void Hdf5Writer::Uint64s(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                         const std::vector<std::uint64_t>& values) {
  const hid_t space = Space(dims);
  const hid_t data = H5Dcreate2(parent, name.c_str(), H5T_STD_U64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(data, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(data);
  H5Sclose(space);
}

bool Hdf5Writer::FilteredInts(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                              const std::vector<std::int32_t>& values, H5Z_filter_t filter,
                              const std::vector<unsigned>& clientValues) {
  // The single chunk spans the whole extent, so all values pass through the filter together.
  const hid_t space = Space(dims);
  const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(plist, static_cast<int>(dims.size()), dims.data());
  // H5Z_FLAG_MANDATORY makes the write fail rather than store the data unfiltered. So false means
  // the filter could not be set, the dataset could not be made, or the write failed.
  bool ok = H5Pset_filter(plist, filter, H5Z_FLAG_MANDATORY, clientValues.size(), clientValues.data()) >= 0;
  const hid_t data = ok ? H5Dcreate2(parent, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, plist, H5P_DEFAULT) : -1;
  ok = data >= 0 && H5Dwrite(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
  if (data >= 0) H5Dclose(data);
  H5Pclose(plist);
  H5Sclose(space);
  return ok;
}

namespace {

// Identity callback for both directions: returning the input byte count tells HDF5 the buffer
// holds that many valid bytes, unchanged.
std::size_t PassThrough(unsigned, std::size_t, const unsigned*, std::size_t bytes, std::size_t*, void**) {
  return bytes;
}

}  // namespace

PassThroughFilter::PassThroughFilter() {
  // In order: class version, filter id, encoder and decoder present, name, no can_apply or
  // set_local callbacks, then the callback. Static, so the structure outlives the constructor.
  static const H5Z_class2_t filterClass = {H5Z_CLASS_T_VERS, kId, 1, 1, kName, nullptr, nullptr, PassThrough};
  ok_ = H5Zregister(&filterClass) >= 0;
}

PassThroughFilter::~PassThroughFilter() {
  // Unregisters only what this object registered, so a failed registration leaves the filter table
  // alone.
  if (ok_) H5Zunregister(kId);
}

// The handle is kept in datasets_ and closed by the destructor, so callers may add attributes to
// it and leave it open.
hid_t Hdf5Writer::Open(hid_t parent, const std::string& name) {
  const hid_t data = H5Dopen2(parent, name.c_str(), H5P_DEFAULT);
  datasets_.push_back(data);
  return data;
}

namespace {

// Removes the scratch directories when the test program ends.
struct ScratchCleanup {
  std::vector<std::filesystem::path> dirs;
  ~ScratchCleanup() {
    std::error_code ignored;
    // The error_code overload of remove_all reports failures there instead of throwing, so cleanup
    // never throws from a destructor.
    for (const auto& dir : dirs) std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

std::string ScratchDir(const std::string& name) {
  // Function-local static: built on the first call and destroyed at normal program exit, when
  // every directory recorded here is removed.
  static ScratchCleanup cleanup;
  const auto dir = kestrel::testsupport::NewFolder("kestrel_nexus_io_" + name);
  cleanup.dirs.push_back(dir);
  return dir.string();
}

bool MakeUnreadable(const std::string& file, const char* path) {
  // Lives until return. The filter is registered while the dataset is rewritten and unregistered
  // afterwards, so later reads meet a mandatory filter with no implementation.
  PassThroughFilter filter;
  if (!filter.ok()) return false;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  const hid_t old = H5Dopen2(f, path, H5P_DEFAULT);
  if (old < 0) {
    H5Fclose(f);
    return false;
  }
  const hid_t space = H5Dget_space(old);
  const hid_t type = H5Dget_type(old);
  const int rank = H5Sget_simple_extent_ndims(space);
  // dims always has at least one entry so dims.data() is usable; a scalar dataset (rank 0) makes
  // ok false below and is left untouched.
  std::vector<hsize_t> dims(static_cast<std::size_t>(rank > 0 ? rank : 1), 1);
  if (rank > 0) H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  // Points times element size in the file's own type, read without conversion; e.g. a 2x3 int32
  // dataset needs 6 × 4 = 24 bytes.
  std::vector<char> bytes(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)) * H5Tget_size(type));
  bool ok = rank > 0 && H5Dread(old, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) >= 0;
  H5Dclose(old);
  // The link is deleted only after a successful read, so the values survive in bytes and the name
  // is free for the new dataset.
  ok = ok && H5Ldelete(f, path, H5P_DEFAULT) >= 0;
  if (ok) {
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    // One chunk spanning the old extent, with the same type and dataspace below, so the shape and
    // element type stay as they were.
    H5Pset_chunk(create, rank, dims.data());
    H5Pset_filter(create, PassThroughFilter::kId, H5Z_FLAG_MANDATORY, 0, nullptr);
    const hid_t set = H5Dcreate2(f, path, type, space, H5P_DEFAULT, create, H5P_DEFAULT);
    ok = set >= 0 && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) >= 0;
    if (set >= 0) H5Dclose(set);
    H5Pclose(create);
  }
  H5Tclose(type);
  H5Sclose(space);
  // The file is closed even after a failed step; true only when the rewrite and the close both
  // succeed.
  return H5Fclose(f) >= 0 && ok;
}

}  // namespace kestrel::test
