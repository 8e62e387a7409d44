// The detector process list: construction from a tree (monitor, efficiency,
// factor, background, data and window choices), numbering, the first
// unmasked element and the rows of the list view.
#include <gtest/gtest.h>

#include "Q4Tree.h"
#include "geometry/process/CListProcessModel.h"
#include "geometry/process/DetectorProcessList.h"
#include "geometry/projection/PowderParameter.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// The detector has only frames of data, so the monitor and efficiency paths stay empty, while
// factor and background fall back to fixed names below the detector group even though no such
// nodes exist.
TEST(DetectorProcessList, ItemsWithoutOptionalGroupsGetDefaults) {
  Q4Tree q4;
  q4.Detector({});
  DetectorProcessList list;
  ASSERT_EQ(list.Build(q4.tree), 1);
  const DetectorProcessItem& item = *list.Item(0);
  // Before Number is called, Build leaves the item's number at -2.
  EXPECT_EQ(item.number, -2);
  EXPECT_EQ(item.entryName, "entry_1");
  EXPECT_EQ(item.detectorPath, "Root/entry_1/Q4/ADET1");
  EXPECT_EQ(item.monitorPath, "");
  EXPECT_EQ(item.efficiencyPath, "");
  EXPECT_EQ(item.factorPath, "Root/entry_1/Q4/ADET1/factor");
  EXPECT_EQ(item.backgroundPath, "Root/entry_1/Q4/ADET1/background");
  // When nothing is found, every kind of candidate list holds just the kNoCandidate entry.
  for (const auto* c : {&item.monitorCandidates, &item.efficiencyCandidates, &item.factorCandidates,
                        &item.backgroundCandidates})
    EXPECT_EQ(*c, std::vector<std::string>{kNoCandidate});
  EXPECT_EQ(item.dataPath, "Root/entry_1/Q4/ADET1/data");
  // Rank 3 without active window: columns 0 .. 5, rows 0 .. 3.
  EXPECT_EQ(item.WindowText(), "((0,0),(5,3))");
  EXPECT_EQ(list.Build(q4.tree), 1);  // built once
}

TEST(DetectorProcessList, ChoicesAmongCandidates) {
  Q4Tree q4;
  Q4Detector d;
  d.window = {11, 200, 21, 180};
  q4.Detector(d);
  q4.root->InsertGroup("entry_1/beam_monitor", "NXmonitor");
  q4.Values("entry_1/beam_monitor/data", {1});
  q4.Monitor({2});
  for (const char* g : {"efficiency", "efficiency2"}) {
    q4.root->InsertGroup(std::string("entry_1/Q4/ADET1/") + g, "NXdata");
    q4.Values(std::string("entry_1/Q4/ADET1/") + g + "/efficiency", {1});
  }
  q4.Values("entry_1/Q4/ADET1/factor_a", {1});
  q4.Values("entry_1/Q4/ADET1/factor_b", {1});
  // A dataset of the data's shape later in the tree.
  AddData<std::int32_t>(q4.root, "entry_1/Q4/ADET1/data_copy", nxtype::kInt32, std::vector<std::int32_t>(48, 0),
                        {2, 4, 6});
  DetectorProcessList list;
  ASSERT_EQ(list.Build(q4.tree), 1);
  const DetectorProcessItem& item = *list.Item(0);
  EXPECT_EQ(item.monitorPath, "Root/entry_1/monitor/data");  // the group named "monitor"
  EXPECT_EQ(item.monitorCandidates.size(), 3u);
  // Between efficiency and efficiency2, and between factor_a and factor_b, the name that comes
  // later in character order wins.
  EXPECT_EQ(item.efficiencyPath, "Root/entry_1/Q4/ADET1/efficiency2/efficiency");
  EXPECT_EQ(item.factorPath, "Root/entry_1/Q4/ADET1/factor_b");
  // Each stored bound drops by one: x 11..200 and y 21..180 become columns 10..199 and rows
  // 20..179.
  EXPECT_EQ(item.WindowText(), "((10,20),(199,179))");
  // data_copy has the same 2 x 4 x 6 shape as data (48 values), which makes it a second data
  // candidate after data.
  EXPECT_EQ(item.dataCandidates,
            (std::vector<std::string>{"Root/entry_1/Q4/ADET1/data", "Root/entry_1/Q4/ADET1/data_copy"}));
}

// efficiency10 sorts before efficiency2 because '1' comes before '2', so efficiency2 is picked,
// where a numeric order would pick efficiency10.
TEST(DetectorProcessList, EfficiencyGroupsInCharacterOrder) {
  Q4Tree q4;
  q4.Detector({});
  for (const char* g : {"efficiency2", "efficiency10"}) {
    q4.root->InsertGroup(std::string("entry_1/Q4/ADET1/") + g, "NXdata");
    q4.Values(std::string("entry_1/Q4/ADET1/") + g + "/efficiency", {1});
  }
  DetectorProcessList list;
  list.Build(q4.tree);
  EXPECT_EQ(list.Item(0)->efficiencyPath, "Root/entry_1/Q4/ADET1/efficiency2/efficiency");
}

TEST(DetectorProcessList, NumberingAndMasks) {
  Q4Tree q4;
  q4.Monitor({1, 1});
  q4.Detector({});
  Q4Detector second;
  second.name = "ADET2";
  q4.Detector(second);
  Q4Detector third;
  third.name = "ADET3";
  q4.Detector(third);
  DetectorProcessList list;
  ASSERT_EQ(list.Build(q4.tree), 3);
  // The second detector is unchecked, so it gets no number and no data node.
  CListProcessModel::ApplyChecks(list, {true, false, true});
  // Numbering starts at 5 and goes only to checked items, so ADET1 gets 5 and ADET3 gets 6, and
  // the call returns 7.
  EXPECT_EQ(list.Number(q4.tree, 5), 7);
  EXPECT_EQ(list.Item(0)->number, 5);
  EXPECT_EQ(list.Item(1)->number, -1);
  EXPECT_EQ(list.Item(1)->elementCount, -1);
  EXPECT_EQ(list.Item(1)->dataNode, nullptr);
  EXPECT_EQ(list.Item(2)->number, 6);
  // Two frames of 4 rows by 6 columns give 48 elements.
  EXPECT_EQ(list.Item(2)->elementCount, 2 * 4 * 6);
  EXPECT_NE(list.Item(2)->dataNode, nullptr);
  EXPECT_NE(list.Item(2)->monitorNode, nullptr);
  EXPECT_EQ(list.Item(2)->factorNode, nullptr);  // default path, no node
  DetectorProcessItem& item = *list.Item(0);
  EXPECT_EQ(item.FirstUnmasked(), 0);
  // Claiming elements 0 and 1 moves the first unmasked element to 2; once all 48 are claimed, none
  // is left and -1 comes back.
  item.mask->Claim(0);
  item.mask->Claim(1);
  EXPECT_EQ(item.FirstUnmasked(), 2);
  for (std::int64_t i = 0; i < item.elementCount; ++i) item.mask->Claim(i);
  EXPECT_EQ(item.FirstUnmasked(), -1);
  // There is one frame flag for each of the two frames of data.
  EXPECT_EQ(item.frameFlags->Count(), 2);

  // There is one row per item, checked or not: text column 0 holds the detector name and column 3
  // the monitor path.
  const auto rows = CListProcessModel::Rows(list);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[1].checked);
  EXPECT_EQ(rows[2].texts[0], "ADET3");
  EXPECT_EQ(rows[2].texts[3], "Root/entry_1/monitor/data");
  EXPECT_EQ(CListProcessModel::Columns().size(), 8u);
  EXPECT_STREQ(CListProcessModel::Columns()[5].title, "Window");
}

// The merge copy keeps the step size, clears the detector count and sets its own merge text.
TEST(PowderParameter, DefaultsAndTheMergeCopy) {
  PowderParameter p;
  EXPECT_EQ(p.upperOffset, 256.0);
  EXPECT_EQ(p.stepSize, 0.1);
  EXPECT_EQ(p.detectorFlags[8], 1);
  p.detectorCount = 4;
  p.stepSize = 0.05;
  const PowderParameter merge(p, true);
  EXPECT_EQ(merge.stepSize, 0.05);
  EXPECT_EQ(merge.detectorCount, 0);
  EXPECT_EQ(merge.mergeText, "create diffractogram with...");
}

}  // namespace
