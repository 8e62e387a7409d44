// kestrel-cli fit-alignment from starts off in distance and wavelength, and
// on measurements a fit can converge on without explaining them: every run
// ends at the true geometry with exit status 0 or with exit status 1 and a
// reason -- never with a wrong geometry and 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "CliRun.h"
#include "fit/FitQ4File.h"
#include "support/TestFolder.h"

namespace kestrel::clitest {
namespace {

namespace fs = std::filesystem;

constexpr double kSilicon = 5.431;
// h^2 + k^2 + l^2 of the silicon reflections (all odd, or all even with
// h + k + l divisible by 4) up to d = 0.55 Angstrom.
const int kReflections[] = {3, 8, 11, 16, 19, 24, 27, 32, 35, 40, 43, 48, 51, 56, 59, 64, 67, 72, 75, 80, 83, 88, 91, 96, 99};

// The d-spacings, leaving out the reflection `without` (0: none).
std::string SiliconLines(int without = 0) {
  std::string list;
  for (int n : kReflections) {
    if (n == without) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%.8f", kSilicon / std::sqrt(n));
    list += (list.empty() ? "" : ",") + std::string(text);
  }
  return list;
}

// Bragg's law: two-theta of the line with spacing d, degrees.
double TwoTheta(double wavelength, double d) { return 2 * std::asin(wavelength / (2 * d)) * 180 / M_PI; }

struct Truth {
  const char* name;
  double distance, wavelength;
  const char* beam;
  const char* angles = "35,80";  // of the two detectors on the house
};

class FitAlignmentVerdictTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = kestrel::testsupport::NewFolder("kestrel-fitverdict");
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Path(const std::string& name) { return (dir_ / name).string(); }
  static void Write(const std::string& name, const std::string& text) { std::ofstream(Path(name)) << text; }
  // A small powder measurement of the given instrument: three frames of two
  // detectors on a house turning 6 degrees per frame.
  static void Simulate(const Truth& t, const std::string& more = "--frames 3 --angle-step 6") {
    char args[512];
    std::snprintf(args, sizeof args,
                  "simulate --kind powder --detectors 2 --distance %g --wavelength %g --beam %s --detector-angles "
                  "%s --seed 7 %s --out %s.nxs",
                  t.distance, t.wavelength, t.beam, t.angles, more.c_str(), t.name);
    const CliRun sim = RunCli(args, dir_.string());
    ASSERT_EQ(sim.status, 0) << sim.err;
  }
  // Settings with distance, beam and wavelength free from the given start
  // (distance <= 0: the default), the detector angles held at 0.
  static void WriteStart(const std::string& name, double distance, double wavelength) {
    char text[600];
    std::snprintf(text, sizeof text,
                  "<Q4Fit>%s<OffsetX fit=\"1\"/><OffsetY fit=\"1\"/><WaveLength value=\"%.6f\" fit=\"1\"/><Detectors>"
                  "<Det0><Offset value=\"0\" fit=\"0\"/><Factor fit=\"0\"/></Det0>"
                  "<Det1><Offset value=\"0\" fit=\"0\"/></Det1></Detectors></Q4Fit>",
                  distance > 0 ? ("<YSD value=\"" + std::to_string(distance) + "\" fit=\"1\"/>").c_str()
                               : "<YSD fit=\"1\"/>",
                  wavelength);
    Write(name, text);
  }

  static fs::path dir_;
};

fs::path FitAlignmentVerdictTest::dir_;

TEST_F(FitAlignmentVerdictTest, StartsUpToTenPercentOffEndAtTheTruthOrAreRefused) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  const Truth truths[] = {
      {"t145", 145.0, 1.8, "129.3,76.5"},
      {"t120", 120.0, 1.2, "128,74"},
      {"t200", 200.0, 2.9, "131,70", "52,95"},
  };
  // Per cent off in distance and wavelength; (0, 0) with the default
  // distance of 164 cm.
  const double starts[][2] = {{0, 0}, {1, 1}, {-3, 3}, {5, -5}, {-5, 5}, {10, -10}, {-10, 10}};
  for (const Truth& t : truths) {
    Simulate(t);
    for (const auto& start : starts) {
      const bool defaults = start[0] == 0 && start[1] == 0;
      const double distance = defaults ? 0.0 : t.distance * (1 + start[0] / 100);
      const double wavelength = t.wavelength * (1 + start[1] / 100);
      char label[96];
      std::snprintf(label, sizeof label, "%s-%+g-%+g", t.name, start[0], start[1]);
      WriteStart(std::string(label) + ".xml", distance, wavelength);
      const CliRun run = RunCli("fit-alignment " + std::string(t.name) + ".nxs --settings " + label + ".xml --peaks " +
                                    SiliconLines() + " --out " + label + "-fitted.xml",
                                dir_.string());
      ASSERT_TRUE(run.status == 0 || run.status == 1) << label << "\n" << run.err;
      if (run.status == 1) {
        // Refused: with the reason, and no file.
        EXPECT_NE(run.err.find("the fit cannot be trusted ("), std::string::npos) << label << "\n" << run.err;
        EXPECT_FALSE(fs::exists(Path(std::string(label) + "-fitted.xml"))) << label;
        // From the defaults the distance of 120 cm is 37 % off: beyond the
        // search, refused. Every other start here is found.
        EXPECT_TRUE(defaults && t.distance == 120.0) << label << " refused:\n" << run.err;
        continue;
      }
      FitQ4Settings fitted;
      const Q4FitFileLoad load = LoadQ4FitFile(Path(std::string(label) + "-fitted.xml"), fitted);
      ASSERT_TRUE(load.ok) << load.message;
      EXPECT_NEAR(fitted.ysd, t.distance, 0.0015 * t.distance) << label;
      EXPECT_NEAR(fitted.wavelength, t.wavelength, 0.0005 * t.wavelength) << label;
      EXPECT_NE(run.out.find("Startsuche: Profilvergleich der Ringe"), std::string::npos) << label;
      // Every ring the check measured lies where Bragg's law puts it for
      // the true wavelength.
      const std::regex ring(R"(Ring Peak\[ *(\d+)\] \(d = ([0-9.]+) Å\) auf Det\[ *\d\]: Modell [0-9.]+°, gemessen ([0-9.]+)°)");
      int rings = 0;
      for (std::sregex_iterator it(run.out.begin(), run.out.end(), ring), end; it != end; ++it) {
        const double d = std::stod((*it)[2]);
        EXPECT_NEAR(std::stod((*it)[3]), TwoTheta(t.wavelength, d), 0.03) << label << " d = " << d;
        ++rings;
      }
      EXPECT_GE(rings, 2) << label;
    }
  }
}

TEST_F(FitAlignmentVerdictTest, AHeldGeometryThatDoesNotFitIsRefused) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // The guide's example: no settings, so distance (164), beam and
  // wavelength are held and the detector angles take up the misfit.
  const Truth t{"held", 145.0, 1.8, "129.3,76.5"};
  Simulate(t, "--frames 8 --angle-step 4.8");
  const CliRun run = RunCli("fit-alignment held.nxs --peaks " + SiliconLines() + " --out held.xml", dir_.string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_FALSE(fs::exists(Path("held.xml")));
  EXPECT_NE(run.out.find("Die Anpassung ist nicht vertrauenswürdig: "), std::string::npos);
  // Named: a ring off on one side of the beam, and chi-square.
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(Ring Peak\[ *\d+\] \(d = [0-9.]+ Å\) auf Det\[ *\d\] (links|rechts) vom Strahl gemessen bei [0-9.]+°, wo das Modell ihn bei [0-9.]+° hat)")))
      << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(reduziertes Chi\^2 [0-9.]+, wo die Zählraten [0-9.]+ erlauben)")))
      << run.err;

  // With the geometry freed as the help says, the same measurement fits.
  const CliRun freed =
      RunCli("fit-alignment held.nxs --peaks " + SiliconLines() + " --free-geometry --out freed.xml", dir_.string());
  ASSERT_EQ(freed.status, 0) << freed.err;
  FitQ4Settings fitted;
  ASSERT_TRUE(LoadQ4FitFile(Path("freed.xml"), fitted).ok);
  EXPECT_NEAR(fitted.ysd, t.distance, 0.0015 * t.distance);
  EXPECT_NEAR(fitted.wavelength, t.wavelength, 0.0005 * t.wavelength);

  // A help that says what is free by default and how to free the geometry.
  const CliRun help = RunCli("fit-alignment --help");
  EXPECT_NE(help.out.find("Held by default"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--free-geometry"), std::string::npos);
}

TEST_F(FitAlignmentVerdictTest, DataTheModelDoesNotExplainAreRefused) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  const Truth t{"partial", 145.0, 1.8, "129.3,76.5"};
  Simulate(t);
  struct Case {
    std::string label, args, reason;
  } cases[] = {
      // A line of the sample missing from the list: its ring stays in the
      // residuals.
      {"missing line", "partial.nxs --free-geometry --peaks " + SiliconLines(19),
       "wo die Zählraten"},
      // One line cannot fix distance and wavelength together.
      {"one line", "partial.nxs --free-geometry --peaks 3.13559", "ein einziger Ring bestimmt Abstand und Wellenlänge nicht zusammen"},
  };
  for (const Case& c : cases) {
    const CliRun run = RunCli("fit-alignment " + c.args + " --out refused.xml", dir_.string());
    EXPECT_EQ(run.status, 1) << c.label << "\n" << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.label << "\n" << run.err;
    EXPECT_FALSE(fs::exists(Path("refused.xml"))) << c.label;
  }

  // A crystal has reflections, no rings: also when its 40 frames, taken at
  // one detector angle, are fitted in runs of three.
  for (const std::string frames : {"6", "40"}) {
    const CliRun sim = RunCli("simulate --kind crystal --frames " + frames + " --out crystal.nxs", dir_.string());
    ASSERT_EQ(sim.status, 0) << sim.err;
    const CliRun crystal =
        RunCli("fit-alignment crystal.nxs --peaks " + SiliconLines() + " --out crystal.xml", dir_.string());
    EXPECT_EQ(crystal.status, 1) << frames << "\n" << crystal.err;
    EXPECT_NE(crystal.err.find("keine Pulverringe in den Daten"), std::string::npos) << frames << "\n" << crystal.err;
    EXPECT_EQ(crystal.out.find("zusammengefasst") != std::string::npos, frames == "40") << frames;
    EXPECT_FALSE(fs::exists(Path("crystal.xml")));
    fs::remove(Path("crystal.nxs"));
  }
}

}  // namespace
}  // namespace kestrel::clitest
