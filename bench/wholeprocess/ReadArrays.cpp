// The baseline of the whole-process benchmarks: what merely reading the
// detector arrays costs with the HDF5 library's own H5Dread, one whole array
// after another into memory (as a script reading them with h5py does), or
// one frame of each.
//
//   bench_read_arrays FILE DATASET... [--frame N]
//
// Prints the bytes read and the sum of the counts (so that nothing is
// optimised away); the caller times the whole process.
#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE DATASET... [--frame N]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> datasets;
  long frame = -1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
      frame = std::strtol(argv[++i], nullptr, 10);
    } else {
      datasets.emplace_back(argv[i]);
    }
  }
  const hid_t file = H5Fopen(argv[1], H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return 1;
  long long bytes = 0;
  double sum = 0.0;
  for (const std::string& name : datasets) {
    const hid_t data = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    if (data < 0) return 1;
    const hid_t space = H5Dget_space(data);
    hsize_t dims[3] = {1, 1, 1};
    const int rank = H5Sget_simple_extent_ndims(space);
    if (rank != 3) return 1;
    H5Sget_simple_extent_dims(space, dims, nullptr);
    hid_t memory = H5S_ALL, fileSpace = H5S_ALL;
    hsize_t count = dims[0] * dims[1] * dims[2];
    if (frame >= 0) {
      const hsize_t start[3] = {static_cast<hsize_t>(frame), 0, 0};
      const hsize_t block[3] = {1, dims[1], dims[2]};
      H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, block, nullptr);
      count = dims[1] * dims[2];
      memory = H5Screate_simple(1, &count, nullptr);
      fileSpace = space;
    }
    std::vector<int> values(count);
    if (H5Dread(data, H5T_NATIVE_INT, memory, fileSpace, H5P_DEFAULT, values.data()) < 0) return 1;
    for (hsize_t k = 0; k < count; k += 4096) sum += values[k];
    bytes += static_cast<long long>(count) * 4;
    if (memory != H5S_ALL) H5Sclose(memory);
    H5Sclose(space);
    H5Dclose(data);
  }
  H5Fclose(file);
  std::printf("%lld bytes read, sample sum %.0f\n", bytes, sum);
  return 0;
}
