// The HKL list, the Fullprof intensity file and the clipboard text of the
// region list.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "regions/RegionExport.h"
#include "support/TestFolder.h"

namespace kestrel {
namespace {

Region Peak(double h, double k, double l, double intensity) {
  Region r;
  r.number = 1;
  r.kind = "Sphere";
  r.fromName = "centre";
  r.toName = "FMHW";
  r.x = {"H", h, 0.1};
  r.y = {"K", k, 0.1};
  r.z = {"L", l, 0.1};
  r.parameter = {"I", intensity, 0.0};
  return r;
}

// Rounding traced: 2.6, -0.4 and 1.5 give 3, 0 and 2, and -2.5, 10.49 and -0.51 give -3, 10 and
// -1; the intensities print with one decimal, so 1234.56 becomes 1234.6 and 7.04 becomes 7.0.
TEST(RegionExport, FullprofRoundsToTheNearestIndexAndKeepsTheColumns) {
  Region none;  // holds no region: left out
  const std::string text =
      ComposeFullprofIntensities({Peak(2.6, -0.4, 1.5, 1234.56), none, Peak(-2.5, 10.49, -0.51, 7.04)});
  // 3i3, 2f9.1, i2 by hand: h = 3 from 2.6, halves away from zero.
  EXPECT_EQ(text,
            "data data\n(3i3,2f9.1,i2,3f8.0)\n2.390000 0 0\n"
            "  3  0  2   1234.6      1.0 1\n"
            " -3 10 -1      7.0      1.0 1\n");
}

TEST(RegionExport, HklListHasOneLinePerRegion) {
  EXPECT_EQ(ComposeHklList({Peak(1, 0, -2, 55.125), Peak(0.5, 0.25, 3, 1e6)}),
            "1.000000;0.000000;-2.000000;55.125000\n0.500000;0.250000;3.000000;1000000.000000\n");
}

TEST(RegionExport, TextFilesEndTheirLinesWithCrLf) {
  const kestrel::testsupport::TestFolder folder("kestrel-hkl");
  const std::string file = folder.File("list.csv");
  std::string message;
  ASSERT_TRUE(WriteTextFile(file, ComposeHklList({Peak(1, 2, 3, 4)}), message)) << message;
  // The file is read in binary so the \r\n on disk is compared as it stands.
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "1.000000;2.000000;3.000000;4.000000\r\n");
  EXPECT_FALSE(WriteTextFile(folder.File("no/such/dir/x.int"), "x\n", message));
  EXPECT_FALSE(message.empty());
}

// The seventeen fields count the empty one between ADET1 and centre: kind, detector, empty, from
// and to, then name, value and width for each of H, K, L and I.
TEST(RegionExport, ClipboardTextHasSeventeenFieldsPerLine) {
  Region r = Peak(1, 2, 3, 4.5);
  r.detector = "ADET1";
  EXPECT_EQ(RegionClipboardText({r}),
            "Sphere ADET1  centre FMHW H 1.000000 0.100000 K 2.000000 0.100000 L 3.000000 0.100000 I 4.500000 "
            "0.000000 \r\n");
}

}  // namespace
}  // namespace kestrel
