// kestrel-cli powder, project and transform on a measurement one of whose
// detectors cannot be read: the run fails (exit code 1, nothing written)
// unless partial results are allowed; then the result of the other detector
// is written and stderr says that it is partial.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Hdf5Fixture.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;
using kestrel::clitest::RunCli;
using kestrel::test::PassThroughFilter;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes the dataset at `path` again, of the same shape, through a filter no
// reader has: it is listed but its values cannot be read.
bool MakeUnreadable(const std::string& file, const char* path) {
  PassThroughFilter filter;
  if (!filter.ok()) return false;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  const hid_t old = H5Dopen2(f, path, H5P_DEFAULT);
  const hid_t space = old >= 0 ? H5Dget_space(old) : -1;
  if (old >= 0) H5Dclose(old);
  hsize_t dims[3] = {0, 0, 0};
  bool ok = space >= 0 && H5Sget_simple_extent_ndims(space) == 3 && H5Sget_simple_extent_dims(space, dims, nullptr) == 3 &&
            H5Ldelete(f, path, H5P_DEFAULT) >= 0;
  if (ok) {
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, 3, dims);
    H5Pset_filter(create, PassThroughFilter::kId, H5Z_FLAG_MANDATORY, 0, nullptr);
    const hid_t data = H5Dcreate2(f, path, H5T_STD_I32LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
    std::vector<std::int32_t> zeros(dims[0] * dims[1] * dims[2], 0);
    ok = data >= 0 && H5Dwrite(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, zeros.data()) >= 0;
    if (data >= 0) H5Dclose(data);
    H5Pclose(create);
  }
  if (space >= 0) H5Sclose(space);
  H5Fclose(f);
  return ok;
}

class PartialResult : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    kestrel::sim::SimulationSettings s;
    s.kind = kestrel::sim::SampleKind::Powder;
    s.frames = 3;
    s.detectors = 2;
    s.out = folder.File("p.nxs");
    file = s.out;
    std::string error;
    ASSERT_TRUE(kestrel::sim::SimulateMeasurement(s, error)) << error;
    ASSERT_TRUE(MakeUnreadable(file, "/entry_1/Q4/ADET2/data"));
  }

  kestrel::testsupport::TestFolder folder{"kestrel_partial"};
  std::string file;
};

TEST_F(PartialResult, PowderFailsWithoutARequestedDetectorUnlessAllowed) {
  const CliRun refused = RunCli("powder " + file);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "the result lacks requested data")) << refused.err;
  EXPECT_EQ(refused.out, "");

  const CliRun partial = RunCli("powder --allow-partial " + file);
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_TRUE(Contains(partial.err, "partial result, as allowed")) << partial.err;
  EXPECT_NE(partial.out, "");

  // Only the readable detector asked for: a whole result.
  const CliRun one = RunCli("powder --detectors ADET1 " + file);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, partial.out);
}

TEST_F(PartialResult, MapsAreNotWrittenWithoutARequestedDetectorUnlessAllowed) {
  const struct {
    const char* command;
  } cases[] = {
      {"project --mode 5"},
      {"transform --type \"Angle Space (3D)\" --size 61,41,11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = folder.File("map.h5");
    fs::remove(out);
    const CliRun refused = RunCli(std::string(c.command) + " " + file + " --out " + out);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "nothing was written (--allow-partial writes a partial result)")) << refused.err;
    EXPECT_FALSE(fs::exists(out));

    const CliRun partial = RunCli(std::string(c.command) + " --allow-partial " + file + " --out " + out);
    EXPECT_EQ(partial.status, 0) << partial.err;
    EXPECT_TRUE(Contains(partial.err, "partial result, as allowed")) << partial.err;
    EXPECT_TRUE(fs::exists(out));
  }
}

}  // namespace
