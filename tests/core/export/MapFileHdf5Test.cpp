// The HDF5 file of a map, read back with the HDF5 library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MapFileReader.h"
#include "export/MapFileCounts.h"
#include "export/MapFileHdf5.h"
#include "numeric/DoubleMap.h"
#include "support/TestFolder.h"
#include "support/TiledMapCells.h"

using namespace kestrel;

namespace {

using Dataset = kestrel::test::MapDataset;

Dataset Read(const std::string& file, const char* name) { return kestrel::test::ReadMapDataset(file, name); }

std::string TempFile(const char* name) {
  return (kestrel::testsupport::CurrentTestFolder("kestrel_export") / name).string();
}

TEST(MapFileHdf5, DataSigmaAndAxesOfAThreeAxisMap) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3, 2, 2));
  map.Set(8.0, 2.0, 1, 0, 0);   // value 4
  map.Set(-3.0, 1.0, 2, 1, 1);  // negative data: sigma 1
  map.Set(EMPTY, 1.0, 0, 1, 0);
  for (int k = 0; k < 3; ++k) map.Axis(1)->SetValue(k, 0.5 * k);
  const std::string file = TempFile("three.h5");
  std::string error;
  ASSERT_TRUE(WriteMapHdf5(map, 10.0, file, &error)) << error;
  const Dataset data = Read(file, "Data");
  ASSERT_EQ(data.dims, (std::vector<hsize_t>{2, 2, 3}));  // last axis first
  EXPECT_EQ(data.values[1], 40.0);                          // cell (1, 0, 0)
  EXPECT_EQ(data.values[2 + 3 * 1 + 6 * 1], -30.0);         // cell (2, 1, 1)
  EXPECT_EQ(data.values[0 + 3 * 1], 0.0);                   // EMPTY data
  const Dataset sigma = Read(file, "Sigma");
  EXPECT_DOUBLE_EQ(sigma.values[1], std::sqrt(9.0) * 10.0 / 2.0);
  EXPECT_EQ(sigma.values[2 + 3 + 6], 1.0);
  EXPECT_EQ(sigma.values[0], 1.0);
  const Dataset axis0 = Read(file, "Axes0");
  ASSERT_EQ(axis0.dims, (std::vector<hsize_t>{3}));
  EXPECT_EQ(axis0.values[2], 1.0);
  EXPECT_EQ(Read(file, "Axes2").dims, (std::vector<hsize_t>{2}));
  EXPECT_TRUE(Read(file, "Axes3").dims.empty());
  std::filesystem::remove(file);
}

TEST(MapFileHdf5, AChainKeepsItsFirstMapAtTheRootAndEveryFurtherMapInAGroup) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3));
  map.AddAt(6.0, 2.0, 1);  // value 3
  DoubleMap* second = map.AppendMap(2, 2);
  ASSERT_NE(second, nullptr);
  second->Add(5.0, 1.0, 1, 1);  // value 5 in the last cell
  second->Axis(2)->SetValue(1, 7.5);
  DoubleMap* third = second->AppendMap(4);
  ASSERT_NE(third, nullptr);
  third->AddAt(1.0, 4.0, 0);  // value 0.25
  const std::string file = TempFile("chain.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 2.0, file));
  EXPECT_EQ(Read(file, "Data").values, (std::vector<double>{0.0, 6.0, 0.0}));
  const Dataset data1 = Read(file, "Map1/Data");
  EXPECT_EQ(data1.dims, (std::vector<hsize_t>{2, 2}));
  EXPECT_EQ(data1.values, (std::vector<double>{0.0, 0.0, 0.0, 10.0}));
  EXPECT_DOUBLE_EQ(Read(file, "Map1/Sigma").values[3], std::sqrt(6.0) * 2.0 / 1.0);
  EXPECT_EQ(Read(file, "Map1/Axes1").values, (std::vector<double>{0.0, 7.5}));
  EXPECT_EQ(Read(file, "Map2/Data").values, (std::vector<double>{0.5, 0.0, 0.0, 0.0}));
  EXPECT_EQ(Read(file, "Map2/Axes0").dims, (std::vector<hsize_t>{4}));
  EXPECT_FALSE(kestrel::test::MapFileHas(file, "Map3"));
  // A single map's file has no groups.
  DoubleMap single;
  ASSERT_TRUE(single.Create(3));
  ASSERT_TRUE(WriteMapHdf5(single, 2.0, file));
  EXPECT_FALSE(kestrel::test::MapFileHas(file, "Map1"));
  EXPECT_EQ(Read(file, "Data").dims, (std::vector<hsize_t>{3}));
  std::filesystem::remove(file);
}

TEST(MapFileHdf5, SmallChunksGiveTheSameFileAsLargeOnes) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(5, 3, 4, 2));
  for (std::int64_t i = 0; i < map.CellCount(); ++i)
    if (i % 7) map.AddAt(static_cast<double>(i), 2.0, i);
  const std::string whole = TempFile("whole.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 3.0, whole));
  const Dataset expected = Read(whole, "Data");
  const Dataset expectedSigma = Read(whole, "Sigma");
  for (std::int64_t slab : {1, 4, 5, 7, 15, 16, 60, 61, 119}) {
    const std::string file = TempFile("slabs.h5");
    ASSERT_TRUE(detail::WriteMapHdf5InChunks(map, 3.0, file, nullptr, slab)) << slab;
    const Dataset data = Read(file, "Data");
    EXPECT_EQ(data.dims, (std::vector<hsize_t>{2, 4, 3, 5})) << slab;
    EXPECT_EQ(data.values, expected.values) << slab;
    EXPECT_EQ(Read(file, "Sigma").values, expectedSigma.values) << slab;
    std::filesystem::remove(file);
  }
  EXPECT_EQ(expected.values[8], 8.0 / 2.0 * 3.0);
  std::filesystem::remove(whole);
}

TEST(MapFileHdf5, EmptyCellsGiveZeroAndSigmaOne) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(4));
  const std::string file = TempFile("empty.h5");
  ASSERT_TRUE(WriteMapHdf5(map, EMPTY, file));  // a monitor EMPTY counts as 1
  const Dataset data = Read(file, "Data");
  const Dataset sigma = Read(file, "Sigma");
  ASSERT_EQ(data.values.size(), 4u);
  for (double v : data.values) EXPECT_EQ(v, 0.0);
  for (double v : sigma.values) EXPECT_EQ(v, 1.0);
  std::filesystem::remove(file);
}

TEST(MapFileHdf5, FailuresLeaveNoFile) {
  DoubleMap empty;
  std::string error;
  EXPECT_FALSE(WriteMapHdf5(empty, 1.0, TempFile("none.h5"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(TempFile("none.h5")));
  DoubleMap map;
  map.Create(2);
  EXPECT_FALSE(WriteMapHdf5(map, 1.0, "/nonexistent-folder/x.h5", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST(MapFileHdf5, MeasurementFilesAreNeverReplaced) {
  DoubleMap map;
  map.Create(2);
  const std::string file = TempFile("measurement.nxs");
  hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  hid_t entry = H5Gcreate2(f, "entry_1", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, 7);
  hid_t attr = H5Acreate2(entry, "NX_class", type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, type, "NXentry");
  H5Aclose(attr);
  H5Tclose(type);
  H5Sclose(space);
  H5Gclose(entry);
  H5Fclose(f);
  EXPECT_TRUE(IsMeasurementFile(file));
  std::string error;
  EXPECT_FALSE(WriteMapHdf5(map, 1.0, file, &error));
  EXPECT_NE(error.find("measurement"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file));
  // A map file of our own is replaced.
  const std::string own = TempFile("own.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 1.0, own));
  EXPECT_FALSE(IsMeasurementFile(own));
  EXPECT_TRUE(WriteMapHdf5(map, 2.0, own));
  std::filesystem::remove(file);
  std::filesystem::remove(own);
}

TEST(MapFileHdf5, AFileOpenElsewhereKeepsItsContentsForItsReader) {
  // The new map takes the name only when complete; a reader that had the old
  // one open goes on reading the old one.
  DoubleMap map;
  map.Create(2);
  const std::string file = TempFile("busy.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 1.0, file));
  hid_t open = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(open, 0);
  DoubleMap larger;
  larger.Create(5);
  std::string error;
  EXPECT_TRUE(WriteMapHdf5(larger, 1.0, file, &error)) << error;
  hid_t set = H5Dopen2(open, "Data", H5P_DEFAULT);
  hid_t space = H5Dget_space(set);
  EXPECT_EQ(H5Sget_simple_extent_npoints(space), 2);
  H5Sclose(space);
  H5Dclose(set);
  H5Fclose(open);
  EXPECT_EQ(Read(file, "Data").values.size(), 5u);
  std::filesystem::remove(file);
}

// The storage of a dataset: chunk shape, filters and the chunks stored.
struct Storage {
  std::vector<hsize_t> chunk;
  bool deflate = false;
  hsize_t stored = 0;
};

Storage StorageOf(const std::string& file, const char* name) {
  Storage s;
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  hid_t set = H5Dopen2(f, name, H5P_DEFAULT);
  hid_t plist = H5Dget_create_plist(set);
  if (H5Pget_layout(plist) == H5D_CHUNKED) {
    s.chunk.resize(static_cast<std::size_t>(H5Pget_chunk(plist, 0, nullptr)));
    H5Pget_chunk(plist, static_cast<int>(s.chunk.size()), s.chunk.data());
  }
  for (int k = 0; k < H5Pget_nfilters(plist); ++k) {
    unsigned flags = 0;
    std::size_t n = 0;
    if (H5Pget_filter2(plist, static_cast<unsigned>(k), &flags, &n, nullptr, 0, nullptr, nullptr) == H5Z_FILTER_DEFLATE)
      s.deflate = true;
  }
  hid_t space = H5Dget_space(set);
  H5Dget_num_chunks(set, space, &s.stored);
  H5Sclose(space);
  H5Pclose(plist);
  H5Dclose(set);
  H5Fclose(f);
  return s;
}

TEST(MapFileHdf5, CellsAreChunkedAndDeflatedAndEmptyChunksCostNothing) {
  // 40 x 30 x 8 cells, chunks of 300 cells (10 rows of 30 ... of the two
  // fastest file dimensions); only the cells of slice 5 hold values.
  DoubleMap map;
  ASSERT_TRUE(map.Create(30, 40, 8));
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 40; ++j) map.Set(i + 100.0 * j, 2.0, i, j, 5);
  const std::string file = TempFile("chunked.h5");
  ASSERT_TRUE(detail::WriteMapHdf5InChunks(map, 1.0, file, nullptr, 300));
  for (const char* name : {"Data", "Sigma", "Empty"}) {
    const Storage s = StorageOf(file, name);
    EXPECT_EQ(s.chunk, (std::vector<hsize_t>{1, 10, 30})) << name;
    EXPECT_TRUE(s.deflate) << name;
    EXPECT_EQ(s.stored, 4u) << name;  // the four chunks of slice 5
  }
  // Read as any reader does: the values where they are, fill elsewhere.
  const Dataset data = Read(file, "Data");
  const Dataset sigma = Read(file, "Sigma");
  const Dataset empty = Read(file, "Empty");
  ASSERT_EQ(data.values.size(), 30u * 40u * 8u);
  for (std::size_t k = 0; k < data.values.size(); ++k) {
    const bool filled = k / (30 * 40) == 5;
    const double counts = static_cast<double>(k % 30 + 100 * (k / 30 % 40));
    const double expected = filled ? counts / 2.0 : 0.0;
    ASSERT_EQ(data.values[k], expected) << k;
    ASSERT_EQ(empty.values[k], filled ? 0.0 : 1.0) << k;
    // sqrt(counts + 1) x monitor / reference where there are counts, 1 elsewhere.
    ASSERT_EQ(sigma.values[k], filled && counts > 0.0 ? std::sqrt(counts + 1.0) / 2.0 : 1.0) << k;
  }
  // With the default chunk size (a megabyte of doubles) a map this small is
  // one chunk.
  ASSERT_TRUE(WriteMapHdf5(map, 1.0, file));
  EXPECT_EQ(StorageOf(file, "Data").chunk, (std::vector<hsize_t>{8, 40, 30}));
  std::filesystem::remove(file);
}

TEST(MapFileHdf5, EmptyCellsAndTheRunComeBackFromTheFile) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(4, 3));
  auto put = [&](std::int64_t index, double v, double r) {
    map.ValueArray()[index] = v;
    map.ReferenceArray()[index] = r;
  };
  put(0, 6.0, 2.0);   // 3
  put(1, 0.0, 5.0);   // a real zero: not empty
  put(2, 4.0, 0.0);   // no finite ratio: empty
  put(11, -2.0, 1.0); // negative values stay
  for (int i = 0; i < 4; ++i) map.Axis(1)->SetValue(i, 10.0 + 0.5 * i);
  for (int j = 0; j < 3; ++j) map.Axis(2)->SetValue(j, -1.0 + j);
  MapRunInfo run;
  run.known = true;
  run.runNumber = 4711;
  run.vestalFile = "Q4_004711.dat";
  run.wavelength = 2.36;
  const std::string file = TempFile("back.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 10.0, file, nullptr, &run));

  DoubleMap back;
  MapRunInfo read;
  std::string error;
  ASSERT_TRUE(ReadMapFile(file, back, error, &read)) << error;
  ASSERT_EQ(back.Dims(), 2);
  ASSERT_EQ(back.AxisSize(1), 4);
  ASSERT_EQ(back.AxisSize(2), 3);
  for (std::int64_t i = 0; i < back.CellCount(); ++i) {
    const double expected = i == 0 ? 30.0 : i == 1 ? 0.0 : i == 11 ? -20.0 : EMPTY;
    EXPECT_EQ(back.ValueAt(i), expected) << i;
  }
  EXPECT_EQ(back.Axis(1)->Value(3), 11.5);
  EXPECT_EQ(back.Axis(2)->Value(0), -1.0);
  EXPECT_TRUE(read.known);
  EXPECT_EQ(read.runNumber, 4711);
  EXPECT_EQ(read.vestalFile, "Q4_004711.dat");
  EXPECT_EQ(read.wavelength, 2.36);

  // A map file of an earlier version (no "Empty") reads every cell as a value.
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(H5Ldelete(f, "Empty", H5P_DEFAULT), 0);
  H5Fclose(f);
  ASSERT_TRUE(ReadMapFile(file, back, error, &read)) << error;
  EXPECT_EQ(back.ValueAt(2), 0.0);
  // Without the run nothing is stored and nothing is told.
  ASSERT_TRUE(WriteMapHdf5(map, 1.0, file));
  ASSERT_TRUE(ReadMapFile(file, back, error, &read));
  EXPECT_FALSE(read.known);
  EXPECT_FALSE(ReadMapFile(TempFile("missing.h5"), back, error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove(file);
}

TEST(MapFileHdf5, AKilledWriteLeavesTheOldMapAndItsLeftoverGoesWithTheNextWrite) {
  const auto folder = kestrel::testsupport::CurrentTestFolder("kestrel_export");
  const std::string file = (folder / "kept.h5").string();
  DoubleMap small;
  small.Create(3);
  small.AddAt(1.0, 1.0, 0);
  ASSERT_TRUE(WriteMapHdf5(small, 1.0, file));
  auto leftovers = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind(".kept.h5.kestrel-", 0) == 0) ++n;
    return n;
  };
  // A child writes a large map and is killed as soon as its temporary file
  // is there (or, should it be quicker, after it finished).
  DoubleMap large;
  ASSERT_TRUE(large.Create(400, 400, 40));
  for (std::int64_t i = 0; i < large.CellCount(); ++i) large.AddAt(static_cast<double>(i % 1000), 1.0, i);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteMapHdf5(large, 1.0, file);
    _exit(0);
  }
  for (int waited = 0; waited < 20000 && leftovers() == 0; ++waited) usleep(500);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // The name holds a whole map: the old one, or the new one complete.
  const Dataset data = Read(file, "Data");
  ASSERT_TRUE(data.values.size() == 3u || data.values.size() == 400u * 400u * 40u) << data.values.size();
  // A live write's temporary file is left alone; the killed one's goes.
  const std::string live = (folder / ".kept.h5.kestrel-LIVE01").string();
  const int fd = ::open(live.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  const std::string stale = (folder / ".kept.h5.kestrel-STALE1").string();
  ::close(::open(stale.c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(WriteMapHdf5(small, 2.0, file));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_EQ(leftovers(), 1);  // the live one only
  ::close(fd);
  EXPECT_EQ(Read(file, "Data").values, (std::vector<double>{2.0, 0.0, 0.0}));  // value 1 x monitor 2
  std::filesystem::remove(live);
  std::filesystem::remove(file);
}

TEST(MapFileHdf5, ARewrittenMapKeepsThePermissionsAndGroupOfTheOldOne) {
  DoubleMap map;
  map.Create(2);
  const std::string file = TempFile("mode.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 1.0, file));
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(WriteMapHdf5(map, 2.0, file));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  std::filesystem::remove(file);
}

}  // namespace

TEST(MapFileHdf5, CountsComeBackFromDataAndSigmaWhateverTheMonitor) {
  // Data from 1e-3 to 1e7 over references from 1e-2 to 1e4, a monitor that
  // is no round number; then a cell measured as 0, one without reference and
  // one with negative data (its counts are not kept: "Sigma" is 1.0 there).
  constexpr int n = 3000;
  DoubleMap map;
  ASSERT_TRUE(map.Create(n + 3));
  std::vector<double> data(n), reference(n);
  std::uint64_t state = 12345;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < n; ++i) {
    data[i] = std::pow(10.0, -3.0 + 10.0 * uniform());
    reference[i] = std::pow(10.0, -2.0 + 6.0 * uniform());
    map.ValueArray()[i] = data[i];
    map.ReferenceArray()[i] = reference[i];
  }
  const double last[3][2] = {{0.0, 5.0}, {7.0, 0.0}, {-3.0, 2.0}};
  for (int k = 0; k < 3; ++k) {
    map.ValueArray()[n + k] = last[k][0];
    map.ReferenceArray()[n + k] = last[k][1];
  }
  const double monitor = 10010.750365;
  const std::string file = TempFile("counts.h5");
  ASSERT_TRUE(WriteMapHdf5(map, monitor, file));

  DoubleMap plain, back;
  std::string error;
  ASSERT_TRUE(ReadMapFile(file, plain, error)) << error;
  MapCounts counts;
  ASSERT_TRUE(ReadMapFileCounts(file, back, error, counts)) << error;
  EXPECT_TRUE(counts.withSigma);
  EXPECT_EQ(counts.unknown, 1);
  EXPECT_EQ(counts.firstUnknown, n + 2);
  int exact = 0;
  for (int i = 0; i < n; ++i) {
    // The value is the file's to the bit; the error is the view's.
    const double d = back.Data(i), r = back.Reference(i);
    if (d / r == plain.ValueAt(i)) ++exact;
    ASSERT_NEAR(d / r, plain.ValueAt(i), 1e-15 * plain.ValueAt(i)) << i;
    const double error = std::sqrt(data[i]) / reference[i] * monitor;
    ASSERT_NEAR(std::sqrt(d) / r, error, 1e-11 * error) << i << ": data " << data[i] << " reference " << reference[i];
  }
  EXPECT_EQ(exact, n);
  EXPECT_EQ(back.Data(n), 0.0);
  EXPECT_EQ(back.Reference(n), 1.0);
  EXPECT_EQ(back.ValueAt(n + 1), EMPTY);
  EXPECT_EQ(back.ValueAt(n + 2), plain.ValueAt(n + 2));  // kept as it was

  // Without "Sigma" no cell's counts are known.
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(H5Ldelete(f, "Sigma", H5P_DEFAULT), 0);
  H5Fclose(f);
  ASSERT_TRUE(ReadMapFileCounts(file, back, error, counts)) << error;
  EXPECT_FALSE(counts.withSigma);
  EXPECT_EQ(counts.unknown, n + 1);
  EXPECT_EQ(counts.firstUnknown, 0);
  std::filesystem::remove(file);
}

namespace {

// The stored (compressed) chunks of "Data", "Sigma" and "Empty", each with
// its offset: what the writer put into the file, byte for byte.
std::vector<char> FileBytes(const std::string& file) {
  std::vector<char> bytes;
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return bytes;
  for (const char* name : {"Data", "Sigma", "Empty"}) {
    hid_t set = H5Dopen2(f, name, H5P_DEFAULT);
    hid_t space = H5Dget_space(set);
    hsize_t chunks = 0;
    H5Dget_num_chunks(set, space, &chunks);
    for (hsize_t c = 0; c < chunks; ++c) {
      hsize_t offset[3] = {}, size = 0;
      unsigned mask = 0;
      haddr_t address = 0;
      H5Dget_chunk_info(set, space, c, offset, &mask, &address, &size);
      std::vector<char> chunk(size);
      std::uint32_t filters = 0;
      H5Dread_chunk(set, H5P_DEFAULT, offset, &filters, chunk.data());
      bytes.insert(bytes.end(), reinterpret_cast<const char*>(offset), reinterpret_cast<const char*>(offset + 3));
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    H5Sclose(space);
    H5Dclose(set);
  }
  H5Fclose(f);
  return bytes;
}

using testsupport::TiledMaps;

void FillPatches(DoubleMap& map) {
  for (std::int64_t i = 0; i < map.CellCount(); i += 11)
    if ((i / 5000) % 3 == 0) map.AddAt(static_cast<double>(i % 97) - 20.0, 1.0 + i % 5, i);
}

}  // namespace

TEST(MapFileHdf5, TiledMapsAndAnyNumberOfThreadsWriteTheSameBytes) {
  // A map of many chunks, some empty: contiguous and tiled, written by 1
  // and by 3 threads, and read back into either form.
  DoubleMap dense, tiled;
  ASSERT_TRUE(dense.Create(45, 37, 23));
  {
    TiledMaps tiles;
    ASSERT_TRUE(tiled.Create(45, 37, 23));
  }
  ASSERT_TRUE(tiled.IsTiled());
  FillPatches(dense);
  FillPatches(tiled);
  kestrel::testsupport::TestFolder folder;
  auto write = [&](const DoubleMap& map, int threads, const char* sub) {
    std::filesystem::create_directory(folder.Path() / sub);
    const std::string file = (folder.Path() / sub / "map.h5").string();
    SetMapWriteThreads(threads);
    const bool ok = detail::WriteMapHdf5InChunks(map, 2.0, file, nullptr, 600);
    SetMapWriteThreads(0);
    EXPECT_TRUE(ok) << sub;
    return file;
  };
  const std::string reference = write(dense, 1, "dense1");
  const std::vector<char> bytes = FileBytes(reference);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(FileBytes(write(dense, 3, "dense3")), bytes);
  EXPECT_EQ(FileBytes(write(tiled, 1, "tiled1")), bytes);
  EXPECT_EQ(FileBytes(write(tiled, 3, "tiled3")), bytes);
  EXPECT_TRUE(tiled.IsTiled()) << "the writer reads the tiles";
  // Empty chunks are not stored.
  const Storage s = StorageOf(reference, "Data");
  EXPECT_GT(s.stored, 0u);
  EXPECT_LT(s.stored, 45u * 37u * 23u / 600u);

  DoubleMap readDense, readTiled;
  std::string error;
  ASSERT_TRUE(ReadMapFile(reference, readDense, error)) << error;
  {
    TiledMaps tiles;
    ASSERT_TRUE(ReadMapFile(reference, readTiled, error)) << error;
  }
  ASSERT_TRUE(readTiled.IsTiled());
  ASSERT_FALSE(readDense.IsTiled());
  for (std::int64_t n = 0; n < readDense.CellCount(); ++n) {
    ASSERT_EQ(readTiled.ValueAt(n), readDense.ValueAt(n)) << n;
    ASSERT_EQ(readTiled.ValueAt(n), dense.ValueAt(n) == EMPTY ? EMPTY : dense.ValueAt(n) * 2.0) << n;
  }
  EXPECT_LT(readTiled.Tiles()->TilesMade(), tiled.Tiles()->TilesMade() + 1);
}

namespace {

using testsupport::CellBits;

}  // namespace

TEST(MapFileHdf5, CountsOfTiledMapsAreThoseOfContiguousOnes) {
  // A map file of 1.2 M cells (several slabs of "Sigma"), counts in
  // patches over references, real zeros and a negative value: its counts
  // restored into a tiled map are those of a contiguous one bit for bit,
  // with the same unknown cells, and the map stays tiled. So without
  // "Sigma".
  kestrel::testsupport::TestFolder folder;
  const std::string file = (folder.Path() / "counts.h5").string();
  {
    DoubleMap map;
    ASSERT_TRUE(map.Create(64, 64, 300));
    for (std::int64_t i = 0; i < map.CellCount(); i += 7)
      if ((i / 9000) % 4 == 1) map.AddAt(static_cast<double>(i % 113), 0.5 + i % 3, i);
    map.AddAt(-4.0, 2.0, 700001);
    ASSERT_TRUE(WriteMapHdf5(map, 1234.5, file));
  }
  for (bool withSigma : {true, false}) {
    if (!withSigma) {
      hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
      ASSERT_GE(H5Ldelete(f, "Sigma", H5P_DEFAULT), 0);
      H5Fclose(f);
    }
    DoubleMap dense, tiled;
    MapCounts denseCounts, tiledCounts;
    std::string error;
    ASSERT_TRUE(ReadMapFileCounts(file, dense, error, denseCounts)) << error;
    {
      TiledMaps tiles;
      ASSERT_TRUE(ReadMapFileCounts(file, tiled, error, tiledCounts)) << error;
    }
    ASSERT_FALSE(dense.IsTiled());
    EXPECT_TRUE(tiled.IsTiled()) << "made contiguous";
    EXPECT_EQ(tiledCounts.withSigma, withSigma);
    EXPECT_EQ(denseCounts.withSigma, withSigma);
    EXPECT_EQ(tiledCounts.unknown, denseCounts.unknown);
    EXPECT_EQ(tiledCounts.firstUnknown, denseCounts.firstUnknown);
    EXPECT_EQ(denseCounts.firstUnknown, withSigma ? 700001 : 9002);
    EXPECT_TRUE(CellBits(tiled) == CellBits(dense)) << (withSigma ? "with" : "without") << " Sigma";
  }
}
