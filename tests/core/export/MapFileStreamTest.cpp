// A map file written a block of slices at a time against the file of the
// whole map, read back with the HDF5 library.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MapFileReader.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileStream.h"
#include "numeric/DoubleMap.h"
#include "support/TestFolder.h"

using namespace kestrel;

namespace {

std::string TempFile(const char* name) {
  return (kestrel::testsupport::CurrentTestFolder("kestrel_export") / name).string();
}

// A map with every kind of cell: values, empty ones, zero and negative
// references and values, whole planes without data.
void Fill(DoubleMap& map) {
  for (std::int64_t i = 0; i < map.CellCount(); ++i) {
    if (i % 11 == 3) continue;  // EMPTY
    const double reference = i % 13 == 5 ? 0.0 : i % 17 == 2 ? -2.0 : 0.5 + (i % 5);
    map.AddAt(i % 19 == 0 ? -static_cast<double>(i) : static_cast<double>(i % 97), reference, i);
  }
}

// Slices first .. first + n - 1 of axis 3 of `map` as a map of their own.
void Slices(const DoubleMap& map, int first, int n, DoubleMap& block) {
  const int nx = map.AxisSize(1), ny = map.AxisSize(2), nd = map.Dims() > 3 ? map.AxisSize(4) : 0;
  ASSERT_TRUE(nd > 0 ? block.Create(nx, ny, n, nd) : block.Create(nx, ny, n));
  const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
  for (int d = 0; d < std::max(nd, 1); ++d)
    for (int f = 0; f < n; ++f)
      for (std::int64_t c = 0; c < plane; ++c) {
        const std::int64_t from = c + plane * (first + f + static_cast<std::int64_t>(map.AxisSize(3)) * d);
        const std::int64_t to = c + plane * (f + static_cast<std::int64_t>(n) * d);
        block.ValueArray()[to] = map.ValueArray()[from];
        block.ReferenceArray()[to] = map.ReferenceArray()[from];
      }
}

// Which chunks of a dataset are stored (by their offsets).
std::vector<std::vector<hsize_t>> StoredChunks(const std::string& file, const char* name) {
  std::vector<std::vector<hsize_t>> chunks;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t set = H5Dopen2(f, name, H5P_DEFAULT);
  const hid_t space = H5Dget_space(set);
  hsize_t n = 0;
  H5Dget_num_chunks(set, space, &n);
  const int rank = H5Sget_simple_extent_ndims(space);
  for (hsize_t k = 0; k < n; ++k) {
    std::vector<hsize_t> offset(static_cast<std::size_t>(rank));
    unsigned mask = 0;
    haddr_t address = 0;
    hsize_t size = 0;
    H5Dget_chunk_info(set, space, k, offset.data(), &mask, &address, &size);
    chunks.push_back(offset);
  }
  std::sort(chunks.begin(), chunks.end());
  H5Sclose(space), H5Dclose(set), H5Fclose(f);
  return chunks;
}

// For maps of three and four axes and chunks from a single row to more than
// a block: streamed in blocks of one chunk step and of several, the file
// holds what the file of the whole map holds, down to which chunks are
// stored.
TEST(MapFileStream, BlocksGiveTheFileOfTheWholeMap) {
  for (const std::vector<int>& sizes : {std::vector<int>{5, 3, 7}, std::vector<int>{5, 3, 6, 2}}) {
    DoubleMap map;
    ASSERT_TRUE(map.Create(sizes[0], sizes[1], sizes[2], sizes.size() > 3 ? sizes[3] : 0));
    Fill(map);
    for (std::int64_t chunkCells : {3, 15, 16, 45, 90, 1000}) {
      const std::string whole = TempFile("whole.h5"), streamed = TempFile("streamed.h5");
      ASSERT_TRUE(detail::WriteMapHdf5InChunks(map, 3.0, whole, nullptr, chunkCells));
      for (int multiple : {1, 2}) {
        MapFileStream stream;
        std::string error;
        ASSERT_TRUE(stream.OpenInChunks(streamed, sizes, 3, 3.0, chunkCells, &error)) << error;
        const int block = stream.BlockStep() * multiple;
        for (int first = 0; first < sizes[2]; first += block) {
          DoubleMap slices;
          Slices(map, first, std::min(block, sizes[2] - first), slices);
          ASSERT_TRUE(stream.Write(slices, first, &error)) << error;
        }
        std::vector<std::vector<double>> axes;
        for (int a = 1; a <= map.Dims(); ++a) {
          axes.emplace_back();
          for (int k = 0; k < map.AxisSize(a); ++k) axes.back().push_back(map.Axis(a)->Value(k));
        }
        ASSERT_TRUE(stream.Finish(axes, nullptr, nullptr, &error)) << error;
        const std::string where = std::to_string(sizes.size()) + " axes, chunk " + std::to_string(chunkCells) +
                                  ", block " + std::to_string(block);
        for (const char* name : {"Data", "Sigma", "Empty", "Axes0", "Axes2", "entry/data/data"}) {
          const auto a = kestrel::test::ReadMapDataset(whole, name), b = kestrel::test::ReadMapDataset(streamed, name);
          EXPECT_FALSE(a.dims.empty()) << name;
          EXPECT_EQ(a.dims, b.dims) << name << " " << where;
          EXPECT_EQ(a.values, b.values) << name << " " << where;
        }
        for (const char* name : {"Data", "Sigma", "Empty"})
          EXPECT_EQ(StoredChunks(whole, name), StoredChunks(streamed, name)) << name << " " << where;
        std::filesystem::remove(streamed);
      }
      std::filesystem::remove(whole);
    }
  }
}

// Blocks that do not fit (off a chunk border, out of order, another shape)
// fail the stream; a stream given up or failed leaves the file that stood
// there as it was.
TEST(MapFileStream, MisfitBlocksAndUnfinishedStreamsLeaveTheTargetAlone) {
  const std::string target = TempFile("target.h5");
  DoubleMap earlier;
  ASSERT_TRUE(earlier.Create(2));
  earlier.AddAt(4.0, 1.0, 0);
  ASSERT_TRUE(WriteMapHdf5(earlier, 1.0, target));
  const auto before = kestrel::test::ReadMapDataset(target, "Data");
  DoubleMap map;
  ASSERT_TRUE(map.Create(4, 4, 8));
  Fill(map);
  auto block = [&](int first, int n) {
    auto b = std::make_unique<DoubleMap>();
    Slices(map, first, n, *b);
    return b;
  };
  std::string error;
  {
    MapFileStream stream;
    ASSERT_TRUE(stream.OpenInChunks(target, {4, 4, 8}, 3, 1.0, 32, &error)) << error;
    ASSERT_EQ(stream.BlockStep(), 2);
    EXPECT_FALSE(stream.Write(*block(0, 3), 0, &error));  // not a whole number of chunks
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(stream.Write(*block(0, 2), 0, &error));  // the stream has failed
  }
  {
    MapFileStream stream;
    ASSERT_TRUE(stream.OpenInChunks(target, {4, 4, 8}, 3, 1.0, 32, &error)) << error;
    EXPECT_FALSE(stream.Write(*block(2, 2), 2, &error));  // a gap
  }
  {
    MapFileStream stream;
    ASSERT_TRUE(stream.OpenInChunks(target, {4, 4, 8}, 3, 1.0, 32, &error)) << error;
    ASSERT_TRUE(stream.Write(*block(0, 4), 0, &error)) << error;
    error.clear();
    EXPECT_FALSE(stream.Finish({{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}}, nullptr, nullptr, &error));
    EXPECT_NE(error.find("not complete"), std::string::npos) << error;
  }
  {
    MapFileStream stream;  // given up after a block
    ASSERT_TRUE(stream.OpenInChunks(target, {4, 4, 8}, 3, 1.0, 32, &error)) << error;
    ASSERT_TRUE(stream.Write(*block(0, 2), 0, &error)) << error;
  }
  EXPECT_EQ(kestrel::test::ReadMapDataset(target, "Data").values, before.values);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary file stays
}

}  // namespace
