// kestrel-cli powder, project and transform on a measurement one of whose
// detectors cannot be read: the run fails (exit code 1, nothing written)
// unless partial results are allowed; then the result of the other detector
// is written and stderr says that it is partial.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Hdf5Fixture.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;
using kestrel::clitest::RunCli;
using kestrel::test::MakeUnreadable;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


class PartialResult : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    kestrel::sim::SimulationSettings s;
    s.kind = kestrel::sim::SampleKind::Powder;
    s.frames = 3;
    s.detectors = 2;
    s.out = folder.File("p.nxs");
    file = s.out;
    std::string error;
    ASSERT_TRUE(kestrel::sim::SimulateMeasurement(s, error)) << error;
    ASSERT_TRUE(MakeUnreadable(file, "/entry_1/Q4/ADET2/data"));
  }

  kestrel::testsupport::TestFolder folder{"kestrel_partial"};
  std::string file;
};

TEST_F(PartialResult, PowderFailsWithoutARequestedDetectorUnlessAllowed) {
  const CliRun refused = RunCli("powder " + file);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "the result lacks requested data")) << refused.err;
  EXPECT_EQ(refused.out, "");

  const CliRun partial = RunCli("powder --allow-partial " + file);
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_TRUE(Contains(partial.err, "partial result, as allowed")) << partial.err;
  EXPECT_NE(partial.out, "");

  // Only the readable detector asked for: a whole result.
  const CliRun one = RunCli("powder --detectors ADET1 " + file);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, partial.out);
}

TEST_F(PartialResult, MapsAreNotWrittenWithoutARequestedDetectorUnlessAllowed) {
  const struct {
    const char* command;
  } cases[] = {
      {"project --mode 5"},
      {"transform --type \"Angle Space (3D)\" --size 61,41,11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = folder.File("map.h5");
    fs::remove(out);
    const CliRun refused = RunCli(std::string(c.command) + " " + file + " --out " + out);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "nothing was written (--allow-partial writes a partial result)")) << refused.err;
    EXPECT_FALSE(fs::exists(out));

    const CliRun partial = RunCli(std::string(c.command) + " --allow-partial " + file + " --out " + out);
    EXPECT_EQ(partial.status, 0) << partial.err;
    EXPECT_TRUE(Contains(partial.err, "partial result, as allowed")) << partial.err;
    EXPECT_TRUE(fs::exists(out));
  }
}

TEST_F(PartialResult, AlignmentFitIsRefusedNamingTheFramesItCouldNotRead) {
  // The fit reads its frames run by run; a detector whose frames cannot be
  // read is no part of the measurement to leave out silently.
  const std::string out = folder.File("q4fit.xml");
  const CliRun refused = RunCli("fit-alignment " + file + " --peaks 3.1355,1.9201 --out " + out);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "ADET2")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "could not be read")) << refused.err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
