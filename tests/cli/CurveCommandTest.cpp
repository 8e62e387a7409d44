// kestrel-cli curve: a dataset's curves as data tuples, refusals with a
// non-zero exit for paths that name no curve data.
#include <gtest/gtest.h>

#include "CliRun.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "simulate/NexusWriter.h"
#include "support/NamedAxesFile.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;

CliRun Cli(const std::string& args) { return kestrel::clitest::RunCli(args); }

class CurveCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::testsupport::CurrentTestFolder("kestrel_curvecli");
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = (dir / "c.nxs").string();
    // entry_1/counts = 3, 0, 12.25 and entry_1/ADET1/data [2, 2, 3]
    // (element k = k).
    kestrel::sim::NexusWriter w;
    ASSERT_TRUE(w.Create(file, false));
    w.OpenGroup("entry_1", "NXentry");
    w.WriteDoubles("counts", {3.0, 0.0, 12.25});
    w.OpenGroup("ADET1", "NXdetector");
    std::vector<std::int32_t> frames(12);
    for (int k = 0; k < 12; ++k) frames[static_cast<std::size_t>(k)] = k;
    w.BeginFrames("data", 2, 2, 3, false, "counts");
    w.PutFrame(0, frames.data());
    w.PutFrame(1, frames.data() + 6);
    w.EndFrames();
    w.CloseGroup();
    w.CloseGroup();
    ASSERT_TRUE(w.Close()) << w.Error();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string file;
};

TEST_F(CurveCommand, PrintsTheCurvesOfADataset) {
  CliRun run = Cli("curve " + file + " Root/entry_1/counts");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "              0 \t               3 \t         1.73205\n"
            "              1 \t               0 \t               0\n"
            "              2 \t           12.25 \t             3.5\n");
  // The Monitor scales value and error alike; the values stay the data.
  run = Cli("curve " + file + " Root/entry_1/counts --monitor 4");
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("              2 \t           12.25 \t             3.5\n"), std::string::npos);
  // Rank 3: one curve per frame, the mean over the rows; with it two
  // triples per row.
  run = Cli("curve " + file + " Root/entry_1/ADET1/data");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "              0 \t             1.5 \t        0.866025\t              0 \t             7.5 \t         1.93649");
}

TEST_F(CurveCommand, RefusesPathsWithoutCurves) {
  EXPECT_EQ(Cli("curve " + file + " Root/entry_1/nothing").status, 1);
  EXPECT_EQ(Cli("curve " + file + " Root/entry_1").status, 1);  // a group
  EXPECT_EQ(Cli("curve " + (dir / "missing.nxs").string() + " Root/entry_1/counts").status, 1);
  EXPECT_EQ(Cli("curve " + file + " Root/entry_1/counts --monitor x").status, 2);
  EXPECT_EQ(Cli("curve " + file).status, 2);
}


// A dataset that names its axes: X is that axis, the first line names it with
// its units; an axis that is named but missing fails the command.
TEST_F(CurveCommand, NamedAxesGiveTheXValuesAndTheirTitle) {
  const std::string named = (dir / "dmc.hdf").string();
  ASSERT_TRUE(kestrel::testsupport::WriteNamedAxesFile(named));
  // "axis" = 1 on two datasets: the one with "primary" = 1.
  CliRun run = Cli("curve " + named + " Root/entry1/data1/counts");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "# X: two_theta (degree)  Y: counts\n");
  EXPECT_NE(run.out.find("\n           18.3 \t              10 \t         3.16228\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n           98.1 \t              10 \t"), std::string::npos) << run.out;
  // The group's "axes" ([".", "two_theta"]) names the last dimension of the
  // image: three curves over two_theta.
  run = Cli("curve " + named + " Root/entry1/data2/image");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "# X: two_theta (degree)  Y: image\n");
  EXPECT_NE(run.out.find("\n          38.25 \t               1 \t               1\t          38.25 \t               6 \t"),
            std::string::npos)
      << run.out;
  // An axis itself is drawn over its index.
  run = Cli("curve " + named + " Root/entry1/data1/two_theta");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("              0 \t            18.3 \t", 0), 0u) << run.out;
  // Without named axes the index stays, without a first line.
  run = Cli("curve " + file + " Root/entry_1/counts");
  EXPECT_EQ(run.out.rfind("              0 \t", 0), 0u);
  // Named but not there.
  run = Cli("curve " + named + " Root/entry1/data3/counts");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("missing"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("dmc.hdf"), std::string::npos) << run.err;
}

}  // namespace
