#include "export/MapFileHdf5.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {


// The value of a cell as "Data" holds it: value x monitor, 0 when empty.
double DataOf(const DoubleMap& map, std::int64_t i, double monitor) {
  const double v = map.ValueArray()[i], r = map.ReferenceArray()[i];
  const double ratio = (v == EMPTY || r == EMPTY) ? EMPTY : map.ValueAt(i);
  return (ratio == EMPTY || !std::isfinite(ratio)) ? 0.0 : ratio * monitor;
}

// "Sigma": sqrt(data + 1) x monitor / reference, 1.0 unless both are above 0.
double SigmaOf(const DoubleMap& map, std::int64_t i, double monitor) {
  const double v = map.ValueArray()[i], r = map.ReferenceArray()[i];
  return (v != EMPTY && r != EMPTY && v > 0.0 && r > 0.0) ? std::sqrt(v + 1.0) * monitor / r : 1.0;
}

// Writes one dataset of the map's shape, converting the cells slab by slab:
// a slab is a run of whole sub-blocks of the fastest axes, which is one
// hyperslab of the file's row-major dataset.
bool WriteCells(hid_t file, const char* name, const DoubleMap& map, double monitor,
                double (*convert)(const DoubleMap&, std::int64_t, double), std::int64_t slabCells) {
  const int dims = map.Dims();
  hsize_t shape[DoubleMap::kMaxDims];
  for (int d = 0; d < dims; ++d) shape[d] = static_cast<hsize_t>(map.AxisSize(dims - d));
  // Fastest axes in one block: as many as fit in a slab (at least the first).
  int fast = 1;
  std::int64_t block = map.AxisSize(1);
  while (fast < dims && block * map.AxisSize(fast + 1) <= slabCells) block *= map.AxisSize(++fast);
  // Rows of blocks along the next axis in one slab.
  const std::int64_t nextSize = fast < dims ? map.AxisSize(fast + 1) : 1;
  const std::int64_t rows = std::max<std::int64_t>(1, std::min<std::int64_t>(nextSize, slabCells / block));

  hid_t space = H5Screate_simple(dims, shape, nullptr);
  if (space < 0) return false;
  hid_t set = H5Dcreate2(file, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = set >= 0;
  std::vector<double> buffer;
  try {
    buffer.resize(static_cast<std::size_t>(block * rows));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  const std::int64_t cells = map.CellCount();
  for (std::int64_t first = 0; ok && first < cells;) {
    // The slab starts at a block boundary; it spans `count` blocks of the
    // next axis without crossing into the one after it.
    const std::int64_t blockIndex = first / block;
    const std::int64_t along = blockIndex % nextSize;
    const std::int64_t count = std::min(rows, nextSize - along);
    const std::int64_t n = count * block;
    for (std::int64_t i = 0; i < n; ++i) buffer[static_cast<std::size_t>(i)] = convert(map, first + i, monitor);
    // File coordinates: slow axes from the block index, the fast ones whole.
    hsize_t start[DoubleMap::kMaxDims] = {}, extent[DoubleMap::kMaxDims] = {};
    std::int64_t rest = blockIndex;
    for (int a = fast + 1; a <= dims; ++a) {
      const int d = dims - a;  // file dimension of map axis a
      start[d] = static_cast<hsize_t>(rest % map.AxisSize(a));
      extent[d] = 1;
      rest /= map.AxisSize(a);
    }
    for (int a = 1; a <= fast; ++a) extent[dims - a] = shape[dims - a];
    if (fast < dims) extent[dims - fast - 1] = static_cast<hsize_t>(count);
    const hsize_t length = static_cast<hsize_t>(n);
    hid_t memory = H5Screate_simple(1, &length, nullptr);
    ok = memory >= 0 && H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, extent, nullptr) >= 0 &&
         H5Dwrite(set, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, buffer.data()) >= 0;
    if (memory >= 0) H5Sclose(memory);
    first += n;
  }
  if (set >= 0) ok = H5Dclose(set) >= 0 && ok;
  H5Sclose(space);
  return ok;
}

bool WriteAxis(hid_t file, const char* name, const std::vector<double>& values) {
  const hsize_t len = values.size();
  hid_t space = H5Screate_simple(1, &len, nullptr);
  if (space < 0) return false;
  hid_t set = H5Dcreate2(file, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = set >= 0 && H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
  if (set >= 0) ok = H5Dclose(set) >= 0 && ok;
  H5Sclose(space);
  return ok;
}

struct EntrySearch {
  bool found = false;
};

herr_t FindEntry(hid_t group, const char* name, const H5L_info_t*, void* data) {
  auto* search = static_cast<EntrySearch*>(data);
  if (H5Aexists_by_name(group, name, "NX_class", H5P_DEFAULT) <= 0) return 0;
  hid_t attr = H5Aopen_by_name(group, name, "NX_class", H5P_DEFAULT, H5P_DEFAULT);
  if (attr < 0) return 0;
  hid_t type = H5Aget_type(attr);
  char text[16] = {};
  if (H5Tget_class(type) == H5T_STRING && !H5Tis_variable_str(type) && H5Tget_size(type) <= sizeof text - 1) {
    hid_t memType = H5Tcopy(type);
    if (H5Aread(attr, memType, text) >= 0 && std::string(text).rfind("NXentry", 0) == 0) search->found = true;
    H5Tclose(memType);
  } else if (H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(type)) {
    char* value = nullptr;
    hid_t memType = H5Tcopy(type);
    if (H5Aread(attr, memType, &value) >= 0 && value) {
      search->found = std::string(value) == "NXentry";
      H5free_memory(value);
    }
    H5Tclose(memType);
  }
  H5Tclose(type);
  H5Aclose(attr);
  return search->found ? 1 : 0;
}

bool HasCells(const DoubleMap& map) {
  return map.Dims() >= 1 && map.CellCount() > 0 && map.ValueArray() && map.ReferenceArray();
}

// "Data", "Sigma" and "Axes0", "Axes1", ... of one map in a group (or the
// file's root group).
bool WriteOneMap(hid_t location, const DoubleMap& map, double monitor, std::int64_t slabCells) {
  bool ok = WriteCells(location, "Data", map, monitor, DataOf, slabCells) &&
            WriteCells(location, "Sigma", map, monitor, SigmaOf, slabCells);
  for (int a = 1; ok && a <= map.Dims(); ++a) {
    const int n = map.AxisSize(a);
    const DoubleMapAxis* ax = map.Axis(a);
    std::vector<double> axis(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) axis[static_cast<std::size_t>(k)] = ax ? ax->Value(k) : k;
    char name[32];
    std::snprintf(name, sizeof name, "Axes%d", a - 1);
    ok = WriteAxis(location, name, axis);
  }
  return ok;
}

}  // namespace

bool IsMeasurementFile(const std::string& fileName) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  unsigned char magic[4] = {};
  const bool read = std::fread(magic, 1, 4, f) == 4;
  std::fclose(f);
  if (read && magic[0] == 0x0e && magic[1] == 0x03 && magic[2] == 0x13 && magic[3] == 0x01) return true;  // HDF4
  H5E_auto2_t oldFunc = nullptr;
  void* oldData = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &oldFunc, &oldData);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  bool measurement = false;
  if (H5Fis_hdf5(fileName.c_str()) > 0) {
    hid_t file = H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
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
  H5Eset_auto2(H5E_DEFAULT, oldFunc, oldData);
  return measurement;
}

bool WriteMapHdf5(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error) {
  return detail::WriteMapHdf5InSlabs(map, monitor, fileName, error, std::int64_t{1} << 22);
}

namespace detail {

bool WriteMapHdf5InSlabs(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error,
                         std::int64_t slabCells) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!HasCells(map)) return fail("the map is empty; nothing to write");
  const double m = (monitor == EMPTY || !(monitor > 0.0)) ? 1.0 : monitor;
  if (IsMeasurementFile(fileName)) return fail(fileName + " is a measurement file; it is not replaced");

  // Silence the library's own error printing; failures are reported here.
  H5E_auto2_t oldFunc = nullptr;
  void* oldData = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &oldFunc, &oldData);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  bool ok = false;
  hid_t file = H5Fcreate(fileName.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file >= 0) {
    ok = WriteOneMap(file, map, m, slabCells);
    // The further maps of a chain (one per detector or curve), each in a
    // group of its own named after its place in the chain.
    int k = 1;
    for (const DoubleMap* next = map.Next(); ok && next; next = next->Next(), ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "Map%d", k);
      hid_t group = H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      ok = group >= 0 && (!HasCells(*next) || WriteOneMap(group, *next, m, slabCells));
      if (group >= 0) ok = H5Gclose(group) >= 0 && ok;
    }
    ok = H5Fclose(file) >= 0 && ok;
  }
  H5Eset_auto2(H5E_DEFAULT, oldFunc, oldData);
  if (!ok) {
    // Only a file this call created is removed; a file that could not be
    // created (for instance one open elsewhere) is left alone.
    if (file >= 0) std::remove(fileName.c_str());
    return fail(file < 0 ? "cannot create " + fileName : "cannot write " + fileName);
  }
  return true;
}

}  // namespace detail

}  // namespace kestrel
