// The maps of kestrel-cli powder, project and transform are the same bit for
// bit from run to run and for any --threads: the workers' sums go into the
// map in a fixed order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CliRun.h"
#include "MapFileReader.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::RunCli;

// Fixture shared by the whole suite: it simulates a powder and a crystal measurement once, with 96
// frames and 2 detectors each, into one folder; `ready` turns true only when both simulations
// succeed.
class ReproducibleResults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // When the CLI is missing, `ready` stays false, but SetUp skips on the same check before it
    // asserts `ready`, so such runs are skipped rather than failed.
    if (!kestrel::clitest::CliBuilt()) return;
    folder = kestrel::testsupport::NewFolder("kestrel_reproducible");
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto kind : {kestrel::sim::SampleKind::Powder, kestrel::sim::SampleKind::Crystal}) {
      kestrel::sim::SimulationSettings s;
      s.kind = kind;
      s.frames = 96;
      s.detectors = 2;
      s.out = (folder / (kind == kestrel::sim::SampleKind::Powder ? "powder.nxs" : "crystal.nxs")).string();
      std::string error;
      // A failed simulation returns before `ready` is set, and its error text is dropped; every
      // test then fails in SetUp with a general message.
      if (!kestrel::sim::SimulateMeasurement(s, error)) return;
    }
    ready = true;
  }
  static void TearDownTestSuite() { fs::remove_all(folder); }

  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    ASSERT_TRUE(ready) << "the measurements could not be simulated";
  }

  // The bytes of every map's "Data" of the file (a chain's maps too).
  static std::string DataBytes(const std::string& file) {
    std::string bytes;
    // Reads "Data", then "Map1/Data", "Map2/Data" and so on, and stops at the first path that
    // comes back with no dims. The raw bytes of the doubles are concatenated, so the comparison is
    // bit for bit, with no tolerance.
    for (int k = 0;; ++k) {
      const std::string path = k == 0 ? std::string("Data") : "Map" + std::to_string(k) + "/Data";
      const kestrel::test::MapDataset data = kestrel::test::ReadMapDataset(file, path);
      if (data.dims.empty()) break;
      bytes.append(reinterpret_cast<const char*>(data.values.data()), data.values.size() * sizeof(double));
    }
    return bytes;
  }

  // Inline statics are set once in SetUpTestSuite and read by every test.
  static inline fs::path folder;
  static inline bool ready = false;
};

}  // namespace

TEST_F(ReproducibleResults, MapsAreTheSameBitForBitForAnyNumberOfThreads) {
  struct Case {
    std::string name;
    std::string command;  // "{out}" stands for the map file
  };
  const std::string powder = (folder / "powder.nxs").string(), crystal = (folder / "crystal.nxs").string();
  const Case cases[] = {
      {"powder", "powder '" + powder + "' --step 0.05 --out '{out}'"},
      {"powder per detector", "project --mode 6 '" + powder + "' --out '{out}'"},
      {"column sums", "project --mode 0 '" + powder + "' --out '{out}'"},
      {"flat cone", "project --mode 8 '" + crystal + "' --size 200,200 --out '{out}'"},
      {"angle space", "transform --type 'Angle Space (Linear Det)' '" + powder + "' --size 400,40 --out '{out}'"},
      {"reciprocal plane",
       "transform --type 'Reciprocal Space (Linear Det)' '" + crystal + "' --size 200,200 --out '{out}'"},
      // The older types: one worker per block of frames of each detector,
      // all adding into the one map.
      {"older HKL", "transform --type '_Old: Reciprocal Space (3D)' '" + crystal + "' --size 60,60,8 --copies 2 --out '{out}'"},
      {"older oscillating", "transform --type '_Old: Oscillating (Rotation) Cystal' '" + crystal + "' --size 120,20,10 --out '{out}'"},
      {"older angle space", "transform --type '_Old: Angle Space (3D)' '" + powder + "' --size 120,20,6 --out '{out}'"},
      {"older TTH channel", "transform --type '_Old: TTH-Channel Plot (3D)' '" + powder + "' --size 120,20,6 --out '{out}'"},
      {"older Debye", "transform --type '_Old: Angle Space (Debye)' '" + powder + "' --size 120,20,6 --out '{out}'"},
      {"older flat cone", "transform --type '_Old: Reciprocal Space (Linear Det)' '" + crystal + "' --size 100,100 --out '{out}'"},
      // Frames copied by several workers, the file's chunks compressed by
      // several threads.
      {"copy of every frame", "copy '" + crystal + "' --detectors all --out '{out}'"},
  };
  for (const Case& c : cases) {
    std::string first;
    int run = 0;
    // The run with 1 thread is the reference; 5 and 3 must reproduce it. `run` restarts at 0 for
    // each case, so map_0 to map_2 are reused from case to case.
    for (const int threads : {1, 5, 3}) {
      const std::string out = (folder / ("map_" + std::to_string(run++) + ".h5")).string();
      // Removed first, so a map left by the previous case is never read as this run's output.
      fs::remove(out);
      std::string command = c.command;
      // Only the first "{out}" is replaced; 5 is its length. The commands put it inside single
      // quotes so that the shell passes paths with spaces whole.
      command.replace(command.find("{out}"), 5, out);
      const auto result = RunCli(command + " --threads " + std::to_string(threads));
      ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
      const std::string bytes = DataBytes(out);
      // An empty result would also count as "no reference yet" in `first.empty()`, so it is
      // rejected here.
      ASSERT_FALSE(bytes.empty()) << c.name;
      // The later runs are compared with == inside EXPECT_TRUE, so a mismatch prints the case and
      // thread count but not the bytes.
      if (first.empty())
        first = bytes;
      else
        EXPECT_TRUE(bytes == first) << c.name << ": --threads " << threads << " gives other bits than --threads 1";
    }
  }
}
