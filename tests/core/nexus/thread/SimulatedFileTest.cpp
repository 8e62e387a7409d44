// Simulated measurements in both containers read back through the loader
// thread with the values that were written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Hdf5Fixture.h"
#include "nexus/NXdaten.h"
#include "nexus/io/NapiFile.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/Empty.h"
#include "simulate/MeasurementSimulator.h"

using namespace kestrel;

namespace {

// Reads a whole dataset straight through the NeXus API.
std::vector<unsigned char> NapiRead(const std::string& file, const std::string& path, int& type) {
  std::string error;
  auto f = NapiFile::Open(file, &error);
  // Any failure along the way returns an empty vector, which NapiDouble turns into EMPTY.
  if (!f || f->OpenPath(path) != NX_OK) return {};
  int rank = 0;
  std::vector<std::int64_t> dims;
  f->GetInfo(rank, dims, type);
  std::uint64_t bytes = 0;
  // The byte count is derived from type, rank and dims; a size that cannot be computed ends the
  // read.
  if (NexusDataBytes(type, rank, dims, bytes) != NexusSize::Ok) return {};
  // GetData is given a zero-filled buffer one byte longer than the data, and the extra byte is
  // dropped after the read.
  std::vector<unsigned char> data(bytes + 1, 0);
  if (f->GetData(data.data(), data.size()) != NX_OK) return {};
  data.resize(bytes);
  return data;
}

double NapiDouble(const std::string& file, const std::string& path, int index) {
  int type = 0;
  auto data = NapiRead(file, path, type);
  // Only FLOAT64 and INT32 are decoded; element index sits at index times the element size, so
  // index 5 of doubles needs at least 48 bytes.
  if (type == NX_FLOAT64 && data.size() >= (index + 1) * sizeof(double)) {
    double v;
    // memcpy reads the value from a byte buffer without relying on its alignment.
    std::memcpy(&v, data.data() + index * sizeof(double), sizeof v);
    return v;
  }
  if (type == NX_INT32 && data.size() >= (index + 1) * sizeof(std::int32_t)) {
    std::int32_t v;
    std::memcpy(&v, data.data() + index * sizeof v, sizeof v);
    return v;
  }
  return EMPTY;
}

// The parameter is true for an HDF4 container and false for HDF5.
class SimulatedFile : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(SimulatedFile, ValuesRoundTrip) {
  const bool hdf4 = GetParam();
  sim::SimulationSettings settings;
  settings.kind = sim::SampleKind::Crystal;
  settings.frames = 3;
  settings.detectors = 1;
  settings.hdf4 = hdf4;
  settings.seed = 7;
  // Separate scratch directories keep the two containers' runs from writing over each other.
  settings.out = test::ScratchDir(hdf4 ? "sim4" : "sim5") + "/measurement.nxs";
  std::string error;
  ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;

  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(settings.out, &error)) << error;
  NexusTree& tree = doc.Tree();
  EXPECT_EQ(tree.GetEntryPath(), "Root/entry_1");
  EXPECT_EQ(tree.GetInstrumentPath(), "Root/entry_1/Q4");
  EXPECT_EQ(tree.ReadText("Root/entry_1/datacollector/version", ""), "Datacollector V 2.0");

  struct Case {
    const char* treePath;
    const char* filePath;
    int index;
  };
  const Case cases[] = {
      {"Root/entry_1/sample/unit_cell[0]", "/entry_1/sample/unit_cell", 0},
      {"Root/entry_1/sample/unit_cell[5]", "/entry_1/sample/unit_cell", 5},
      {"Root/entry_1/Q4/monochromator/wavelength", "/entry_1/Q4/monochromator/wavelength", 0},
      {"Root/entry_1/Q4/ADET1/distance", "/entry_1/Q4/ADET1/distance", 0},
      {"Root/entry_1/monitor/data[2]", "/entry_1/monitor/data", 2},
      {"Root/entry_1/Q4/ADET1/polar_angle[1]", "/entry_1/Q4/ADET1/polar_angle", 1},
  };
  for (const auto& c : cases) {
    // The expected value comes straight from the NeXus API, independent of the loader thread.
    const double expected = NapiDouble(settings.out, c.filePath, c.index);
    ASSERT_NE(expected, EMPTY) << c.filePath;
    EXPECT_EQ(tree.ReadDouble(c.treePath, ""), expected) << c.treePath;
  }

  // The detector frames arrive whole and unchanged.
  auto* data = AsNode(tree.FindNode("Root/entry_1/Q4/ADET1/data", "", request::kNoChange));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Dims(), (std::vector<std::int32_t>{3, 256, 256}));
  // Every node must load before the detector bytes are compared.
  ASSERT_EQ(doc.LoadAll(), 0);
  int type = 0;
  const auto expected = NapiRead(settings.out, "/entry_1/Q4/ADET1/data", type);
  ASSERT_EQ(type, NX_INT32);
  // The size and buffer are read only while the node is locked.
  data->Lock();
  ASSERT_EQ(data->DataBytesLocked(), expected.size());
  // Three frames of 256 by 256 four-byte counts, 786432 bytes, must match byte for byte.
  EXPECT_EQ(std::memcmp(data->DataLocked(), expected.data(), expected.size()), 0);
  data->Unlock();
}

INSTANTIATE_TEST_SUITE_P(Containers, SimulatedFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hdf4" : "Hdf5"; });
