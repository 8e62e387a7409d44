// kestrel-cli on well-formed but hostile files: datasets that claim a size
// no dataset can have, groups nested hundreds of levels deep and a group of
// thousands of attributes kept in the object header. Each is refused at once
// with a message that names the file, the item and the size, and exit code 1.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "CliRun.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace {

using kestrel::clitest::CliRun;
using kestrel::clitest::RunCli;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small simulated measurement.
std::string Measurement(const kestrel::testsupport::TestFolder& folder, const std::string& name, int detectors = 1) {
  kestrel::sim::SimulationSettings s;
  s.kind = kestrel::sim::SampleKind::Crystal;
  s.frames = 4;
  s.detectors = detectors;
  s.out = folder.File(name);
  std::string error;
  EXPECT_TRUE(kestrel::sim::SimulateMeasurement(s, error)) << error;
  return s.out;
}

// Replaces the dataset at `path` by a chunked dataset of the given extent of
// which no chunk was ever written: it claims terabytes and costs nothing on
// the disk.
void MakeHuge(const std::string& file, const char* path, std::vector<hsize_t> dims, hid_t type) {
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  if (H5Lexists(f, path, H5P_DEFAULT) > 0) H5Ldelete(f, path, H5P_DEFAULT);
  std::vector<hsize_t> chunk(dims.size(), 1);
  chunk.back() = 64;
  hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(create, static_cast<int>(chunk.size()), chunk.data());
  hid_t data = H5Dcreate2(f, path, type, space, H5P_DEFAULT, create, H5P_DEFAULT);
  EXPECT_GE(data, 0);
  H5Dclose(data);
  H5Pclose(create);
  H5Sclose(space);
  H5Fclose(f);
}

// Replaces the dataset at `path` by `frames` frames of 8 x 8 32-bit counts
// (chunks of `chunkFrames` frames, deflated when asked; contiguous when
// chunkFrames is 0) of which the first `written` frames are written: the
// others were never stored and read as the fill value.
void MakeFrames(const std::string& file, const char* path, hsize_t frames, hsize_t chunkFrames, bool deflate,
                hsize_t written) {
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  if (H5Lexists(f, path, H5P_DEFAULT) > 0) H5Ldelete(f, path, H5P_DEFAULT);
  const hsize_t dims[3] = {frames, 8, 8};
  hid_t space = H5Screate_simple(3, dims, nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  if (chunkFrames > 0) {
    const hsize_t chunk[3] = {chunkFrames, 8, 8};
    H5Pset_chunk(create, 3, chunk);
    if (deflate) H5Pset_deflate(create, 6);
  }
  hid_t data = H5Dcreate2(f, path, H5T_NATIVE_INT32, space, H5P_DEFAULT, create, H5P_DEFAULT);
  EXPECT_GE(data, 0);
  if (written > 0) {
    const std::vector<std::int32_t> counts(static_cast<std::size_t>(written * 64), 7);
    const hsize_t start[3] = {0, 0, 0}, count[3] = {written, 8, 8};
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
    hid_t memory = H5Screate_simple(3, count, nullptr);
    EXPECT_GE(H5Dwrite(data, H5T_NATIVE_INT32, memory, space, H5P_DEFAULT, counts.data()), 0);
    H5Sclose(memory);
  }
  H5Dclose(data);
  H5Pclose(create);
  H5Sclose(space);
  H5Fclose(f);
}

// Replaces the monitor by `frames` counts of 1000.
void MakeMonitor(const std::string& file, hsize_t frames) {
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  const char* path = "/entry_1/monitor/data";
  hid_t old = H5Dopen2(f, path, H5P_DEFAULT);
  hid_t type = H5Dget_type(old);
  H5Dclose(old);
  H5Ldelete(f, path, H5P_DEFAULT);
  hid_t space = H5Screate_simple(1, &frames, nullptr);
  hid_t data = H5Dcreate2(f, path, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const std::vector<double> counts(static_cast<std::size_t>(frames), 1000.0);
  EXPECT_GE(H5Dwrite(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data()), 0);
  H5Dclose(data);
  H5Sclose(space);
  H5Tclose(type);
  H5Fclose(f);
}

// A file of its own: entry/deep holding `levels` groups inside each other and
// entry/crowded with `attributes` integer attributes in the object header.
std::string Shapes(const kestrel::testsupport::TestFolder& folder, int levels, int attributes) {
  const std::string file = folder.File("shapes.h5");
  hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  hid_t entry = H5Gcreate2(f, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t crowded = H5Gcreate2(entry, "crowded", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t scalar = H5Screate(H5S_SCALAR);
  for (int i = 0; i < attributes; ++i) {
    const std::string name = "a" + std::to_string(i);
    hid_t a = H5Acreate2(crowded, name.c_str(), H5T_NATIVE_INT, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_INT, &i);
    H5Aclose(a);
  }
  H5Sclose(scalar);
  H5Gclose(crowded);
  hid_t level = H5Gcreate2(entry, "deep", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  for (int i = 1; i < levels; ++i) {
    hid_t inner = H5Gcreate2(level, "d", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Gclose(level);
    level = inner;
  }
  H5Gclose(level);
  H5Gclose(entry);
  H5Fclose(f);
  return file;
}

TEST(HostileFiles, AbsurdSizesAreRefusedAtOnceNamingFileItemAndSize) {
  if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  kestrel::testsupport::TestFolder folder("kestrel_hostile");
  // 2^40 angles; 2^20 frames of 1024 x 1024 counts.
  const std::string omega = Measurement(folder, "omega.nxs");
  MakeHuge(omega, "/entry_1/sample/cross_cradle/omega_sample", {hsize_t{1} << 40}, H5T_NATIVE_DOUBLE);
  const std::string frames = Measurement(folder, "frames.nxs");
  MakeHuge(frames, "/entry_1/Q4/ADET1/data", {hsize_t{1} << 20, 1024, 1024}, H5T_NATIVE_INT32);
  const std::string omegaItem = "\"Root/entry_1/sample/cross_cradle/omega_sample\" of omega.nxs";
  const std::string framesItem = "\"Root/entry_1/Q4/ADET1/data\" of frames.nxs";
  const struct {
    std::string command;
    std::string item;
    const char* size;
  } cases[] = {
      {"tree --load " + omega, omegaItem, "it claims 1099511627776 elements (8.8 TB)"},
      {"value " + omega + " Root/entry_1/sample/cross_cradle/omega_sample", omegaItem,
       "it claims 1099511627776 elements (8.8 TB)"},
      {"powder " + frames, framesItem, "it claims 1099511627776 elements (4.4 TB)"},
      {"project " + frames + " --mode 0 --out " + folder.File("sums.h5"), framesItem,
       "it claims 1099511627776 elements (4.4 TB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CliRun run = RunCli(c.command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "Dataset " + c.item + " cannot be read: " + c.size +
                                      ", more than the 2147483647 a dataset may have."))
        << run.err;
  }
}

// The powder diagram and the projections do not turn the sample, but their
// parameter set reads the rotation axes to choose one: an unreadable one
// fails the run naming file, item and reason, unless the user lets 0 stand
// in, which the map then records.
TEST(HostileFiles, AnUnreadableRotationAxisFailsEveryProjectionUnlessAllowed) {
  if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  kestrel::testsupport::TestFolder folder("kestrel_hostile_axis");
  const std::string file = Measurement(folder, "omega.nxs");
  MakeHuge(file, "/entry_1/sample/cross_cradle/omega_sample", {hsize_t{1} << 40}, H5T_NATIVE_DOUBLE);
  const std::string finding =
      file + ": Root/entry_1/sample/cross_cradle/omega_sample (the rotation axis omega_sample) cannot be used: it "
             "claims 1099511627776 elements (8.8 TB)";
  for (const std::string command : {"powder", "project --mode 0"}) {
    SCOPED_TRACE(command);
    const std::string name = command.substr(0, command.find(' '));
    const std::string out = folder.File(name + ".h5");
    CliRun run = RunCli(command + " " + file + " --out " + out);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "kestrel-cli " + name + ": " + finding)) << run.err;
    EXPECT_TRUE(Contains(run.err, "--allow-defaults")) << run.err;

    run = RunCli(command + " " + file + " --allow-defaults --out " + out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, finding)) << run.err;
    EXPECT_TRUE(Contains(run.err, "the default 0 stands in, as allowed")) << run.err;
  }
  // The efficiency and the alignment fit read the same parameter set.
  for (const std::string& command :
       {"efficiency " + file + " --out " + folder.File("eff.nxs"),
        "fit-alignment " + file + " --peaks 3.1355,1.9201,1.6375 --out " + folder.File("fit.xml")}) {
    SCOPED_TRACE(command);
    const std::string name = command.substr(0, command.find(' '));
    const CliRun run = RunCli(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "kestrel-cli " + name + ": " + finding)) << run.err;
    EXPECT_TRUE(Contains(run.err, "--allow-defaults")) << run.err;
  }
}

// A detector dataset that claims 2^20 frames of which two are stored (a few
// kilobytes on the disk) is refused before its frames are walked: the copy
// names the file, the dataset and the reason and writes nothing; with
// --allow-partial the other detector is copied. The powder diagram, the
// transformations, the efficiency and the alignment fit refuse it alike.
// Runs whose every frame is stored (chunks of several frames, deflated, or
// one contiguous block) are copied however many frames they have.
TEST(HostileFiles, DetectorDataClaimingFramesItDoesNotStoreAreRefusedAtOnce) {
  if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  kestrel::testsupport::TestFolder folder("kestrel_hostile_frames");
  const std::string sparse = Measurement(folder, "sparse.nxs", 2);
  MakeFrames(sparse, "/entry_1/Q4/ADET2/data", hsize_t{1} << 20, 1, false, 2);
  const std::string reason =
      "\"Root/entry_1/Q4/ADET2/data\" of sparse.nxs cannot be read: it claims 1048576 frames but stores data for at "
      "most 2";
  const std::string out = folder.File("copy.h5");
  const struct {
    std::string command;
    int status;
    std::string message;
  } cases[] = {
      {"copy --detectors all " + sparse + " --out " + out, 1, "kestrel-cli copy: ADET2: skipped, " + reason},
      {"copy " + sparse + " Root/entry_1/Q4/ADET2/data --out " + out, 1, "kestrel-cli copy: " + reason},
      {"powder " + sparse + " --out " + folder.File("powder.h5"), 1,
       "ADET2: skipped, " + reason},
      {"efficiency " + sparse + " --out " + folder.File("eff.nxs"), 1, "kestrel-cli efficiency: ADET2: " + reason},
      {"fit-alignment " + sparse + " --peaks 3.1355,1.9201,1.6375 --out " + folder.File("fit.xml"), 1,
       "ADET2: " + reason},
      {"transform --type \"Angle Space (3D)\" --size 16,16,4 " + sparse + " --out " + folder.File("angles.h5"), 1,
       "ADET2: skipped, " + reason},
      {"copy --detectors all --allow-partial " + sparse + " --out " + out, 0, "ADET2: skipped, " + reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CliRun run = RunCli(c.command);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
  }

  for (const auto& [name, chunkFrames, deflate] :
       {std::tuple{"chunked.nxs", 100, true}, std::tuple{"contiguous.nxs", 0, false}}) {
    SCOPED_TRACE(name);
    const std::string file = Measurement(folder, name);
    MakeFrames(file, "/entry_1/Q4/ADET1/data", 2000, static_cast<hsize_t>(chunkFrames), deflate, 2000);
    MakeMonitor(file, 2000);
    const std::string map = folder.File(std::string(name) + ".h5");
    const CliRun run = RunCli("copy --detectors all " + file + " --out " + map);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "128000 cells written")) << run.out;
  }
}

TEST(HostileFiles, DeepNestingAndCrowdedAttributesEndWithTheGroupNamed) {
  if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  kestrel::testsupport::TestFolder folder("kestrel_hostile_shapes");
  const std::string file = Shapes(folder, 300, 2500);
  const CliRun run = RunCli("tree " + file);
  EXPECT_EQ(run.status, 1) << run.err;
  std::string deepest = "Root/entry/deep";
  // entry is level 1, deep level 2: the 255th "d" would be level 257.
  for (int k = 1; k <= 255; ++k) deepest += "/d";
  EXPECT_TRUE(Contains(run.err, "group " + deepest + " cannot be read: it lies more than 256 levels deep")) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "group Root/entry/crowded cannot be read: 500 of its attributes are not read (more than the "
                       "file format lets be read in reasonable time)"))
      << run.err;
  // What can be read is listed.
  EXPECT_TRUE(Contains(run.out, "#a0 (NX_INT32) = 0")) << run.out.substr(0, 400);
}

}  // namespace
