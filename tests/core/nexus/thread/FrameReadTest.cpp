// Frames read straight from the file, one at a time, as large detector
// datasets are read while they are not in memory: every storage layout gives
// the counts as stored; a damaged chunk or a missing filter costs only the
// frames it holds.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <functional>
#include <string>
#include <vector>

#include "Hdf5Fixture.h"
#include "nexus/NXdaten.h"
#include "nexus/NodeLoader.h"
#include "nexus/io/Hdf5FrameReader.h"
#include "nexus/thread/HeadlessDocument.h"

using namespace kestrel;
using kestrel::test::Hdf5Writer;
using kestrel::test::PassThroughFilter;

namespace {

constexpr int kFrames = 3, kRows = 8, kColumns = 8;
constexpr int kPixels = kRows * kColumns;

// Element i holds (i * 7919) % 4099 - 300: negative counts too, and a
// pattern no filter could guess.
std::vector<std::int32_t> Counts() {
  std::vector<std::int32_t> counts(kFrames * kPixels);
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::int32_t>((i * 7919) % 4099) - 300;
  return counts;
}

// A dataset of Counts() in `type`, with the creation properties `configure` sets.
void WriteCounts(hid_t parent, const char* name, hid_t type, const std::function<void(hid_t)>& configure) {
  const hsize_t dims[3] = {kFrames, kRows, kColumns};
  const hid_t space = H5Screate_simple(3, dims, nullptr);
  const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
  configure(plist);
  const hid_t data = H5Dcreate2(parent, name, type, space, H5P_DEFAULT, plist, H5P_DEFAULT);
  ASSERT_GE(data, 0) << name;
  const std::vector<std::int32_t> counts = Counts();
  ASSERT_GE(H5Dwrite(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data()), 0) << name;
  H5Dclose(data);
  H5Pclose(plist);
  H5Sclose(space);
}

void Chunks(hid_t plist, hsize_t frames) {
  const hsize_t chunk[3] = {frames, kRows, kColumns};
  H5Pset_chunk(plist, 3, chunk);
}

}  // namespace

TEST(FrameRead, EveryLayoutGivesTheStoredCounts) {
  const std::string path = test::ScratchDir("frames") + "/frames.h5";
  {
    Hdf5Writer w(path);
    const hid_t entry = w.Group(w.root(), "entry", "NXentry");
    WriteCounts(entry, "deflate", H5T_STD_I32LE, [](hid_t p) { Chunks(p, 1); H5Pset_deflate(p, 1); });
    WriteCounts(entry, "shuffle", H5T_STD_I32LE, [](hid_t p) { Chunks(p, 1); H5Pset_shuffle(p); H5Pset_deflate(p, 6); });
    WriteCounts(entry, "twoframes", H5T_STD_I32LE, [](hid_t p) { Chunks(p, 2); H5Pset_deflate(p, 1); });
    WriteCounts(entry, "plain", H5T_STD_I32LE, [](hid_t) {});
    WriteCounts(entry, "bigendian", H5T_STD_I32BE, [](hid_t p) { Chunks(p, 1); H5Pset_deflate(p, 1); });
    WriteCounts(entry, "int16", H5T_STD_I16LE, [](hid_t p) { Chunks(p, 1); });
  }
  const std::vector<std::int32_t> counts = Counts();
  struct Case {
    const char* name;
    bool direct;  // the chunks are inflated by the reading thread
  };
  for (const Case& c : {Case{"deflate", true}, Case{"shuffle", true}, Case{"twoframes", false}, Case{"plain", false},
                        Case{"bigendian", false}, Case{"int16", false}}) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto reader = Hdf5FrameReader::Open(path, std::string("/entry/") + c.name, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->ReadsChunksDirectly(), c.direct);
    ASSERT_EQ(reader->Frames(), kFrames);
    ASSERT_EQ(reader->FramePixels(), kPixels);
    std::vector<double> frame(kPixels);
    for (int f = kFrames - 1; f >= 0; --f) {
      ASSERT_TRUE(reader->ReadFrame(f, frame.data())) << f;
      for (int i = 0; i < kPixels; ++i)
        ASSERT_EQ(frame[static_cast<std::size_t>(i)], counts[static_cast<std::size_t>(f * kPixels + i)]) << f << "/" << i;
    }
    EXPECT_FALSE(reader->ReadFrame(kFrames, frame.data()));
    EXPECT_FALSE(reader->ReadFrame(-1, frame.data()));
  }
  EXPECT_EQ(Hdf5FrameReader::Open(path, "/entry", nullptr), nullptr);
  EXPECT_EQ(Hdf5FrameReader::Open(path, "/entry/none", nullptr), nullptr);
}

TEST(FrameRead, DamagedChunksAndMissingFiltersCostOnlyTheirFrames) {
  const std::string path = test::ScratchDir("badframes") + "/bad.h5";
  {
    PassThroughFilter filter;
    ASSERT_TRUE(filter.ok());
    Hdf5Writer w(path);
    const hid_t entry = w.Group(w.root(), "entry", "NXentry");
    WriteCounts(entry, "damaged", H5T_STD_I32LE, [](hid_t p) { Chunks(p, 1); H5Pset_deflate(p, 1); });
    // Frame 1's chunk replaced by bytes that are no deflate stream.
    const hid_t data = H5Dopen2(entry, "damaged", H5P_DEFAULT);
    const std::vector<unsigned char> garbage(40, 0xA5);
    const hsize_t offset[3] = {1, 0, 0};
    ASSERT_GE(H5Dwrite_chunk(data, H5P_DEFAULT, 0, offset, garbage.size(), garbage.data()), 0);
    H5Dclose(data);
    ASSERT_TRUE(w.FilteredInts(entry, "missing", {kFrames, kRows, kColumns}, Counts(), PassThroughFilter::kId));
  }
  // Through the loader of an open document, as the views and jobs read.
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(path));
  NexusTree& tree = doc.Tree();
  NodeLoader* loader = tree.Loader();
  ASSERT_NE(loader, nullptr);
  const std::vector<std::int32_t> counts = Counts();
  std::vector<double> frame(kPixels, -1.0);
  NXattribute* damaged = tree.FindNode("Root/entry/damaged", "", request::kNoChange);
  ASSERT_NE(damaged, nullptr);
  using Read = NodeLoader::FrameRead;
  EXPECT_EQ(loader->ReadFrame(damaged, tree, 1, frame.data()), Read::Failed);
  for (int f : {0, 2}) {
    ASSERT_EQ(loader->ReadFrame(damaged, tree, f, frame.data()), Read::Done) << f;
    EXPECT_EQ(frame[5], counts[static_cast<std::size_t>(f * kPixels + 5)]);
  }
  NXattribute* missing = tree.FindNode("Root/entry/missing", "", request::kNoChange);
  ASSERT_NE(missing, nullptr);
  for (int f = 0; f < kFrames; ++f) EXPECT_EQ(loader->ReadFrame(missing, tree, f, frame.data()), Read::Failed) << f;
  // Nothing of it was brought into memory.
  EXPECT_FALSE(damaged->InMemory());
}
