// kestrel-cli cut: the rows of a cut through a small measurement with known
// cell values, the map file, and refused input.
#include <gtest/gtest.h>

#include "CliRun.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "simulate/NexusWriter.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;

CliRun Cli(const std::string& args) { return kestrel::clitest::RunCli(args); }

class CutCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::testsupport::CurrentTestFolder("kestrel_cutcli");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Frames [2, 3, 4]: frame k, row j, column i holds 100 k + 10 j + i;
    // "line" has rank 1.
    kestrel::sim::NexusWriter w;
    ASSERT_TRUE(w.Create(In("m.nxs"), false));
    w.OpenGroup("entry_1", "NXentry");
    w.OpenGroup("data", "NXdata");
    w.WriteInts("line", {1, 2, 3});
    w.BeginFrames("counts", 2, 3, 4, false, "counts");
    for (int k = 0; k < 2; ++k) {
      std::vector<std::int32_t> frame(12);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(j * 4 + i)] = 100 * k + 10 * j + i;
      w.PutFrame(k, frame.data());
    }
    w.EndFrames();
    w.CloseGroup();
    w.CloseGroup();
    ASSERT_TRUE(w.Close()) << w.Error();
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string In(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(CutCommand, PrintsTheSumsOfEveryPointAndWritesTheMap) {
  const std::string data = In("m.nxs") + " Root/entry_1/data/counts";
  // Row 1 of frame 1, drawn backwards: the optimal number is 4 points.
  CliRun run = Cli("cut " + data + " --from 3,1,1 --to 0,1,1");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0 110 10.48808848\n1 111 10.53565375\n2 112 10.58300524\n3 113 10.63014581\n");
  // Along Z with a box of three columns (X 0.5 ... 2.5 covers columns 0 to 2)
  // and the whole of the Y range: each point sums 9 cells.
  run = Cli("cut " + data + " --from 1.5,1,0 --to 1.5,1,1 --width 2,2,0 --axis z");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0 11 1.105541597\n1 111 3.511884584\n");
  run = Cli("cut " + data + " --from 0,0 --to 3,0 --points 3 --out " + In("cut.h5"));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(fs::exists(In("cut.h5")));
}

TEST_F(CutCommand, RefusesBadInput) {
  const std::string data = In("m.nxs") + " Root/entry_1/data/counts";
  struct Case {
    std::string args;
    int code;
  };
  const std::vector<Case> cases = {
      {"cut " + data + " --from 0,1,0 --to 3,1,0 --points 1", 1},      // fewer than two points
      {"cut " + data + " --from 0,1,0 --to 3,1,0 --points 99999999999", 1},
      {"cut " + data + " --from 1,0,0 --to 1,2,0", 1},                 // one point along X
      {"cut " + data + " --from nan,1,0 --to 3,1,0 --points 4", 1},
      {"cut " + In("m.nxs") + " Root/entry_1/data/line --from 0,0 --to 2,0", 1},
      {"cut " + In("m.nxs") + " Root/entry_1/nothing --from 0,0 --to 2,0", 1},
      {"cut " + In("missing.nxs") + " Root/entry_1/data/counts --from 0,0 --to 2,0", 1},
      {"cut " + data + " --from 0,x --to 3,1", 2},
      {"cut " + data + " --from 0 --to 3,1", 2},
      {"cut " + data + " --from 0,1,2,3 --to 3,1", 2},
      {"cut " + data + " --to 3,1", 2},
      {"cut " + data + " --from 0,1 --to 3,1 --axis w", 2},
      {"cut " + data + " --from 0,1 --to 3,1 --points many", 2},
      {"cut " + data + " --from 0,1 --to 3,1 --out " + In("m.nxs"), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Cli(c.args).status, c.code) << c.args;
  EXPECT_TRUE(fs::exists(In("m.nxs")));
}

}  // namespace
