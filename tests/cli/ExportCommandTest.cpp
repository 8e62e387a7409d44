// kestrel-cli export over small map files: every format writes its files with
// the texts and bytes of the writers, named as the user asked.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliRun.h"
#include "Hdf5Fixture.h"

using namespace kestrel;
using clitest::RunCli;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli is not built";
    dir_ = test::ScratchDir(std::string("cli_export_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    {
      // Three axes 3 x 2 x 2: values 1 ... 12 in cell order.
      test::Hdf5Writer w(dir_ + "/cube.h5");
      std::vector<double> values(12);
      for (int i = 0; i < 12; ++i) values[static_cast<std::size_t>(i)] = i + 1;
      w.Doubles(w.root(), "Data", {2, 2, 3}, values);
      w.Doubles(w.root(), "Axes0", {3}, {0.0, 0.5, 1.0});
      w.Doubles(w.root(), "Axes1", {2}, {10.0, 20.0});
      w.Doubles(w.root(), "Axes2", {2}, {-1.0, 1.0});
    }
    {
      // Data 2 and 3 over reference 1 with the monitor 1, as the map export
      // writes them: "Sigma" is sqrt(data + 1) x monitor / reference.
      test::Hdf5Writer w(dir_ + "/curve.h5");
      w.Doubles(w.root(), "Data", {2}, {2.0, 3.0});
      w.Doubles(w.root(), "Sigma", {2}, {std::sqrt(3.0), 2.0});
      w.Doubles(w.root(), "Axes0", {2}, {10.0, 20.0});
    }
    {
      // Damaged axes of a 3 x 2 map: a NaN coordinate; an axis of three
      // values for two cells.
      test::Hdf5Writer nan(dir_ + "/nan-axis.h5");
      nan.Doubles(nan.root(), "Data", {2, 3}, {1, 2, 3, 4, 5, 6});
      nan.Doubles(nan.root(), "Axes0", {3}, {0.0, 0.5, std::nan("")});
      test::Hdf5Writer wrong(dir_ + "/short-axis.h5");
      wrong.Doubles(wrong.root(), "Data", {2, 3}, {1, 2, 3, 4, 5, 6});
      wrong.Doubles(wrong.root(), "Axes1", {3}, {1.0, 2.0, 3.0});
    }
    {
      // Cells that hold a value but no finite number, as another tool may
      // leave them: a NaN "Data" in cell [0, 2] of a 3 x 2 map (the same
      // NaN where "Empty" marks the cell is no value), a -inf "Data" in
      // cell [1, 0], an infinite "Sigma" behind the second value of a curve.
      const std::vector<double> data = {1, 2, std::nan(""), 4, 5, 6};
      const std::vector<double> sigma = {1, 1, 1, 1, 1, 1};
      for (const char* name : {"nan-cell.h5", "nan-empty.h5"}) {
        test::Hdf5Writer w(dir_ + "/" + name);
        w.Doubles(w.root(), "Data", {2, 3}, data);
        w.Doubles(w.root(), "Sigma", {2, 3}, sigma);
        w.Ints(w.root(), "Empty", {2, 3}, {0, 0, std::string(name) == "nan-empty.h5" ? 1 : 0, 0, 0, 0});
      }
      test::Hdf5Writer inf(dir_ + "/inf-cell.h5");
      inf.Doubles(inf.root(), "Data", {2, 3}, {1, 2, 3, -HUGE_VAL, 5, 6});
      test::Hdf5Writer curve(dir_ + "/inf-sigma.h5");
      curve.Doubles(curve.root(), "Data", {2}, {2.0, 3.0});
      curve.Doubles(curve.root(), "Sigma", {2}, {std::sqrt(3.0), HUGE_VAL});
      curve.Doubles(curve.root(), "Axes0", {2}, {10.0, 20.0});
    }
  }
  std::string dir_;
};

}  // namespace

TEST_F(ExportCommand, EveryFormatWritesItsFiles) {
  struct Case {
    std::string args;
    std::vector<std::string> files;
    std::string start;  // the first file begins with these bytes
  };
  const Case cases[] = {
      {"curve.h5 --format fullprof --out curve.XY", {"curve.XY"},
       "         10.000    512.00000000        362.0387\r\n"},
      {"cube.h5 --format plover --slice 1 --out cube.plv", {"cube.plv"}, "PloverFile Typ 2: Kestrel "},
      {"cube.h5 --format csv-tuple --out out/slices.csv", {"out/slices_0000.csv", "out/slices_0001.csv"},
       "       0.000000;      10.000000;      -1.000000;       1.000000\r\n"},
      {"cube.h5 --format csv-array --delimiter , --out out/table", {"out/table_0000.csv", "out/table_0001.csv"},
       "      -1.000000,       0.000000,       0.500000,       1.000000\r\n"},
      {"cube.h5 --format pov-plane --slice 1 --out plane.inc", {"plane.inc"}, "triangle { <      0.00,      7.00,"},
      {"cube.h5 --format pov-multi --out multi.inc", {"multi_0.inc", "multi_1.inc"}, "triangle { "},
      {"cube.h5 --format pov-object --low 6 --out object.inc", {"object.inc"}, "triangle { <"},
      {"cube.h5 --format pov-density --lower 0 --upper 12 --out density.inc", {"density.df3"},
       std::string("\x00\x03\x00\x02\x00\x02", 6)},
      {"cube.h5 --format bmp --out pic.BMP", {"pic_0000.bmp", "pic_0001.bmp"}, "BM"},
      {"cube.h5 --format png --out pic.png", {"pic_0000.png", "pic_0001.png"}, "\x89PNG"},
      {"cube.h5 --format svg --slice 0 --out pic.svg", {"pic.svg"}, "<?xml"},
  };
  std::filesystem::create_directory(dir_ + "/out");
  for (const Case& c : cases) {
    const auto run = RunCli("export " + c.args, dir_);
    ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
    for (const std::string& file : c.files) EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + file)) << c.args << ": " << file;
    EXPECT_EQ(Read(dir_ + "/" + c.files.front()).substr(0, c.start.size()), c.start) << c.args;
  }
  // Plover writes the chosen plane: slice 1 holds the values 7 ... 12.
  const std::string plover = Read(dir_ + "/cube.plv");
  EXPECT_NE(plover.find(" 7.000000000E+00  8.000000000E+00  9.000000000E+00 \r\n"), std::string::npos) << plover;
  EXPECT_EQ(plover.find("1.000000000E+00 "), std::string::npos);
  // The density file: header and one byte per cell.
  const std::string density = Read(dir_ + "/density.df3");
  ASSERT_EQ(density.size(), 6u + 12u);
  EXPECT_EQ(static_cast<unsigned char>(density[6]), 21);   // 1 / (12 / 255)
  EXPECT_EQ(static_cast<unsigned char>(density[17]), 255);  // 12
  // The BMP's size: three cells wide, two high, 32 bits; the header says so.
  const std::string bmp = Read(dir_ + "/pic_0001.bmp");
  ASSERT_EQ(bmp.size(), 54u + 3u * 2u * 4u);
  EXPECT_EQ(static_cast<unsigned char>(bmp[2]), 54u + 3u * 2u * 4u);
  EXPECT_EQ(static_cast<unsigned char>(bmp[18]), 3);
  EXPECT_EQ(static_cast<unsigned char>(bmp[22]), 2);
}

TEST_F(ExportCommand, MapsAFormatCannotTakeAreRefused) {
  struct Case {
    std::string args;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"curve.h5 --format pov-density --out d.inc", 1, "three axes"},
      {"cube.h5 --format fullprof --out c.XY", 1, "one-dimensional"},
      {"cube.h5 --format gif --out c.gif", 2, "'gif' is none of"},
      {"cube.h5 --format svg --slice 5 --out c.svg", 1, "slice 5"},
      // One plane of a three-axis map is written only when it is named.
      {"cube.h5 --format plover --out c.plv", 1, "--slice"},
      {"cube.h5 --format pov-plane --out c.inc", 1, "--slice"},
      {"cube.h5 --format svg --out c.svg", 1, "--slice"},
      {"cube.h5 --format csv-tuple --out missing/c.csv", 1, "cannot create"},
      // The coordinates of every cell are written: an axis that is not
      // finite or does not match the map is no map to export.
      {"nan-axis.h5 --format csv-tuple --out n.csv", 1,
       "nan-axis.h5: element 2 of its axis \"Axes0\" is not a finite number (nan)"},
      {"short-axis.h5 --format png --out s.png", 1,
       "short-axis.h5: its axis \"Axes1\" cannot be read or does not match \"Data\""},
      // A cell with a value that is no finite number would be written as an
      // empty one (a CSV 0, no Fullprof point, a transparent pixel).
      {"nan-cell.h5 --format png --out s.png", 1,
       "nan-cell.h5: cell [0, 2] of its \"Data\" is not a finite number (nan); only an empty cell may hold one"},
      {"inf-cell.h5 --format pov-multi --out s.inc", 1,
       "inf-cell.h5: cell [1, 0] of its \"Data\" is not a finite number (-inf)"},
      {"inf-sigma.h5 --format fullprof --out s.XY", 1,
       "inf-sigma.h5: cell [1] of its \"Sigma\" is not a finite number (inf)"},
      {"nan-cell.h5 --format csv-tuple --out nan.csv", 1,
       "nan-cell.h5: cell [0, 2] of its \"Data\" is not a finite number (nan)"},
      // "Sigma" gives the weights only; a NaN in an empty cell is no value.
      {"inf-sigma.h5 --format fullprof --no-weight --out inf.XY", 0, ""},
      {"nan-empty.h5 --format png --out empty.png", 0, ""},
  };
  for (const Case& c : cases) {
    const auto run = RunCli("export " + c.args, dir_);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args << ": " << run.err;
  }
  for (const char* name : {"n_0000.csv", "n.csv", "s.png", "s_0000.png", "s_0.inc", "s.XY", "nan_0000.csv"})
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name)) << name;
  // The peaks of such a map would lie nowhere: the search names the axis,
  // not a dataset to name instead.
  const auto search = RunCli("regions search nan-axis.h5 --out r.xml", dir_);
  EXPECT_EQ(search.status, 1) << search.err;
  EXPECT_NE(search.err.find("nan-axis.h5: element 2 of its axis \"Axes0\" is not a finite number (nan): the map's "
                            "coordinates are unknown\n"),
            std::string::npos)
      << search.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/r.xml"));
  // Nor is a search started from cells whose values are no numbers: every
  // comparison with them is false.
  const struct {
    const char* args;
    const char* error;
  } searches[] = {
      {"nan-cell.h5 --values-as-counts", "nan-cell.h5: cell [0, 2] of its \"Data\" is not a finite number (nan)"},
      {"nan-cell.h5", "nan-cell.h5: cell [0, 2] of its \"Data\" is not a finite number (nan)"},
      {"inf-cell.h5 --values-as-counts", "inf-cell.h5: cell [1, 0] of its \"Data\" is not a finite number (-inf)"},
      {"inf-sigma.h5", "inf-sigma.h5: cell [1] of its \"Sigma\" is not a finite number (inf)"},
  };
  for (const auto& c : searches) {
    const auto run = RunCli(std::string("regions search ") + c.args + " --out r.xml", dir_);
    EXPECT_EQ(run.status, 1) << c.args << ": " << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/r.xml")) << c.args;
  }
}

TEST_F(ExportCommand, NoOutputTakesThePlaceOfItsInput) {
  // The bitmap of a curve map named m.bmp, with the base name m: the file
  // written would be m.bmp itself.
  std::filesystem::copy_file(dir_ + "/curve.h5", dir_ + "/m.bmp");
  std::filesystem::copy_file(dir_ + "/cube.h5", dir_ + "/scene_1.inc");
  const std::string before = Read(dir_ + "/m.bmp");
  const std::string cubeBefore = Read(dir_ + "/scene_1.inc");
  struct Case {
    std::string args;
    int status;  // 2: --out itself names the input; 1: a name made from it does
  };
  const Case cases[] = {
      {"m.bmp --format bmp --out m", 1},
      {"m.bmp --format png --out ./m.bmp", 2},
      {"scene_1.inc --format pov-multi --slice 0 --out scene.inc", 1},
      {"m.bmp --format fullprof --out sub/../m.bmp", 2},
  };
  std::filesystem::create_directory(dir_ + "/sub");
  for (const Case& c : cases) {
    const auto run = RunCli("export " + c.args, dir_);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
    EXPECT_NE(run.err.find("input"), std::string::npos) << c.args << ": " << run.err;
  }
  EXPECT_EQ(Read(dir_ + "/m.bmp"), before);
  EXPECT_EQ(Read(dir_ + "/scene_1.inc"), cubeBefore);
}

TEST_F(ExportCommand, EmptyCellsOfAMapFileStayEmpty) {
  // A curve of four bins, the second and fourth empty ("Empty" 1; an older
  // reader saw their 0 as a value).
  {
    test::Hdf5Writer w(dir_ + "/gaps.h5");
    w.Doubles(w.root(), "Data", {4}, {2.0, 0.0, 3.0, 0.0});
    w.Doubles(w.root(), "Axes0", {4}, {10.0, 20.0, 30.0, 40.0});
    w.Doubles(w.root(), "Empty", {4}, {0.0, 1.0, 0.0, 1.0});
  }
  struct Case {
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {"--format fullprof --no-weight --out g.XY",
       "         10.000    512.00000000 \r\n         30.000    768.00000000 \r\n"},
      {"--format fullprof --no-weight --empty-as-zero --out g.XY",
       "         10.000    512.00000000 \r\n         20.000      0.00000000 \r\n"
       "         30.000    768.00000000 \r\n         40.000      0.00000000 \r\n"},
      {"--format csv-tuple --keep-empty --out g.csv",
       "      10.000000;       0.000000;       0.000000;       2.000000\r\n"
       "      30.000000;       0.000000;       0.000000;       3.000000\r\n"},
  };
  for (const Case& c : cases) {
    const auto run = RunCli("export gaps.h5 " + c.args, dir_);
    ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
    const std::string file = c.args.find("csv") != std::string::npos ? "g_0000.csv" : "g.XY";
    EXPECT_EQ(Read(dir_ + "/" + file), c.text) << c.args;
  }
  // Plover: the empty bins are " EMPTY ", not 0.
  const auto run = RunCli("export gaps.h5 --format plover --out g.plv", dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string plover = Read(dir_ + "/g.plv");
  EXPECT_NE(plover.find(" 2.000000000E+00  EMPTY  3.000000000E+00  EMPTY \r\n"), std::string::npos) << plover;
}

TEST_F(ExportCommand, FullprofWeightsComeFromTheCountsTheMapFileTells) {
  // One cell of data 2 over reference 1 with the Monitor 1000: the map file
  // holds 2000 with the error sqrt(3) x 1000. The intensity is 2 x 1000 x
  // 256 and the weight sqrt(2) / 1 x 1000 x 256.
  {
    test::Hdf5Writer w(dir_ + "/one.h5");
    w.Doubles(w.root(), "Data", {1}, {2000.0});
    w.Doubles(w.root(), "Sigma", {1}, {std::sqrt(3.0) * 1000.0});
    w.Doubles(w.root(), "Axes0", {1}, {19.7});
  }
  auto run = RunCli("export one.h5 --format fullprof --out one.XY", dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read(dir_ + "/one.XY"), "         19.700 512000.00000000     362038.6720\r\n");

  // Counts of 0.5 over a reference of 4 with the monitor 10 (a normalised
  // curve): value 1.25, weight sqrt(0.5) / 4 x 10 x 256 = 452.5483.
  {
    test::Hdf5Writer w(dir_ + "/fraction.h5");
    w.Doubles(w.root(), "Data", {2}, {1.25, 0.0});
    w.Doubles(w.root(), "Sigma", {2}, {std::sqrt(1.5) * 10.0 / 4.0, 1.0});
    w.Doubles(w.root(), "Axes0", {2}, {5.0, 6.0});
  }
  run = RunCli("export fraction.h5 --format fullprof --out fraction.XY", dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read(dir_ + "/fraction.XY"),
            "          5.000    320.00000000        452.5483\r\n          6.000      0.00000000          0.0000\r\n");

  // A map file that does not tell the counts gives no weight column, and
  // says why; without the column it is written.
  {
    test::Hdf5Writer w(dir_ + "/bare.h5");
    w.Doubles(w.root(), "Data", {2}, {2.0, 3.0});
    w.Doubles(w.root(), "Axes0", {2}, {10.0, 20.0});
  }
  {
    test::Hdf5Writer w(dir_ + "/negative.h5");
    w.Doubles(w.root(), "Data", {2}, {2.0, -3.0});
    w.Doubles(w.root(), "Sigma", {2}, {std::sqrt(3.0), 1.0});
    w.Doubles(w.root(), "Axes0", {2}, {10.0, 20.0});
  }
  struct Case {
    std::string file, why;
  } refused[] = {{"bare.h5", "it has no \"Sigma\""}, {"negative.h5", "first: cell 1"}};
  for (const Case& c : refused) {
    run = RunCli("export " + c.file + " --format fullprof --out refused.XY", dir_);
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_NE(run.err.find("gives no true weight"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/refused.XY")) << c.file;
  }
  run = RunCli("export bare.h5 --format fullprof --no-weight --out bare.XY", dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read(dir_ + "/bare.XY"), "         10.000    512.00000000 \r\n         20.000    768.00000000 \r\n");
}
