// kestrel-cli powder: the diffractogram of a simulated silicon powder peaks
// at the ring angles; the step, the row limits, the frame and the detector
// choice change it as in the powder views; bad options are refused.
#include <gtest/gtest.h>

#include "CliRun.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "simulate/MeasurementSimulator.h"
#include "simulate/NexusWriter.h"
#include "simulate/PowderPattern.h"
#include "simulate/SimulatedInstrument.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;

CliRun Cli(const std::string& args) { return kestrel::clitest::RunCli(args); }

struct Bin {
  double twoTheta;
  double value;
};

std::vector<Bin> Parse(const std::string& text) {
  std::vector<Bin> bins;
  std::istringstream in(text);
  Bin b{};
  while (in >> b.twoTheta >> b.value) bins.push_back(b);
  return bins;
}

kestrel::sim::SimulationSettings Settings() {
  kestrel::sim::SimulationSettings s;
  s.kind = kestrel::sim::SampleKind::Powder;
  s.frames = 3;
  s.detectors = 2;
  return s;
}

class PowderCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::testsupport::CurrentTestFolder("kestrel_powdercli");
    fs::remove_all(dir);
    fs::create_directories(dir);
    kestrel::sim::SimulationSettings s = Settings();
    s.out = (dir / "p.nxs").string();
    file = s.out;
    std::string error;
    ASSERT_TRUE(kestrel::sim::SimulateMeasurement(s, error)) << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string file;
};

TEST_F(PowderCommand, DiffractogramPeaksAtTheRingsAndFollowsItsParameters) {
  const CliRun all = Cli("powder " + file);
  ASSERT_EQ(all.status, 0);
  const std::vector<Bin> bins = Parse(all.out);
  ASSERT_GT(bins.size(), 100u);
  // The strongest bin lies within one bin of a ring.
  Bin top = bins.front();
  for (const Bin& b : bins)
    if (b.value > top.value) top = b;
  const kestrel::sim::SimulatedInstrument instrument(Settings());
  const kestrel::sim::PowderPattern pattern(instrument);
  double nearest = 1e9;
  for (const auto& ring : pattern.Rings()) nearest = std::min(nearest, std::abs(top.twoTheta + 0.05 - ring.twoTheta));
  EXPECT_LE(nearest, 0.1) << "strongest bin at " << top.twoTheta;

  // 0.5 degree bins: every printed angle is a multiple of the step.
  const std::vector<Bin> coarse = Parse(Cli("powder --step 0.5 " + file).out);
  ASSERT_FALSE(coarse.empty());
  for (const Bin& b : coarse) EXPECT_NEAR(std::remainder(b.twoTheta, 0.5), 0.0, 1e-9) << b.twoTheta;
  EXPECT_LT(coarse.size(), bins.size());

  // Rows limited to 100 ... 139, one detector or one frame see a part.
  const std::vector<Bin> band = Parse(Cli("powder --rows 0,140,0,100 " + file).out);
  const std::vector<Bin> one = Parse(Cli("powder --detectors 0 " + file).out);
  const std::vector<Bin> frame = Parse(Cli("powder --frame 1 " + file).out);
  auto differs = [&bins](const std::vector<Bin>& part) {
    if (part.empty()) return false;
    if (part.size() != bins.size()) return true;
    for (std::size_t k = 0; k < part.size(); ++k)
      if (part[k].twoTheta != bins[k].twoTheta || part[k].value != bins[k].value) return true;
    return false;
  };
  EXPECT_TRUE(differs(band));
  EXPECT_FALSE(one.empty());
  EXPECT_LT(one.size(), bins.size());
  ASSERT_FALSE(frame.empty());
  EXPECT_NE(frame.front().value, bins.front().value);
}

TEST_F(PowderCommand, EfficiencyOfAnotherSizeThanTheFramesIsRefusedWithBothSizes) {
  // One detector of 256 x 256 pixels whose efficiency dataset has the
  // values of 128 x 128 pixels.
  kestrel::sim::NexusWriter w;
  const std::string path = (dir / "small-efficiency.nxs").string();
  ASSERT_TRUE(w.Create(path, false));
  ASSERT_TRUE(w.OpenGroup("entry_1", "NXentry"));
  ASSERT_TRUE(w.OpenGroup("Q4", "NXinstrument"));
  ASSERT_TRUE(w.OpenGroup("ADET1", "NXdetector"));
  std::vector<std::int32_t> frame(256 * 256, 5);
  ASSERT_TRUE(w.BeginFrames("data", 1, 256, 256, false, "counts"));
  ASSERT_TRUE(w.PutFrame(0, frame.data()));
  ASSERT_TRUE(w.EndFrames());
  ASSERT_TRUE(w.WriteDoubles("polar_angle", {35.0}, "degrees"));
  ASSERT_TRUE(w.OpenGroup("efficiency", "NXdata"));
  ASSERT_TRUE(w.WriteDoubles("efficiency", std::vector<double>(128 * 128, 1.0)));
  w.CloseGroup();
  w.CloseGroup();
  w.CloseGroup();
  w.CloseGroup();
  ASSERT_TRUE(w.Close());
  const CliRun run = Cli("powder " + path);
  EXPECT_EQ(run.status, 1) << run.out.substr(0, 300);
  EXPECT_NE(run.err.find("has 16384 values, the frames of ADET1 have 256 x 256 pixels"), std::string::npos) << run.err;
}

TEST_F(PowderCommand, RefusesBadOptions) {
  const std::vector<std::string> bad = {
      "powder",                                 // no file
      "powder --step 0 " + file,                // step out of range
      "powder --step nan " + file,              // not a number
      "powder --rows 1,2,3 " + file,            // three coefficients
      "powder --detectors 7 " + file,           // no such detector
      "powder --frame -1 " + file,              // bad frame
      "powder --out " + file + " " + file,      // would overwrite the measurement
  };
  for (const std::string& args : bad) EXPECT_EQ(Cli(args).status, 2) << args;
  EXPECT_EQ(Cli("powder " + (dir / "missing.nxs").string()).status, 1);
  // A frame beyond the data projects nothing.
  EXPECT_EQ(Cli("powder --frame 99 " + file).status, 1);
}

}  // namespace
