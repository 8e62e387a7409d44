// kestrel-cli export over small map files: every format writes its files with
// the texts and bytes of the writers, named as the user asked.
#include <gtest/gtest.h>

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
      test::Hdf5Writer w(dir_ + "/curve.h5");
      w.Doubles(w.root(), "Data", {2}, {2.0, 3.0});
      w.Doubles(w.root(), "Axes0", {2}, {10.0, 20.0});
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
      {"cube.h5 --format plover --out cube.plv", {"cube.plv"}, "PloverFile Typ 2: Kestrel "},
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
      {"cube.h5 --format svg --out pic.svg", {"pic.svg"}, "<?xml"},
  };
  std::filesystem::create_directory(dir_ + "/out");
  for (const Case& c : cases) {
    const auto run = RunCli("export " + c.args, dir_);
    ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
    for (const std::string& file : c.files) EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + file)) << c.args << ": " << file;
    EXPECT_EQ(Read(dir_ + "/" + c.files.front()).substr(0, c.start.size()), c.start) << c.args;
  }
  // The density file: header and one byte per cell.
  const std::string density = Read(dir_ + "/density.df3");
  ASSERT_EQ(density.size(), 6u + 12u);
  EXPECT_EQ(static_cast<unsigned char>(density[6]), 21);   // 1 / (12 / 255)
  EXPECT_EQ(static_cast<unsigned char>(density[17]), 255);  // 12
  // The BMP's size: three cells wide, two high, 32 bits.
  const std::string bmp = Read(dir_ + "/pic_0001.bmp");
  ASSERT_EQ(bmp.size(), 54u + 3u * 2u * 4u);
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
      {"cube.h5 --format csv-tuple --out missing/c.csv", 1, "cannot create"},
  };
  for (const Case& c : cases) {
    const auto run = RunCli("export " + c.args, dir_);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args << ": " << run.err;
  }
}
