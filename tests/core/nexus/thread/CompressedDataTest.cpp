// Compressed detector data: datasets written through the LZ4 and Blosc
// filter plugins load like any other; a dataset whose filter is missing ends
// its load at once as failed, with the reason in the tree and a message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "Hdf5Fixture.h"
#include "support/MessageCapture.h"
#include "nexus/NXdaten.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/Empty.h"

using namespace kestrel;
using kestrel::test::Hdf5Writer;
using kestrel::test::PassThroughFilter;

namespace {

// Frames of 2 x 8 x 8 counts: element i holds (i * 7) % 23, a pattern no
// filter could guess.
std::vector<std::int32_t> Counts() {
  std::vector<std::int32_t> counts(2 * 8 * 8);
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::int32_t>((i * 7) % 23);
  return counts;
}

// entry/lz4 and entry/blosc hold Counts() compressed, entry/missing holds them
// through a filter no plugin provides, entry/plain is uncompressed.
std::string WriteCompressedFile() {
  const std::string path = test::ScratchDir("compressed") + "/compressed.h5";
  PassThroughFilter filter;
  EXPECT_TRUE(filter.ok());
  Hdf5Writer w(path);
  hid_t entry = w.Group(w.root(), "entry", "NXentry");
  EXPECT_TRUE(w.FilteredInts(entry, "lz4", {2, 8, 8}, Counts(), test::kLz4Filter));
  EXPECT_TRUE(w.FilteredInts(entry, "blosc", {2, 8, 8}, Counts(), test::kBloscFilter));
  EXPECT_TRUE(w.FilteredInts(entry, "missing", {2, 8, 8}, Counts(), PassThroughFilter::kId));
  w.Doubles(entry, "plain", {1}, {2.5});
  return path;
}

NXdaten* Node(HeadlessDocument& doc, const std::string& path) {
  return AsNode(doc.Tree().FindNode(path, "", request::kNoChange));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(CompressedData, Lz4AndBloscFramesLoadWithTheirValues) {
  const std::string path = WriteCompressedFile();
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(path));
  const std::vector<std::int32_t> counts = Counts();
  for (const char* name : {"lz4", "blosc"}) {
    SCOPED_TRACE(name);
    const std::string node = std::string("Root/entry/") + name;
    // Element 77 (frame 1, row 1, column 5) holds (77 * 7) % 23 = 10.
    EXPECT_EQ(doc.Tree().ReadDouble(node + "[77]", ""), 10.0);
    NXdaten* data = Node(doc, node);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->InMemory());
    EXPECT_FALSE(data->LoadFailed());
    for (std::int32_t i = 0; i < 128; ++i) ASSERT_EQ(data->GetInt(i), counts[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(data->Label(), std::string(name) + " (NX_INT32) [2,8,8] ... in memory ... ");
  }
}

TEST(CompressedData, MissingFilterFailsAtOnceWithTheReasonInTheTreeAndAMessage) {
  const std::string path = WriteCompressedFile();
  MessageCapture capture;
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(path));
  NXdaten* missing = Node(doc, "Root/entry/missing");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Label(), "missing (NX_INT32) [2,8,8] ... (not yet in memory) ... ");

  // A value lookup waits up to 600 s for data; a failed load ends it at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry/missing[3]", ""), EMPTY);
  EXPECT_LT(Seconds(start), 60.0);
  EXPECT_TRUE(missing->LoadFailed());
  EXPECT_FALSE(missing->InMemory());
  EXPECT_EQ(missing->LoadBits() & (loadbits::kLoadRequested | loadbits::kLoading), 0u);

  const std::string reason =
      "the HDF5 filter \"kestrel test filter\" (id 511) is not available (no plugin for it is installed)";
  EXPECT_EQ(missing->LoadFailure(), reason);
  EXPECT_EQ(missing->Label(), "missing (NX_INT32) [2,8,8] ... load failed: " + reason + " ... ");
  thread.WaitUntilIdle();
  EXPECT_EQ(capture.Messages(),
            std::vector<std::string>{"Dataset \"Root/entry/missing\" of compressed.h5 cannot be read: " + reason + "."});

  // Later requests neither retry (13 tries of 10 s) nor tell the user again.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(missing->RequestLoad(&doc.Tree()), -1);
  missing->SetUsageState(0);
  EXPECT_EQ(missing->Acquire(&doc.Tree()), 1);  // a first user asks for the data
  missing->Release();
  EXPECT_EQ(missing->WaitInMemory(600), -1);
  EXPECT_FALSE(EnsureLoaded(doc.Tree(), missing));
  EXPECT_LT(Seconds(again), 60.0);
  thread.WaitUntilIdle();
  EXPECT_EQ(capture.Messages().size(), 1u);

  // The rest of the file is unaffected.
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry/plain", ""), 2.5);
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry/lz4[1]", ""), 7.0);
  EXPECT_EQ(doc.LoadAll(), 1);
  EXPECT_EQ(doc.LoadFailures(), 1);
}

TEST(CompressedData, DamagedChunkFailsWithAReason) {
  const std::string path = test::ScratchDir("damaged") + "/damaged.h5";
  {
    Hdf5Writer w(path);
    hid_t entry = w.Group(w.root(), "entry", "NXentry");
    ASSERT_TRUE(w.FilteredInts(entry, "data", {2, 8, 8}, Counts(), H5Z_FILTER_DEFLATE, {6}));
  }
  // Overwrite the middle of the compressed chunk.
  haddr_t address = HADDR_UNDEF;
  hsize_t size = 0;
  {
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t data = H5Dopen2(file, "/entry/data", H5P_DEFAULT);
    const hsize_t origin[3] = {0, 0, 0};
    unsigned mask = 0;
    ASSERT_GE(H5Dget_chunk_info_by_coord(data, origin, &mask, &address, &size), 0);
    H5Dclose(data);
    H5Fclose(file);
  }
  ASSERT_GT(size, 8u);
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(address + 2), SEEK_SET);
    const std::vector<unsigned char> garbage(size - 4, 0xA5);
    std::fwrite(garbage.data(), 1, garbage.size(), f);
    std::fclose(f);
  }
  MessageCapture capture;
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(path));
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry/data[0]", ""), EMPTY);
  NXdaten* data = Node(doc, "Root/entry/data");
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->LoadFailed());
  EXPECT_EQ(data->LoadFailure(), "the HDF5 library cannot read its data (the file may be damaged or truncated)");
  thread.WaitUntilIdle();
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_NE(capture.Messages()[0].find("Root/entry/data"), std::string::npos);
}
