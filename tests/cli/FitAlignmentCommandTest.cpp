// kestrel-cli fit-alignment on simulated powder measurements of a known
// instrument: the fit, started from the defaults, finds the distance and
// the wavelength; with the detector angle offsets free the two cannot be
// told apart and the protocol says so; bad input is refused clearly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CliRun.h"
#include "fit/FitQ4File.h"
#include "simulate/NexusWriter.h"
#include "support/TestFolder.h"

namespace kestrel::clitest {
namespace {

namespace fs = std::filesystem;

// Silicon 111, 220, 311, 400 (a = 5.431 Angstrom).
std::string SiliconLines() {
  // Each value is the silicon lattice constant over the square root of h^2 + k^2 + l^2, so n = 3
  // gives 5.431 / 1.7320508 = 3.13559 and n = 16 gives 1.35775 Angstrom; eight decimals keep the
  // four spacings exact enough for the fit.
  std::string list;
  for (int n : {3, 8, 11, 16}) {
    char text[32];
    std::snprintf(text, sizeof text, "%.8f", 5.431 / std::sqrt(n));
    // The comma goes before every entry but the first, giving
    // "3.13559...,1.92015...,1.63751...,1.35775..." with no trailing separator.
    list += (list.empty() ? "" : ",") + std::string(text);
  }
  return list;
}

// A name for a start: the file and the signs of the two errors.
std::string FormatStart(const std::string& file, double distanceSign, double wavelengthSign) {
  // The part before the first dot plus the two signs, so "recover-a.nxs" with +1 and -1 gives
  // "recover-a-d+w-"; each of the eight starts gets its own settings and fitted file, so no run
  // reads another's output.
  return file.substr(0, file.find('.')) + (distanceSign > 0 ? "-d+" : "-d-") + (wavelengthSign > 0 ? "w+" : "w-");
}

// The tests share one folder and one simulated powder.nxs made once for the whole suite, so each
// test writes files under its own names to avoid clashing with the others.
class FitAlignmentCommandTest : public ::testing::Test {
 protected:
  // Runs once before the first test; powder.nxs is then read by several tests and must never be
  // overwritten by them.
  static void SetUpTestSuite() {
    dir_ = kestrel::testsupport::NewFolder("kestrel-fitcli");
    fs::create_directories(dir_);
    // The true instrument: distance 161.5, beam at (129.3, 76.5), 2.36
    // Angstrom (the file says 2.352), two detectors at 35 and 80 degrees on
    // a house turning 2.4 degrees per frame.
    const CliRun sim = RunCli(
        "simulate --kind powder --frames 16 --detectors 2 --distance 161.5 --beam 129.3,76.5 --pixel-size "
        "0.1277,0.1277 --wavelength 2.36 --recorded-wavelength 2.352 --detector-angles 35,80 --angle-step 2.4 "
        "--seed 3 --out powder.nxs",
        dir_.string());
    ASSERT_EQ(sim.status, 0) << sim.err;
  }
  // Deletes the folder with everything the tests left in it, the fitted files included.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The command lines name files relative to the folder handed to RunCli, and Path builds the same
  // names for writing settings and reading results back.
  static std::string Path(const std::string& name) { return (dir_ / name).string(); }
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the CLI reads it; an existing file of that name is truncated.
  static void Write(const std::string& name, const std::string& text) { std::ofstream(Path(name)) << text; }
  // One detector of two flat frames and no geometry; with `polarAngles`
  // its polar_angle, otherwise no detector angle at all.
  static bool WriteBareDetector(const std::string& name, const std::vector<double>& polarAngles, int counts = 5) {
    sim::NexusWriter w;
    if (!w.Create(Path(name), false) || !w.OpenGroup("entry_1", "NXentry") || !w.OpenGroup("Q4", "NXinstrument") ||
        !w.OpenGroup("ADET1", "NXdetector"))
      return false;
    // 65536 equal values; counts 0 gives the frames without counts that the zero.nxs test needs.
    const std::vector<std::int32_t> frame(256 * 256, counts);
    // Both frames are written from the same buffer, so they are identical.
    if (!w.BeginFrames("data", 2, 256, 256, false, "counts") || !w.PutFrame(0, frame.data()) ||
        !w.PutFrame(1, frame.data()) || !w.EndFrames())
      return false;
    // Skipped for an empty list, which leaves the detector with no angle at all.
    if (!polarAngles.empty() && !w.WriteDoubles("polar_angle", polarAngles, "degrees")) return false;
    // Three closes undo the three opens, innermost group first, before the file itself is closed.
    w.CloseGroup();
    w.CloseGroup();
    w.CloseGroup();
    return w.Close();
  }

  static fs::path dir_;
};

fs::path FitAlignmentCommandTest::dir_;

TEST_F(FitAlignmentCommandTest, FindsDistanceAndWavelengthWithTheOffsetsHeld) {
  // Every test skips itself when the CLI binary is absent instead of failing.
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // Distance, beam position and wavelength free, the detector angle
  // offsets and factor held; the geometry from the defaults (distance 164,
  // offset Y 74, the file's wavelength), line intensities and backgrounds
  // of the order of the counts, as the start-parameter step leaves them.
  Write("free.xml",
        "<Q4Fit><YSD fit=\"1\"/><OffsetX fit=\"1\"/><OffsetY fit=\"1\"/><WaveLength fit=\"1\"/>"
        "<Detectors><Det0><Offset fit=\"0\"/><Factor fit=\"0\"/><Background value=\"1\"/></Det0>"
        "<Det1><Offset fit=\"0\"/><Background value=\"1\"/></Det1></Detectors><Peaks>"
        "<Peak0><Intensity value=\"100\"/></Peak0><Peak1><Intensity value=\"100\"/></Peak1>"
        "<Peak2><Intensity value=\"100\"/></Peak2><Peak3><Intensity value=\"100\"/></Peak3></Peaks></Q4Fit>");
  const CliRun run = RunCli("fit-alignment powder.nxs --settings free.xml --peaks " + SiliconLines() +
                                " --threads 2 --out fitted.xml",
                            dir_.string());
  ASSERT_EQ(run.status, 0) << run.err;
  // The offsets the file holds without values, then the fit.
  EXPECT_EQ(run.out.rfind("Det[ 0]: TTH-Offset gehalten bei 0 (die Datei nennt keinen Wert)\n"
                          "Det[ 1]: TTH-Offset gehalten bei 0 (die Datei nennt keinen Wert)\n"
                          " **** Q4 Alignment ****",
                          0),
            0u)
      << run.out.substr(0, 300);
  // The protocol's YSD line must show the default start of 164, not the true 161.5, so the fit
  // really started from the defaults.
  EXPECT_NE(run.out.find("YSD                      :\t  164.00000\t*\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n Ergebnis\t\t "), std::string::npos);
  EXPECT_NE(run.out.find("\n    Ergebnisse\n"), std::string::npos);

  FitQ4Settings fitted;
  const Q4FitFileLoad load = LoadQ4FitFile(Path("fitted.xml"), fitted);
  ASSERT_TRUE(load.ok) << load.message;
  // 0.1 % of 161.5 is 0.1615, so the distance must land in 161.3385 to 161.6615; ending at the
  // default 164 fails.
  EXPECT_NEAR(fitted.ysd, 161.5, 0.001 * 161.5);
  // 0.05 % of 2.36 is 0.00118, so a wavelength left at the recorded 2.352 (0.008 off) fails this
  // check.
  EXPECT_NEAR(fitted.wavelength, 2.36, 0.0005 * 2.36);
  EXPECT_NEAR(fitted.offsetX, 129.3, 0.1);
  EXPECT_NEAR(fitted.offsetY, 76.5, 0.2);
  // The file carries the protocol.
  EXPECT_NE(load.paneText.find(" **** Q4 Alignment ****"), std::string::npos);
}

TEST_F(FitAlignmentCommandTest, WithTheOffsetsFreeTheProtocolNamesTheCorrelation) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // Only YSD and WaveLength are named; MaxInterations, spelled as the settings file spells it,
  // caps the run at 15 iterations.
  Write("offsets.xml", "<Q4Fit><YSD fit=\"1\"/><WaveLength fit=\"1\"/><MaxInterations value=\"15\"/></Q4Fit>");
  const CliRun run = RunCli("fit-alignment powder.nxs --settings offsets.xml --peaks " + SiliconLines() +
                                " --threads 2 --out offsets-fitted.xml",
                            dir_.string());
  ASSERT_EQ(run.status, 0) << run.err;
  // The correlation report is located first, so the next two searches only accept text that
  // follows it.
  const std::size_t line = run.out.find("Korrelation ");
  // On failure the tail of the output is printed, where the report would be expected.
  ASSERT_NE(line, std::string::npos) << run.out.substr(run.out.size() - 3000);
  EXPECT_NE(run.out.find("Wavelength", line), std::string::npos);
  EXPECT_NE(run.out.find("nicht unabhängig bestimmbar", line), std::string::npos);
}

TEST_F(FitAlignmentCommandTest, RecoversDistanceAndWavelengthFromStartsOffInEveryDirection) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // Two small measurements of other instruments; the start is off by 1 %
  // in the distance and 2 % in the wavelength, each way, the line
  // intensities, widths and backgrounds are the defaults.
  struct Truth {
    std::string file, simulate;
    double distance, wavelength;
  } truths[] = {
      {"recover-a.nxs", "--distance 161.5 --beam 129.3,76.5 --wavelength 2.36 --recorded-wavelength 2.352 --seed 3",
       161.5, 2.36},
      {"recover-b.nxs", "--distance 166.2 --beam 126.4,71.8 --wavelength 2.41 --seed 5", 166.2, 2.41},
  };
  for (const Truth& t : truths) {
    // Three frames, 6 degrees apart, are enough for these two instruments; the second truth has no
    // recorded wavelength of its own.
    const CliRun sim = RunCli("simulate --kind powder --frames 3 --detectors 2 --pixel-size 0.1277,0.1277 "
                              "--detector-angles 35,80 --angle-step 6 " + t.simulate + " --out " + t.file,
                              dir_.string());
    ASSERT_EQ(sim.status, 0) << sim.err;
    // Two signs for each error give four starts per measurement, eight fits in all.
    for (const double distanceSign : {1.0, -1.0})
      for (const double wavelengthSign : {1.0, -1.0}) {
        // For recover-a the distance starts at 161.5 x 1.01 = 163.115 or 161.5 x 0.99 = 159.885,
        // and the wavelength at 2.36 x 1.02 = 2.4072 or 2.36 x 0.98 = 2.3128.
        const double distance = t.distance * (1 + 0.01 * distanceSign);
        const double wavelength = t.wavelength * (1 + 0.02 * wavelengthSign);
        char settings[512];
        std::snprintf(settings, sizeof settings,
                      "<Q4Fit><YSD value=\"%.6f\" fit=\"1\"/><OffsetX fit=\"1\"/><OffsetY fit=\"1\"/>"
                      "<WaveLength value=\"%.6f\" fit=\"1\"/><Detectors><Det0><Offset fit=\"0\"/><Factor fit=\"0\"/>"
                      "</Det0><Det1><Offset fit=\"0\"/></Det1></Detectors></Q4Fit>",
                      distance, wavelength);
        const std::string start = FormatStart(t.file, distanceSign, wavelengthSign);
        Write(start + ".xml", settings);
        const CliRun run = RunCli("fit-alignment " + t.file + " --settings " + start + ".xml --peaks " + SiliconLines() +
                                      " --out " + start + "-fitted.xml",
                                  dir_.string());
        // The start name is printed so a failure shows which of the eight fits went wrong.
        ASSERT_EQ(run.status, 0) << start << "\n" << run.err;
        FitQ4Settings fitted;
        const Q4FitFileLoad load = LoadQ4FitFile(Path(start + "-fitted.xml"), fitted);
        ASSERT_TRUE(load.ok) << load.message;
        EXPECT_NEAR(fitted.ysd, t.distance, 0.001 * t.distance) << start;
        EXPECT_NEAR(fitted.wavelength, t.wavelength, 0.0005 * t.wavelength) << start;
      }
  }
}

TEST_F(FitAlignmentCommandTest, UntrustedFitWritesItsFileOnlyWhenAskedAndFailsEitherWay) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // One frame cannot tell the distance, the beam position and the
  // wavelength apart: whatever values the fit ends with, they are no result.
  const CliRun sim = RunCli("simulate --kind powder --frames 1 --detectors 2 --distance 161.5 --beam 129.3,76.5 "
                            "--wavelength 2.36 --recorded-wavelength 2.352 --detector-angles 35,80 --seed 3 "
                            "--out one-frame.nxs",
                            dir_.string());
  ASSERT_EQ(sim.status, 0) << sim.err;
  // All four geometry values free against a single frame, the case the comment above calls
  // undetermined.
  Write("one-frame.xml", "<Q4Fit><YSD fit=\"1\"/><OffsetX fit=\"1\"/><OffsetY fit=\"1\"/><WaveLength fit=\"1\"/></Q4Fit>");
  const CliRun one = RunCli("fit-alignment one-frame.nxs --settings one-frame.xml --peaks " + SiliconLines() +
                                " --out one-frame-fitted.xml",
                            dir_.string());
  // Exit status 1 marks a fit that ran but whose result is refused.
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("von den Daten nicht bestimmt: YSD"), std::string::npos) << one.err;
  // Without --write-untrusted the refused result leaves no file.
  EXPECT_FALSE(fs::exists(Path("one-frame-fitted.xml")));

  Write("two.xml", "<Q4Fit><YSD fit=\"1\"/><MaxInterations value=\"2\"/></Q4Fit>");
  // Both runs share these arguments, so only --write-untrusted and the output name differ between
  // them.
  const std::string args = "fit-alignment powder.nxs --settings two.xml --peaks " + SiliconLines();
  const CliRun refused = RunCli(args + " --out two-refused.xml", dir_.string());
  // Two iterations on YSD alone do not converge: the reason appears in stderr and the refusal also
  // appears in the protocol on stdout.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("nach 2 Iterationen (MaxIter) nicht konvergiert"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("no alignment file written"), std::string::npos);
  EXPECT_NE(refused.out.find("Die Anpassung ist nicht vertrauenswürdig: nach 2 Iterationen"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("two-refused.xml")));
  const CliRun asked = RunCli(args + " --write-untrusted --out two-asked.xml", dir_.string());
  // Asking for the file changes nothing about the verdict: the status stays 1 and only the file
  // appears.
  EXPECT_EQ(asked.status, 1);
  EXPECT_NE(asked.err.find("written to two-asked.xml as asked"), std::string::npos) << asked.err;
  EXPECT_TRUE(fs::exists(Path("two-asked.xml")));
}

TEST_F(FitAlignmentCommandTest, BadInputIsRefusedWithAReason) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // Not XML at all, so loading the settings must report a line.
  Write("not.xml", "YSD = 160\n");
  // Parses as XML, but a negative distance must be refused before any fit.
  Write("absurd.xml", "<Q4Fit><YSD value=\"-160\" fit=\"1\"/></Q4Fit>");
  // Zero usable lines gives the same refusal as giving no --peaks at all.
  Write("nolines.xml", "<Q4Fit><MaxUsedPeaks value=\"0\"/></Q4Fit>");
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"powder.nxs --settings not.xml --peaks 3.1 --out a.xml", 1, "not.xml: At line "},
      {"powder.nxs --settings absurd.xml --peaks 3.1 --out a.xml", 1, "is not a usable distance"},
      {"powder.nxs --settings missing.xml --peaks 3.1 --out a.xml", 1, "Can not load file."},
      {"powder.nxs --out a.xml", 2, "no powder lines to fit"},
      {"powder.nxs --settings nolines.xml --peaks 3.1 --out a.xml", 2, "no powder lines to fit"},
      {"powder.nxs --peaks 3.1,x --out a.xml", 2, "--peaks needs d-spacings above 0"},
      {"powder.nxs --peaks 3.1 --out powder.nxs", 2, "must not be the measurement"},
      {"missing.nxs --peaks 3.1 --out a.xml", 1, "missing.nxs"},
  };
  for (const Case& c : cases) {
    const CliRun run = RunCli("fit-alignment " + c.args, dir_.string());
    // The table expects status 2 for some refusals and 1 for others, so a case with the right
    // message but the other status still fails.
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
  }
  // Every case names a.xml as output and none may create it; the case that names powder.nxs as
  // output must leave the shared measurement untouched.
  EXPECT_FALSE(fs::exists(Path("a.xml")));
}

TEST_F(FitAlignmentCommandTest, DetectorsBeyondTheFifthAreNamed) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // Six detectors with the simulator's defaults for everything else, one degree per frame.
  const CliRun sim = RunCli("simulate --kind powder --frames 2 --detectors 6 --angle-step 1 --out six.nxs", dir_.string());
  ASSERT_EQ(sim.status, 0) << sim.err;
  // One iteration: enough to reach the detector report, but not a converged fit.
  Write("one.xml", "<Q4Fit><MaxInterations value=\"1\"/></Q4Fit>");
  const CliRun run = RunCli("fit-alignment six.nxs --settings one.xml --peaks " + SiliconLines() + " --out six.xml",
                            dir_.string());
  // One iteration is not a converged fit: told, and no file.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("nach 1 Iterationen (MaxIter) nicht konvergiert"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(Path("six.xml")));
  // The first five detectors are fitted and the sixth is named by its group name.
  EXPECT_NE(run.out.find("Die Messung hat 6 Flächendetektoren; angepasst werden die ersten 5, nicht angepasst: ADET6."),
            std::string::npos)
      << run.out.substr(0, 2000);
}

TEST_F(FitAlignmentCommandTest, MeasurementWithoutDetectorAnglesIsToldOnce) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // One detector with counts but neither position nor house angle.
  ASSERT_TRUE(WriteBareDetector("noangles.nxs", {}));
  // No settings file, so the CLI works from its defaults.
  const CliRun run = RunCli("fit-alignment noangles.nxs --peaks 3.1 --out b.xml", dir_.string());
  EXPECT_EQ(run.status, 1);
  const std::string line = "Detektor ADET1: kein Detektorwinkel (position/value oder polar_angle) gefunden";
  const std::size_t at = run.out.find(line);
  ASSERT_NE(at, std::string::npos) << run.out << run.err;
  // Searching again past the first hit must find nothing: the missing angle is reported once, not
  // once per frame.
  EXPECT_EQ(run.out.find(line, at + 1), std::string::npos);
  // With the only detector lacking angles, the run also states that no detector has one.
  EXPECT_NE(run.out.find("Kein Detektor hat Detektorwinkel"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("b.xml")));
}

TEST_F(FitAlignmentCommandTest, FramesWithoutCountsAreToldBeforeAnyFit) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // Two polar angles, one per frame, but every count is zero.
  ASSERT_TRUE(WriteBareDetector("zero.nxs", {35.0, 36.0}, 0));
  const CliRun run = RunCli("fit-alignment zero.nxs --peaks 3.1 --out zero.xml", dir_.string());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("zero.nxs: the frames hold no counts"), std::string::npos) << run.err;
  // No fit thread output: the empty frames are refused before any fitting starts.
  EXPECT_EQ(run.out.find("Fit-Thread"), std::string::npos) << run.out.substr(0, 2000);
  EXPECT_FALSE(fs::exists(Path("zero.xml")));
}

TEST_F(FitAlignmentCommandTest, DetectorWithOnlyAPolarAngleIsFittedFromIt) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  ASSERT_TRUE(WriteBareDetector("polar.nxs", {35.0, 36.0}));
  // MaxInterations 0 asks for a single evaluation at the start values.
  Write("evaluate.xml", "<Q4Fit><MaxInterations value=\"0\"/></Q4Fit>");
  const CliRun run = RunCli("fit-alignment polar.nxs --settings evaluate.xml --peaks 3.1 --out polar.xml", dir_.string());
  // Status 0 even without an iteration, since evaluating is all that was asked.
  EXPECT_EQ(run.status, 0) << run.err << run.out.substr(0, 3000);
  EXPECT_NE(run.out.find("Detektor ADET1: kein position/value; der Detektorwinkel wird aus polar_angle gelesen."),
            std::string::npos)
      << run.out.substr(0, 3000);
  EXPECT_EQ(run.out.find("Kein Detektor hat Detektorwinkel"), std::string::npos);
  // MaxIter 0: one evaluation with a real chi-square.
  EXPECT_NE(run.out.find("MaxIter 0: keine Iteration, eine Auswertung mit den Startwerten."), std::string::npos);
  // No number of order 1e307 may appear in the output, so the evaluation reports a computed
  // chi-square.
  EXPECT_EQ(run.out.find("e+307"), std::string::npos);
}

TEST_F(FitAlignmentCommandTest, PointsWrittenAreThoseOfTheCombinedFrames) {
  if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // 32 frames at one detector angle: runs of 2 frames (32 / 16) give 16
  // combined frames; a window of 10 x 20 pixels; one evaluation.
  const CliRun sim =
      RunCli("simulate --kind powder --frames 32 --detectors 1 --angle-step 0 --out still.nxs", dir_.string());
  ASSERT_EQ(sim.status, 0) << sim.err;
  // The window spans X 100 to 110 and Y 100 to 120, 10 x 20 = 200 pixels per frame.
  Write("window.xml",
        "<Q4Fit><MaxInterations value=\"0\"/><Detectors><Det0><WinX1 value=\"100\"/><WinX2 value=\"110\"/>"
        "<WinY1 value=\"100\"/><WinY2 value=\"120\"/></Det0></Detectors></Q4Fit>");
  const CliRun run = RunCli("fit-alignment still.nxs --settings window.xml --peaks " + SiliconLines() +
                                " --points points.npy --out still.xml",
                            dir_.string());
  ASSERT_EQ(run.status, 0) << run.err << run.out.substr(0, 2000);
  // 32 frames at one angle combine in pairs into 16 frames.
  EXPECT_NE(run.out.find("Bilder gleicher Detektorwinkel zusammengefasst: 32 Bilder -> 16"), std::string::npos);
  std::ifstream in(Path("points.npy"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // At least the 8 magic bytes and the 2-byte header length must be present before they are read.
  ASSERT_GT(bytes.size(), 10u);
  // The NPY magic string followed by format version 1.0.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  // The header length is a little-endian 16-bit value at bytes 8 and 9, plus the 10 bytes before
  // it; a stored 118 gives a data offset of 128.
  const std::size_t header = 10 + static_cast<unsigned char>(bytes[8]) + 256 * static_cast<unsigned char>(bytes[9]);
  // NPY pads the header so that the data starts on a 64-byte boundary.
  EXPECT_EQ(header % 64, 0u);
  // 3200 rows are 16 combined frames x 200 window pixels, with 7 columns each.
  EXPECT_NE(bytes.find("'shape': (3200, 7)"), std::string::npos) << bytes.substr(0, header);
  // Exactly 3200 x 7 x 8 = 179200 bytes of doubles follow the header, nothing more.
  ASSERT_EQ(bytes.size(), header + 3200 * 7 * sizeof(double));
  std::vector<double> rows(3200 * 7);
  std::memcpy(rows.data(), bytes.data() + header, rows.size() * sizeof(double));
  for (std::size_t r = 0; r < 3200; ++r) {
    const double* row = &rows[r * 7];
    // The first two columns must lie in the window's X and Y ranges, upper bounds excluded.
    ASSERT_TRUE(row[0] >= 100 && row[0] < 110 && row[1] >= 100 && row[1] < 120) << r;
    // Column 4 is 0 in every row of this single-detector measurement, column 5 is never negative
    // and column 6 is always positive.
    ASSERT_EQ(row[4], 0.0);
    ASSERT_GE(row[5], 0.0);
    ASSERT_GT(row[6], 0.0);
  }
  // The sidecar JSON is read as plain text and checked by substring only.
  std::ifstream json(Path("points.npy.json"));
  const std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"points\": 3200,"), std::string::npos) << text.substr(0, 500);
  // 6400 = 32 raw frames x 200 pixels, twice the 3200 points, because each point combines two
  // frames.
  EXPECT_NE(text.find("\"frames\": 6400,"), std::string::npos);
  EXPECT_NE(text.find("\"fitted\": ["), std::string::npos);
}

}  // namespace
}  // namespace kestrel::clitest
