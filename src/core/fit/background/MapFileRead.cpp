#include "fit/background/MapFileRead.h"

#include <hdf5.h>

#include <cmath>
#include <new>
#include <vector>

#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Closes an HDF5 handle when it goes out of scope.
struct Handle {
  hid_t id = -1;
  herr_t (*close)(hid_t) = nullptr;
  Handle(hid_t h, herr_t (*c)(hid_t)) : id(h), close(c) {}
  ~Handle() {
    if (id >= 0 && close) close(id);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// A dataset with its shape, read as `type` into `values`; false when
// missing or unreadable.
template <class T>
bool ReadDataset(hid_t file, const char* name, std::vector<hsize_t>& shape, std::vector<T>& values,
                 std::int64_t limit, hid_t type) {
  if (H5Lexists(file, name, H5P_DEFAULT) <= 0) return false;
  Handle set(H5Dopen2(file, name, H5P_DEFAULT), H5Dclose);
  if (set.id < 0) return false;
  Handle space(H5Dget_space(set.id), H5Sclose);
  const int rank = H5Sget_simple_extent_ndims(space.id);
  if (rank < 1 || rank > DoubleMap::kMaxDims) return false;
  shape.assign(static_cast<std::size_t>(rank), 0);
  H5Sget_simple_extent_dims(space.id, shape.data(), nullptr);
  std::int64_t count = 1;
  for (hsize_t n : shape) {
    if (n < 1 || n > static_cast<hsize_t>(limit)) return false;
    count *= static_cast<std::int64_t>(n);
    if (count > limit) return false;
  }
  try {
    values.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return H5Dread(set.id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

}  // namespace

bool ReadMapHdf5(const std::string& fileName, DoubleMap& map, std::string& error) {
  H5E_auto2_t oldFunc = nullptr;
  void* oldData = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &oldFunc, &oldData);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  struct Restore {
    H5E_auto2_t f;
    void* d;
    ~Restore() { H5Eset_auto2(H5E_DEFAULT, f, d); }
  } restore{oldFunc, oldData};

  if (H5Fis_hdf5(fileName.c_str()) <= 0) {
    error = fileName + " is not an HDF5 file (or cannot be read)";
    return false;
  }
  Handle file(H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (file.id < 0) {
    error = "cannot open " + fileName;
    return false;
  }
  std::vector<hsize_t> shape, sigmaShape, emptyShape;
  std::vector<double> data, sigma;
  std::vector<std::uint8_t> emptyMarks;
  if (!ReadDataset(file.id, "Data", shape, data, kMaxReadCells, H5T_NATIVE_DOUBLE)) {
    error = fileName + " holds no readable map (a dataset \"Data\" of one to four axes)";
    return false;
  }
  const bool withSigma =
      ReadDataset(file.id, "Sigma", sigmaShape, sigma, kMaxReadCells, H5T_NATIVE_DOUBLE) && sigmaShape == shape;
  // Files with "Empty" mark their empty cells; a cell whose value is 0 is
  // then a real 0.
  const bool hasEmpty = H5Lexists(file.id, "Empty", H5P_DEFAULT) > 0;
  if (hasEmpty && !(ReadDataset(file.id, "Empty", emptyShape, emptyMarks, kMaxReadCells, H5T_NATIVE_UINT8) &&
                    emptyShape == shape)) {
    error = fileName + ": its \"Empty\" dataset cannot be read or does not match \"Data\"";
    return false;
  }
  const int dims = static_cast<int>(shape.size());
  int sizes[DoubleMap::kMaxDims] = {0, 0, 0, 0};
  for (int a = 0; a < dims; ++a) sizes[a] = static_cast<int>(shape[static_cast<std::size_t>(dims - 1 - a)]);
  DoubleMap result;
  if (!result.Create(sizes[0], sizes[1], sizes[2], sizes[3])) {
    error = "not enough memory for the map of " + fileName;
    return false;
  }
  for (int a = 1; a <= dims; ++a) {
    std::vector<hsize_t> axisShape;
    std::vector<double> axis;
    const std::string name = "Axes" + std::to_string(a - 1);
    if (ReadDataset(file.id, name.c_str(), axisShape, axis, kMaxReadCells, H5T_NATIVE_DOUBLE) && axisShape.size() == 1 &&
        static_cast<int>(axis.size()) == sizes[a - 1] && std::isfinite(axis[0])) {
      result.SetOrigin(a, axis[0]);
      if (DoubleMapAxis* values = result.Axis(a))
        for (int k = 0; k < sizes[a - 1]; ++k) values->SetValue(k, axis[static_cast<std::size_t>(k)]);
      if (axis.size() > 1 && std::isfinite(axis[1] - axis[0]) && axis[1] != axis[0]) result.SetStep(a, axis[1] - axis[0]);
    }
  }
  double* v = result.ValueArray();
  double* r = result.ReferenceArray();
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool empty = !std::isfinite(data[i]) || (hasEmpty ? emptyMarks[i] != 0
                                                            : data[i] == 0.0 && (!withSigma || sigma[i] == 1.0));
    v[i] = empty ? EMPTY : data[i];
    r[i] = empty ? EMPTY : 1.0;
  }
  if (!map.CopyFrom(&result)) {
    error = "not enough memory for the map of " + fileName;
    return false;
  }
  return true;
}

}  // namespace kestrel
