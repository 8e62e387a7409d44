#pragma once
// Reading a dataset of a map file back with the HDF5 library, for tests.

#include <hdf5.h>

#include <string>
#include <vector>

namespace kestrel::test {

struct MapDataset {
  std::vector<hsize_t> dims;  // empty when the dataset is missing
  std::vector<double> values;
};

// The dataset at `path` ("Data", "Map1/Sigma", ...) as doubles.
inline MapDataset ReadMapDataset(const std::string& file, const std::string& path) {
  MapDataset d;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // a missing dataset is an expected answer
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return d;
  hid_t set = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
  if (set >= 0) {
    hid_t space = H5Dget_space(set);
    const int rank = H5Sget_simple_extent_ndims(space);
    d.dims.resize(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space, d.dims.data(), nullptr);
    hsize_t n = 1;
    for (hsize_t x : d.dims) n *= x;
    d.values.resize(n);
    H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.values.data());
    H5Sclose(space);
    H5Dclose(set);
  }
  H5Fclose(f);
  return d;
}

// True when the file holds an object (group or dataset) at `path`.
inline bool MapFileHas(const std::string& file, const std::string& path) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return false;
  const bool found = H5Lexists(f, path.c_str(), H5P_DEFAULT) > 0;
  H5Fclose(f);
  return found;
}

}  // namespace kestrel::test
