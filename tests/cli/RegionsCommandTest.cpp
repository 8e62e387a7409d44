// kestrel-cli regions: the peak search of a dataset and of a map file with
// known peaks (centres computed here from the formulas), the list of a
// manipulation file, and the refusals.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"

namespace kestrel::clitest {
namespace {

constexpr int kNx = 40;
constexpr int kNy = 30;

double Surface(int i, int j) {
  const double a = (i - 12.0) * (i - 12.0) + (j - 9.0) * (j - 9.0);
  const double b = (i - 30.0) * (i - 30.0) + (j - 21.0) * (j - 21.0);
  return 1.0 + 90.0 * std::exp(-a / 2.0) + 30.0 * std::exp(-b / 2.0);
}

void WriteDoubles(hid_t where, const char* name, const std::vector<hsize_t>& dims, const std::vector<double>& v) {
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t set = H5Dcreate2(where, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
  H5Dclose(set);
  H5Sclose(space);
}

std::vector<double> Image() {
  std::vector<double> v;
  for (int j = 0; j < kNy; ++j)
    for (int i = 0; i < kNx; ++i) v.push_back(Surface(i, j));
  return v;
}

// The fields of the printed lines.
std::vector<std::vector<std::string>> Lines(const std::string& out) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t p; (p = line.find(' ', start)) != std::string::npos; start = p + 1)
      fields.push_back(line.substr(start, p - start));
    lines.push_back(fields);
  }
  return lines;
}

class RegionsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    char name[] = "/tmp/kestrel-regions-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(RegionsCommandTest, SearchFindsThePeaksOfADatasetAndOfAMapFile) {
  // A dataset [rows, columns] in a plain HDF5 file, and a map file with
  // axis values.
  const hid_t f = H5Fcreate((dir_ + "/image.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t g = H5Gcreate2(f, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  WriteDoubles(g, "image", {kNy, kNx}, Image());
  H5Gclose(g);
  H5Fclose(f);
  const hid_t m = H5Fcreate((dir_ + "/map.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  WriteDoubles(m, "Data", {kNy, kNx}, Image());
  std::vector<double> ax, ay;
  for (int i = 0; i < kNx; ++i) ax.push_back(-1.0 + 0.05 * i);
  for (int j = 0; j < kNy; ++j) ay.push_back(2.0 + 0.1 * j);
  WriteDoubles(m, "Axes0", {kNx}, ax);
  WriteDoubles(m, "Axes1", {kNy}, ay);
  H5Fclose(m);

  // The centre of mass over the 9 x 9 box around the highest cell (12, 9).
  double s = 0, si = 0, sj = 0;
  for (int j = 5; j <= 13; ++j)
    for (int i = 8; i <= 16; ++i) {
      s += Surface(i, j);
      si += i * Surface(i, j);
      sj += j * Surface(i, j);
    }
  const double ci = si / s, cj = sj / s;
  const double half = std::sqrt(std::fabs(std::log(0.5) / std::log(2.0))) * 0.2;

  CliRun run = RunCli(
      "regions search image.h5 Root/entry/image --cut 50 --fwhm 0.2,0.2,0.2 --out found.xml "
      "--detector ADET1",
      dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;  // the weaker peak is below the cut
  ASSERT_EQ(lines[0].size(), 17u);
  EXPECT_EQ(lines[0][0], "Sphere");
  EXPECT_EQ(lines[0][1], "ADET1");
  EXPECT_EQ(lines[0][5], "x?");
  EXPECT_NEAR(std::stod(lines[0][6]), ci, 2e-6);
  EXPECT_NEAR(std::stod(lines[0][9]), cj, 2e-6);
  EXPECT_NEAR(std::stod(lines[0][7]), half, 2e-6);
  EXPECT_NEAR(std::stod(lines[0][15]), Surface(12, 9), 2e-6);
  // The file lists the same region.
  CliRun list = RunCli("regions list found.xml", dir_);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, run.out);

  // The map file holds no "Sigma": the counts that decide where the search
  // starts are unknown, unless the values are to stand for them.
  run = RunCli("regions search map.h5 --mode 11 --monitor 2 --cut 10 --out found2.xml", dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("map.h5"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\"Sigma\""), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/found2.xml"));
  run = RunCli("regions search map.h5 --mode 11 --monitor 2 --cut 10 --values-as-counts --out found2.xml", dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  lines = Lines(run.out);
  // The weakest peak sets the lower end of the cut: it never stays.
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0][5], "H");
  EXPECT_EQ(lines[0][8], "K");
  EXPECT_EQ(lines[0][11], "L");
  EXPECT_NEAR(std::stod(lines[0][6]), -1.0 + 0.05 * ci, 2e-6);
  EXPECT_NEAR(std::stod(lines[0][9]), 2.0 + 0.1 * cj, 2e-6);
  EXPECT_NEAR(std::stod(lines[0][15]), 2.0 * Surface(12, 9), 2e-6);
}

TEST_F(RegionsCommandTest, BadInputGetsAMessageAndAnExitCode) {
  std::ofstream(dir_ + "/plain.xml") << "1 0 0 55\n";
  std::ofstream(dir_ + "/other.xml") << "<parameters><delete/></parameters>\n";
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"regions list plain.xml", 1, "Can not load file."},
      {"regions list missing.xml", 1, "missing.xml"},
      {"regions", 2, "required"},
      {"regions search plain.xml --out r.xml --pixels 1", 2, "--pixels"},
      {"regions search plain.xml --out r.xml --cut 100", 2, "Relative cut"},
      {"regions search plain.xml --out r.xml --fwhm 1,2", 2, "--fwhm"},
      {"regions search plain.xml --out r.xml", 1, "plain.xml"},
      {"regions list other.xml", 1, "<parameters>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = RunCli(c.args, dir_);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/r.xml"));
  }
}

TEST_F(RegionsCommandTest, ThePartsOfTheCommandShowTheirOwnHelp) {
  // Help comes before the checks of the arguments, as for every command.
  const struct {
    const char* args;
    const char* option;
  } cases[] = {{"regions list --help", "FILE"}, {"regions search --help", "--fwhm"}, {"regions search -h", "--cut"}};
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args, dir_);
    EXPECT_EQ(run.status, 0) << c.args << "\n" << run.err;
    EXPECT_NE(run.out.find(c.option), std::string::npos) << c.args << "\n" << run.out;
    EXPECT_EQ(run.err.find("required"), std::string::npos) << c.args << "\n" << run.err;
  }
}

}  // namespace
}  // namespace kestrel::clitest
