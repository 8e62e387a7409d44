#include "fit/background/MapFileRead.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/NonFiniteCell.h"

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

// The shape of a dataset (slowest axis first); false when it is missing,
// has no 1 to 4 axes or more than `limit` cells.
bool DatasetShape(hid_t file, const char* name, std::vector<hsize_t>& shape, std::int64_t limit) {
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
  return true;
}

// A whole (small) dataset of one axis; false when missing or unreadable.
bool ReadAxis(hid_t file, const char* name, std::size_t size, std::vector<double>& values) {
  std::vector<hsize_t> shape;
  if (!DatasetShape(file, name, shape, kMaxReadCells) || shape.size() != 1 || shape[0] != size) return false;
  Handle set(H5Dopen2(file, name, H5P_DEFAULT), H5Dclose);
  values.resize(size);
  return set.id >= 0 && H5Dread(set.id, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

// Planes first .. first + planes - 1 (of the slowest axis) of a dataset
// of `shape`, as `type`, into `values`; false when they cannot be read.
bool ReadPlanes(hid_t set, const std::vector<hsize_t>& shape, hsize_t first, hsize_t planes, hid_t type,
                void* values) {
  Handle fileSpace(H5Dget_space(set), H5Sclose);
  hsize_t start[DoubleMap::kMaxDims] = {first, 0, 0, 0}, count[DoubleMap::kMaxDims] = {planes, 1, 1, 1};
  for (std::size_t d = 1; d < shape.size(); ++d) count[d] = shape[d];
  // A memory space of the slab's own shape: the library copies whole rows
  // (a flat one would make it place every cell of the slab on its own).
  Handle memSpace(H5Screate_simple(static_cast<int>(shape.size()), count, nullptr), H5Sclose);
  return fileSpace.id >= 0 && memSpace.id >= 0 &&
         H5Sselect_hyperslab(fileSpace.id, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
         H5Dread(set, type, memSpace.id, fileSpace.id, H5P_DEFAULT, values) >= 0;
}

enum class SlabRead { kDone, kData, kSigma, kEmpty, kMemory, kNotFinite };

// The cells of the map from "Data" (with "Empty", or else "Sigma", telling
// the empty ones), read in slabs of whole planes of the slowest axis and
// stored with WriteCells: a tiled map makes tiles only where a cell holds a
// value. A cell that is not empty but holds no finite number in "Data" (or
// in the "Sigma" read) gives kNotFinite, with the refusal in `problem`.
SlabRead ReadCellSlabs(const std::string& fileName, hid_t file, const std::vector<hsize_t>& shape, bool withSigma,
                       bool hasEmpty, DoubleMap& map, std::string& problem) {
  Handle data(H5Dopen2(file, "Data", H5P_DEFAULT), H5Dclose);
  Handle sigma(withSigma ? H5Dopen2(file, "Sigma", H5P_DEFAULT) : -1, H5Dclose);
  Handle empty(hasEmpty ? H5Dopen2(file, "Empty", H5P_DEFAULT) : -1, H5Dclose);
  if (data.id < 0) return SlabRead::kData;
  if (withSigma && sigma.id < 0) return SlabRead::kSigma;
  if (hasEmpty && empty.id < 0) return SlabRead::kEmpty;
  hsize_t plane = 1;
  for (std::size_t d = 1; d < shape.size(); ++d) plane *= shape[d];
  constexpr hsize_t kSlabCells = hsize_t{1} << 20;
  const hsize_t planesPerSlab = std::max<hsize_t>(1, kSlabCells / plane);
  std::vector<double> values, references, sigmas;
  std::vector<std::uint8_t> marks;
  for (hsize_t first = 0; first < shape[0]; first += planesPerSlab) {
    const hsize_t planes = std::min(planesPerSlab, shape[0] - first);
    const std::size_t cells = static_cast<std::size_t>(planes * plane);
    try {
      values.resize(cells);
      references.resize(cells);
      if (withSigma) sigmas.resize(cells);
      if (hasEmpty) marks.resize(cells);
    } catch (const std::bad_alloc&) {
      return SlabRead::kMemory;
    }
    if (!ReadPlanes(data.id, shape, first, planes, H5T_NATIVE_DOUBLE, values.data())) return SlabRead::kData;
    if (withSigma && !ReadPlanes(sigma.id, shape, first, planes, H5T_NATIVE_DOUBLE, sigmas.data()))
      return SlabRead::kSigma;
    if (hasEmpty && !ReadPlanes(empty.id, shape, first, planes, H5T_NATIVE_UINT8, marks.data()))
      return SlabRead::kEmpty;
    for (std::size_t i = 0; i < cells; ++i) {
      const bool isEmpty = hasEmpty ? marks[i] != 0 : values[i] == 0.0 && (!withSigma || sigmas[i] == 1.0);
      if (!isEmpty && (!std::isfinite(values[i]) || (withSigma && !std::isfinite(sigmas[i])))) {
        const bool data = !std::isfinite(values[i]);
        const std::vector<std::int64_t> sizes(shape.begin(), shape.end());
        problem = NonFiniteCellMessage(fileName, data ? "Data" : "Sigma", sizes,
                                       static_cast<std::int64_t>(first * plane + i), data ? values[i] : sigmas[i]);
        return SlabRead::kNotFinite;
      }
      if (isEmpty) values[i] = EMPTY;
      references[i] = isEmpty ? EMPTY : 1.0;
    }
    if (!map.WriteCells(static_cast<std::int64_t>(first * plane), static_cast<std::int64_t>(cells), values.data(),
                        references.data()))
      return SlabRead::kMemory;
  }
  return SlabRead::kDone;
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
  if (!DatasetShape(file.id, "Data", shape, kMaxReadCells)) {
    error = fileName + " holds no readable map (a dataset \"Data\" of one to four axes)";
    return false;
  }
  // Files with "Empty" mark their empty cells; a cell whose value is 0 is
  // then a real 0. Older files tell an empty cell by a "Sigma" of 1.0.
  const bool hasEmpty = H5Lexists(file.id, "Empty", H5P_DEFAULT) > 0;
  if (hasEmpty && !(DatasetShape(file.id, "Empty", emptyShape, kMaxReadCells) && emptyShape == shape)) {
    error = fileName + ": its \"Empty\" dataset cannot be read or does not match \"Data\"";
    return false;
  }
  bool withSigma =
      !hasEmpty && DatasetShape(file.id, "Sigma", sigmaShape, kMaxReadCells) && sigmaShape == shape;
  const int dims = static_cast<int>(shape.size());
  int sizes[DoubleMap::kMaxDims] = {0, 0, 0, 0};
  for (int a = 0; a < dims; ++a) sizes[a] = static_cast<int>(shape[static_cast<std::size_t>(dims - 1 - a)]);
  DoubleMap result;
  if (!result.Create(sizes[0], sizes[1], sizes[2], sizes[3])) {
    error = "not enough memory for the map of " + fileName;
    return false;
  }
  for (int a = 1; a <= dims; ++a) {
    std::vector<double> axis;
    const std::string name = "Axes" + std::to_string(a - 1);
    // Without the axis the cells are counted from 0 in steps of 1. One the
    // file holds gives the origin and the step: when it cannot be read or
    // they are not finite numbers the map's coordinates are unknown.
    if (H5Lexists(file.id, name.c_str(), H5P_DEFAULT) <= 0) continue;
    if (!ReadAxis(file.id, name.c_str(), static_cast<std::size_t>(sizes[a - 1]), axis)) {
      error = fileName + ": its axis \"" + name + "\" cannot be read or does not match \"Data\"";
      return false;
    }
    for (std::size_t k = 0; k < std::min<std::size_t>(axis.size(), 2); ++k)
      if (!std::isfinite(axis[k])) {
        error = fileName + ": element " + std::to_string(k) + " of its axis \"" + name +
                "\" is not a finite number (" + (std::isnan(axis[k]) ? "nan" : axis[k] > 0 ? "inf" : "-inf") +
                "): the map's coordinates are unknown";
        return false;
      }
    result.SetOrigin(a, axis[0]);
    if (DoubleMapAxis* values = result.Axis(a))
      for (int k = 0; k < sizes[a - 1]; ++k) values->SetValue(k, axis[static_cast<std::size_t>(k)]);
    if (axis.size() > 1 && axis[1] != axis[0]) result.SetStep(a, axis[1] - axis[0]);
  }
  std::string problem;
  SlabRead read = ReadCellSlabs(fileName, file.id, shape, withSigma, hasEmpty, result, problem);
  if (read == SlabRead::kSigma) {
    // A "Sigma" that cannot be read counts as none: the cells again without it.
    withSigma = false;
    result.SetAllEmpty();
    read = ReadCellSlabs(fileName, file.id, shape, withSigma, hasEmpty, result, problem);
  }
  if (read == SlabRead::kNotFinite) {
    error = problem;
    return false;
  }
  if (read == SlabRead::kData) {
    error = fileName + " holds no readable map (a dataset \"Data\" of one to four axes)";
    return false;
  }
  if (read == SlabRead::kEmpty) {
    error = fileName + ": its \"Empty\" dataset cannot be read or does not match \"Data\"";
    return false;
  }
  if (read != SlabRead::kDone) {
    error = "not enough memory for the map of " + fileName;
    return false;
  }
  // The cells read become the map's without a copy; axis ranges wait for
  // AxisRange with recompute, as after a copy.
  if (!map.TakeFrom(&result)) {
    error = "not enough memory for the map of " + fileName;
    return false;
  }
  for (int a = 1; a <= dims; ++a) {
    map.Axis(a)->SetMin(EMPTY);
    map.Axis(a)->SetMax(EMPTY);
  }
  return true;
}

}  // namespace kestrel
