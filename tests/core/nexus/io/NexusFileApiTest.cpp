// The handle's own rules: sizes, positioning, buffers that are too small, and
// whole-dataset reads straight into the caller's buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "Hdf5Fixture.h"
#include "nexus/io/OpenNexusFile.h"

namespace kestrel {
namespace {

// Checks the byte count NexusDataBytes writes for each type and shape, and which shapes it
// refuses. The first case is 2*2000*256*256 int32 values, which is 1048576000 bytes.
TEST(NexusDataBytes, SizesAndRefusals) {
  // This is 2^40, so two such dims multiply to 2^80 and overflow 64 bits.
  const std::int64_t big = std::int64_t{1} << 40;
  const struct {
    int type;
    std::vector<std::int64_t> dims;
    NexusSize status;
    std::uint64_t bytes;
  } cases[] = {
      {NX_INT32, {2, 2000, 256, 256}, NexusSize::Ok, 2ull * 2000 * 256 * 256 * 4},
      {NX_FLOAT64, {1}, NexusSize::Ok, 8},
      {NX_CHAR, {12}, NexusSize::Ok, 12},
      {NX_UINT16, {}, NexusSize::Ok, 2},  // rank 0: one element
      {NX_INT8, {0, big, big}, NexusSize::Ok, 0},
      {NX_INT64, {big, big}, NexusSize::TooLarge, 0},           // overflows 64 bits
      {NX_INT32, {big, big, big, 0}, NexusSize::Ok, 0},        // empty after all
      {NX_INT32, {3, -1}, NexusSize::Invalid, 0},
      {-1, {3}, NexusSize::Invalid, 0},
      {99, {3}, NexusSize::Invalid, 0},
  };
  for (const auto& c : cases) {
    // Starts at 1 so that each refused case shows bytes being reset to 0.
    std::uint64_t bytes = 1;
    // With UINT64_MAX as the limit, only 64-bit overflow can refuse a size. A zero dimension
    // anywhere gives 0 bytes, even after big factors.
    EXPECT_EQ(NexusDataBytes(c.type, static_cast<int>(c.dims.size()), c.dims, bytes, UINT64_MAX), c.status);
    EXPECT_EQ(bytes, c.bytes);
  }
  std::uint64_t bytes = 0;
  // A rank of 33 is refused even when every dimension is 1.
  EXPECT_EQ(NexusDataBytes(NX_INT32, 33, std::vector<std::int64_t>(33, 1), bytes), NexusSize::Invalid);
  EXPECT_EQ(NexusDataBytes(NX_INT32, 2, {5}, bytes), NexusSize::Invalid);  // fewer dims than rank
  // The limit is inclusive: 100 int32 values need 400 bytes, so a limit of 399 refuses them and
  // 400 accepts them.
  EXPECT_EQ(NexusDataBytes(NX_INT32, 1, {100}, bytes, 399), NexusSize::TooLarge);
  EXPECT_EQ(NexusDataBytes(NX_INT32, 1, {100}, bytes, 400), NexusSize::Ok);
  EXPECT_GT(NexusMemoryLimit(), 0u);
}

class NexusHandle : public ::testing::Test {
 protected:
  // Each test gets a freshly written file and a handle that stays open for the test body.
  void SetUp() override {
    path_ = test::ScratchDir("handle") + "/handle.h5";
    Write();
    file_ = OpenNexusFile(path_, nullptr);
    ASSERT_TRUE(file_);
  }
  void Write() {
    test::Hdf5Writer w(path_);
    const hid_t e = w.Group(w.root(), "entry", "NXentry");
    const hid_t d = w.Group(e, "data", "NXdata");
    std::vector<std::int32_t> counts(2 * 20 * 16 * 16);
    // Element i holds i - 100, so the read-back can check each value against its index.
    std::iota(counts.begin(), counts.end(), -100);
    // Chunked like detector data, one chunk per frame.
    const hsize_t dims[4] = {2, 20, 16, 16}, chunk[4] = {1, 1, 16, 16};
    const hid_t space = H5Screate_simple(4, dims, nullptr);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, 4, chunk);
    H5Pset_deflate(create, 1);
    const hid_t data = H5Dcreate2(d, "counts", H5T_STD_I32LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
    H5Dwrite(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data());
    H5Dclose(data);
    H5Pclose(create);
    H5Sclose(space);
    // 22 characters long: the length AttributeBuffersAreRespected expects, and the text it cuts to
    // 7.
    w.StringAttr(e, "title", "a title of some length");
    // Read back as a single double at /entry/wavelength in PathsAndPositions.
    w.Doubles(e, "wavelength", {}, {2.36});
  }
  std::string path_;
  std::unique_ptr<NexusFile> file_;
};

TEST_F(NexusHandle, WholeDatasetIntoCallerBuffer) {
  ASSERT_EQ(file_->OpenPath("/entry/data/counts"), NX_OK);
  int rank = 0, type = 0;
  std::vector<std::int64_t> dims;
  ASSERT_EQ(file_->GetInfo(rank, dims, type), NX_OK);
  EXPECT_EQ(type, NX_INT32);
  EXPECT_EQ(dims, (std::vector<std::int64_t>{2, 20, 16, 16}));
  std::uint64_t bytes = 0;
  // bytes comes to 2*20*16*16*4 = 40960.
  ASSERT_EQ(NexusDataBytes(type, rank, dims, bytes), NexusSize::Ok);
  std::vector<std::int32_t> buffer(bytes / 4);
  // A capacity one byte short of the dataset is refused outright; no part of the data is accepted.
  EXPECT_EQ(file_->GetData(buffer.data(), bytes - 1), NX_ERROR);  // one byte short
  ASSERT_EQ(file_->GetData(buffer.data(), bytes), NX_OK);
  for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], static_cast<std::int32_t>(i) - 100);
  EXPECT_EQ(file_->CloseData(), NX_OK);
  // After CloseData no dataset is open, so GetData fails.
  EXPECT_EQ(file_->GetData(buffer.data(), bytes), NX_ERROR);  // nothing open
}

TEST_F(NexusHandle, PathsAndPositions) {
  int count = 0;
  std::string name, nxclass;
  ASSERT_EQ(file_->OpenPath("/entry/data"), NX_OK);
  ASSERT_EQ(file_->GetGroupInfo(count, name, nxclass), NX_OK);
  // Group names are paths from the root without the leading slash. The root itself reports root.
  EXPECT_EQ(name, "entry/data");
  EXPECT_EQ(nxclass, "NXdata");
  // count is the number of entries in the group, here only counts.
  EXPECT_EQ(count, 1);
  // Relative paths resolve from the open group, here to /entry/wavelength.
  ASSERT_EQ(file_->OpenPath("../wavelength"), NX_OK);
  double wavelength = 0;
  ASSERT_EQ(file_->GetData(&wavelength, sizeof(wavelength)), NX_OK);
  EXPECT_DOUBLE_EQ(wavelength, 2.36);
  EXPECT_EQ(file_->OpenPath("/entry/nothing"), NX_ERROR);
  ASSERT_EQ(file_->OpenPath("/"), NX_OK);
  ASSERT_EQ(file_->GetGroupInfo(count, name, nxclass), NX_OK);
  EXPECT_EQ(name, "root");
  // OpenGroup checks the class name. An empty class accepts any group, as used further down.
  EXPECT_EQ(file_->OpenGroup("entry", "NXdata"), NX_ERROR);  // wrong class
  EXPECT_EQ(file_->OpenGroup("entry", "NXentry"), NX_OK);
  EXPECT_EQ(file_->CloseGroup(), NX_OK);
  // CloseGroup at the top level still succeeds.
  EXPECT_EQ(file_->CloseGroup(), NX_OK);  // already at the top: no harm

  // The iteration of a group goes on where it was after a subgroup was visited.
  ASSERT_EQ(file_->OpenGroup("entry", ""), NX_OK);
  int type = 0;
  ASSERT_EQ(file_->GetNextEntry(name, nxclass, type), NX_OK);
  EXPECT_EQ(name, "data");
  ASSERT_EQ(file_->OpenGroup(name, nxclass), NX_OK);
  ASSERT_EQ(file_->CloseGroup(), NX_OK);
  ASSERT_EQ(file_->GetNextEntry(name, nxclass, type), NX_OK);
  EXPECT_EQ(name, "wavelength");
  EXPECT_EQ(nxclass, "SDS");
  EXPECT_EQ(type, NX_FLOAT64);
  EXPECT_EQ(file_->GetNextEntry(name, nxclass, type), NX_EOD);
  // After NX_EOD the next call starts over at the first entry.
  EXPECT_EQ(file_->GetNextEntry(name, nxclass, type), NX_OK);  // starts over
  EXPECT_EQ(name, "data");

  EXPECT_EQ(file_->Close(), NX_OK);
  // Once the handle is closed every call fails, a second Close included.
  EXPECT_EQ(file_->GetNextEntry(name, nxclass, type), NX_ERROR);
  EXPECT_EQ(file_->Close(), NX_ERROR);
}

TEST_F(NexusHandle, AttributeBuffersAreRespected) {
  ASSERT_EQ(file_->OpenGroup("entry", "NXentry"), NX_OK);
  std::string name;
  int length = 0, type = 0;
  ASSERT_EQ(file_->GetNextAttr(name, length, type), NX_OK);
  EXPECT_EQ(name, "title");
  EXPECT_EQ(length, 22);
  char small[8];
  std::memset(small, 'x', sizeof(small));
  // capacity carries the buffer size in and the stored length out; asked names the wanted type.
  int capacity = sizeof(small), asked = NX_CHAR;
  ASSERT_EQ(file_->GetAttr("title", small, capacity, asked), NX_OK);
  // Eight bytes hold 7 characters and the terminator, and capacity reports the 7.
  EXPECT_STREQ(small, "a title");  // cut and terminated
  EXPECT_EQ(capacity, 7);
  double number = 0;
  int one = 1, asNumber = NX_FLOAT64;
  // Asking for a text attribute as NX_FLOAT64 fails instead of converting.
  EXPECT_EQ(file_->GetAttr("title", &number, one, asNumber), NX_ERROR);  // text is no number
  EXPECT_EQ(file_->GetAttr("absent", small, capacity, asked), NX_ERROR);
  EXPECT_EQ(file_->GetNextAttr(name, length, type), NX_EOD);
  // The attribute iteration stays at its end instead of starting over.
  EXPECT_EQ(file_->GetNextAttr(name, length, type), NX_EOD);
}

// What a group reports about itself does not depend on how it was reached:
// opened by name alone, opened as GetNextEntry reported it, or after its own
// entries were listed to the end.
TEST(NexusGroupInfo, SameHoweverTheGroupWasReached) {
  const std::string path = test::ScratchDir("groupinfo") + "/info.h5";
  // A class name of 100 characters, longer than GetGroupInfo reports.
  const std::string longClass = "NX" + std::string(98, 'c');
  {
    test::Hdf5Writer w(path);
    const hid_t g = w.Group(w.root(), "g", longClass);
    w.Group(g, "sub", "NXnote");
    w.Ints(g, "x", {1}, {1});
    // A soft link to a path that does not exist: it is counted but cannot be opened.
    H5Lcreate_soft("/nowhere", g, "dangling", H5P_DEFAULT, H5P_DEFAULT);
  }
  auto file = OpenNexusFile(path, nullptr);
  ASSERT_TRUE(file);
  auto expectInfo = [&file, &longClass](const char* how) {
    SCOPED_TRACE(how);
    int count = 0;
    std::string name, nxclass;
    ASSERT_EQ(file->GetGroupInfo(count, name, nxclass), NX_OK);
    EXPECT_EQ(count, 3);  // the dangling link counts, though it is no entry
    EXPECT_EQ(name, "g");
    // GetGroupInfo cuts the class to its first 63 characters.
    EXPECT_EQ(nxclass, longClass.substr(0, 63));
  };
  std::string name, nxclass;
  int type = 0;
  ASSERT_EQ(file->OpenGroup("g", ""), NX_OK);
  expectInfo("opened by name");
  std::vector<std::string> names;
  while (file->GetNextEntry(name, nxclass, type) == NX_OK) names.push_back(name);
  // GetNextEntry skips the dangling link.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "x"}));
  expectInfo("after listing its entries");
  ASSERT_EQ(file->CloseGroup(), NX_OK);
  // Back at the root, the listing starts over and reports g with its full 100-character class.
  ASSERT_EQ(file->GetNextEntry(name, nxclass, type), NX_OK);
  EXPECT_EQ(nxclass, longClass);  // entries report up to 127 characters
  ASSERT_EQ(file->OpenGroup(name, nxclass), NX_OK);
  expectInfo("opened as reported");
}

}  // namespace
}  // namespace kestrel
