// kestrel-cli efficiency on simulated powder measurements whose counts were
// multiplied by a known pixel pattern: the file gives back the inverse of
// that pattern (the factor that corrects the counts), relative and with a
// mean of 1, within the counting noise; bad input is refused clearly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "CliRun.h"
#include "simulate/EfficiencyPattern.h"
#include "xml/XmlDocument.h"
#include "support/TestFolder.h"

namespace kestrel::clitest {
namespace {

namespace fs = std::filesystem;

class EfficiencyCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = kestrel::testsupport::NewFolder("kestrel-effcli");
    fs::create_directories(dir_);
    // Two overlapping detectors sweeping 49 to 63 degrees, where silicon
    // has no line: the flat background sees only the pattern.
    const CliRun sim = RunCli(
        "simulate --kind powder --frames 40 --detectors 2 --efficiency-pattern --detector-angles 55,56 "
        "--angle-step 0.05 --seed 5 --out flat.nxs",
        dir_.string());
    ASSERT_EQ(sim.status, 0) << sim.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Path(const std::string& name) { return (dir_ / name).string(); }
  static fs::path dir_;
};

fs::path EfficiencyCommandTest::dir_;

// (detector, x, y) -> value of every defined cell of an efficiency file.
std::map<std::tuple<int, int, int>, double> ReadCells(const std::string& file) {
  std::map<std::tuple<int, int, int>, double> cells;
  XmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(file)) << doc.LastError().reason;
  for (int d = 0; d < 4; ++d) {
    const XmlNode det = doc.SelectSingleNode("/Efficiency/ADET" + std::to_string(d + 1));
    if (!det) continue;
    for (const XmlNode& line : det.Children()) {
      if (!line.IsElement() || line.Name().rfind("LINE", 0) != 0) continue;
      const int y = std::stoi(line.Name().substr(4));
      std::istringstream tokens(line.Text());
      std::string token;
      for (int x = 0; tokens >> token; ++x)
        if (token != "#") cells[{d, x, y}] = std::stod(token);
    }
  }
  return cells;
}

TEST_F(EfficiencyCommandTest, GivesBackTheKnownPatternWithinTheCountingNoise) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  const CliRun run = RunCli("efficiency flat.nxs --threads 2 --out eff.xml", dir_.string());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("VESTAL COM: "), std::string::npos);
  EXPECT_NE(run.out.find("====== Efficiency Berechnung beendet. ======"), std::string::npos);
  const auto cells = ReadCells(Path("eff.xml"));
  ASSERT_GT(cells.size(), 100000u);
  // The factor that corrects the counts is 1 / pattern, scaled to a mean of 1.
  double inverseMean = 0;
  for (const auto& [key, value] : cells) {
    const auto [d, x, y] = key;
    inverseMean += 1.0 / sim::SimulatedEfficiency(d, x, y);
  }
  inverseMean /= static_cast<double>(cells.size());
  double chi2 = 0, mean = 0;
  for (const auto& [key, value] : cells) {
    const auto [d, x, y] = key;
    const double pattern = sim::SimulatedEfficiency(d, x, y);
    const double expected = 1.0 / pattern / inverseMean;
    // Relative noise of a pixel: 1 / sqrt(its counts over the 40 frames).
    const double noise = 1.0 / std::sqrt(sim::kPatternBackground * 40 * pattern);
    const double r = (value / expected - 1) / noise;
    chi2 += r * r;
    mean += value;
  }
  EXPECT_NEAR(mean / static_cast<double>(cells.size()), 1.0, 1e-5);
  EXPECT_LT(chi2 / static_cast<double>(cells.size()), 1.2);
}

TEST_F(EfficiencyCommandTest, FileLoadsIntoTheMeasurementItWasMadeFrom) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  const CliRun run = RunCli("efficiency flat.nxs --window 20,236,10,246 --out eff_window.xml", dir_.string());
  ASSERT_EQ(run.status, 0) << run.err;
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(Path("eff_window.xml")));
  EXPECT_EQ(doc.DocumentElement().Attribute("path").value_or(""), "Root/entry_1/Q4");
  const auto cells = ReadCells(Path("eff_window.xml"));
  EXPECT_EQ(cells.size(), 2u * 216u * 236u);
  EXPECT_EQ(cells.count({0, 19, 100}), 0u);
  EXPECT_EQ(cells.count({0, 20, 100}), 1u);
  EXPECT_EQ(cells.count({1, 235, 245}), 1u);
  EXPECT_EQ(cells.count({1, 236, 245}), 0u);
}

TEST_F(EfficiencyCommandTest, RefusesBadInputClearly) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  CliRun run = RunCli("efficiency missing.nxs --out e.xml", dir_.string());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("kestrel-cli efficiency:"), std::string::npos) << run.err;
  run = RunCli("efficiency flat.nxs --window 1,2,3 --out e.xml", dir_.string());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("--window needs"), std::string::npos) << run.err;
  run = RunCli("efficiency flat.nxs --out flat.nxs", dir_.string());
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(fs::exists(Path("e.xml")));
}

}  // namespace
}  // namespace kestrel::clitest
