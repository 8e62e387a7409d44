// Path expressions and value lookup on a small measurement-like tree.
#include <gtest/gtest.h>

#include "TreeTestUtil.h"
#include "numeric/Empty.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Fixture tree: Root carries a file_time attribute. entry1 (NXentry, title "first") holds
// detector/x_offset {0.5,1.5,2.5}, sample/unit_cell {4.1,4.2,4.3} and sample/name "NaCl". entry2
// (NXentry, title "second") holds only sample/unit_cell {5.1,5.2,5.3}. gtest builds a fresh
// fixture for each test, so usage marks set in one test never reach another.
class PathLookup : public ::testing::Test {
 protected:
  // InsertGroup and the path helpers take paths relative to root, without the "Root/" that lookups
  // start with. Groups a path passes through, such as sample, are created on the way without being
  // inserted first.
  void SetUp() override {
    root = tree.CreateRoot();
    AddTextAttribute(root, "file_time", "2024-05-01T10:00:00");
    NXdaten* entry1 = root->InsertGroup("entry1", "NXentry");
    AddTextAttribute(entry1, "title", "first");
    root->InsertGroup("entry1/instrument", "NXinstrument");
    root->InsertGroup("entry1/instrument/detector", "NXdetector");
    // The three values differ, so a read at index 1 (1.5) shows which element an index picked.
    AddData<double>(root, "entry1/instrument/detector/x_offset", nxtype::kFloat64, {0.5, 1.5, 2.5});
    AddData<double>(root, "entry1/sample/unit_cell", nxtype::kFloat64, {4.1, 4.2, 4.3});
    root->SetTextChild("entry1/sample/name", "NaCl");
    NXdaten* entry2 = root->InsertGroup("entry2", "NXentry");
    AddTextAttribute(entry2, "title", "second");
    AddData<double>(root, "entry2/sample/unit_cell", nxtype::kFloat64, {5.1, 5.2, 5.3});
  }

  NexusTree tree;
  // Points into tree, which owns every node; stays null until SetUp runs CreateRoot.
  NXdaten* root = nullptr;
};

// ResolvePath splits the comma list and appends each alternative to the prefix in turn. It returns
// the first path that exists, or "" when none does or the list is empty.
TEST_F(PathLookup, ResolvePathTakesTheFirstExistingAlternative) {
  const std::string prefix = "Root/entry1/instrument/detector";
  // "/x_pixel_offset" does not exist, so the second alternative wins. Its "[1]" suffix stays in
  // the returned path, and ReadDouble then reads element 1, which is 1.5.
  const std::string path = tree.ResolvePath(prefix, "/x_pixel_offset,/x_offset[1]", "");
  EXPECT_EQ(path, "Root/entry1/instrument/detector/x_offset[1]");
  EXPECT_EQ(tree.ReadDouble(path, ""), 1.5);
  EXPECT_EQ(tree.ResolvePath(prefix, "/nothing,/none", ""), "");
  EXPECT_EQ(tree.ResolvePath(prefix, "", ""), "");
  // An absolute alternative ignores the prefix.
  EXPECT_EQ(tree.ResolvePath(prefix, "/nothing,Root/entry2/sample", ""), "Root/entry2/sample");
  // Resolving marks what it finds as looked up.
  EXPECT_EQ(root->FindChildByPath(prefix + "/x_offset")->UsageState(), usage::kLookedUp);
  // FindByAlternatives returns the dataset node, not an element. The "[2]" only selects a path, so
  // the result equals the bare x_offset node. With kNoChange the lookup changes no usage state.
  NXattribute* found = tree.FindByAlternatives(prefix, "/none,/x_offset[2]", "", request::kNoChange);
  EXPECT_EQ(found, root->FindChildByPath(prefix + "/x_offset"));
}

// An index selects one element. "[]" and no brackets both read element 0. Index 3 of three
// elements, a missing name and a group all give EMPTY instead of failing.
TEST_F(PathLookup, ReadDoubleWithIndexEmptyBracketsAndMissingPaths) {
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/unit_cell[0]", ""), 4.1);
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/unit_cell[2]", ""), 4.3);
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/unit_cell[]", ""), 4.1);
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/unit_cell", ""), 4.1);
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/unit_cell[3]", ""), EMPTY);
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/missing", ""), EMPTY);
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample", ""), EMPTY);  // a group has no value
  // Re-rooted onto the second entry.
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/unit_cell[1]", "Root/entry2"), 5.2);
  // The second argument rebases the path: "Root/entry1" is swapped for "Root/entry2", so element 0
  // comes from entry2's unit_cell (5.1).
  EXPECT_EQ(tree.ReadDouble("Root/entry1/sample/unit_cell", "Root/entry2"), 5.1);
}

// A colon separates the node path from the attribute name, and a leading slash is accepted. A
// missing attribute reads as "". A numeric dataset read as text gives element 0 with six decimals:
// 4.1 becomes "4.100000".
TEST_F(PathLookup, ReadTextOfAttributesAndDatasets) {
  EXPECT_EQ(tree.ReadText("Root:file_time", ""), "2024-05-01T10:00:00");
  EXPECT_EQ(tree.ReadText("/Root:file_time", ""), "2024-05-01T10:00:00");
  EXPECT_EQ(tree.ReadText("Root:missing", ""), "");
  EXPECT_EQ(tree.ReadText("Root/entry1/sample/name", ""), "NaCl");
  EXPECT_EQ(tree.ReadText("Root/entry1/sample/unit_cell", ""), "4.100000");
}

// entry2 was inserted after entry1's whole subtree, so the lookup has to walk past entry1. A path
// with no ":name" part names no attribute and gives nullptr. FindNode also accepts attribute paths
// and returns the same object.
TEST_F(PathLookup, AttributesOfLaterSiblings) {
  NXattribute* title = root->FindAttributeByPath("Root/entry2:title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(0), "second");
  EXPECT_EQ(root->FindAttributeByPath("Root/entry2:nothing"), nullptr);
  EXPECT_EQ(root->FindAttributeByPath("Root/entry2"), nullptr);
  EXPECT_EQ(tree.FindNode("Root/entry2:title", "", request::kNoChange), title);
}

// A trailing slash fails even when the path without it exists. Names match case-sensitively
// ("Entry1" fails), and a leading slash is optional. A tree with no root answers every query with
// nullptr, EMPTY or "".
TEST_F(PathLookup, PathsEndingInSlashOrMissingFindNothing) {
  EXPECT_EQ(tree.FindNode("Root/entry1/", "", request::kNoChange), nullptr);
  EXPECT_EQ(tree.FindNode("Root/entry1/sample/unit_cell/", "", request::kNoChange), nullptr);
  EXPECT_EQ(tree.FindNode("", "", request::kNoChange), nullptr);
  EXPECT_EQ(tree.FindNode("Root/Entry1", "", request::kNoChange), nullptr);
  EXPECT_NE(tree.FindNode("/Root/entry1", "", request::kNoChange), nullptr);
  EXPECT_EQ(tree.FindNode("Root", "", request::kNoChange), root);
  NexusTree empty;
  EXPECT_EQ(empty.FindNode("Root", "", request::kNoChange), nullptr);
  EXPECT_EQ(empty.ReadDouble("Root/x", ""), EMPTY);
  EXPECT_EQ(empty.GetEntryPath(), "");
}

// FindNode's third argument controls side effects. kLookUp only marks the node. kLoadNow posts a
// load when the data are not in memory, and the plain value 1 also posts while 0 does not.
TEST_F(PathLookup, FindNodeMarksAndRequestsData) {
  FakeLoader loader;
  tree.SetLoader(&loader);
  // AddUnread gives the node no buffer, so its data are not in memory. The small-data-only bit
  // does not stop the post; afterwards LoadBits holds just the kLoadRequested that FakeLoader
  // sets.
  NXdaten* big = AddUnread(root, "entry1/instrument/detector/data", nxtype::kInt32, {10, 64, 64});
  big->SetLoadBits(loadbits::kSmallDataOnly);
  const std::string path = "Root/entry1/instrument/detector/data";
  EXPECT_EQ(tree.FindNode(path, "", request::kLookUp), big);
  EXPECT_EQ(big->UsageState(), usage::kLookedUp);
  EXPECT_EQ(loader.posts, 0);
  EXPECT_EQ(tree.FindNode(path, "", request::kLoadNow), big);
  EXPECT_EQ(loader.posts, 1);
  EXPECT_EQ(big->LoadBits(), loadbits::kLoadRequested);
  // FakeLoader delivers nothing here, so the data are still missing and a second request posts
  // again.
  EXPECT_EQ(tree.FindNode(path, "", 1), big);
  EXPECT_EQ(loader.posts, 2);
  EXPECT_EQ(tree.FindNode(path, "", 0), big);
  EXPECT_EQ(loader.posts, 2);
  // Data in memory are not requested again.
  tree.FindNode("Root/entry1/sample/unit_cell", "", request::kLoadNow);
  EXPECT_EQ(loader.posts, 2);
}

// The base's component count decides how many leading components of the path it replaces. For
// example, "Root/e/x" has three components, so it replaces "Root/entry1/a" and keeps "/b". An
// empty base leaves the path as is. An attribute suffix is kept and a leading slash is dropped. A
// path with nothing beyond the base's component count yields the base followed directly by the
// whole path.
TEST(RebasePath, ReplacesAsManyComponentsAsTheBaseHas) {
  const struct {
    const char* path;
    const char* base;
    const char* expected;
  } cases[] = {
      {"Root/entry1/a/b", "Root/entry_3", "Root/entry_3/a/b"},
      {"Root/entry1/a/b", "", "Root/entry1/a/b"},
      {"Root/entry1/a:units", "Root/entry_3", "Root/entry_3/a:units"},
      {"/Root/entry1/a", "Root/e", "Root/e/a"},
      {"Root/entry1/a/b", "Root/e/x", "Root/e/x/b"},
      {"Root/entry1", "Root/entry_3", "Root/entry_3Root/entry1"},  // fewer components than the base
  };
  for (const auto& c : cases) EXPECT_EQ(NexusTree::RebasePath(c.path, c.base), c.expected) << c.path;
}

// Only groups of class exactly "NXentry" count, so "first" (NXentry_) is skipped even though it
// comes first. Among entries, "entry_1" beats "entry1", and "entry1" or "entry" beats other names.
// With no preferred name the first NXentry wins, and with none at all the result is "".
TEST(EntryPath, PrefersTheUsualEntryNames) {
  const struct {
    std::vector<std::string> entries;
    const char* expected;
  } cases[] = {
      {{"scan", "entry1"}, "Root/entry1"},
      {{"scan"}, "Root/scan"},
      {{"entry1", "entry_1"}, "Root/entry_1"},
      {{"a", "b"}, "Root/a"},
      {{"scan", "entry", "other"}, "Root/entry"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Each case needs its own tree because the entry path is cached once computed.
    NexusTree tree;
    NXdaten* root = tree.CreateRoot();
    root->InsertGroup("first", "NXentry_");  // not exactly NXentry
    for (const std::string& name : c.entries) root->InsertGroup(name, "NXentry");
    EXPECT_EQ(tree.GetEntryPath(), c.expected);
  }
}

// The later NXinstrument, Q4b, replaces Q4 even though an NXdata group sits between them.
TEST(EntryPath, IsCachedAndTheLastInstrumentWins) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  root->InsertGroup("scan", "NXentry");
  root->InsertGroup("scan/Q4", "NXinstrument");
  root->InsertGroup("scan/data", "NXdata");
  root->InsertGroup("scan/Q4b", "NXinstrument");
  EXPECT_EQ(tree.GetEntryPath(), "Root/scan");
  EXPECT_EQ(tree.GetInstrumentPath(), "Root/scan/Q4b");
  // "entry1" would be preferred over "scan" on a fresh lookup, so an unchanged answer shows the
  // cached path is reused.
  root->InsertGroup("entry1", "NXentry");  // appended later: the cache stays
  EXPECT_EQ(tree.GetEntryPath(), "Root/scan");
  // A missing value under the rebased instrument path reads as EMPTY.
  EXPECT_EQ(tree.ReadDouble("/monochromator/wavelength", tree.GetInstrumentPath()), EMPTY);
}

// When the last flag is false, polar_angle wins and the house output is set to null. When it is
// true, position/value wins and detector_house/value goes to the house output. LDET falls back to
// position/set_position, and the house pointer may be null. On Q4, which holds these nodes only
// one level down, the call returns false and nulls the angle.
TEST(DetectorAngle, PolarAngleUnlessPositionFirst) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  const std::string det = "Root/entry1/Q4/ADET1";
  NXdaten* polar = AddData<double>(root, "entry1/Q4/ADET1/polar_angle", nxtype::kFloat64, {10});
  NXdaten* position = AddData<double>(root, "entry1/Q4/ADET1/position/value", nxtype::kFloat64, {20});
  NXdaten* house = AddData<double>(root, "entry1/Q4/ADET1/detector_house/value", nxtype::kFloat64, {30});
  NXdaten* setPosition = AddData<double>(root, "entry1/Q4/LDET/position/set_position", nxtype::kFloat64, {40});

  NXattribute* angle = nullptr;
  // Starts non-null so that the test sees the call reset it to nullptr.
  NXattribute* houseOut = root;
  EXPECT_TRUE(tree.FindDetectorAngle(det, "", &angle, &houseOut, false));
  EXPECT_EQ(angle, polar);
  EXPECT_EQ(houseOut, nullptr);
  EXPECT_TRUE(tree.FindDetectorAngle(det, "", &angle, &houseOut, true));
  EXPECT_EQ(angle, position);
  EXPECT_EQ(houseOut, house);
  EXPECT_TRUE(tree.FindDetectorAngle("Root/entry1/Q4/LDET", "", &angle, nullptr, false));
  EXPECT_EQ(angle, setPosition);
  EXPECT_FALSE(tree.FindDetectorAngle("Root/entry1/Q4", "", &angle, &houseOut, false));
  EXPECT_EQ(angle, nullptr);

  NXdaten* data = AddUnread(root, "entry1/Q4/ADET1/data", nxtype::kInt32, {8, 8});
  // Marks the data node under the detector path as looked up.
  tree.MarkDetectorNodes(det, "");
  EXPECT_EQ(data->UsageState(), usage::kLookedUp);
}

TEST(ItemPath, BuildsNodeAndAttributePathsFromItemTexts) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXattribute* time = AddTextAttribute(root, "file_time", "t");
  NXdaten* x = AddData<double>(root, "entry1/x", nxtype::kFloat64, {3});
  root->FindChildByPath("Root/entry1")->AddAttribute("n", nxtype::kInt32, 1, Buffer<std::int32_t>({1}));

  EXPECT_EQ(NexusTree::ItemPath({root->Label(), time->AttributeItemText()}), "Root:file_time");
  EXPECT_EQ(tree.FindNodeForItemPath(NexusTree::ItemPath({root->Label(), time->AttributeItemText()})), time);
  // The label comes from the tree rather than being written out, so the test does not depend on
  // its format.
  const std::string entryLabel = root->FirstChild()->Label();
  EXPECT_EQ(tree.FindNodeForItemPath(NexusTree::ItemPath({root->Label(), entryLabel, x->Label()})), x);
  NXattribute* n = root->FirstChild()->FirstAttribute();
  EXPECT_EQ(NexusTree::ItemPath({root->Label(), entryLabel, n->AttributeItemText()}), "Root/entry1:n");
  // A name containing " (" cannot be found back from its item.
  NXdaten* odd = AddData<double>(root, "a (b)", nxtype::kFloat64, {1});
  EXPECT_EQ(tree.FindNodeForItemPath(NexusTree::ItemPath({root->Label(), odd->Label()})), nullptr);
}

}  // namespace
