// kestrel-cli fit-background on a map file with a known radial background:
// the fitted coefficients, the whole model map written with --out, the
// fitted configuration; bad input is refused clearly.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "MapFileReader.h"
#include "export/MapFileHdf5.h"
#include "numeric/DoubleMap.h"
#include "xml/XmlDocument.h"
#include "support/TestFolder.h"

namespace kestrel::clitest {
namespace {

namespace fs = std::filesystem;

constexpr double kA[7] = {50.0, -8.0, 3.0, -0.5, 0.04, 0.002, -0.0003};

double Background(double x, double y, double z) {
  const double d = std::sqrt(x * x + y * y + z * z);
  double v = 0;
  for (int k = 0; k < 7; ++k) v += kA[k] * std::pow(d, k);
  return v;
}

class FitBackgroundCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = kestrel::testsupport::NewFolder("kestrel-bgcli");
    fs::create_directories(dir_);
    DoubleMap map;
    ASSERT_TRUE(map.Create(30, 24, 6));
    const double origin[3] = {-1.5, -1.2, -0.25}, step = 0.1;
    for (int a = 1; a <= 3; ++a) {
      map.SetOrigin(a, origin[a - 1]);
      map.SetStep(a, step);
      for (int k = 0; k < map.AxisSize(a); ++k) map.Axis(a)->SetValue(k, origin[a - 1] + k * step);
    }
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 30; ++i)
          if ((i + j + k) % 11 != 0)
            map.Set(Background(-1.5 + 0.1 * i, -1.2 + 0.1 * j, -0.25 + 0.1 * k), 1.0, i, j, k);
    std::string error;
    ASSERT_TRUE(WriteMapHdf5(map, 1.0, Path("map.h5"), &error)) << error;
    // A map file whose cells all are empty: written as zeros.
    DoubleMap zero;
    zero.Create(4, 4, 4);
    for (int i = 0; i < 4; ++i) zero.Set(0.0, 0.0, i, 0, 0);
    ASSERT_TRUE(WriteMapHdf5(zero, 1.0, Path("empty.h5"), &error)) << error;
    // Real zeros beside empty cells: 4 x 4 x 4 cells, 16 of them empty
    // (no reference), 8 measured as 0, 40 measured as 1.
    DoubleMap zeros;
    ASSERT_TRUE(zeros.Create(4, 4, 4));
    for (int c = 0; c < 64; ++c) {
      if (c % 4 == 3) continue;
      zeros.Set(c % 8 == 1 ? 0.0 : 1.0, 1.0, c % 4, (c / 4) % 4, c / 16);
    }
    ASSERT_TRUE(WriteMapHdf5(zeros, 1.0, Path("zeros.h5"), &error)) << error;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Path(const std::string& name) { return (dir_ / name).string(); }
  static fs::path dir_;
};

fs::path FitBackgroundCommandTest::dir_;

TEST_F(FitBackgroundCommandTest, FindsTheCoefficientsAndWritesTheModelMap) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // The map holds the polynomial without noise: chi-square falls towards 0
  // by orders of magnitude per step, past the default 10 iterations.
  std::ofstream(Path("long.xml")) << "<FitConfigure><General><Integer name=\"MaxIter\" value=\"100\" /></General>"
                                     "</FitConfigure>";
  const CliRun run = RunCli(
      "fit-background map.h5 --config long.xml --fit a0,a1,a2,a3,a4,a5,a6 --threads 2 --out fitted.h5 "
      "--config-out fitted.xml",
      dir_.string());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("**** DoubleMap Fit ****"), std::string::npos);
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(Path("fitted.xml")));
  for (int k = 0; k < 7; ++k) {
    const XmlNode p = doc.SelectSingleNode("/FitConfigure/Background/Fit[@name='a" + std::to_string(k) + "']");
    ASSERT_TRUE(p) << k;
    EXPECT_NEAR(std::stod(p.Attribute("value").value_or("0")), kA[k], 1e-6 * (1 + std::fabs(kA[k]))) << "a" << k;
    EXPECT_EQ(p.Attribute("fit").value_or(""), "1");
  }
  const test::MapDataset fitted = test::ReadMapDataset(Path("fitted.h5"), "Data");
  ASSERT_EQ(fitted.dims.size(), 3u);
  EXPECT_EQ(fitted.dims[0], 6u);
  EXPECT_EQ(fitted.dims[2], 30u);
  // Every cell, also those the map left empty, holds the model.
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 24; ++j)
      for (int i = 0; i < 30; ++i) {
        const double expected = Background(-1.5 + 0.1 * i, -1.2 + 0.1 * j, -0.25 + 0.1 * k);
        ASSERT_NEAR(fitted.values[static_cast<std::size_t>(i + 30 * (j + 24 * k))], expected, 1e-5 * std::fabs(expected));
      }
  // The fitted configuration starts the next run.
  const CliRun again = RunCli("fit-background map.h5 --config fitted.xml", dir_.string());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Config-File: fitted.xml\n"), std::string::npos) << again.out.substr(0, 300);
}

TEST_F(FitBackgroundCommandTest, ParametersHeldByTheFitAreMarkedWithWhy) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // a1 .. a6 stay 0: Factor Y never acts on the model, a0 does.
  const CliRun run = RunCli("fit-background map.h5 --fit \"Factor Y,a0\"", dir_.string());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("  Factor Y = 1  (held: no effect on the data)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Factor X = 1  (held)\n"), std::string::npos);
  const std::size_t a0 = run.out.find("  a0       = ");
  ASSERT_NE(a0, std::string::npos);
  const std::string line = run.out.substr(a0, run.out.find('\n', a0) - a0);
  EXPECT_EQ(line.find("held"), std::string::npos) << line;
}

TEST_F(FitBackgroundCommandTest, CellsMeasuredAsZeroCountInTheMean) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // Counts of 0 and 1 have the same deviation, so a0 is the plain mean of
  // the 48 measured cells: 40 / 48. Without the zeros it would be 1.
  const CliRun run = RunCli("fit-background zeros.h5 --fit a0", dir_.string());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::size_t a0 = run.out.find("  a0       = ");
  ASSERT_NE(a0, std::string::npos) << run.out;
  EXPECT_NEAR(std::stod(run.out.substr(a0 + 13)), 40.0 / 48.0, 1e-8) << run.out.substr(a0, 40);
}

TEST_F(FitBackgroundCommandTest, AFitStoppedByMaxIterIsNotTrusted) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  std::ofstream(Path("one-step.xml")) << "<FitConfigure><General><Integer name=\"MaxIter\" value=\"1\" /></General>"
                                         "</FitConfigure>";
  CliRun run = RunCli("fit-background map.h5 --config one-step.xml --fit a0,a1,a2,a3,a4,a5,a6 --out one.h5",
                      dir_.string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("Die Anpassung ist nicht vertrauenswürdig: nach 1 Iterationen (MaxIter) nicht konvergiert."),
            std::string::npos)
      << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
  EXPECT_NE(run.err.find("the fit cannot be trusted (nach 1 Iterationen (MaxIter) nicht konvergiert)"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(Path("one.h5")));
  // Asked for, the results are written; the verdict stays.
  run = RunCli("fit-background map.h5 --config one-step.xml --fit a0,a1,a2,a3,a4,a5,a6 --out one.h5 --write-untrusted",
               dir_.string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(fs::exists(Path("one.h5")));
}

TEST_F(FitBackgroundCommandTest, RefusesBadInputClearly) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  CliRun run = RunCli("fit-background empty.h5 --out never.h5", dir_.string());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("no cell with a value"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(Path("never.h5")));
  std::ofstream(Path("bad.xml")) << "this is not XML <";
  run = RunCli("fit-background map.h5 --config bad.xml --out never.h5", dir_.string());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("bad.xml: At line"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(Path("never.h5")));
  std::ofstream(Path("notmap.h5")) << "plain text";
  run = RunCli("fit-background notmap.h5", dir_.string());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("not an HDF5 file"), std::string::npos) << run.err;
  run = RunCli("fit-background map.h5 --fit a9", dir_.string());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("no parameter 'a9'"), std::string::npos) << run.err;

  // The axes give the cells' coordinates, from which the background is
  // computed: an axis whose origin is NaN, or one that does not match the
  // map, is no map to fit (the cells were counted from 0 in steps of 1).
  const struct {
    const char* file;
    const char* axis;
    hsize_t size;
    const char* reason;
  } damaged[] = {
      {"nan-axis.h5", "Axes1", 24, "nan-axis.h5: element 0 of its axis \"Axes1\" is not a finite number (nan)"},
      {"short-axis.h5", "Axes2", 2, "short-axis.h5: its axis \"Axes2\" cannot be read or does not match"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.file);
    fs::copy_file(Path("map.h5"), Path(d.file));
    const hid_t f = H5Fopen(Path(d.file).c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    H5Ldelete(f, d.axis, H5P_DEFAULT);
    std::vector<double> values(d.size, 0.5);
    values[0] = NAN;
    const hid_t space = H5Screate_simple(1, &d.size, nullptr);
    const hid_t set = H5Dcreate2(f, d.axis, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Dclose(set);
    H5Sclose(space);
    H5Fclose(f);
    run = RunCli(std::string("fit-background ") + d.file + " --out never.h5", dir_.string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(d.reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("never.h5")));
  }

  // A cell with a value that is no finite number (a file edited by another
  // tool) would be left out of the fit without a word. Cell [3, 2, 1] holds
  // a value; cell [0, 0, 0] is empty, and what it holds is no value. A file
  // without "Empty" tells its empty cells by "Sigma", which is then read.
  const struct {
    const char* file;
    const char* dataset;
    hsize_t at[3];
    double value;
    bool withoutEmpty;
    const char* reason;  // empty: the fit runs
  } poisoned[] = {
      {"nan-cell.h5", "Data", {3, 2, 1}, NAN, false,
       "nan-cell.h5: cell [3, 2, 1] of its \"Data\" is not a finite number (nan); only an empty cell may hold one"},
      {"inf-cell.h5", "Data", {5, 23, 29}, -HUGE_VAL, false,
       "inf-cell.h5: cell [5, 23, 29] of its \"Data\" is not a finite number (-inf)"},
      {"old-nan-cell.h5", "Data", {3, 2, 1}, NAN, true,
       "old-nan-cell.h5: cell [3, 2, 1] of its \"Data\" is not a finite number (nan)"},
      {"old-inf-sigma.h5", "Sigma", {3, 2, 1}, HUGE_VAL, true,
       "old-inf-sigma.h5: cell [3, 2, 1] of its \"Sigma\" is not a finite number (inf)"},
      {"nan-empty.h5", "Data", {0, 0, 0}, NAN, false, ""},
  };
  for (const auto& p : poisoned) {
    SCOPED_TRACE(p.file);
    fs::copy_file(Path("map.h5"), Path(p.file));
    const hid_t f = H5Fopen(Path(p.file).c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    if (p.withoutEmpty) H5Ldelete(f, "Empty", H5P_DEFAULT);
    const hid_t set = H5Dopen2(f, p.dataset, H5P_DEFAULT);
    const hid_t space = H5Dget_space(set);
    const hsize_t one[3] = {1, 1, 1};
    H5Sselect_hyperslab(space, H5S_SELECT_SET, p.at, nullptr, one, nullptr);
    const hid_t cell = H5Screate_simple(3, one, nullptr);
    EXPECT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, cell, space, H5P_DEFAULT, &p.value), 0);
    H5Sclose(cell);
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(f);
    run = RunCli(std::string("fit-background ") + p.file, dir_.string());
    if (*p.reason == '\0') {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(p.reason), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kestrel::clitest
