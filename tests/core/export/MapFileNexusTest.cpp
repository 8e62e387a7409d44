// The NeXus view of a map file, read back through the NeXus API (as nxdir,
// nxconvert and nxsummary read it) and with the HDF5 library.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <napi.h>

#include <cstring>
#include <string>
#include <vector>

#include "MapFileReader.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "support/TestFolder.h"

using namespace kestrel;

namespace {

std::string TempFile(const char* name) {
  return (kestrel::testsupport::CurrentTestFolder("kestrel_export_nexus") / name).string();
}

// A text attribute of the NeXus API's current object ("" when missing).
std::string NapiText(NXhandle file, const char* name) {
  char buffer[256] = {};
  int length = sizeof buffer - 1, type = NX_CHAR;
  if (NXgetattr(file, const_cast<char*>(name), buffer, &length, &type) != NX_OK) return {};
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// The text dataset `name` of the NeXus API's current group.
std::string NapiTextData(NXhandle file, const char* name) {
  if (NXopendata(file, name) != NX_OK) return "<missing>";
  int rank = 0, type = 0;
  int64_t dims[32] = {};
  std::string text;
  if (NXgetinfo64(file, &rank, dims, &type) == NX_OK && type == NX_CHAR) {
    std::vector<char> buffer(static_cast<std::size_t>(dims[0]) + 1, '\0');
    if (NXgetdata(file, buffer.data()) == NX_OK) text = buffer.data();
  }
  NXclosedata(file);
  return text;
}

// Address and attribute count of the object at `path`.
H5O_info_t ObjectInfo(const std::string& file, const char* path) {
  H5O_info_t info{};
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  H5Oget_info_by_name2(f, path, &info, H5O_INFO_BASIC | H5O_INFO_NUM_ATTRS, H5P_DEFAULT);
  H5Fclose(f);
  return info;
}

// 3 x 2 cells; cell (1, 1) stays empty.
void FillTwoAxisMap(DoubleMap& map) {
  map.Create(3, 2);
  map.Add(8.0, 2.0, 0, 0);
  map.Add(5.0, 1.0, 2, 1);
  map.Add(1.0, 1.0, 1, 0);
  map.Add(1.0, 1.0, 0, 1);
  map.Add(1.0, 1.0, 2, 0);
  for (int k = 0; k < 3; ++k) map.Axis(1)->SetValue(k, 10.0 + 0.5 * k);
  for (int k = 0; k < 2; ++k) map.Axis(2)->SetValue(k, -4.0 + k);
}

}  // namespace

TEST(MapFileNexus, TheNexusApiReadsThePlotReadyViewOfTheMap) {
  DoubleMap map;
  FillTwoAxisMap(map);
  MapOrigin origin;
  origin.command = "kestrel-cli transform 'Angle Space (Linear Det)' run.nxs --out m.h5";
  origin.inputFile = "/data/run.nxs";
  origin.title = "Angle Space (Linear Det)";
  origin.axisNames = {"2Theta", "OMGS"};
  origin.axisUnits = {"degrees", "degrees"};
  const std::string file = TempFile("view.h5");
  std::string error;
  ASSERT_TRUE(WriteMapHdf5(map, 10.0, file, &error, nullptr, &origin)) << error;

  NXhandle nx = nullptr;
  ASSERT_EQ(NXopen(file.c_str(), NXACC_READ, &nx), NX_OK);
  EXPECT_EQ(NapiText(nx, "default"), "entry");
  EXPECT_EQ(NapiText(nx, "creator"), "Kestrel");
  // A walk of the root lists the root datasets and reaches the entry, to
  // its end (the API opens no dataset at the root itself; see
  // docs/exports.md).
  {
    NXname name, nxclass;
    int type = 0, status = NX_OK;
    std::vector<std::string> seen;
    ASSERT_EQ(NXinitgroupdir(nx), NX_OK);
    while ((status = NXgetnextentry(nx, name, nxclass, &type)) == NX_OK && seen.size() < 20)
      seen.push_back(std::string(name) + ":" + nxclass);
    EXPECT_EQ(status, NX_EOD);
    EXPECT_EQ(seen, (std::vector<std::string>{"Axes0:SDS", "Axes1:SDS", "Data:SDS", "Empty:SDS", "Sigma:SDS",
                                              "entry:NXentry"}));
  }
  ASSERT_EQ(NXopengroup(nx, "entry", "NXentry"), NX_OK);
  EXPECT_EQ(NapiTextData(nx, "title"), "Angle Space (Linear Det)");
  ASSERT_EQ(NXopengroup(nx, "data", "NXdata"), NX_OK);
  EXPECT_EQ(NapiText(nx, "signal"), "data");
  ASSERT_EQ(NXopendata(nx, "data"), NX_OK);
  int rank = 0, type = 0;
  int64_t dims[32] = {};
  ASSERT_EQ(NXgetinfo64(nx, &rank, dims, &type), NX_OK);
  EXPECT_EQ(type, NX_FLOAT64);
  ASSERT_EQ(rank, 2);
  EXPECT_EQ(dims[0], 2);  // the slowest axis first
  EXPECT_EQ(dims[1], 3);
  double values[6] = {};
  ASSERT_EQ(NXgetdata(nx, values), NX_OK);
  EXPECT_EQ(values[0], 40.0);  // 8 / 2 x 10
  EXPECT_EQ(values[5], 50.0);
  EXPECT_EQ(values[4], 0.0);   // an empty cell ...
  NXclosedata(nx);
  ASSERT_EQ(NXopendata(nx, "mask"), NX_OK);
  unsigned char mask[6] = {};
  ASSERT_EQ(NXgetdata(nx, mask), NX_OK);
  EXPECT_EQ(mask[4], 1);  // ... is masked
  EXPECT_EQ(mask[0], 0);
  NXclosedata(nx);
  ASSERT_EQ(NXopendata(nx, "2Theta"), NX_OK);
  EXPECT_EQ(NapiText(nx, "units"), "degrees");
  double axis[3] = {};
  ASSERT_EQ(NXgetdata(nx, axis), NX_OK);
  EXPECT_EQ(axis[2], 11.0);
  NXclosedata(nx);
  ASSERT_EQ(NXopendata(nx, "OMGS"), NX_OK);
  NXclosedata(nx);
  NXclosegroup(nx);
  ASSERT_EQ(NXopengroup(nx, "process", "NXprocess"), NX_OK);
  EXPECT_EQ(NapiTextData(nx, "program"), "Kestrel");
  EXPECT_EQ(NapiTextData(nx, "command"), origin.command);
  EXPECT_EQ(NapiTextData(nx, "input_file"), "/data/run.nxs");
  EXPECT_EQ(NapiTextData(nx, "date").size(), std::strlen("2026-01-01T00:00:00+00:00"));
  NXclosegroup(nx);
  NXclosegroup(nx);
  NXclose(&nx);

  // The view's datasets are the root's, which keep no attributes of their own.
  for (const auto& [root, view] : {std::pair{"/Data", "/entry/data/data"}, std::pair{"/Sigma", "/entry/data/data_errors"},
                                   std::pair{"/Empty", "/entry/data/mask"}}) {
    const H5O_info_t a = ObjectInfo(file, root), b = ObjectInfo(file, view);
    EXPECT_EQ(a.addr, b.addr) << view;
    EXPECT_EQ(a.num_attrs, 0u) << root;
  }
  const test::MapDataset axes = test::ReadMapDataset(file, "Axes1");
  EXPECT_EQ(axes.values, (std::vector<double>{-4.0, -3.0}));

  // The file is a map, not a measurement: it may be written again, and an
  // export learns the monitor and the axis names from it.
  EXPECT_FALSE(IsMeasurementFile(file));
  ASSERT_TRUE(WriteMapHdf5(map, 10.0, file, &error, nullptr, &origin)) << error;
  MapAnnotations notes;
  ASSERT_TRUE(ReadMapAnnotations(file, notes));
  EXPECT_EQ(notes.monitor, 10.0);
  EXPECT_EQ(notes.axisNames, (std::vector<std::string>{"2Theta", "OMGS"}));
}

TEST(MapFileNexus, UnnamedAxesAndChainsGetViewsToo) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(4));
  map.Add(2.0, 1.0, 1);
  DoubleMap* next = map.AppendMap(4);
  ASSERT_NE(next, nullptr);
  next->Add(3.0, 1.0, 2);
  const std::string file = TempFile("chain.h5");
  ASSERT_TRUE(WriteMapHdf5(map, 1.0, file));

  NXhandle nx = nullptr;
  ASSERT_EQ(NXopen(file.c_str(), NXACC_READ, &nx), NX_OK);
  ASSERT_EQ(NXopengroup(nx, "entry", "NXentry"), NX_OK);
  for (const char* group : {"data", "Map1"}) {
    ASSERT_EQ(NXopengroup(nx, group, "NXdata"), NX_OK) << group;
    EXPECT_EQ(NapiText(nx, "axes"), "axis_1") << group;
    ASSERT_EQ(NXopendata(nx, "data"), NX_OK) << group;
    double values[4] = {};
    ASSERT_EQ(NXgetdata(nx, values), NX_OK);
    EXPECT_EQ(values[1] + values[2], std::string(group) == "data" ? 2.0 : 3.0) << group;
    NXclosedata(nx);
    NXclosegroup(nx);
  }
  NXclose(&nx);
  MapAnnotations notes;
  ASSERT_TRUE(ReadMapAnnotations(file, notes));
  EXPECT_EQ(notes.axisNames, (std::vector<std::string>{""}));  // made up, so not told
}

TEST(MapFileNexus, AFileWithoutTheViewTellsNoAnnotations) {
  const std::string file = TempFile("plain.h5");
  const hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  H5Fclose(f);
  MapAnnotations notes;
  EXPECT_FALSE(ReadMapAnnotations(file, notes));
  EXPECT_FALSE(ReadMapAnnotations(TempFile("missing.h5"), notes));
}
