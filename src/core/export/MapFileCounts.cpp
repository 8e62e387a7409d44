#include "export/MapFileCounts.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "numeric/CellRun.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/NonFiniteCell.h"

namespace kestrel {

namespace {

// The root dataset "Sigma" of a file, read a slab of whole planes (of the
// slowest axis) at a time. Open is false when the file has none of the
// map's shape.
class SigmaSlabs {
 public:
  SigmaSlabs() {
    H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // the library prints nothing meanwhile
  }
  ~SigmaSlabs() {
    if (set_ >= 0) H5Dclose(set_);
    if (file_ >= 0) H5Fclose(file_);
    H5Eset_auto2(H5E_DEFAULT, func_, data_);
  }
  SigmaSlabs(const SigmaSlabs&) = delete;
  SigmaSlabs& operator=(const SigmaSlabs&) = delete;

  bool Open(const std::string& fileName, const DoubleMap& map) {
    const int rank = map.Dims();
    for (int d = 0; d < rank; ++d) shape_.push_back(static_cast<hsize_t>(map.AxisSize(rank - d)));
    file_ = H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file_ < 0 || H5Lexists(file_, "Sigma", H5P_DEFAULT) <= 0) return false;
    set_ = H5Dopen2(file_, "Sigma", H5P_DEFAULT);
    if (set_ < 0) return false;
    const hid_t space = H5Dget_space(set_);
    bool same = space >= 0 && H5Sget_simple_extent_ndims(space) == rank;
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 1)));
    if (same) H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    if (space >= 0) H5Sclose(space);
    for (int d = 0; same && d < rank; ++d) same = dims[static_cast<std::size_t>(d)] == shape_[static_cast<std::size_t>(d)];
    return same;
  }
  // Cells in a plane of the slowest axis, and the number of planes.
  std::int64_t PlaneCells() const {
    hsize_t plane = 1;
    for (std::size_t d = 1; d < shape_.size(); ++d) plane *= shape_[d];
    return static_cast<std::int64_t>(plane);
  }
  std::int64_t Planes() const { return static_cast<std::int64_t>(shape_[0]); }
  // Planes first .. first + planes - 1 into values; false when unreadable.
  bool Read(std::int64_t first, std::int64_t planes, double* values) const {
    const hid_t fileSpace = H5Dget_space(set_);
    hsize_t start[4] = {static_cast<hsize_t>(first), 0, 0, 0}, count[4] = {static_cast<hsize_t>(planes), 1, 1, 1};
    for (std::size_t d = 1; d < shape_.size(); ++d) count[d] = shape_[d];
    // A memory space of the slab's shape: the library copies whole rows.
    const hid_t memSpace = H5Screate_simple(static_cast<int>(shape_.size()), count, nullptr);
    const bool ok = fileSpace >= 0 && memSpace >= 0 &&
                    H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                    H5Dread(set_, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, values) >= 0;
    if (memSpace >= 0) H5Sclose(memSpace);
    if (fileSpace >= 0) H5Sclose(fileSpace);
    return ok;
  }

 private:
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
  hid_t file_ = -1, set_ = -1;
  std::vector<hsize_t> shape_;
};

// A reference next to d / value and the data value x reference whose ratio
// is `value` exactly (the division rounds: near some values only one
// reference in a few dozen gives it back); false (both unchanged) when none
// within 256 steps of the last digit does. The data differ from `d` in the
// last digits at most.
bool ExactPair(double d, double value, double& data, double& reference) {
  constexpr int kReach = 256;
  const double start = d / value;
  double up = start, down = start;
  for (int k = 0; k <= kReach; ++k) {
    for (double rr : {up, down}) {
      const double dd = value * rr;
      if (rr != 0.0 && std::isfinite(dd) && dd / rr == value) {
        data = dd;
        reference = rr;
        return true;
      }
    }
    up = std::nextafter(up, HUGE_VAL);
    down = std::nextafter(down, -HUGE_VAL);
  }
  return false;
}

// The counts of the cells [first, first + cells) from their "Sigma" values
// (null: the file tells none), a run of the map at a time. A cell with a
// value whose "Sigma" is NaN or an infinity gives false with the refusal in
// `notFinite`.
bool RestoreCounts(const std::string& fileName, DoubleMap& map, std::int64_t first, std::int64_t cells,
                   const double* sigma, MapCounts& counts, CellRunEdit& run, std::string& notFinite) {
  CellRunView view;
  // A run of a tiled map without a tile holds no value.
  if (!view.Read(map, first, cells)) return view.Values() != nullptr;
  if (!run.Open(map, first, cells)) return false;
  double* values = run.Values();
  double* references = run.References();
  for (std::int64_t k = 0; k < cells; ++k) {
    const std::int64_t i = first + k;
    const double value = values[k];
    if (value == EMPTY) continue;
    if (sigma && !std::isfinite(sigma[k])) {
      std::vector<std::int64_t> shape;
      for (int a = map.Dims(); a >= 1; --a) shape.push_back(map.AxisSize(a));
      notFinite = NonFiniteCellMessage(fileName, "Sigma", shape, i, sigma[k]);
      return false;
    }
    if (value == 0.0) continue;  // measured as 0: (0, 1), no counts, no error
    const double s = sigma ? sigma[k] : 0.0;
    if (!(value > 0.0) || !(s > 0.0) || !std::isfinite(s)) {
      if (counts.unknown++ == 0) counts.firstUnknown = i;
      if (value > 0.0) ++counts.unknownPositive;
      continue;
    }
    // d / sqrt(d + 1) = q solved for d.
    const double q = value / s;
    const double d = 0.5 * (q * q + q * std::sqrt(q * q + 4.0));
    if (!(d > 0.0) || !std::isfinite(d)) {
      if (counts.unknown++ == 0) counts.firstUnknown = i;
      ++counts.unknownPositive;
      continue;
    }
    // Data and reference whose ratio is the value exactly as the file holds
    // it (the division rounds, so a few neighbours of each are tried).
    double data = d, reference = d / value;
    ExactPair(d, value, data, reference);
    values[k] = data;
    references[k] = reference;
  }
  return run.Store();
}

// The counts of every cell, a slab of whole planes (of the slowest axis) at
// a time with the slab's "Sigma" (none: sigma null). False with the reason.
bool RestoreAllCounts(const std::string& fileName, DoubleMap& map, const SigmaSlabs* sigma, MapCounts& counts,
                      bool& sigmaFailed, std::string& error) {
  sigmaFailed = false;
  std::int64_t plane = 1;
  for (int a = 1; a < map.Dims(); ++a) plane *= map.AxisSize(a);
  const std::int64_t planes = map.Dims() >= 1 ? map.AxisSize(map.Dims()) : 0;
  constexpr std::int64_t kSlabCells = std::int64_t{1} << 20;
  const std::int64_t perSlab = std::max<std::int64_t>(1, kSlabCells / plane);
  std::vector<double> values;
  CellRunEdit run;
  for (std::int64_t first = 0; first < planes; first += perSlab) {
    const std::int64_t count = std::min(perSlab, planes - first);
    try {
      if (sigma) values.resize(static_cast<std::size_t>(count * plane));
    } catch (const std::bad_alloc&) {
      error = "not enough memory for the map of " + fileName;
      return false;
    }
    if (sigma && !sigma->Read(first, count, values.data())) {
      sigmaFailed = true;
      return false;
    }
    std::string notFinite;
    if (!RestoreCounts(fileName, map, first * plane, count * plane, sigma ? values.data() : nullptr, counts, run,
                       notFinite)) {
      error = notFinite.empty() ? "not enough memory for the map of " + fileName : notFinite;
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadMapFileCounts(const std::string& fileName, DoubleMap& map, std::string& error, MapCounts& counts,
                       MapRunInfo* run) {
  counts = MapCounts{};
  if (!ReadMapFile(fileName, map, error, run)) return false;
  bool sigmaFailed = false;
  {
    SigmaSlabs sigma;
    counts.withSigma = sigma.Open(fileName, map);
    if (RestoreAllCounts(fileName, map, counts.withSigma ? &sigma : nullptr, counts, sigmaFailed, error)) return true;
    if (!sigmaFailed) return false;
  }
  // A "Sigma" that cannot be read tells no counts: the map again without it.
  counts = MapCounts{};
  if (!ReadMapFile(fileName, map, error, run)) return false;
  return RestoreAllCounts(fileName, map, nullptr, counts, sigmaFailed, error);
}

}  // namespace kestrel
