#pragma once
// Test helper: writes small HDF5 files with the HDF5 C API, the way other
// programs write them (variable-length strings, string arrays, links, ...).

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::test {

// A file being written; closed by the destructor.
class Hdf5Writer {
 public:
  // trackOrder: the root group tracks the creation order of links and attributes.
  // latestFormat: newest file format (many attributes go to dense storage).
  explicit Hdf5Writer(const std::string& path, bool trackOrder = false, bool latestFormat = false);
  ~Hdf5Writer();
  Hdf5Writer(const Hdf5Writer&) = delete;
  Hdf5Writer& operator=(const Hdf5Writer&) = delete;

  hid_t root() const { return root_; }
  bool ok() const { return file_ >= 0 && root_ >= 0; }

  // A group (closed with the file); nxclass "" writes no NX_class attribute.
  hid_t Group(hid_t parent, const std::string& name, const std::string& nxclass, bool trackOrder = false);

  // Attributes. size 0: a fixed-length string of exactly the text's length.
  void StringAttr(hid_t owner, const std::string& name, const std::string& text, bool variable = false,
                  std::size_t size = 0);
  void StringArrayAttr(hid_t owner, const std::string& name, const std::vector<std::string>& texts, bool variable);
  void IntAttr(hid_t owner, const std::string& name, const std::vector<std::int32_t>& values, bool scalar);
  void DoubleAttr(hid_t owner, const std::string& name, double value);

  // Datasets; empty dims make a scalar.
  void Ints(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
            const std::vector<std::int32_t>& values);
  void Doubles(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
               const std::vector<double>& values);
  void Strings(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
               const std::vector<std::string>& texts, bool variable, std::size_t size = 0);
  // 64-bit integers, stored little-endian as today's writers store them.
  void Int64s(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
              const std::vector<std::int64_t>& values);
  void Uint64s(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
               const std::vector<std::uint64_t>& values);
  // 32-bit integers in one chunk passed through the HDF5 filter `filter`
  // (mandatory, with the given client values). False when the library
  // refuses the filter (no plugin for it).
  bool FilteredInts(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                    const std::vector<std::int32_t>& values, H5Z_filter_t filter,
                    const std::vector<unsigned>& clientValues = {});
  // Opens a dataset written before (closed with the file).
  hid_t Open(hid_t parent, const std::string& name);

 private:
  hid_t file_ = -1;
  hid_t root_ = -1;
  std::vector<hid_t> groups_;
  std::vector<hid_t> datasets_;
};

// Filter ids registered with The HDF Group, whose plugins Kestrel relies on.
inline constexpr H5Z_filter_t kLz4Filter = 32004;
inline constexpr H5Z_filter_t kBloscFilter = 32001;

// A filter that no installed plugin provides: an identity filter in the
// testing range of filter ids, named "kestrel test filter". Registered in this
// process only while a PassThroughFilter lives, so data written with it cannot
// be read afterwards (nor by any other process).
class PassThroughFilter {
 public:
  static constexpr H5Z_filter_t kId = 511;
  static constexpr const char* kName = "kestrel test filter";
  PassThroughFilter();
  ~PassThroughFilter();
  PassThroughFilter(const PassThroughFilter&) = delete;
  PassThroughFilter& operator=(const PassThroughFilter&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Writes the dataset at `path` of `file` again, of the same type and shape,
// through the pass-through filter (registered only while one is alive): it is
// listed, but its values cannot be read. False when that could not be done.
bool MakeUnreadable(const std::string& file, const char* path);

// A fresh scratch directory for one test, removed when the test program ends.
std::string ScratchDir(const std::string& name);

}  // namespace kestrel::test
