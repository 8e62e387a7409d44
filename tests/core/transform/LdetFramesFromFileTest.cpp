// The transformation of a measurement whose detector frames are read from
// the file (large datasets are not loaded whole): the map equals, cell by
// cell, the map made from the data in memory, also in blocks of a few frames,
// and a stopped run takes no block.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NodeLoader.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"
#include "transform/CThreadLDET.h"
#include "transform/LdetRun.h"

using namespace kestrel;

namespace {

std::string SimulateCrystal(const std::filesystem::path& folder, int frames) {
  const std::string path = (folder / "crystal.nxs").string();
  sim::SimulationSettings s;
  s.kind = sim::SampleKind::Crystal;
  s.frames = frames;
  s.detectors = 2;
  s.out = path;
  std::string error;
  EXPECT_TRUE(sim::SimulateMeasurement(s, error)) << error;
  return path;
}

// The HKL map of the file, 40 x 40 x 16, with frames read from the file or
// from memory (threshold of the frame reads in bytes).
struct HklRun {
  DoubleMap map;
  std::int64_t pixels = 0;
  std::int64_t pixelsAfterStop = -1;
  bool Make(const std::string& file, std::int64_t threshold, int frameBlock) {
    SetFrameReadThreshold(threshold);
    NexusThread thread;
    HeadlessDocument doc(thread);
    if (!doc.Open(file)) return false;
    NexusTree& tree = doc.Tree();
    ParameterDocument source{&tree, 2};
    ExperimentParameterLayer sheet(&source);
    if (sheet.CreateDetectors(source) == 0) return false;
    Para_LDET_Trafo record;
    record.transformationType = "Reciprocal Space (3D)";
    record.runVariable = sheet.sample.RotationAxisName();
    record.runVariablePath = sheet.sample.RotationAxisPath();
    record.flatConePath = tree.ResolvePath(tree.GetInstrumentPath(), "/flat_cone_angle/value", "");
    record.pixelsX = 40, record.pixelsY = 40, record.pixelsZ = 16;
    record.wavelength = sheet.beam.GetWavelength();
    record.latticeA = sheet.lattice.A(), record.latticeB = sheet.lattice.B(), record.latticeC = sheet.lattice.C();
    record.processList.Build(tree);
    LdetViewLink view;
    view.map = &map;
    view.record = &record;
    view.sheet = &sheet;
    auto engine = std::make_shared<CThreadLDET>();
    engine->SetRegions({});
    engine->SetSlabCount(5);
    engine->SetFrameBlock(frameBlock);
    const bool ok = engine->Setup(&view, &tree) && engine->Start(record.transformationType, nullptr) &&
                    engine->State() == kStateFinish;
    pixels = engine->PixelEvents();
    // The same work again, stopped before it starts: no block is taken and
    // no worker waits for a slab's turn.
    if (ok && engine->LastRun()) {
      const LdetRun& done = *engine->LastRun();
      DoubleMap copy;
      copy.CopyFrom(&map);
      LdetRun again(done.Settings(), done.DataSets(), copy);
      again.RequestStop();
      again.Work();
      pixelsAfterStop = again.PixelEvents();
    }
    return ok;
  }
};

}  // namespace

TEST(LdetFramesFromFile, TheMapEqualsTheMapOfDataInMemory) {
  const kestrel::testsupport::TestFolder folder("kestrel_ldet_frames");
  const std::string file = SimulateCrystal(folder.Path(), 12);
  const std::int64_t defaultThreshold = FrameReadThreshold();
  HklRun inMemory, fromFile, smallBlocks;
  ASSERT_TRUE(inMemory.Make(file, std::int64_t{1} << 40, 0));
  ASSERT_TRUE(fromFile.Make(file, 0, 0));
  ASSERT_TRUE(smallBlocks.Make(file, 0, 5));  // blocks of 5 frames: slabs take them in turns
  SetFrameReadThreshold(defaultThreshold);
  ASSERT_GT(inMemory.pixels, 0);
  for (const HklRun* run : {&fromFile, &smallBlocks}) {
    EXPECT_EQ(run->pixels, inMemory.pixels);
    EXPECT_EQ(run->pixelsAfterStop, 0);
    ASSERT_EQ(run->map.CellCount(), inMemory.map.CellCount());
    std::int64_t differing = 0;
    for (std::int64_t c = 0; c < inMemory.map.CellCount(); ++c)
      if (run->map.ValueArray()[c] != inMemory.map.ValueArray()[c] ||
          run->map.ReferenceArray()[c] != inMemory.map.ReferenceArray()[c])
        ++differing;
    EXPECT_EQ(differing, 0);
  }
}
