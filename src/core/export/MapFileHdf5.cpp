#include "export/MapFileHdf5.h"

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/OutputTarget.h"
#include "support/TemporaryFile.h"
#include "export/MapChunks.h"
#include "export/MapFileNexus.h"
#include "nexus/NexusTree.h"
#include "nexus/io/Hdf5Failure.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/NonFiniteCell.h"

namespace kestrel {

namespace {

constexpr const char* kEmptyName = "Empty";

// Threads that convert and compress chunks (0: the processors, at most 8).
std::atomic<int> writeThreads{0};

// Silences the library's own error printing while alive; failures are
// reported by the callers.
class QuietHdf5 {
 public:
  QuietHdf5() {
    H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietHdf5() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
  QuietHdf5(const QuietHdf5&) = delete;
  QuietHdf5& operator=(const QuietHdf5&) = delete;

 private:
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

class MapWriter {
 public:
  // The cells come from `cells` when given, else from the map.
  MapWriter(const DoubleMap& map, double monitor, std::int64_t chunkCells, const detail::MapRowSource* cells = nullptr)
      : map_(map), monitor_(monitor), cells_(cells) {
    const int dims = map.Dims();
    for (int d = 0; d < dims; ++d) shape_.push_back(static_cast<hsize_t>(map.AxisSize(dims - d)));
    chunk_ = detail::MapChunkShape(shape_, chunkCells);
    for (std::size_t d = 0; d < shape_.size(); ++d) perDim_.push_back((shape_[d] + chunk_[d] - 1) / chunk_[d]);
  }

  // "Data", "Sigma", "Empty" and the axes in `location`.
  bool Write(hid_t location) {
    hid_t sets[3] = {-1, -1, -1};
    bool ok = true;
    for (int s = 0; s < 3 && ok; ++s) {
      sets[s] = detail::CreateMapDataset(location, s, shape_, chunk_);
      ok = sets[s] >= 0;
    }
    const Rows rows(map_, shape_);
    ok = ok && detail::WriteMapChunks(sets, shape_, chunk_, perDim_, std::vector<hsize_t>(shape_.size(), 0), monitor_,
                                      cells_ ? *cells_ : static_cast<const detail::MapRowSource&>(rows));
    for (hid_t set : sets)
      if (set >= 0) ok = H5Dclose(set) >= 0 && ok;
    for (int a = 1; ok && a <= map_.Dims(); ++a) {
      const int n = map_.AxisSize(a);
      const DoubleMapAxis* ax = map_.Axis(a);
      std::vector<double> axis(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) axis[static_cast<std::size_t>(k)] = ax ? ax->Value(k) : k;
      char name[32];
      std::snprintf(name, sizeof name, "Axes%d", a - 1);
      ok = WriteAxis(location, name, axis);
    }
    return ok;
  }

 private:
  // The rows of the map's cells, from either form of the map (a tiled
  // map's untouched tiles read empty; a row without any tile is fill).
  class Rows final : public detail::MapRowSource {
   public:
    Rows(const DoubleMap& map, const std::vector<hsize_t>& shape) : map_(map), shape_(shape) {}
    bool Row(const hsize_t* at, std::size_t count, std::vector<double>& valueScratch,
             std::vector<double>& referenceScratch, const double*& values, const double*& references) const override {
      std::int64_t first = 0, stride = 1;
      for (std::size_t d = shape_.size(); d-- > 0;) {
        first += static_cast<std::int64_t>(at[d]) * stride;
        stride *= static_cast<std::int64_t>(shape_[d]);
      }
      valueScratch.resize(count);
      referenceScratch.resize(count);
      if (!map_.ReadCells(first, static_cast<std::int64_t>(count), valueScratch.data(), referenceScratch.data()))
        return false;
      values = valueScratch.data();
      references = referenceScratch.data();
      return true;
    }

   private:
    const DoubleMap& map_;
    const std::vector<hsize_t>& shape_;
  };

  static bool WriteAxis(hid_t location, const char* name, const std::vector<double>& values) {
    const hsize_t len = values.size();
    hid_t space = H5Screate_simple(1, &len, nullptr);
    if (space < 0) return false;
    hid_t set = H5Dcreate2(location, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = set >= 0 && H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
    if (set >= 0) ok = H5Dclose(set) >= 0 && ok;
    H5Sclose(space);
    return ok;
  }

  const DoubleMap& map_;
  double monitor_;
  const detail::MapRowSource* cells_;
  std::vector<hsize_t> shape_, chunk_, perDim_;
};

struct EntrySearch {
  bool found = false;
};

// The text of a string attribute (fixed or variable length); false when it
// is none.
bool ReadTextAttribute(hid_t attr, std::string& text) {
  hid_t type = H5Aget_type(attr);
  bool ok = false;
  if (type >= 0 && H5Tget_class(type) == H5T_STRING) {
    if (H5Tis_variable_str(type) > 0) {
      char* value = nullptr;
      hid_t memType = H5Tcopy(type);
      if (H5Aread(attr, memType, &value) >= 0 && value) {
        text = value;
        ok = true;
        H5free_memory(value);
      }
      H5Tclose(memType);
    } else {
      const std::size_t size = H5Tget_size(type);
      hid_t space = H5Aget_space(attr);
      const hssize_t count = space >= 0 ? H5Sget_simple_extent_npoints(space) : 0;
      if (space >= 0) H5Sclose(space);
      std::vector<char> buffer(size * static_cast<std::size_t>(std::max<hssize_t>(count, 1)) + 1, '\0');
      hid_t memType = H5Tcopy(type);
      if (H5Aread(attr, memType, buffer.data()) >= 0) {
        text.assign(buffer.data(), strnlen(buffer.data(), size));
        ok = true;
      }
      H5Tclose(memType);
    }
  }
  if (type >= 0) H5Tclose(type);
  return ok;
}

herr_t FindEntry(hid_t group, const char* name, const H5L_info_t*, void* data) {
  auto* search = static_cast<EntrySearch*>(data);
  if (H5Aexists_by_name(group, name, "NX_class", H5P_DEFAULT) <= 0) return 0;
  hid_t attr = H5Aopen_by_name(group, name, "NX_class", H5P_DEFAULT, H5P_DEFAULT);
  if (attr < 0) return 0;
  std::string text;
  if (ReadTextAttribute(attr, text) && text.rfind("NXentry", 0) == 0) search->found = true;
  H5Aclose(attr);
  return search->found ? 1 : 0;
}

bool HasCells(const DoubleMap& map) { return map.Dims() >= 1 && map.HasCells(); }

bool WriteNumberAttribute(hid_t location, const char* name, double value) {
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t attr = H5Acreate2(location, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT);
  const bool ok = attr >= 0 && H5Awrite(attr, H5T_NATIVE_DOUBLE, &value) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  return ok;
}

bool WriteTextAttribute(hid_t location, const char* name, const std::string& value) {
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, std::max<std::size_t>(1, value.size()));
  hid_t attr = H5Acreate2(location, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  std::string stored = value;
  stored.resize(std::max<std::size_t>(1, value.size()), '\0');
  const bool ok = attr >= 0 && H5Awrite(attr, type, stored.data()) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Tclose(type);
  H5Sclose(space);
  return ok;
}

bool WriteRun(hid_t file, const MapRunInfo& run) {
  std::string standIns;
  for (const std::string& line : run.standIns) standIns += (standIns.empty() ? "" : "\n") + line;
  return WriteNumberAttribute(file, "run_number", run.runNumber) &&
         WriteTextAttribute(file, "vestal_file", run.vestalFile) &&
         WriteNumberAttribute(file, "wavelength", run.wavelength) &&
         (standIns.empty() || WriteTextAttribute(file, "stand_ins", standIns)) &&
         (run.lacks.empty() || WriteTextAttribute(file, "lacks", run.lacks));
}

bool ReadNumberAttribute(hid_t location, const char* name, double& value) {
  if (H5Aexists(location, name) <= 0) return false;
  hid_t attr = H5Aopen(location, name, H5P_DEFAULT);
  const bool ok = attr >= 0 && H5Aread(attr, H5T_NATIVE_DOUBLE, &value) >= 0;
  if (attr >= 0) H5Aclose(attr);
  return ok;
}

// Reads a whole dataset of `count` elements as `type`; false when it is
// missing or of another size.
bool ReadWhole(hid_t file, const char* name, hid_t type, std::int64_t count, void* buffer) {
  hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
  if (set < 0) return false;
  hid_t space = H5Dget_space(set);
  bool ok = space >= 0 && H5Sget_simple_extent_npoints(space) == count &&
            H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer) >= 0;
  if (space >= 0) H5Sclose(space);
  H5Dclose(set);
  return ok;
}

// Reads "Data" (and "Empty" where the file has it) in slabs of whole
// planes of the slowest dimension into the map: every cell gets "Data" as
// its value and the reference 1, the cells "Empty" marks are empty. A tiled
// map makes tiles only where a cell holds a value. A cell that is not empty
// but holds no finite number stops the read with its refusal (naming
// `fileName`) in `notFinite`.
bool ReadCellsInSlabs(const std::string& fileName, hid_t file, int rank, const hsize_t* dims, DoubleMap& map,
                      std::string& notFinite) {
  hid_t data = H5Dopen2(file, "Data", H5P_DEFAULT);
  if (data < 0) return false;
  hid_t empty = H5Lexists(file, kEmptyName, H5P_DEFAULT) > 0 ? H5Dopen2(file, kEmptyName, H5P_DEFAULT) : -1;
  bool ok = true;
  if (empty >= 0) {
    // "Empty" must have the shape of "Data".
    hid_t space = H5Dget_space(empty);
    ok = space >= 0 && H5Sget_simple_extent_npoints(space) == map.CellCount();
    if (space >= 0) H5Sclose(space);
  }
  hsize_t plane = 1;
  for (int d = 1; d < rank; ++d) plane *= dims[d];
  constexpr hsize_t kSlabCells = hsize_t{1} << 20;
  const hsize_t planesPerSlab = std::max<hsize_t>(1, kSlabCells / plane);
  std::vector<double> values, references;
  std::vector<std::uint8_t> flags;
  hid_t fileSpace = ok ? H5Dget_space(data) : -1;
  ok = ok && fileSpace >= 0;
  for (hsize_t first = 0; ok && first < dims[0]; first += planesPerSlab) {
    const hsize_t planes = std::min(planesPerSlab, dims[0] - first);
    const hsize_t cells = planes * plane;
    hsize_t start[4] = {first, 0, 0, 0}, count[4] = {planes, 1, 1, 1};
    for (int d = 1; d < rank; ++d) count[d] = dims[d];
    try {
      values.resize(cells);
      references.assign(cells, 1.0);
      if (empty >= 0) flags.resize(cells);
    } catch (const std::exception&) {
      ok = false;
      break;
    }
    // A memory space of the slab's own shape: the library copies whole
    // rows (a flat one makes it place every cell on its own, and costs more
    // than the inflating).
    hid_t memSpace = H5Screate_simple(rank, count, nullptr);
    ok = memSpace >= 0 && H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
         H5Dread(data, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, values.data()) >= 0;
    if (ok && empty >= 0) {
      ok = H5Dread(empty, H5T_NATIVE_UINT8, memSpace, fileSpace, H5P_DEFAULT, flags.data()) >= 0;
      for (hsize_t i = 0; ok && i < cells; ++i)
        if (flags[i] != 0) values[i] = EMPTY;
    }
    for (hsize_t i = 0; ok && i < cells; ++i)
      if (!std::isfinite(values[i])) {
        notFinite = NonFiniteCellMessage(fileName, "Data", std::vector<std::int64_t>(dims, dims + rank),
                                          static_cast<std::int64_t>(first * plane + i), values[i]);
        ok = false;
      }
    if (memSpace >= 0) H5Sclose(memSpace);
    ok = ok && map.WriteCells(static_cast<std::int64_t>(first * plane), static_cast<std::int64_t>(cells),
                              values.data(), references.data());
  }
  if (fileSpace >= 0) H5Sclose(fileSpace);
  if (empty >= 0) H5Dclose(empty);
  H5Dclose(data);
  return ok;
}

}  // namespace

MapRunInfo RunInfoOf(NexusTree& tree) {
  MapRunInfo run;
  const std::string entry = tree.GetEntryPath();
  auto number = [&](const std::string& path) {
    const double v = tree.ReadDouble(path, "");
    return v == EMPTY ? 0.0 : v;
  };
  run.runNumber = number(entry + "/run_number");
  run.vestalFile = tree.ReadText(entry + "/vestal_file", "");
  // The monochromator sits in the instrument group of today's files, in the
  // entry of older ones.
  const double wavelength = tree.ReadDouble(tree.GetInstrumentPath() + "/monochromator/wavelength", "");
  run.wavelength = wavelength != EMPTY ? wavelength : number(entry + "/monochromator/wavelength");
  run.known = true;
  return run;
}

bool IsMeasurementFile(const std::string& fileName) {
  // Only a regular file is looked into (opening a FIFO would wait forever).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return false;
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  unsigned char magic[4] = {};
  const bool read = std::fread(magic, 1, 4, f) == 4;
  std::fclose(f);
  if (read && magic[0] == 0x0e && magic[1] == 0x03 && magic[2] == 0x13 && magic[3] == 0x01) return true;  // HDF4
  QuietHdf5 quiet;
  bool measurement = false;
  if (H5Fis_hdf5(fileName.c_str()) > 0) {
    hid_t file = H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file >= 0 && IsMapFileRoot(file)) {
      H5Fclose(file);
      return false;
    }
    if (file >= 0) {
      if (H5Aexists(file, "NeXus_version") > 0) measurement = true;
      EntrySearch search;
      if (!measurement) H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, FindEntry, &search);
      measurement = measurement || search.found;
      H5Fclose(file);
    } else {
      measurement = true;  // an HDF5 file that cannot be inspected is not replaced
    }
  }
  return measurement;
}

bool IsMapFile(const std::string& fileName) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return false;
  QuietHdf5 quiet;
  if (H5Fis_hdf5(fileName.c_str()) <= 0) return false;
  hid_t file = H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return false;
  bool map = false;
  if (H5Lexists(file, "Data", H5P_DEFAULT) > 0) {
    H5O_info_t info{};
    map = H5Oget_info_by_name2(file, "Data", &info, H5O_INFO_BASIC, H5P_DEFAULT) >= 0 && info.type == H5O_TYPE_DATASET;
  }
  H5Fclose(file);
  return map;
}

namespace {
// What a map is never written over: a measurement (that is no map file).
bool IsProtectedFromMaps(const std::string& fileName) { return !IsMapFile(fileName) && IsMeasurementFile(fileName); }
}  // namespace

bool PermitMapOutput(const std::string& fileName, std::string& error) {
  if (IsProtectedFromMaps(fileName)) {
    error = fileName + " is a measurement file; it is not replaced";
    return false;
  }
  // Another file of the user's only with consent, never a folder or a device.
  return PermitOutput(fileName, IsMapFile, error);
}

void SetMapWriteThreads(int threads) { writeThreads.store(std::max(0, threads), std::memory_order_relaxed); }

int MapWriteThreads() {
  const int given = writeThreads.load(std::memory_order_relaxed);
  if (given > 0) return given;
  return static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
}

bool WriteMapHdf5(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error,
                  const MapRunInfo* run, const MapOrigin* origin) {
  return detail::WriteMapHdf5InChunks(map, monitor, fileName, error, detail::kMapChunkCells, run, origin);
}

bool ReadMapFile(const std::string& fileName, DoubleMap& map, std::string& error, MapRunInfo* run) {
  QuietHdf5 quiet;
  if (H5Fis_hdf5(fileName.c_str()) <= 0) {
    error = fileName + " is no map file (not an HDF5 file)";
    return false;
  }
  hid_t file = H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) {
    error = "cannot open " + fileName;
    return false;
  }
  struct Closer {
    hid_t file;
    ~Closer() { H5Fclose(file); }
  } closer{file};
  hid_t set = H5Lexists(file, "Data", H5P_DEFAULT) > 0 ? H5Dopen2(file, "Data", H5P_DEFAULT) : -1;
  if (set < 0) {
    error = fileName + " is no map file (no \"Data\")";
    return false;
  }
  hid_t space = H5Dget_space(set);
  const int rank = space >= 0 ? H5Sget_simple_extent_ndims(space) : -1;
  hsize_t dims[4] = {0, 0, 0, 0};
  if (rank >= 1 && rank <= 4) H5Sget_simple_extent_dims(space, dims, nullptr);
  if (space >= 0) H5Sclose(space);
  H5Dclose(set);
  if (rank < 1 || rank > 4) {
    error = fileName + ": \"Data\" must have 1 to 4 dimensions";
    return false;
  }
  int n[4] = {0, 0, 0, 0};
  std::int64_t count = 1;
  for (int a = 0; a < rank; ++a) {
    if (dims[rank - 1 - a] < 1 || dims[rank - 1 - a] > static_cast<hsize_t>(INT32_MAX)) count = 0;
    n[a] = static_cast<int>(dims[rank - 1 - a]);
    count *= n[a];
  }
  if (count < 1 || !map.Create(n[0], n[1], n[2], n[3])) {
    error = fileName + ": the map cannot be held (" + std::to_string(count) + " cells)";
    return false;
  }
  std::string notFinite;
  if (!ReadCellsInSlabs(fileName, file, rank, dims, map, notFinite)) {
    error = notFinite.empty() ? fileName + ": the map cannot be read" : notFinite;
    return false;
  }
  for (int a = 1; a <= map.Dims(); ++a) {
    // Without the axis the cells are counted from 0 in steps of 1. The
    // coordinates of one the file holds are those of every cell (what the
    // exports write, where a peak lies): one that cannot be read, or that
    // is not a finite number, leaves the map without its coordinates.
    const std::string name = "Axes" + std::to_string(a - 1);
    std::vector<double> coordinates(static_cast<std::size_t>(map.AxisSize(a)));
    if (H5Lexists(file, name.c_str(), H5P_DEFAULT) <= 0) continue;
    if (!ReadWhole(file, name.c_str(), H5T_NATIVE_DOUBLE, map.AxisSize(a), coordinates.data())) {
      error = fileName + ": its axis \"" + name + "\" cannot be read or does not match \"Data\"";
      return false;
    }
    for (std::size_t i = 0; i < coordinates.size(); ++i)
      if (!std::isfinite(coordinates[i])) {
        error = fileName + ": element " + std::to_string(i) + " of its axis \"" + name +
                "\" is not a finite number (" +
                (std::isnan(coordinates[i]) ? "nan" : coordinates[i] > 0 ? "inf" : "-inf") +
                "): the map's coordinates are unknown";
        return false;
      }
    map.SetOrigin(a, coordinates[0]);
    if (coordinates.size() > 1 && coordinates[1] != coordinates[0]) map.SetStep(a, coordinates[1] - coordinates[0]);
    for (int i = 0; i < map.AxisSize(a); ++i) map.Axis(a)->SetValue(i, coordinates[static_cast<std::size_t>(i)]);
  }
  if (run) {
    *run = MapRunInfo{};
    run->known = ReadNumberAttribute(file, "run_number", run->runNumber);
    ReadNumberAttribute(file, "wavelength", run->wavelength);
    if (H5Aexists(file, "vestal_file") > 0) {
      hid_t attr = H5Aopen(file, "vestal_file", H5P_DEFAULT);
      if (attr >= 0) {
        ReadTextAttribute(attr, run->vestalFile);
        H5Aclose(attr);
      }
    }
  }
  return true;
}

namespace {

// The file of a map (its cells from `cells` when given: then the root map
// alone, without its chain).
bool WriteMapFile(const DoubleMap& map, const detail::MapRowSource* cells, double monitor,
                  const std::string& fileName, std::string* error, std::int64_t chunkCells, const MapRunInfo* run,
                  const MapOrigin* origin) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!HasCells(map)) return fail("the map is empty; nothing to write");
  const double m = (monitor == EMPTY || !(monitor > 0.0)) ? 1.0 : monitor;
  std::string reason;
  if (!PermitMapOutput(fileName, reason)) return fail(reason);

  // The map goes to a temporary file next to the target, which takes the
  // target's name only when it is complete.
  TemporaryFile temporary;
  if (!temporary.Create(fileName, reason)) return fail("cannot create " + fileName + ": " + reason);
  Hdf5FailureScope quiet;  // the library's failures recorded, not printed
  ForgetHdf5Failure();
  bool ok = false;
  hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  // Closing the file closes whatever of it is still open.
  if (access >= 0) H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
  hid_t file = H5Fcreate(temporary.Name().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access >= 0 ? access : H5P_DEFAULT);
  if (access >= 0) H5Pclose(access);
  if (file >= 0) {
    ok = MapWriter(map, m, chunkCells, cells).Write(file);
    if (ok && run && run->known) ok = WriteRun(file, *run);
    // The further maps of a chain (one per detector or curve), each in a
    // group of its own named after its place in the chain.
    int k = 1;
    for (const DoubleMap* next = cells ? nullptr : map.Next(); ok && next; next = next->Next(), ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "Map%d", k);
      hid_t group = H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      ok = group >= 0 && (!HasCells(*next) || MapWriter(*next, m, chunkCells).Write(group));
      if (group >= 0) ok = H5Gclose(group) >= 0 && ok;
    }
    // (Without the chain's groups the view shows the root map alone.)
    ok = ok && WriteMapNexusView(file, map, m, fileName, origin);
    ok = ok && H5Fflush(file, H5F_SCOPE_GLOBAL) >= 0;
    // A file that failed is closed without being written to the disk, so
    // that the library keeps nothing of it open.
    // (A close that fails is not tried again: the library has taken the file
    // apart by then.)
    if (ok) {
      ok = H5Fclose(file) >= 0;
    } else {
      CloseFailedHdf5File(file);
    }
  }
  if (!ok) return fail(WithHdf5Reason("cannot write " + fileName));  // the temporary file goes
  if (IsProtectedFromMaps(fileName)) return fail(fileName + " is a measurement file; it is not replaced");
  if (!temporary.Commit(reason)) return fail("cannot write " + fileName + ": " + reason);
  return true;
}

}  // namespace

namespace detail {

bool WriteMapRunAttributes(std::int64_t file, const MapRunInfo& run) { return WriteRun(static_cast<hid_t>(file), run); }

bool WriteMapHdf5InChunks(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error,
                          std::int64_t chunkCells, const MapRunInfo* run, const MapOrigin* origin) {
  return WriteMapFile(map, nullptr, monitor, fileName, error, chunkCells, run, origin);
}

}  // namespace detail

bool WriteMapHdf5Rows(const DoubleMap& map, const detail::MapRowSource& cells, double monitor,
                      const std::string& fileName, std::string* error, const MapRunInfo* run, const MapOrigin* origin) {
  return WriteMapFile(map, &cells, monitor, fileName, error, detail::kMapChunkCells, run, origin);
}

}  // namespace kestrel
