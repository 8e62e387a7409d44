// Files that are not NeXus files, damaged ones and absurd ones: a clear reason
// or a traversal of what can be read, never a crash, never a huge allocation.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "Hdf5Fixture.h"
#include "NexusDump.h"
#include "nexus/io/Hdf4Probe.h"
#include "nexus/io/OpenNexusFile.h"

namespace kestrel {
namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Prefix(const std::string& path, double fraction) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.substr(0, static_cast<std::size_t>(static_cast<double>(all.size()) * fraction));
}

TEST(NexusBadInput, OpeningFailsWithAReason) {
  const std::string dir = test::ScratchDir("bad");
  WriteBytes(dir + "/empty.nxs", "");
  WriteBytes(dir + "/text.nxs", "This is not a NeXus file.\nJust text.\n");
  WriteBytes(dir + "/half.h5", Prefix(KESTREL_TESTDATA_DIR "/nexus/code_hdf5_NXtest.h5", 0.5));
  WriteBytes(dir + "/head.h5", Prefix(KESTREL_TESTDATA_DIR "/nexus/code_hdf5_NXtest.h5", 0.02));
  std::filesystem::create_directory(dir + "/folder.nxs");
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {"missing.nxs", "does not exist"},
      {"empty.nxs", "empty"},
      {"text.nxs", "neither an HDF5 nor an HDF4 file"},
      {"folder.nxs", "not a regular file"},
      {"half.h5", "damaged or truncated"},
      {"head.h5", "damaged or truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_EQ(OpenNexusFile(dir + "/" + c.file, &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(OpenNexusFile(dir + "/" + c.file, nullptr), nullptr);  // no reason wanted
  }
}

// A damaged HDF4 file goes to the NeXus API; whatever it makes of the file,
// the process survives (checked in a child so that a crash shows as a failure).
TEST(NexusBadInput, TruncatedHdf4FileDoesNotCrash) {
  const std::string dir = test::ScratchDir("bad4");
  for (const double fraction : {0.5, 0.05}) {
    SCOPED_TRACE(fraction);
    const std::string path = dir + "/cut.hdf";
    WriteBytes(path, Prefix(KESTREL_TESTDATA_DIR "/nexus/code_hdf4_NXtest.hdf", fraction));
    const test::ChildResult result = test::RunInChild([&] {
      std::string error;
      auto file = OpenNexusFile(path, &error);
      return file ? test::DumpNexus(*file) : "open failed: " + error + "\n";
    });
    EXPECT_TRUE(result.finished) << result.how << "\n" << result.output;
  }
}

TEST(NexusBadInput, AbsurdDatasetIsListedButNeverRead) {
  const std::string dir = test::ScratchDir("absurd");
  const std::string path = dir + "/absurd.h5";
  {
    test::Hdf5Writer w(path);
    const hid_t e = w.Group(w.root(), "entry", "NXentry");
    const hsize_t dims[3] = {1000000, 1000000, 1000000};
    const hsize_t chunk[3] = {1, 64, 64};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, 3, chunk);
    const hid_t data = H5Dcreate2(e, "huge", H5T_STD_I32LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
    ASSERT_GE(data, 0);
    H5Dclose(data);
    H5Pclose(create);
    H5Sclose(space);
    w.Ints(e, "small", {2}, {1, 2});
  }
  std::string error;
  auto file = OpenNexusFile(path, &error);
  ASSERT_TRUE(file) << error;
  const std::string dump = test::DumpNexus(*file);
  EXPECT_NE(dump.find("D /entry/huge type=24 rank=3 dims=1000000x1000000x1000000\nV /entry/huge refused: too large\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("V /entry/small [1,2]\n"), std::string::npos) << dump;

  ASSERT_EQ(file->OpenPath("/entry/huge"), NX_OK);
  int rank = 0, type = 0;
  std::vector<std::int64_t> dims;
  ASSERT_EQ(file->GetInfo(rank, dims, type), NX_OK);
  std::uint64_t bytes = 0;
  EXPECT_EQ(NexusDataBytes(type, rank, dims, bytes), NexusSize::TooLarge);
  // Without the limit the product (4e18 bytes) still fits 64 bits...
  EXPECT_EQ(NexusDataBytes(type, rank, dims, bytes, UINT64_MAX), NexusSize::Ok);
  EXPECT_EQ(bytes, 4000000000000000000ull);
  // ...but no buffer a caller could have is accepted for it.
  std::int32_t small[16];
  EXPECT_EQ(file->GetData(small, sizeof(small)), NX_ERROR);
}

// The test file with `bytes` written over it at `offset`.
std::string Hdf4WithBytes(std::size_t offset, const std::string& bytes) {
  std::string all = Prefix(KESTREL_TESTDATA_DIR "/nexus/code_hdf4_NXtest.hdf", 1.0);
  all.replace(offset, bytes.size(), bytes);
  return all;
}

// Damage on which the HDF4 library itself dies when it opens the file: the
// program survives (checked in a child, so that a crash shows as a failure).
TEST(NexusBadInput, Hdf4FileTheLibraryDiesOnIsCalledDamaged) {
  const std::string dir = test::ScratchDir("dies4");
  const struct {
    const char* what;
    std::size_t offset;
    std::string bytes;
  } cases[] = {
      // The version record's length grows past its end: a double free.
      {"version length", 20, std::string("\x01\xd4", 2)},
      // The first vdata header overwritten: a segmentation fault.
      {"vdata header", 27314, std::string("\xff\xff\xff\xff", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/damaged.hdf";
    WriteBytes(path, Hdf4WithBytes(c.offset, c.bytes));
    const test::ChildResult result = test::RunInChild([&] {
      std::string error;
      auto file = OpenNexusFile(path, &error);
      return file ? std::string("opened\n") : "open failed: " + error + "\n";
    });
    ASSERT_TRUE(result.finished) << result.how;
    // Whether the library fails depends on what it did before in the process
    // (a fresh process always fails: see the command-line test); it either
    // fails in the probe or comes through.
    const std::string damaged = std::string("open failed: ") + kHdf4LibraryFailedMessage + "\n";
    EXPECT_TRUE(result.output == damaged || result.output == "opened\n") << result.output;
  }
  // The undamaged file still opens (and walks as before).
  std::string error;
  auto file = OpenNexusFile(KESTREL_TESTDATA_DIR "/nexus/code_hdf4_NXtest.hdf", &error);
  ASSERT_TRUE(file) << error;
  EXPECT_NE(test::DumpNexus(*file).find("/entry/data/comp_data"), std::string::npos);
}

// A file another program holds open for writing (its lock is taken) is in
// use, not damaged.
TEST(NexusBadInput, FileLockedByAWriterIsInUse) {
  const std::string dir = test::ScratchDir("locked");
  const std::string path = dir + "/locked.h5";
  WriteBytes(path, Prefix(KESTREL_TESTDATA_DIR "/nexus/hdf5_simple3D.h5", 1.0));
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::string error;
  EXPECT_EQ(OpenNexusFile(path, &error), nullptr);
  EXPECT_EQ(error, "the file is in use by another program");
  ::close(fd);
  EXPECT_NE(OpenNexusFile(path, &error), nullptr) << error;
}

}  // namespace
}  // namespace kestrel
