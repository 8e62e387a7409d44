// kestrel-cli save: a copy with an edited value, appended runs, and refusals,
// named the way users type them (relative to the working folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <hdf5.h>

#include "CliRun.h"
#include "Hdf5Fixture.h"
#include "SaveFixture.h"

using namespace kestrel;
using clitest::RunCli;
namespace fs = std::filesystem;

namespace {

// The value that the tests edit with --set and read back with the `value` command.
constexpr const char* kWavelength = "Root/entry_1/Q4/monochromator/wavelength";

// Each test gets its own scratch folder, named after the test, holding a simulated run.nxs. Its
// checksum is taken in SetUp so that TearDown can check that no command, refused or not, changed
// the source file.
class SaveCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli is not built";
    dir_ = test::ScratchDir(std::string("cli_save_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A non-empty result is taken to mean that the simulation succeeded.
    ASSERT_FALSE(test::SimulatedMeasurement(dir_, "run.nxs", false).empty());
    sum_ = test::FileChecksum(dir_ + "/run.nxs");
  }
  void TearDown() override {
    if (!dir_.empty()) {
      EXPECT_EQ(test::FileChecksum(dir_ + "/run.nxs"), sum_);
    }
  }
  std::string dir_, sum_;
};

}  // namespace

TEST_F(SaveCommand, CopyWithAnEditedValueAndAppendedRuns) {
  // A second run to append. Its checksum shows that appending only reads it.
  ASSERT_FALSE(test::SimulatedMeasurement(dir_, "run2.nxs", false, 8).empty());
  const std::string sum2 = test::FileChecksum(dir_ + "/run2.nxs");
  auto run = RunCli("save run.nxs --as copy.nxs --set " + std::string(kWavelength) + "=2.5", dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  // The name was typed relative to the working folder, yet the message reports the copy as dir_
  // joined with that name.
  EXPECT_EQ(run.out, "saved run.nxs as " + dir_ + "/copy.nxs\n");
  run = RunCli(std::string("value copy.nxs ") + kWavelength, dir_);
  EXPECT_EQ(run.out, "2.5\n") << run.err;
  run = RunCli("text copy.nxs Root:file_name", dir_);
  // The copy's Root:file_name attribute names the copy itself, not run.nxs.
  EXPECT_EQ(run.out, dir_ + "/copy.nxs\n");

  // Appending twice the same run: entry_2, then entry_3.
  run = RunCli("save copy.nxs --as copy.nxs --append run2.nxs run2.nxs", dir_);
  // The same file is source and target. Each appended run becomes the next entry after entry_1,
  // even when the same run is appended twice.
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* entry : {"entry_2", "entry_3"}) {
    run = RunCli(std::string("value copy.nxs Root/") + entry + "/Q4/monochromator/wavelength", dir_);
    EXPECT_EQ(run.status, 0) << entry << run.err;
  }
  EXPECT_EQ(test::FileChecksum(dir_ + "/run2.nxs"), sum2);
}

TEST_F(SaveCommand, RefusalsAndAFullDisk) {
  struct Case {
    std::string args;
    std::string error;
  };
  fs::create_directory(dir_ + "/sub");
  // The second case reaches run.nxs through sub/.., so the refusal must compare the resolved path
  // and not the typed text. This is why sub is created.
  const Case cases[] = {
      {"save run.nxs --as run.nxs", "Kestrel don't overwrite a original data set."},
      {"save run.nxs --as sub/../run.nxs", "Kestrel don't overwrite a original data set."},
      {"save run.nxs --as missing/copy.nxs", "Can not create file."},
      {"save run.nxs --as copy.nxs --set Root/entry_1/nothing=1", "no dataset Root/entry_1/nothing"},
  };
  for (const Case& c : cases) {
    const auto run = RunCli(c.args, dir_);
    // Every refusal exits with status 1 and names its reason on stderr.
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args << ": " << run.err;
  }
  // Writes beyond 64 kB fail, as on a full disk.
  const auto run = RunCli("save run.nxs --as copy.nxs", dir_ + "' && ulimit -f 64 && cd '" + dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Can not create file."), std::string::npos) << run.err;
  // After the failed write, only run.nxs and sub remain: no partial copy.nxs and no other leftover
  // file.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"run.nxs", "sub"}));
}

TEST_F(SaveCommand, AppendCountsWhatItAppendedAndReadOnlyCopiesNeedForce) {
  ASSERT_FALSE(test::SimulatedMeasurement(dir_, "run2.nxs", false, 8).empty());
  // One of two files cannot be read: said so, and exit 1.
  auto run = RunCli("save run.nxs --as copy.nxs --append run2.nxs missing.nxs", dir_);
  EXPECT_EQ(run.status, 1) << run.err;
  // The save itself goes through and reports 1 of 2 appended. The exit status is still 1 because
  // one file failed, and the copy holds entry_2 from run2.nxs.
  EXPECT_EQ(run.out, "saved run.nxs as " + dir_ + "/copy.nxs with 1 of 2 file(s) appended\n");
  EXPECT_NE(run.err.find("missing.nxs"), std::string::npos) << run.err;
  EXPECT_EQ(RunCli("value copy.nxs Root/entry_2/Q4/monochromator/wavelength", dir_).status, 0);

  // A read-only copy is not replaced without --force, and keeps its bits.
  fs::permissions(dir_ + "/copy.nxs", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string sum = test::FileChecksum(dir_ + "/copy.nxs");
  const std::string set = " --set " + std::string(kWavelength) + "=2.5";
  run = RunCli("save copy.nxs --as copy.nxs" + set, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
  // The refused save leaves every byte of the read-only copy as it was.
  EXPECT_EQ(test::FileChecksum(dir_ + "/copy.nxs"), sum);
  run = RunCli("save copy.nxs --as copy.nxs --force" + set, dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(RunCli(std::string("value copy.nxs ") + kWavelength, dir_).out, "2.5\n");
  // After --force, the replaced file has the same read-only permission bits as before; only
  // perms::all is compared.
  EXPECT_EQ(fs::status(dir_ + "/copy.nxs").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A run with a damaged frame is not appended at all: the count and the copy
// agree, and the message names the file and why.
TEST_F(SaveCommand, ADamagedRunIsNotHalfAppended) {
  ASSERT_FALSE(test::SimulatedMeasurement(dir_, "good.nxs", false, 8).empty());
  ASSERT_FALSE(test::SimulatedMeasurement(dir_, "damaged.nxs", false, 9, 20).empty());
  ASSERT_TRUE(test::DamageFrameChunk(dir_ + "/damaged.nxs", "/entry_1/Q4/ADET1/data", 9));
  // Lists the names of the file's top-level links in name order, or nothing when the file cannot
  // be opened. The lambda captures nothing, so it converts to the HDF5 callback; returning 0
  // continues the iteration.
  auto entries = [this](const std::string& file) {
    std::vector<std::string> names;
    const hid_t f = H5Fopen((dir_ + "/" + file).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return names;
    H5Literate(f, H5_INDEX_NAME, H5_ITER_INC, nullptr,
               [](hid_t, const char* name, const H5L_info_t*, void* out) {
                 static_cast<std::vector<std::string>*>(out)->push_back(name);
                 return herr_t{0};
               },
               &names);
    H5Fclose(f);
    return names;
  };
  auto run = RunCli("save run.nxs --as C.nxs --append good.nxs damaged.nxs", dir_);
  EXPECT_EQ(run.status, 1) << run.err;
  // good.nxs becomes entry_2, and damaged.nxs adds no entry at all.
  EXPECT_EQ(run.out, "saved run.nxs as " + dir_ + "/C.nxs with 1 of 2 file(s) appended\n");
  EXPECT_NE(run.err.find("damaged.nxs: the dataset data cannot be read; nothing of it is in the copy"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(entries("C.nxs"), (std::vector<std::string>{"entry_1", "entry_2"}));

  run = RunCli("save C.nxs --as C.nxs --append damaged.nxs", dir_);
  EXPECT_EQ(run.status, 1) << run.err;
  // This time source and target are the same typed name, and the message shows the target as
  // typed, "C.nxs", not as a path under dir_.
  EXPECT_EQ(run.out, "saved C.nxs as C.nxs with 0 of 1 file(s) appended\n");
  EXPECT_EQ(entries("C.nxs"), (std::vector<std::string>{"entry_1", "entry_2"}));

  // Groups nested deeper than a file is read (300 levels; the tree reads
  // 256): not copied into a copy that could not be read back whole.
  fs::copy_file(dir_ + "/good.nxs", dir_ + "/deep.nxs");
  const hid_t f = H5Fopen((dir_ + "/deep.nxs").c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  // /entry_1/deep is level 2. The loop adds 298 nested groups named "d", one for each k from 2 to
  // 299, reaching level 300.
  hid_t level = H5Gcreate2(f, "/entry_1/deep", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  std::string deepest = "/entry_1/deep";
  for (int k = 2; k < 300; ++k) {
    const hid_t inner = H5Gcreate2(level, "d", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // The outer group is closed once its child is created, so only one group handle stays open.
    H5Gclose(level);
    level = inner;
    // `deepest` gets "/d" for k = 2 to 255, which is 254 levels, and so names the group at level
    // 256. The expected message adds one more "/d": the first group past the limit.
    if (k < 256) deepest += "/d";
  }
  H5Gclose(level);
  H5Fclose(f);
  run = RunCli("save C.nxs --as C.nxs --append deep.nxs", dir_);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("deep.nxs: the group " + deepest + "/d lies more than 256 levels deep; nothing of it is in "
                         "the copy"),
            std::string::npos)
      << run.err.substr(0, 2000);
  // The refused deep file leaves C.nxs with the same two entries.
  EXPECT_EQ(entries("C.nxs"), (std::vector<std::string>{"entry_1", "entry_2"}));
}
