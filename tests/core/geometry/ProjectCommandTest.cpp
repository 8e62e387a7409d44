// kestrel-cli project and copy: map files from a simulated measurement, and
// clear refusals (non-zero exits, never a crash) for bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "simulate/MeasurementSimulator.h"
#include "simulate/NexusWriter.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs the built kestrel-cli with its output thrown away and returns its exit code. A run that
// does not exit normally (a crash or a signal) gives -1, so it never matches the 0, 1 or 2 the
// tests expect.
int Cli(const std::string& args) {
  const std::string cli = std::string(KESTREL_BIN_DIR) + "/kestrel-cli";
  const int status = std::system((cli + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CliCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the binary there is nothing to run, so the test is skipped rather than failed.
    if (!fs::exists(std::string(KESTREL_BIN_DIR) + "/kestrel-cli")) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::testsupport::CurrentTestFolder("kestrel_projectcli");
    // Clearing the folder first means that leftovers from an earlier run cannot make a fs::exists
    // check pass.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string In(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(CliCommands, ProjectAndCopyASimulatedMeasurement) {
  kestrel::sim::SimulationSettings s;
  s.kind = kestrel::sim::SampleKind::Powder;
  s.frames = 3;
  s.detectors = 2;
  s.out = In("p.nxs");
  std::string error;
  ASSERT_TRUE(kestrel::sim::SimulateMeasurement(s, error)) << error;
  const std::string file = In("p.nxs");
  // Modes 4 and 8 are left out here: mode 4 is expected to be refused below, and mode 8 only
  // appears in the refusal test.
  for (const char* mode : {"0", "1", "2", "3", "5", "6", "7", "9"}) {
    const std::string out = In(std::string("m") + mode + ".h5");
    EXPECT_EQ(Cli(std::string("project --mode ") + mode + " " + file + " --out " + out), 0) << mode;
    EXPECT_TRUE(fs::exists(out)) << mode;
  }
  // One frame of one detector, with 0.05-degree bins.
  EXPECT_EQ(Cli("project --mode 5 --bin 0.05 --frame 2 --detectors ADET2 " + file + " --out " + In("f.h5")), 0);
  EXPECT_EQ(Cli("copy " + file + " Root/entry_1/Q4/ADET1/data --out " + In("c.h5")), 0);
  EXPECT_EQ(Cli("copy " + file + " --detectors all --efficiency --out " + In("d.h5")), 0);
  // The measurement itself is never written.
  const auto size = fs::file_size(file);
  EXPECT_EQ(Cli("project --mode 5 " + file + " --out " + In("p.nxs")), 2);
  // "./p.nxs" names the input file by another spelling and must be refused as well.
  EXPECT_EQ(Cli("copy " + file + " Root/entry_1/Q4/ADET1/data --out " + In("./p.nxs")), 2);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), size);
  // The simulation has 3 frames (0 to 2), so frame 3 is out of range.
  EXPECT_EQ(Cli("project --mode 5 " + file + " --frame 3 --out " + In("x.h5")), 1);  // frame out of range
  EXPECT_EQ(Cli("project --mode 5 " + file + " --detectors ADET7 --out " + In("x.h5")), 2);
  EXPECT_EQ(Cli("project --mode 4 " + file + " --out " + In("x.h5")), 2);
  EXPECT_EQ(Cli("project --mode 5 --bin 0 " + file + " --out " + In("x.h5")), 2);
  EXPECT_EQ(Cli("project " + file + " --out " + In("x.h5")), 2);
  EXPECT_EQ(Cli("project --mode 5 " + In("missing.nxs") + " --out " + In("x.h5")), 1);
  EXPECT_EQ(Cli("copy " + file + " Root/entry_1/nothing --out " + In("x.h5")), 1);
  // None of the failed commands may leave an output file behind.
  EXPECT_FALSE(fs::exists(In("x.h5")));
}

TEST_F(CliCommands, BadMeasurementsAreRefused) {
  // ADET1 has data of the wrong shape, ADET2 none; the monitor is 0.
  kestrel::sim::NexusWriter w;
  ASSERT_TRUE(w.Create(In("bad.nxs"), false));
  w.OpenGroup("entry_1", "NXentry");
  w.OpenGroup("monitor", "NXmonitor");
  // A monitor of all zeros.
  w.WriteInts("data", {0, 0});
  w.CloseGroup();
  w.OpenGroup("Q4", "NXinstrument");
  w.OpenGroup("ADET1", "NXdetector");
  // Four values of rank 1, where the detector data has three dimensions in a proper measurement.
  w.WriteInts("data", {1, 2, 3, 4});
  w.WriteDouble("polar_angle", 30.0);
  w.CloseGroup();
  w.OpenGroup("ADET2", "NXdetector");
  w.WriteDouble("polar_angle", 60.0);
  w.CloseGroup();
  w.CloseGroup();
  w.CloseGroup();
  ASSERT_TRUE(w.Close()) << w.Error();
  const std::string file = In("bad.nxs");
  // Every projection mode tried fails with exit code 1 on this file.
  for (const char* mode : {"0", "1", "5", "8"})
    EXPECT_EQ(Cli(std::string("project --mode ") + mode + " " + file + " --out " + In("x.h5")), 1) << mode;
  EXPECT_EQ(Cli("copy " + file + " Root/entry_1/Q4/ADET1/data --out " + In("x.h5")), 0);  // rank 1 copies
  // Copying all detectors fails on this file and must leave no output file.
  EXPECT_EQ(Cli("copy " + file + " --detectors all --out " + In("y.h5")), 1);
  EXPECT_FALSE(fs::exists(In("y.h5")));
}

}  // namespace
