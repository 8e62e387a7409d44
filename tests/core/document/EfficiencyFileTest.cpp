// Efficiency files: reading into the tree, the detectors' efficiency paths,
// the loader thread's efficiency step, and files that must change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "nexus/NXdaten.h"
#include "numeric/Empty.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A document with the small Q4 file open.
struct OpenDocument {
  // Declared in this order so that host exists before doc takes it by reference, and outlives it.
  TestHost host;
  CKestrelDoc doc{host};
  // Every test starts with the Q4 file opened and its notifications settled.
  OpenDocument() { host.Open(doc, WriteQ4File("q4.h5", {})); }

  NXdaten* Node(const std::string& path) {
    // kNoChange looks a node up without loading it; an absent path such as ADET9 gives null.
    return AsNode(doc.Tree().FindNode(path, "", request::kNoChange));
  }
  // Everything below the instrument, as "path (type)" lines.
  std::string Listing() {
    std::string out;
    NXdaten* q4 = Node("Root/entry_1/Q4");
    // Walking depth-first from Q4 until its next sibling covers exactly Q4's subtree, so comparing
    // two listings shows any node a load added.
    NXdaten* stop = q4->NextSibling();
    for (NXdaten* n = q4; n && n != stop; n = n->NextInDepthFirstOrder()) {
      out += n->GetPath() + " (" + std::to_string(n->Type()) + ")\n";
    }
    return out;
  }
};

std::vector<std::string> EfficiencyPaths(const CKestrelDoc& doc) {
  std::vector<std::string> paths;
  // One entry per detector, in Detectors() order: ADET1, then ADET2.
  for (const DocumentDetector& d : doc.Detectors()) paths.push_back(d.efficiencyPath);
  return paths;
}

}  // namespace

TEST(EfficiencyFile, LoadedTwiceMakesEfficiencyAndEfficiency2) {
  OpenDocument o;
  EfficiencyFileContents contents;
  // ADET9 has no group in the tree, so its element is skipped and no node is made for it.
  contents.detectors = {"ADET1", "ADET9", "ADET2"};  // ADET9 is not in the tree
  contents.shortRow = 2;
  // Row 2 holds only 4 values, so pixels x = 4..11 of that row are missing.
  contents.shortCount = 4;
  const std::string file = WriteTextFile("twice.xml", EfficiencyText(contents));
  RecordingView view;
  o.doc.AddView(&view);

  // The result is the name of the new group; a good load also records the file in the recent list
  // and the options, and refreshes views once with kEverything.
  EXPECT_EQ(o.doc.LoadEfficiencyFile(file), "efficiency");
  EXPECT_EQ(EfficiencyPaths(o.doc), (std::vector<std::string>{"Root/entry_1/Q4/ADET1/efficiency/efficiency",
                                                               "Root/entry_1/Q4/ADET2/efficiency/efficiency"}));
  EXPECT_EQ(o.host.recent, std::vector<std::string>{file});
  EXPECT_EQ(o.host.Options().efficiencyFile, file);
  EXPECT_EQ(view.Hints(), std::vector<int>{updatehint::kEverything});
  EXPECT_EQ(o.Node("Root/entry_1/Q4/ADET9"), nullptr);

  for (const char* detector : {"ADET1", "ADET2"}) {
    SCOPED_TRACE(detector);
    const std::string group = std::string("Root/entry_1/Q4/") + detector + "/efficiency";
    NXdaten* g = o.Node(group);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ClassName(), "NXdata");
    NXdaten* data = o.Node(group + "/efficiency");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Type(), nxtype::kFloat64);
    // Dims {12, 3} with pixel (x, y) at x + 12 * y: e.g. (5, 2) is element 29.
    EXPECT_EQ(data->Dims(), (std::vector<std::int32_t>{12, 3}));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 12; ++x) {
        double expected = EfficiencyValue(x, y);
        // Missing values, both the "#" at (1, 1) and the unwritten end of the short row, read back
        // as -1.0.
        if (expected == EMPTY || (y == 2 && x >= 4)) expected = -1.0;  // "#" and missing values
        EXPECT_EQ(data->GetDouble(x + 12 * y), expected) << x << "," << y;
      }
    }
    NXdaten* log = o.Node(group + "/log");
    ASSERT_NE(log, nullptr);
    EXPECT_NE(log->GetText(0).find("Efficiency map for the tests"), std::string::npos);
  }

  // "efficiency" is taken, so the second load makes "efficiency2"; the first group stays and the
  // detectors' paths move to the new one.
  EXPECT_EQ(o.doc.LoadEfficiencyFile(file), "efficiency2");
  EXPECT_NE(o.Node("Root/entry_1/Q4/ADET1/efficiency2/efficiency"), nullptr);
  EXPECT_NE(o.Node("Root/entry_1/Q4/ADET1/efficiency/efficiency"), nullptr);
  EXPECT_EQ(EfficiencyPaths(o.doc), (std::vector<std::string>{"Root/entry_1/Q4/ADET1/efficiency2/efficiency",
                                                               "Root/entry_1/Q4/ADET2/efficiency2/efficiency"}));
}

TEST(EfficiencyFile, FactorScalesValuesButNotMissingOnes) {
  OpenDocument o;
  EfficiencyFileContents contents;
  contents.factor = "2";
  ASSERT_EQ(o.doc.ReadEfficiencyFile(WriteTextFile("factor.xml", EfficiencyText(contents))), "efficiency");
  NXdaten* data = o.Node("Root/entry_1/Q4/ADET2/efficiency/efficiency");
  ASSERT_NE(data, nullptr);
  // Factor 2 doubles each value: (0, 0) 0.5 becomes 1.0, (11, 2) 23.25 becomes 46.5.
  EXPECT_EQ(data->GetDouble(0), 2 * EfficiencyValue(0, 0));
  EXPECT_EQ(data->GetDouble(11 + 12 * 2), 2 * EfficiencyValue(11, 2));
  // The missing pixel (1, 1) stays -1.0 rather than being scaled to -2.0.
  EXPECT_EQ(data->GetDouble(1 + 12 * 1), -1.0);
}

TEST(EfficiencyFile, OneNameForAllDetectors) {
  // ADET1 already has "efficiency", ADET2 has none: both get "efficiency2",
  // so that the returned name is right for every detector.
  OpenDocument o;
  EfficiencyFileContents first;
  first.detectors = {"ADET1"};
  ASSERT_EQ(o.doc.LoadEfficiencyFile(WriteTextFile("first.xml", EfficiencyText(first))), "efficiency");
  EXPECT_EQ(o.doc.LoadEfficiencyFile(WriteTextFile("both.xml", EfficiencyText({}))), "efficiency2");
  EXPECT_NE(o.Node("Root/entry_1/Q4/ADET2/efficiency2/efficiency"), nullptr);
  // ADET2 gets no "efficiency" group at all, only "efficiency2".
  EXPECT_EQ(o.Node("Root/entry_1/Q4/ADET2/efficiency"), nullptr);
}

TEST(EfficiencyFile, FailingFilesChangeNothing) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string good = EfficiencyText({});
  const std::string adet = "<Efficiency path=\"Root/entry_1/Q4\">\n<ADET1 ";
  const std::string rows = "<LINE0>\n1 2 \n</LINE0>\n<LINE1>\n3 4 \n</LINE1>\n";
  struct Case {
    const char* name;
    std::string text;  // file contents; "-" for no file at all
    const char* result;
    const char* why;  // what the message says
  };
  // Failures return a text beginning with "!", except a file that names no known detector, which
  // returns an empty name; 65536 x 65536 = 4294967296, a product too large for a 32-bit int, must
  // be rejected as well.
  const Case cases[] = {
      {"missing_file", "-", "!File can not open", "it does not exist."},
      {"not_xml", "ADET1 1 2 3 4\n", "!File can not open", "it is not a complete XML file"},
      {"truncated", good.substr(0, good.size() / 2), "!File can not open", "it is not a complete XML file"},
      {"wrong_root", head + "<Efficiencies path=\"Root/entry_1/Q4\"><ADET1/></Efficiencies>", "!No Efficiency Keyword", "its root element is not \"Efficiency\"."},
      {"no_path", head + "<Efficiency><ADET1/></Efficiency>", "!NexusPath is Empty", "its root element has no \"path\" attribute."},
      {"empty_path", head + "<Efficiency path=\"\"><ADET1/></Efficiency>", "!NexusPath is Empty", "its root element has no \"path\" attribute."},
      {"path_not_in_tree", head + "<Efficiency path=\"Root/entry_1/Q5\"><ADET1/></Efficiency>",
       "!No entry in NexusPath", "its \"path\" names no group of this measurement."},
      {"no_children", head + "<Efficiency path=\"Root/entry_1/Q4\"/>", "!pXML Knoten nicht gefunden", "it holds no detector element."},
      {"no_detector_children", head + adet + "dimx=\"2\" dimy=\"2\"/></Efficiency>", "!pXMLNodeList is NULL", "a detector element holds no LINE rows."},
      {"no_dimy", head + adet + "dimx=\"2\">" + rows + "</ADET1></Efficiency>", "!Dimensions not ok", "sizes (dimx, dimy) are missing or absurd"},
      {"huge", head + adet + "dimx=\"1000000000\" dimy=\"1000000000\">" + rows + "</ADET1></Efficiency>",
       "!Dimensions not ok", "sizes (dimx, dimy) are missing or absurd"},
      {"huge_product", head + adet + "dimx=\"65536\" dimy=\"65536\">" + rows + "</ADET1></Efficiency>",
       "!Dimensions not ok", "sizes (dimx, dimy) are missing or absurd"},
      {"negative", head + adet + "dimx=\"-2\" dimy=\"2\">" + rows + "</ADET1></Efficiency>", "!Dimensions not ok", "sizes (dimx, dimy) are missing or absurd"},
      {"zero", head + adet + "dimx=\"2\" dimy=\"0\">" + rows + "</ADET1></Efficiency>", "!Dimensions not ok", "sizes (dimx, dimy) are missing or absurd"},
      {"fraction", head + adet + "dimx=\"2.5\" dimy=\"2\">" + rows + "</ADET1></Efficiency>", "!Dimensions not ok", "sizes (dimx, dimy) are missing or absurd"},
      {"row_outside", head + adet + "dimx=\"2\" dimy=\"2\">" + rows + "<LINE2>\n5 6 \n</LINE2></ADET1></Efficiency>",
       "!Dimensions not ok", "its rows do not fit them"},
      {"too_many_values", head + adet + "dimx=\"2\" dimy=\"2\"><LINE0>\n1 2 3 \n</LINE0></ADET1></Efficiency>",
       "!Dimensions not ok", "its rows do not fit them"},
      {"bad_row_name", head + adet + "dimx=\"2\" dimy=\"2\"><LINEx>\n1 2 \n</LINEx></ADET1></Efficiency>",
       "!Dimensions not ok", "its rows do not fit them"},
      // ADET1 alone would be fine; the broken ADET2 keeps it out as well.
      {"second_broken",
       head + adet + "dimx=\"2\" dimy=\"2\">" + rows + "</ADET1>\n<ADET2 dimx=\"2\">" + rows +
           "</ADET2></Efficiency>",
       "!Dimensions not ok", "its rows do not fit them"},
      {"no_matching_detector", head + "<Efficiency path=\"Root/entry_1/Q4\"><ADET9 dimx=\"2\" dimy=\"2\">" + rows +
                                   "</ADET9><monochromator_x/></Efficiency>",
       "", "none of its elements names a detector of this measurement."},
  };

  OpenDocument o;
  // A good file first, so every failing load below must also leave an existing efficiency group,
  // the detectors' paths, the recent list and the current option as they were.
  ASSERT_EQ(o.doc.LoadEfficiencyFile(WriteTextFile("before.xml", EfficiencyText({}))), "efficiency");
  const std::vector<std::string> paths = EfficiencyPaths(o.doc);
  const std::string listing = o.Listing();
  const std::vector<std::string> recent = o.host.recent;
  const std::string current = o.host.Options().efficiencyFile;
  RecordingView view;
  o.doc.AddView(&view);

  std::vector<std::string> messages;
  // Collects every message; each failing load must show exactly one, starting with the file's path
  // and then giving its reason.
  SetMessageHook([&messages](const std::string& text) { messages.push_back(text); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    // "-" stands for a path that is never written.
    const std::string file = c.text == "-" ? ScratchPath("does_not_exist.xml")
                                           : WriteTextFile(std::string(c.name) + ".xml", c.text);
    EXPECT_EQ(o.doc.LoadEfficiencyFile(file), c.result);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("The efficiency file " + file + " was not loaded: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(c.why), std::string::npos) << messages[0];
    EXPECT_EQ(o.Listing(), listing);
    EXPECT_EQ(EfficiencyPaths(o.doc), paths);
    EXPECT_EQ(o.host.recent, recent);
    EXPECT_EQ(o.host.Options().efficiencyFile, current);
    EXPECT_TRUE(view.updates.empty());
  }
  // Unhooked before `messages` goes out of scope, so no later message reaches the lambda.
  SetMessageHook(nullptr);
}

TEST(EfficiencyFile, RecentEntryThatFailsLeavesTheList) {
  OpenDocument o;
  const std::string good = WriteTextFile("recent_good.xml", EfficiencyText({}));
  const std::string bad = WriteTextFile("recent_bad.xml", "<Efficiency/>");
  o.host.recent = {good, bad};
  // A recent entry that fails is taken off the recent list and its error returned.
  EXPECT_EQ(o.doc.LoadRecentEfficiencyFile(bad), "!NexusPath is Empty");
  EXPECT_EQ(o.host.recent, std::vector<std::string>{good});
  // A good recent entry stays once, not twice, and becomes the current option.
  EXPECT_EQ(o.doc.LoadRecentEfficiencyFile(good), "efficiency");
  EXPECT_EQ(o.host.recent, std::vector<std::string>{good});
  EXPECT_EQ(o.host.Options().efficiencyFile, good);
  EXPECT_EQ(EfficiencyPaths(o.doc)[0], "Root/entry_1/Q4/ADET1/efficiency/efficiency");
}

TEST(EfficiencyFile, LoaderThreadStepAppliesTheResult) {
  OpenDocument o;
  RecordingView view;
  o.doc.AddView(&view);

  // "<None>" only refreshes the document.
  ASSERT_TRUE(o.host.Loader().PostEfficiency(&o.doc, "<None>"));
  // "<None>" makes the loader answer kOpened; the document then refreshes its views and sets no
  // efficiency path.
  EXPECT_EQ(o.host.Settle(o.doc), std::vector<int>{nexusnotify::kOpened});
  EXPECT_EQ(view.Hints(), std::vector<int>{updatehint::kEverything});
  EXPECT_EQ(EfficiencyPaths(o.doc), (std::vector<std::string>{"", ""}));

  // A broken file: the views are refreshed, nothing else happens.
  ASSERT_TRUE(o.host.Loader().PostEfficiency(&o.doc, WriteTextFile("loader_bad.xml", "no xml")));
  // The broken file's codes are not checked, only that no group or path appears.
  o.host.Settle(o.doc);
  EXPECT_EQ(EfficiencyPaths(o.doc), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(o.Node("Root/entry_1/Q4/ADET1/efficiency"), nullptr);

  ASSERT_TRUE(o.host.Loader().PostEfficiency(&o.doc, WriteTextFile("loader.xml", EfficiencyText({}))));
  // Safe to clear after posting: notifications wait in the host's queue until Settle hands them
  // over.
  view.updates.clear();
  EXPECT_EQ(o.host.Settle(o.doc), std::vector<int>{nexusnotify::kOpened});
  EXPECT_EQ(view.Hints(), std::vector<int>{updatehint::kEverything});
  EXPECT_EQ(EfficiencyPaths(o.doc), (std::vector<std::string>{"Root/entry_1/Q4/ADET1/efficiency/efficiency",
                                                               "Root/entry_1/Q4/ADET2/efficiency/efficiency"}));
  EXPECT_NE(o.Node("Root/entry_1/Q4/ADET2/efficiency/efficiency"), nullptr);
}

TEST(EfficiencyFile, CleanUpKeepsEfficiencyData) {
  // The efficiency datasets exist only in memory: the file cannot give them
  // back, so Clean Up keeps them while the file's arrays go.
  OpenDocument o;
  EfficiencyFileContents contents;
  // A row of 100 values, with pixel (x, y) at x + 100 * y.
  contents.dimx = 100;  // a long row: large by any measure
  ASSERT_EQ(o.doc.LoadEfficiencyFile(WriteTextFile("cleanup.xml", EfficiencyText(contents))), "efficiency");
  NXdaten* array = o.Node("Root/entry_1/Q4/ADET1/data");
  // The test expects RequestLoad to return 1 for the not yet loaded array; Settle then lets the
  // load finish.
  ASSERT_EQ(array->RequestLoad(&o.doc.Tree()), 1);
  o.host.Settle(o.doc);

  o.doc.CleanUp();
  EXPECT_FALSE(array->InMemory());
  NXdaten* efficiency = o.Node("Root/entry_1/Q4/ADET1/efficiency/efficiency");
  NXdaten* log = o.Node("Root/entry_1/Q4/ADET1/efficiency/log");
  ASSERT_TRUE(efficiency && log);
  EXPECT_TRUE(efficiency->InMemory());
  EXPECT_TRUE(log->InMemory());
  // Pixel (99, 2) is element 299 and holds 0.5 + 24.75 + 20 = 45.25 even after Clean Up.
  EXPECT_EQ(efficiency->GetDouble(99 + 100 * 2), EfficiencyValue(99, 2));
}
