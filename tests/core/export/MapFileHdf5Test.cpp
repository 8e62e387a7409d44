// The HDF5 file of a map, read back with the HDF5 library.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "MapFileReader.h"
#include "export/MapFileHdf5.h"
#include "numeric/DoubleMap.h"
#include "support/TestFolder.h"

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

TEST(MapFileHdf5, SlabsGiveTheSameFileAsOnePiece) {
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
    ASSERT_TRUE(detail::WriteMapHdf5InSlabs(map, 3.0, file, nullptr, slab)) << slab;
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

TEST(MapFileHdf5, AFileOpenElsewhereIsNeitherReplacedNorRemoved) {
  DoubleMap map;
  map.Create(2);
  const std::string file = TempFile("busy.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 1.0, file));
  hid_t open = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(open, 0);
  std::string error;
  EXPECT_FALSE(WriteMapHdf5(map, 1.0, file, &error));
  H5Fclose(open);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Read(file, "Data").values.size(), 2u);
  std::filesystem::remove(file);
}

}  // namespace
