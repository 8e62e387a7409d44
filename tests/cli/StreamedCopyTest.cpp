// `copy` of a run longer than the block of frames it holds at a time: the
// map file holds every frame of every detector, each cell its counts /
// the frame's monitor x M, read back and worked out here from the
// measurement with the HDF5 library.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <string>
#include <vector>

#include "CliRun.h"
#include "support/TestFolder.h"

namespace {

using kestrel::clitest::CliRun;
using kestrel::clitest::RunCli;

// Reads a whole dataset as doubles and, if asked, its dims. The result is empty when the file, the
// dataset or the read fails, so the callers' size checks catch any failure.
std::vector<double> ReadAll(const std::string& file, const char* path, std::vector<hsize_t>* dims = nullptr) {
  std::vector<double> values;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return values;
  const hid_t set = H5Dopen2(f, path, H5P_DEFAULT);
  const hid_t space = set >= 0 ? H5Dget_space(set) : -1;
  if (space >= 0) {
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    if (dims) {
      dims->resize(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
      H5Sget_simple_extent_dims(space, dims->data(), nullptr);
    }
    values.resize(static_cast<std::size_t>(n));
    if (H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) values.clear();
    H5Sclose(space);
  }
  if (set >= 0) H5Dclose(set);
  H5Fclose(f);
  return values;
}

double RootNumber(const std::string& file, const char* name) {
  double value = 0;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t a = H5Aopen(f, name, H5P_DEFAULT);
  H5Aread(a, H5T_NATIVE_DOUBLE, &value);
  // The comma operator closes the attribute and then the file in one statement.
  H5Aclose(a), H5Fclose(f);
  return value;
}

TEST(StreamedCopy, EveryFrameOfEveryDetectorIsInTheMapFile) {
  const kestrel::testsupport::TestFolder folder("streamed_copy");
  const std::string run = folder.File("run.nxs"), all = folder.File("all.h5"), one = folder.File("one.h5");
  // 70 frames of 256 x 256: more than one block of frames (about 64 MB of cells).
  ASSERT_EQ(RunCli("simulate --kind crystal --frames 70 --out " + run).status, 0);
  const CliRun copyAll = RunCli("copy " + run + " --detectors all --out " + all);
  ASSERT_EQ(copyAll.status, 0) << copyAll.err;
  const CliRun copyOne = RunCli("copy " + run + " Root/entry_1/Q4/ADET2/data --out " + one);
  ASSERT_EQ(copyOne.status, 0) << copyOne.err;
  // 2 detectors x 70 frames x 256 x 256 pixels = 9175040 cells.
  EXPECT_NE(copyAll.out.find("9175040 cells written"), std::string::npos) << copyAll.out;

  const std::vector<double> monitor = ReadAll(run, "/entry_1/monitor/data");
  ASSERT_EQ(monitor.size(), 70u);
  std::vector<hsize_t> dims;
  const std::vector<double> data = ReadAll(all, "/Data", &dims);
  // The order is detector, frame, row, column, so detector d's block starts at d x 70 x frame.
  ASSERT_EQ(dims, (std::vector<hsize_t>{2, 70, 256, 256}));
  const std::vector<double> single = ReadAll(one, "/Data", &dims);
  ASSERT_EQ(dims, (std::vector<hsize_t>{70, 256, 256}));
  const std::vector<double> empty = ReadAll(all, "/Empty");
  const double m = RootNumber(all, "monitor");
  const std::size_t frame = 256 * 256;
  for (int d = 0; d < 2; ++d) {
    const std::vector<double> counts =
        ReadAll(run, d == 0 ? "/entry_1/Q4/ADET1/data" : "/entry_1/Q4/ADET2/data");
    ASSERT_EQ(counts.size(), 70 * frame);
    for (std::size_t f = 0; f < 70; ++f)
      for (std::size_t p = 0; p < frame; p += 97) {
        const std::size_t i = f * frame + p;
        // Each cell holds its counts divided by the frame's monitor and multiplied by the file's
        // root "monitor" attribute. For example, 10 counts with a monitor of 5 and an M of 2 give
        // 4.
        const double expected = counts[i] / monitor[f] * m;
        // The tolerance is relative, plus 1e-12 absolute so that cells with zero counts still
        // compare.
        ASSERT_NEAR(data[static_cast<std::size_t>(d) * 70 * frame + i], expected, 1e-12 * std::abs(expected) + 1e-12)
            << "detector " << d << " frame " << f << " pixel " << p;
        // The "Empty" dataset has the same layout and is zero at every sampled cell.
        ASSERT_EQ(empty[static_cast<std::size_t>(d) * 70 * frame + i], 0.0);
        if (d == 1) {
          // The one-detector copy of ADET2 must match the second detector's block of the full copy
          // exactly, with no tolerance.
          ASSERT_EQ(single[i], data[70 * frame + i]) << "frame " << f << " pixel " << p;
        }
      }
  }
}

}  // namespace
