#include "export/MapFileCounts.h"

#include <hdf5.h>

#include <cmath>
#include <new>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// The root dataset "Sigma" of `count` values; false when the file has none
// of that size or it cannot be read. The library prints nothing meanwhile.
bool ReadSigma(const std::string& fileName, std::int64_t count, double* values) {
  H5E_auto2_t func = nullptr;
  void* data = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &func, &data);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  bool ok = false;
  const hid_t file = H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file >= 0) {
    const hid_t set = H5Lexists(file, "Sigma", H5P_DEFAULT) > 0 ? H5Dopen2(file, "Sigma", H5P_DEFAULT) : -1;
    if (set >= 0) {
      const hid_t space = H5Dget_space(set);
      ok = space >= 0 && H5Sget_simple_extent_npoints(space) == count &&
           H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
      if (space >= 0) H5Sclose(space);
      H5Dclose(set);
    }
    H5Fclose(file);
  }
  H5Eset_auto2(H5E_DEFAULT, func, data);
  return ok;
}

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

}  // namespace

bool ReadMapFileCounts(const std::string& fileName, DoubleMap& map, std::string& error, MapCounts& counts,
                       MapRunInfo* run) {
  counts = MapCounts{};
  if (!ReadMapFile(fileName, map, error, run)) return false;
  const std::int64_t count = map.CellCount();
  std::vector<double> sigma;
  try {
    sigma.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the map of " + fileName;
    return false;
  }
  counts.withSigma = ReadSigma(fileName, count, sigma.data());
  double* values = map.ValueArray();
  double* references = map.ReferenceArray();
  auto unknown = [&](std::int64_t i) {
    if (counts.unknown++ == 0) counts.firstUnknown = i;
  };
  for (std::int64_t i = 0; i < count; ++i) {
    const double value = values[i];
    if (value == EMPTY) continue;
    if (value == 0.0) continue;  // measured as 0: (0, 1), no counts, no error
    const double s = counts.withSigma ? sigma[static_cast<std::size_t>(i)] : 0.0;
    if (!(value > 0.0) || !(s > 0.0) || !std::isfinite(s)) {
      unknown(i);
      continue;
    }
    // d / sqrt(d + 1) = q solved for d.
    const double q = value / s;
    const double d = 0.5 * (q * q + q * std::sqrt(q * q + 4.0));
    if (!(d > 0.0) || !std::isfinite(d)) {
      unknown(i);
      continue;
    }
    // Data and reference whose ratio is the value exactly as the file holds
    // it (the division rounds, so a few neighbours of each are tried).
    double data = d, reference = d / value;
    ExactPair(d, value, data, reference);
    values[i] = data;
    references[i] = reference;
  }
  return true;
}

}  // namespace kestrel
