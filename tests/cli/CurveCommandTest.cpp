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

}  // namespace
