// Copies of raw data into maps: monitors as references, factors, windows,
// the layouts that are refused before any worker starts, rank 1 and 2
// copies in both axis orders, and copies streamed block by block.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "Q4Tree.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

std::vector<std::int32_t> Ramp(int n) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

TEST(Copy2DoubleMap, FramesWithMonitorAndFactor) {
  Q4Tree q4;
  Q4Detector d;
  d.frames = 3;
  d.data = Ramp(3 * 4 * 6);
  NXdaten* group = q4.Detector(d);
  (void)group;
  q4.Values("entry_1/monitor/data", {EMPTY, 0.0, 4.0});
  std::vector<double> factor(24, 2.0);
  factor[1 + 6 * 2] = EMPTY;  // pixel (1, 2)
  q4.Values("entry_1/Q4/ADET1/factor", factor);
  NexusTree& t = q4.tree;
  DoubleMap map;
  CalcViewLink view;
  view.map = &map;
  int slices = -1;
  view.setSliceCounts = [&](int s, int) { slices = s; };
  auto manager = std::make_shared<CL_Copy2DoubleMap>();
  manager->Setup(&view, &t, t.FindNode("Root/entry_1/Q4/ADET1/data", "", -4),
                 t.FindNode("Root/entry_1/Q4/ADET1/factor", "", -4), t.FindNode("Root/entry_1/monitor/data", "", -4));
  ASSERT_EQ(manager->Run(), kStateFinish) << manager->Error();
  ASSERT_EQ(map.Dims(), 3);
  EXPECT_EQ(map.AxisSize(1), 6);  // columns first
  EXPECT_EQ(map.AxisSize(2), 4);
  EXPECT_EQ(map.AxisSize(3), 3);
  EXPECT_EQ(slices, 2);
  // Frame 0: monitor EMPTY gives reference 1.
  EXPECT_EQ(map.Data(3, 1, 0), 2.0 * (3 + 6 * 1));
  EXPECT_EQ(map.Reference(3, 1, 0), 1.0);
  // A factor EMPTY makes the cell EMPTY.
  EXPECT_EQ(map.Data(1, 2, 0), EMPTY);
  // Frame 1: monitor 0 is not used as a reference; the frame stays empty.
  EXPECT_EQ(map.Data(3, 1, 1), EMPTY);
  EXPECT_EQ(manager->Notes().size(), 1u);
  EXPECT_EQ(map.Data(5, 3, 2), 2.0 * (48 + 5 + 18));
  EXPECT_EQ(map.Reference(5, 3, 2), 4.0);
  EXPECT_EQ(map.Axis(1)->Value(5), 5.0);
}

TEST(Copy2DoubleMap, RefusesUnsupportedLayoutsBeforeStarting) {
  Q4Tree q4;
  q4.Detector({});
  NexusTree& t = q4.tree;
  NXattribute* data = t.FindNode("Root/entry_1/Q4/ADET1/data", "", -4);
  DoubleMap map;
  map.Create(2, 2);
  CalcViewLink view;
  view.map = &map;
  view.firstAxisLastIndex = true;
  auto manager = std::make_shared<CL_Copy2DoubleMap>();
  manager->Setup(&view, &t, data, nullptr, nullptr);
  EXPECT_EQ(manager->Run(), -1);
  EXPECT_NE(manager->Error().find("Last Index"), std::string::npos);
  EXPECT_TRUE(manager->Workers().empty());
  EXPECT_EQ(map.CellCount(), 4);  // unchanged

  AddData<double>(q4.root, "entry_1/four", nxtype::kFloat64, std::vector<double>(16, 1.0), {2, 2, 2, 2});
  manager->Setup(&view, &t, t.FindNode("Root/entry_1/four", "", -4), nullptr, nullptr);
  view.firstAxisLastIndex = false;
  EXPECT_EQ(manager->Run(), -1);
  EXPECT_NE(manager->Error().find("rank 4"), std::string::npos);
  manager->Setup(nullptr, &t, data, nullptr, nullptr);
  EXPECT_EQ(manager->Run(), -1);
}

TEST(Copy2DoubleMap, RankTwoInBothAxisOrders) {
  Q4Tree q4;
  AddData<double>(q4.root, "entry_1/table", nxtype::kFloat64, {0, 1, 2, 10, 11, 12}, {2, 3});
  NexusTree& t = q4.tree;
  for (bool lastIndex : {false, true}) {
    DoubleMap map;
    CalcViewLink view;
    view.map = &map;
    view.firstAxisLastIndex = lastIndex;
    auto manager = std::make_shared<CL_Copy2DoubleMap>();
    manager->Setup(&view, &t, t.FindNode("Root/entry_1/table", "", -4), nullptr, nullptr);
    ASSERT_EQ(manager->Run(), kStateFinish);
    if (!lastIndex) {  // first axis: the last index of the data
      ASSERT_EQ(map.AxisSize(1), 3);
      EXPECT_EQ(map.Value(2, 1), 12.0);
      EXPECT_EQ(map.Value(0, 1), 10.0);
    } else {
      ASSERT_EQ(map.AxisSize(1), 2);
      EXPECT_EQ(map.Value(1, 2), 12.0);
      EXPECT_EQ(map.Value(1, 0), 10.0);
    }
    EXPECT_EQ(map.Reference(1, 1), 1.0);
  }
}

TEST(Copy2MultiDoubleMap, DetectorsWindowsEfficiencyAndMonitor) {
  Q4Tree q4;
  q4.Monitor({5.0, 0.0, -1.0});
  Q4Detector a;
  a.frames = 3;
  a.window = {1, 5, 2, 4};
  a.data = Ramp(3 * 4 * 6);
  q4.Detector(a);
  q4.Values("entry_1/Q4/ADET1/efficiency/efficiency", std::vector<double>(24, 0.5));
  Q4Detector b = a;
  b.name = "ADET2";
  b.columns = 8;
  b.data = Ramp(3 * 4 * 8);
  q4.Detector(b);
  NexusTree& t = q4.tree;
  ParameterDocument doc{&t, 2};
  ExperimentParameterLayer sheet(&doc);
  ASSERT_EQ(sheet.CreateDetectors(doc), 2);
  DoubleMap map;
  CalcViewLink view;
  view.map = &map;
  auto manager = std::make_shared<CL_Copy2MultiDoubleMap>();
  manager->Setup(&view, &t, &sheet, {{1, 1, 1}, {1, 0, 1}}, t.FindNode("Root/entry_1/monitor/data", "", -4));
  ASSERT_EQ(manager->Run(), kStateFinish) << manager->Error();
  ASSERT_EQ(map.Dims(), 4);
  EXPECT_EQ(map.AxisSize(1), 8);
  EXPECT_EQ(map.AxisSize(4), 2);
  EXPECT_EQ(manager->Flags()[1][2], 0);  // ADET2 has no efficiency
  // ADET1 with window columns 1..4, rows 2..3 and efficiency 0.5.
  EXPECT_EQ(map.Data(0, 2, 0, 0), EMPTY);
  EXPECT_EQ(map.Data(1, 2, 0, 0), 0.5 * (1 + 12));
  EXPECT_EQ(map.Data(4, 3, 0, 0), 0.5 * (4 + 18));
  EXPECT_EQ(map.Data(5, 3, 0, 0), EMPTY);
  EXPECT_EQ(map.Data(1, 1, 0, 0), EMPTY);
  EXPECT_EQ(map.Reference(1, 2, 0, 0), 5.0);
  // ADET2 whole, without factor.
  EXPECT_EQ(map.Data(7, 0, 0, 1), 7.0);
  // Frames with a monitor of 0 or below are not copied.
  EXPECT_EQ(map.Data(7, 0, 1, 1), EMPTY);
  EXPECT_EQ(map.Data(7, 0, 2, 1), EMPTY);
}

// Takes the blocks of a streamed copy as they come: the cells of each frame.
class FrameBlocks : public CopyBlockSink {
 public:
  explicit FrameBlocks(int frames) : frames_(frames) {}
  int Begin(const std::vector<int>& sizes) override {
    sizes_ = sizes;
    return frames_;
  }
  bool Block(const DoubleMap& block, int first) override {
    firsts.push_back(first);
    for (int s = 0; s < block.AxisSize(3); ++s) {
      std::vector<std::pair<double, double>> cells;
      for (int y = 0; y < sizes_[1]; ++y)
        for (int x = 0; x < sizes_[0]; ++x) cells.emplace_back(block.Data(x, y, s), block.Reference(x, y, s));
      frames.push_back(cells);
    }
    return true;
  }
  bool End() override {
    ended = true;
    return true;
  }
  std::string Error() const override { return {}; }

  std::vector<int> firsts;
  std::vector<std::vector<std::pair<double, double>>> frames;  // per frame: (data, reference) per cell
  bool ended = false;

 private:
  int frames_;
  std::vector<int> sizes_;
};

TEST(Copy2DoubleMap, StreamedBlocksStartWithoutTheQueuesTimerAndLeaveNoCellOfAnEarlierBlock) {
  // 11 frames of 4 x 6 in blocks of 3 through a queue whose timer does not
  // tick: the workers of every block (also of those without a frame below 8
  // or a multiple of 64) are started as they are queued. The blocks take
  // turns in two maps; frames 7 and 10, whose monitor is 0, come out empty,
  // not as the frames their slices held two blocks before.
  Q4Tree q4;
  Q4Detector d;
  d.frames = 11;
  d.data = Ramp(11 * 4 * 6);
  q4.Detector(d);
  std::vector<double> monitor(11, 2.0);
  monitor[7] = 0.0;
  monitor[10] = 0.0;
  q4.Values("entry_1/monitor/data", monitor);
  NexusTree& t = q4.tree;
  auto queue = ThreadQ::Create();
  queue->StopTimer();
  SetJobQueue(queue);
  DoubleMap map;
  CalcViewLink view;
  view.map = &map;
  FrameBlocks blocks(3);
  auto manager = std::make_shared<CL_Copy2DoubleMap>();
  manager->Setup(&view, &t, t.FindNode("Root/entry_1/Q4/ADET1/data", "", -4), nullptr,
                 t.FindNode("Root/entry_1/monitor/data", "", -4));
  manager->StreamTo(&blocks);
  auto run = std::async(std::launch::async, [&] { return manager->Run(); });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the workers of a block wait for the queue's timer";
    queue->StartTimer();  // lets the copy end
  }
  const int result = run.get();
  SetJobQueue(nullptr);
  queue->StopTimer();
  ASSERT_EQ(result, kStateFinish) << manager->Error();
  EXPECT_EQ(blocks.firsts, (std::vector<int>{0, 3, 6, 9}));
  EXPECT_TRUE(blocks.ended);
  ASSERT_EQ(blocks.frames.size(), 11u);
  for (int f = 0; f < 11; ++f) {
    for (int c = 0; c < 24; ++c) {
      const auto [data, reference] = blocks.frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)];
      if (f == 7 || f == 10) {
        EXPECT_EQ(data, EMPTY) << "frame " << f << " cell " << c;
        EXPECT_EQ(reference, EMPTY) << "frame " << f << " cell " << c;
      } else {
        EXPECT_EQ(data, f * 24 + c) << "frame " << f << " cell " << c;
        EXPECT_EQ(reference, 2.0) << "frame " << f << " cell " << c;
      }
    }
  }
}

}  // namespace
