// Fullprof, Plover and CSV texts of small maps against texts worked out by
// hand from the formats.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/CsvExport.h"
#include "export/ExportFile.h"
#include "export/FullprofExport.h"
#include "export/PloverExport.h"
#include "numeric/DoubleMap.h"
#include "support/TestFolder.h"

using namespace kestrel;

namespace {

// std::getline splits at each newline, so a final newline adds no empty entry. A carriage return
// before the newline stays at the end of its line, which is why expected lines of CRLF text would
// need the CR.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A curve of three cells at x = 10, 20, 30: data 2 / reference 1, then a
// reference of 0, then empty data.
void Curve(DoubleMap& map) {
  // A one-axis map of three cells. Axes are counted from 1 here, so Axis(1) is that axis and gives
  // the x column its values 10, 20 and 30.
  ASSERT_TRUE(map.Create(3));
  for (int i = 0; i < 3; ++i) map.Axis(1)->SetValue(i, 10.0 * (i + 1));
  // AddAt takes the data value, then its reference, then the cell index; the second cell gets
  // reference 0 and the third gets empty data.
  map.AddAt(2.0, 1.0, 0);
  map.AddAt(3.0, 0.0, 1);
  map.AddAt(EMPTY, 1.0, 2);
}

}  // namespace

TEST(Fullprof, OneFilePerCurve) {
  DoubleMap map;
  Curve(map);
  FullprofOptions o;
  // Monitor EMPTY counts as 1000: 2 x 1000 x 256, and sqrt(2) x 256000 as weight.
  EXPECT_EQ(FullprofColumns(map, EMPTY, o), "         10.000 512000.00000000     362038.6720\n");
  o.weight = false;
  o.delimiter = ";";
  // With monitor 1 the first cell gives 2 / 1 x 1 x 256 = 512. Without the weight each row is x
  // and intensity, each followed by the delimiter. The cell with reference 0 and the empty cell
  // are both left out while emptyAsZero is off.
  EXPECT_EQ(FullprofColumns(map, 1.0, o), "         10.000;   512.00000000;\n");
  // Empty entries as zero: the reference 0 counts as 1, the empty data as 0.
  o.emptyAsZero = true;
  // The second row is 3 / 1 x 1 x 256 = 768, since its reference of 0 is taken as 1.
  EXPECT_EQ(FullprofColumns(map, 1.0, o),
            "         10.000;   512.00000000;\n"
            "         20.000;   768.00000000;\n"
            "         30.000;     0.00000000;\n");
  // The weight of negative data is the root of its magnitude, never nan.
  DoubleMap negative;
  ASSERT_TRUE(negative.Create(1));
  negative.AddAt(-4.0, 1.0, 0);
  // -4 x 256 = -1024, and the weight is sqrt(4) x 256 = 512. The axis value, never set, prints as
  // 0.000.
  EXPECT_EQ(FullprofColumns(negative, 1.0, FullprofOptions{}), "          0.000  -1024.00000000        512.0000\n");
  // Stored with CR LF.
  EXPECT_EQ(WithCrLf("a\nb\n"), "a\r\nb\r\n");
}

TEST(Fullprof, AllInOneFileAndNames) {
  DoubleMap a, b;
  Curve(a);
  ASSERT_TRUE(b.Create(1));
  b.Axis(1)->SetValue(0, 5.0);
  b.AddAt(1.0, 1.0, 0);
  FullprofOptions o;
  o.delimiter = ";";
  o.multiX = true;
  o.weight = false;
  // Each entry pairs a map with the name that is appended to its column headers. multiX gives
  // every further curve its own x column ("TTHS" plus the name). The one-cell curve b leaves its
  // cells blank in the rows for x = 20 and 30.
  const std::string text = FullprofAllInOne({{&a, "a.nxs"}, {&b, "b.nxs"}}, 1.0, o);
  EXPECT_EQ(Lines(text), (std::vector<std::string>{
                             "TTH;Integrala.nxs;TTHSb.nxs;Integralb.nxs;",
                             "         10.000;   512.00000000;          5.000;   256.00000000;",
                             "         20.000;;;;",
                             "         30.000;;;;",
                         }));
  o.multiX = false;
  o.weight = true;
  // With one shared x column and the weight on, each curve gets an Integral column and a
  // Weigtha/Weigthb column, spelled as the header writes it.
  EXPECT_EQ(Lines(FullprofAllInOne({{&a, "a"}, {&b, "b"}}, 1.0, o))[0], "TTH;Integrala;Weigtha;Integralb;Weigthb;");
  // Folder, prefix, name, suffix and extension are joined with a slash and a dot. The second call
  // shows that a folder ending in a slash gets no second one.
  EXPECT_EQ(FullprofFileName("/data/out", "p_", "Q4run", "_s", "XY"), "/data/out/p_Q4run_s.XY");
  EXPECT_EQ(FullprofFileName("/data/out/", "", "Q4run", "", "dat"), "/data/out/Q4run.dat");
}

TEST(Plover, BlocksOfTwentyFiveChannels) {
  DoubleMap map;
  // 25 channels over 2 steps; both axes keep index values, so the channel range 0 ... 24 fills
  // TTHSmin, TTHSmax and the tths lines, and dtths is 1.
  ASSERT_TRUE(map.Create(25, 2));  // axes 0 ... 24 and 0 ... 1
  map.Add(2.0, 2.0, 0, 0);
  PloverInfo info;
  info.program = "Kestrel 1.0";
  info.monitor = 2.0;
  info.yName = "omega axis";
  info.title = "Run 7";
  const std::vector<std::string> lines = Lines(PloverText(map, info));
  const std::vector<std::string> head{"PloverFile Typ 2: Kestrel 1.0",
                                      "",
                                      "Channel 25",
                                      "Steps 2",
                                      "TTHSmin 0.000000",
                                      "TTHSmax 24.000000",
                                      "",
                                      "Range",
                                      "tths1 0.000000 0.000000 0.0000",
                                      "tths2 24.000000 24.000000 0.0000",
                                      "dtths 1.000000 1.000000 0.0000",
                                      "dataset 1.0000 1.0000 0.0000",
                                      "step 0.00000 2.000000 0.0000",
                                      "Channel 25.000000 25.000000 0.0000",
                                      "TTHS 0.000000 24.000000 0.0000",
                                      "omega_axis 0.000000 1.000000 0.0000",
                                      "MON 2.000000 2.000000 0.0000"};
  ASSERT_GT(lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);
  std::vector<std::string> labels;
  // Only channel labels such as "  11/  11.00" have '/' at index 4. A label is written every ten
  // channels (1, 11, 21), once for each of the two steps.
  for (const std::string& line : lines)
    if (line.size() > 5 && line[4] == '/') labels.push_back(line.substr(0, 12));
  EXPECT_EQ(labels, (std::vector<std::string>{"   1/   1.00", "  11/  11.00", "  21/  21.00", "   1/   1.00",
                                              "  11/  11.00", "  21/  21.00"}));
  const auto first = std::find(lines.begin(), lines.end(), "LDet");
  ASSERT_NE(first, lines.end());
  // The first data line after "LDet" begins with channel 1, whose value 2 with reference 2 at
  // monitor 2 prints as 2.000000000E+00. Cells never filled print as EMPTY.
  EXPECT_EQ((first + 1)->substr(0, 29), "   1/   1.00 2.000000000E+00 ");
  EXPECT_NE((first + 1)->find(" EMPTY  EMPTY "), std::string::npos);
  // The space in the y-axis name becomes an underscore. The line for the second step gives its
  // axis value 1.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "omega_axis 1.000000"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MM1  MON=2"), lines.end());
}

TEST(Plover, OneChannelOrOneStepHasNoDivisionByZero) {
  // One channel with three steps, then four channels with one step. In both, a range has zero
  // width while the header still gives minimum, maximum and step widths.
  for (const auto& [n, s] : {std::pair{1, 3}, std::pair{4, 1}}) {
    DoubleMap map;
    ASSERT_TRUE(map.Create(n, s));
    map.Add(1.0, 0.0, 0, 0);  // reference 0: written as empty
    const std::string text = PloverText(map, PloverInfo{});
    EXPECT_EQ(text.find("nan"), std::string::npos) << n << "x" << s;
    EXPECT_EQ(text.find("inf"), std::string::npos) << n << "x" << s;
    // A default PloverInfo names the y axis "Y-Achse".
    EXPECT_NE(text.find("Y-Achse"), std::string::npos);
  }
}

TEST(Csv, TuplesAndTablesPerSlice) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3, 2, 2));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) map.Set(i + 10.0 * j + 100.0 * k, 1.0, i, j, k);
  map.Set(EMPTY, 1.0, 1, 0, 1);
  map.Axis(3)->SetValue(1, 0.5);
  CsvOptions o;
  o.delimiter = ";";
  o.monitor = 2.0;
  // The slice count is the size of the third axis, here 2.
  EXPECT_EQ(CsvSliceCount(map), 2);
  EXPECT_EQ(Lines(CsvTupleText(map, 0, o)).size(), 6u);
  EXPECT_EQ(Lines(CsvTupleText(map, 0, o))[4], "       1.000000;       1.000000;       0.000000;      22.000000");
  o.emptyAsZero = false;
  EXPECT_EQ(Lines(CsvTupleText(map, 1, o)).size(), 5u);  // the empty cell is left out
  // A header row holding the slice's axis value 0.5 and the first axis values 0, 1, 2, then one
  // row per j. For j = 0 of slice 1 the cells 100, (empty) and 102 times 2 give 200, a blank field
  // and 204.
  const std::vector<std::string> table = Lines(CsvArrayText(map, 1, o));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], "       0.500000;       0.000000;       1.000000;       2.000000");
  EXPECT_EQ(table[1], "       0.500000;     200.000000;               ;     204.000000");
  o.emptyAsZero = true;
  // An empty cell taken as zero prints as a bare right-aligned 0, not with six decimals.
  EXPECT_EQ(Lines(CsvArrayText(map, 1, o))[1], "       0.500000;     200.000000;              0;     204.000000");

  // Maps of one or two axes give one slice too.
  DoubleMap flat;
  ASSERT_TRUE(flat.Create(2, 2));
  EXPECT_EQ(CsvSliceCount(flat), 1);
  // The header row and two rows of the 2 x 2 map.
  EXPECT_EQ(Lines(CsvArrayText(flat, 0, o)).size(), 3u);
  DoubleMap line;
  ASSERT_TRUE(line.Create(4));
  EXPECT_EQ(Lines(CsvTupleText(line, 0, o)).size(), 4u);
}

TEST(Csv, BaseNamesAreCutInTheFileNameOnly) {
  // An extension is cut only when its dot lies in the last path part and something comes before
  // it. So "/data.d/scan" and "/data/.csv" stay whole, and "a.b.txt" loses only ".txt".
  EXPECT_EQ(CsvBaseName("/data/scan.csv"), "/data/scan");
  EXPECT_EQ(CsvBaseName("/data.d/scan"), "/data.d/scan");
  EXPECT_EQ(CsvBaseName("scan"), "scan");
  EXPECT_EQ(CsvBaseName("/data/.csv"), "/data/.csv");
  EXPECT_EQ(CsvBaseName("a.b.txt"), "a.b");
  // Slice files get an underscore, the slice number in four digits and ".csv".
  EXPECT_EQ(CsvSliceName("/data/scan", 3), "/data/scan_0003.csv");
}

TEST(ExportFile, WritesWholeFilesAndNeverAMeasurement) {
  const kestrel::testsupport::TestFolder folder("kestrel_export_files");
  const std::string dir = folder.Str();
  std::string error;
  // An earlier export (columns of numbers) is replaced without a question.
  ASSERT_TRUE(WriteExportFile(dir + "/a.txt", "1.0 2.0\r\n", &error)) << error;
  ASSERT_TRUE(WriteExportFile(dir + "/a.txt", "3.0 4.0\r\n", &error)) << error;
  std::ifstream in(dir + "/a.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "3.0 4.0\r\n");
  // A missing folder makes the write fail with a message in error.
  EXPECT_FALSE(WriteExportFile(dir + "/missing/a.txt", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(WriteExportFile("/dev/full/x", "x", &error));
  // Nothing but the file itself is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

TEST(ExportDigits, SmallNumbersKeepTheirSignificantDigits) {
  // Fullprof weights (four decimals, six significant digits at least) and
  // CSV values (six decimals, seven significant digits at least).
  struct Case {
    double value;
    const char* weight;
    const char* csv;
  };
  const Case cases[] = {
      {362038.672, "    362038.6720", "  362038.672000"},
      {12.5, "        12.5000", "      12.500000"},
      {0.5, "       0.500000", "      0.5000000"},
      {0.000123456789, "    0.000123457", "   0.0001234568"},
      {-0.00123456789, "    -0.00123457", "   -0.001234568"},
      {0.0, "         0.0000", "       0.000000"},
  };
  for (const Case& c : cases) {
    // FixedText takes width, decimals and the least number of significant digits; small values get
    // more decimals. For example, 0.000123456789 needs nine decimals for six significant digits,
    // giving 0.000123457.
    EXPECT_EQ(FixedText(c.value, 15, 4, 6), c.weight) << c.value;
    EXPECT_EQ(FixedText(c.value, 15, 6, 7), c.csv) << c.value;
  }
  // In a Fullprof file: a weight of 1e-4 has its digits, not "0.0001".
  DoubleMap map;
  ASSERT_TRUE(map.Create(1));
  // Data 2 over reference 1e6 at monitor 1 gives 2e-6 x 256 = 5.12e-4.
  map.AddAt(2.0, 1.0e6, 0);  // 2e-6 x 256: intensity 5.12e-4, weight sqrt(2)/1e6 x 256
  const std::vector<std::string> line = Lines(FullprofColumns(map, 1.0, FullprofOptions{}));
  ASSERT_EQ(line.size(), 1u);
  double x = 0, intensity = 0, weight = 0;
  std::istringstream(line[0]) >> x >> intensity >> weight;
  // The weight is parsed back and must hold to a relative 1e-6, which needs all its significant
  // digits in the text.
  EXPECT_NEAR(weight, std::sqrt(2.0) / 1.0e6 * 256.0, 1e-6 * std::sqrt(2.0) / 1.0e6 * 256.0);
  // All curves of one file, each with its own Monitor.
  DoubleMap other;
  ASSERT_TRUE(other.Create(1));
  other.AddAt(2.0, 1.0, 0);
  const std::vector<std::string> rows =
      Lines(FullprofAllInOne({{&other, "a", 10.0}, {&other, "b", -1.0}}, 3.0, FullprofOptions{}));
  ASSERT_EQ(rows.size(), 2u);
  double a = 0, wa = 0, b = 0;
  // The row reads x, a, the weight of a, then b.
  std::istringstream(rows[1]) >> x >> a >> wa >> b;
  EXPECT_EQ(a, 2.0 * 10.0 * 256.0);
  EXPECT_EQ(b, 2.0 * 3.0 * 256.0);
}
