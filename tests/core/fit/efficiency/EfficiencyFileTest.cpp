// The efficiency file: its text, its safety against protocol text, and that
// a written file loads into a measurement and changes what later copies of
// the detector data hold.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "document/EfficiencyFileReader.h"
#include "fit/efficiency/EfficiencyFileWriter.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "geometry/projection/CL_DetProjection.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "simulate/MeasurementSimulator.h"
#include "xml/XmlDocument.h"
#include "support/TestFolder.h"

namespace kestrel {
namespace {

// Every file these tests write or simulate goes into this suite's folder; the simulated
// measurement there is reused by later runs if it already exists.
std::filesystem::path Folder() {
  return kestrel::testsupport::CurrentTestFolder("kestrel_efficiency_tests");
}

// Reads in binary mode, so protocol line ends such as "\r\n" come back byte for byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixed fields let the expected text be spelled out in full; instrumentPath and the pixel
// sizes keep their defaults, so the written path is "Root/entry_1/Q4".
EfficiencyFileContent Content(const std::string& protocol = "Phase 1\r\n") {
  EfficiencyFileContent c;
  c.program = "Kestrel 1.0";
  c.documentPath = "/data/run.nxs";
  c.created = "01.02.2026  03:04:05";
  c.protocol = protocol;
  c.detectorNames = {"ADET1", "ADET2"};
  return c;
}

TEST(EfficiencyFile, TextOfASmallMap) {
  DoubleMap e;
  // 12 columns, 2 rows and 3 detectors; each pixel of detector 1 gets 1 + 0.25 x + y, e.g. (5, 1)
  // gives 3.25.
  ASSERT_TRUE(e.Create(12, 2, 3));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 12; ++x) e.Set(1.0 + 0.25 * x + y, 1.0, x, y, 0);
  // Pixel (3, 1) would be 2.75; as EMPTY it is written as "#" in LINE1.
  e.Set(EMPTY, 1.0, 3, 1, 0);
  // Detector 2 has no values and detector 3 no name: neither is written.
  const std::string text = EfficiencyFileText(e, Content());
  // The same comment block appears in the XML comment and again inside NOTE. Values go ten to a
  // line with a trailing space, so 12 columns make a line of 10 and one of 2.
  const std::string comment = "Program: Kestrel 1.0\nFile: /data/run.nxs\nCreate: 01.02.2026  03:04:05\n\nFit Log:\nPhase 1\r\n\n";
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\n" + comment + "-->\n<Efficiency path=\"Root/entry_1/Q4\">\n" +
      "<ADET1 dimx=\"12\" dimy=\"2\">\n"
      "<LINE0>\n1 1.25 1.5 1.75 2 2.25 2.5 2.75 3 3.25 \n3.5 3.75 \n</LINE0>\n"
      "<LINE1>\n2 2.25 2.5 # 3 3.25 3.5 3.75 4 4.25 \n4.5 4.75 \n</LINE1>\n"
      "<NOTE>\n" + comment + "\n</NOTE>\n</ADET1>\n</Efficiency>\n";
  EXPECT_EQ(text, expected);
  // Detectors of 10 x 1 pixels get a file of their own size.
  EfficiencyFileContent small = Content();
  small.pixelsX = 10;
  small.pixelsY = 1;
  // With pixelsX 10 and pixelsY 1, only row 0 and its first ten columns are written, and the
  // second text line of LINE0 is empty.
  EXPECT_NE(EfficiencyFileText(e, small).find("<ADET1 dimx=\"10\" dimy=\"1\">\n<LINE0>\n1 1.25 1.5 1.75 2 2.25 2.5 2.75 3 3.25 \n\n</LINE0>\n<NOTE>"),
            std::string::npos)
      << EfficiencyFileText(e, small);
  // Not three dimensions: nothing.
  DoubleMap flat;
  flat.Create(4, 4);
  EXPECT_EQ(EfficiencyFileText(flat, Content()), "");
  std::string message;
  const std::string path = (Folder() / "never.xml").string();
  // A file left over from an earlier run is removed first, so the exists check shows that the
  // refused save created nothing.
  std::filesystem::remove(path);
  EXPECT_FALSE(SaveEfficiencyFile(path, flat, Content(), message));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(EfficiencyFile, ProtocolTextCannotBreakTheFile) {
  DoubleMap e;
  ASSERT_TRUE(e.Create(4, 4, 1));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) e.Set(1.0, 1.0, x, y, 0);
  // Holds "--", "]]>", markup and "&". The test checks only that the NOTE text read back contains
  // the string, not how the comment block stores it.
  const std::string nasty = "a -- b --- c <NOTE> & </Efficiency> ]]> -";
  const std::string path = (Folder() / "nasty.xml").string();
  std::string message;
  EfficiencyFileContent content = Content(nasty);
  // A group name with a quote must not end the path attribute early.
  content.instrumentPath = "Root/entry_1/Q\"4 & co";
  ASSERT_TRUE(SaveEfficiencyFile(path, e, content, message)) << message;
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(path)) << doc.LastError().reason;
  // The attribute must round-trip unchanged with its quote and ampersand.
  EXPECT_EQ(doc.DocumentElement().Attribute("path").value_or(""), content.instrumentPath);
  const XmlNode note = doc.SelectSingleNode("/Efficiency/ADET1/NOTE");
  ASSERT_TRUE(note);
  EXPECT_NE(note.Text().find(nasty), std::string::npos);
  // After a successful save, no temporary "<path>.partial-<pid>" file remains beside the target.
  EXPECT_FALSE(std::filesystem::exists(path + ".partial-" + std::to_string(::getpid())));
}

TEST(EfficiencyFile, TargetsFollowTheMeasurementsGroups) {
  std::string path;
  std::vector<std::string> names;
  // The first group's parent becomes the path. Groups under it give their last segment as the
  // name; a group in another entry, or an empty path, gives "".
  EfficiencyTargets({"Root/entry1/D7/ADET_left", "Root/entry1/D7/ADET_right", "Root/entry2/D7/ADET1", ""}, path, names);
  EXPECT_EQ(path, "Root/entry1/D7");
  EXPECT_EQ(names, (std::vector<std::string>{"ADET_left", "ADET_right", "", ""}));
  // With no groups, the path falls back to the default instrument group.
  EfficiencyTargets({}, path, names);
  EXPECT_EQ(path, "Root/entry_1/Q4");
}

// A simulated measurement opened through the loader thread.
class Measurement : public ::testing::Test {
 protected:
  void SetUp() override {
    file = (Folder() / "powder6.nxs").string();
    if (!std::filesystem::exists(file)) {
      sim::SimulationSettings s;
      s.kind = sim::SampleKind::Powder;
      s.frames = 6;
      s.detectors = 2;
      s.out = file;
      std::string error;
      ASSERT_TRUE(sim::SimulateMeasurement(s, error)) << error;
    }
    ASSERT_TRUE(doc.Open(file));
    doc.LoadAll();
    // The layer keeps a pointer to source; both simulated detectors must be found, or every test
    // of this fixture stops here.
    source = {&doc.Tree(), 2};
    layer = std::make_unique<ExperimentParameterLayer>(&source);
    ASSERT_EQ(layer->CreateDetectors(source), 2);
  }

  // The counts of all frames, with the efficiency of the detector sets when
  // asked for.
  bool Copy(DoubleMap& map, bool efficiency) {
    CalcViewLink view;
    view.map = &map;
    auto copy = std::make_shared<CL_Copy2MultiDoubleMap>();
    const std::uint8_t e = efficiency ? 1 : 0;
    // The third flag of each detector turns multiplication by its efficiency on; a negative Run
    // result counts as failure.
    copy->Setup(&view, &doc.Tree(), layer.get(), {{1, 0, e}, {1, 0, e}}, nullptr);
    return copy->Run() >= 0;
  }

  std::string file;
  NexusThread thread;
  // Declared after thread because it takes the thread by reference; reverse destruction then ends
  // doc before thread.
  HeadlessDocument doc{thread};
  ParameterDocument source;
  // Declared after source, which it points to, so it is destroyed first.
  std::unique_ptr<ExperimentParameterLayer> layer;
};

TEST_F(Measurement, WrittenFileLoadsBackAndCorrectsTheCounts) {
  DoubleMap e;
  // Four detectors are created but only two are filled.
  ASSERT_TRUE(e.Create(256, 256, 4));
  for (int d = 0; d < 2; ++d)
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) e.Set(0.5 + 0.001 * x + 0.002 * y + d, 1.0, x, y, d);
  // Read back into the tree, this pixel holds -1 (checked below).
  e.Set(EMPTY, 1.0, 10, 20, 0);  // no value: the pixel leaves later work
  EfficiencyFileContent content = Content();
  std::vector<std::string> groups = {layer->Detector(0)->GroupPath(), layer->Detector(1)->GroupPath()};
  // Fills the instrument path and the detector names from the two detector groups of the
  // measurement.
  EfficiencyTargets(groups, content.instrumentPath, content.detectorNames);
  const std::string path = (Folder() / "eff_roundtrip.xml").string();
  std::string message;
  ASSERT_TRUE(SaveEfficiencyFile(path, e, content, message)) << message;
  // Detectors 3 and 4 of the map have no values and are not written.
  EXPECT_EQ(ReadAll(path).find("ADET3"), std::string::npos);

  NexusTree& tree = doc.Tree();
  const std::string group = ReadEfficiencyFile(tree, path);
  ASSERT_EQ(group, "efficiency") << group;
  // A second read of the same file creates a new group, "efficiency2", and leaves the first one in
  // place.
  EXPECT_EQ(ReadEfficiencyFile(tree, path), "efficiency2");
  for (int d = 0; d < 2; ++d) {
    NXattribute* values = tree.FindNode(groups[static_cast<std::size_t>(d)] + "/efficiency/efficiency", "",
                                        request::kLoadNow);
    ASSERT_NE(values, nullptr);
    // Flat index x + 256 y, so pixel (7, 9) has 0.5 + 0.007 + 0.018 + d.
    EXPECT_NEAR(ValueAsDouble(values, 7 + 256 * 9, false, request::kNoChange), 0.5 + 0.007 + 0.018 + d, 1e-5);
    if (d == 0) {
      EXPECT_EQ(ValueAsDouble(values, 10 + 256 * 20, false, request::kNoChange), -1.0);
    }
    // Points each detector at the group just read, so the second Copy multiplies counts by these
    // factors.
    layer->Detector(d)->SetEfficiencyPath(groups[static_cast<std::size_t>(d)] + "/efficiency/efficiency");
    layer->Detector(d)->SetUseEfficiency(true);
  }
  DoubleMap raw, corrected;
  ASSERT_TRUE(Copy(raw, false));
  ASSERT_TRUE(Copy(corrected, true));
  int compared = 0;
  for (int d = 0; d < 2; ++d)
    for (int f = 0; f < 6; f += 5)
      for (int y = 0; y < 256; y += 17)
        for (int x = 0; x < 256; x += 13) {
          const double counts = raw.Data(x, y, f, d);
          // Zero or EMPTY counts are skipped because the relative tolerance below would be zero;
          // e.g. x 13, y 17, d 1 expects the factor 1.547.
          if (counts == EMPTY || counts == 0) continue;
          const double factor = 0.5 + 0.001 * x + 0.002 * y + d;
          ASSERT_NEAR(corrected.Data(x, y, f, d), counts * factor, 1e-4 * counts * factor) << x << "," << y;
          ++compared;
        }
  // Guards against a pass in which almost every sampled pixel was skipped.
  EXPECT_GT(compared, 100);
}

TEST_F(Measurement, PixelsWithoutEfficiencyLeaveThePowderDiagram) {
  // Detector 1: the left half has no value (-1 in the tree), the right half
  // the factor 2.
  DoubleMap e;
  ASSERT_TRUE(e.Create(256, 256, 1));
  for (int y = 0; y < 256; ++y)
    for (int x = 128; x < 256; ++x) e.Set(2.0, 1.0, x, y, 0);
  EfficiencyFileContent content = Content();
  std::vector<std::string> groups = {layer->Detector(0)->GroupPath()};
  EfficiencyTargets(groups, content.instrumentPath, content.detectorNames);
  const std::string path = (Folder() / "eff_half.xml").string();
  std::string message;
  ASSERT_TRUE(SaveEfficiencyFile(path, e, content, message)) << message;
  ASSERT_EQ(ReadEfficiencyFile(doc.Tree(), path), "efficiency");

  auto queue = ThreadQ::Create();
  // The projection runs through this job queue; it is removed and its timer stopped once both
  // diagrams are made.
  SetJobQueue(queue);
  auto powder = [&](bool efficiency, double& value, double& reference) {
    layer->Detector(0)->SetEfficiencyPath(efficiency ? groups[0] + "/efficiency/efficiency" : "");
    layer->Detector(0)->SetUseEfficiency(efficiency);
    DoubleMap map;
    CalcViewLink view;
    view.map = &map;
    PowderParameter parameter;
    auto manager = std::make_shared<CL_DetProjection>();
    manager->SetViewLink(&view);
    manager->SetDataTree(&doc.Tree());
    manager->SetParameters(layer.get());
    // Only detector 0 takes part; its efficiency flag follows the argument.
    manager->SetDetectorFlags({{1, 1, static_cast<std::uint8_t>(efficiency)}, {0, 0, 0}});
    manager->SetPowderParameter(&parameter);
    manager->SetMode(5);
    ASSERT_EQ(manager->Run(), kStateFinish) << manager->Error();
    value = reference = 0;
    // Only cells whose value and reference are both defined are summed.
    for (std::int64_t i = 0; i < map.CellCount(); ++i) {
      if (map.ValueArray()[i] == EMPTY || map.ReferenceArray()[i] == EMPTY) continue;
      value += map.ValueArray()[i];
      reference += map.ReferenceArray()[i];
    }
  };
  double v = 0, r = 0, ve = 0, re = 0;
  powder(false, v, r);
  powder(true, ve, re);
  SetJobQueue(nullptr);
  queue->StopTimer();
  ASSERT_GT(r, 0);
  // About half the pixels are left out; the others count twice.
  EXPECT_GT(re / r, 0.4);
  EXPECT_LT(re / r, 0.6);
  // Counts per reference roughly double, because the remaining pixels are multiplied by 2.
  EXPECT_GT((ve / re) / (v / r), 1.5);
  EXPECT_LT((ve / re) / (v / r), 2.5);
}

}  // namespace
}  // namespace kestrel
