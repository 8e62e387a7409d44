// The alignment file: written and read back with every setting, partial
// files, bad files, the protocol it carries; and the peak list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "fit/FitQ4File.h"
#include "support/TestFolder.h"

namespace kestrel {
namespace {

// Each test works in its own folder from CurrentTestFolder, created in SetUp and deleted with its
// contents in TearDown.
class Q4FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kestrel::testsupport::CurrentTestFolder("kestrel-q4file");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // The temporary ofstream is closed at the end of the statement, so the file is complete before
  // the test reads it.
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // Every setting away from its default.
  static FitQ4Settings Changed() {
    // Starting from the defaults means any field not set below keeps its default.
    FitQ4Settings s = FitQ4Settings::Defaults();
    // The many digits let the exact comparison after the round trip check that the written form
    // keeps full precision.
    s.ysd = 161.23456789012345;
    s.fitYsd = 1;
    s.offsetX = 129.5;
    s.fitOffsetX = 1;
    s.offsetY = 75.25;
    s.fitOffsetY = 1;
    s.offsetYConstrain = 0;
    s.wavelength = 2.3612345;
    s.fitWavelength = 1;
    s.pixelX = 0.12777;
    s.fitPixelX = 1;
    s.pixelY = 0.1276;
    s.fitPixelY = 1;
    s.pixelYConstrain = 0;
    s.startLambda = 0.01;
    s.maxIterations = 250;
    s.pointStep = 4;
    s.onlyCalculation = 1;
    s.layerMode = 1;
    s.usedPeaks = 7;
    s.repeatWithOne = 1;
    s.tthMin = 10.5;
    s.tthMax = 150.25;
    for (int d = 0; d < kQ4Detectors; ++d) {
      Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
      // Values vary with d so a mix-up between detectors changes the result; for d = 0 the offset
      // is -0.05, and only detector 3 gets factorLink 1.
      det.angleOffset = 0.1 * d - 0.05;
      det.angleFactor = 1 + 0.01 * d;
      det.factorLink = d == 3 ? 1 : -1;
      det.efficiency = 0.9 + 0.02 * d;
      // A tiny value such as 2.8e-7 checks that small numbers survive the file exactly.
      det.background = 2.8e-7 * (d + 1);
      det.fitOffset = d % 2;
      det.fitFactor = 1;
      det.fitEfficiency = (d + 1) % 2;
      det.fitBackground = 0;
      det.windowLeft = 10 + d;
      det.windowRight = 240 - d;
      det.windowLower = 12 + d;
      det.windowUpper = 230 - d;
      det.yOffset = 0.5 * d;
      det.fitYOffset = 1;
      det.xPixelFactor = 1.001 * (d + 1);
      det.fitXPixelFactor = 1;
      det.yPixelFactor = 0.999;
      det.fitYPixelFactor = 1;
    }
    for (int j = 0; j < kQ4Peaks; ++j) {
      Q4PeakSettings& peak = s.peaks[static_cast<std::size_t>(j)];
      // Only the first 20 lines get positions, 3.1355 / (1 + 0.1 j): j = 0 gives 3.1355 and j = 10
      // gives 1.56775; the rest are -1.
      peak.position = j < 20 ? 3.1355 / (1 + 0.1 * j) : -1;
      peak.fwhmX = 0.1 + 0.001 * j;
      peak.fwhmY = 0.2 + 0.001 * j;
      peak.constrain = j % 2;
      peak.fitIntensity = (j + 1) % 2;
      peak.fitFwhmX = j % 3 == 0;
      peak.fitFwhmY = 1;
      peak.intensity = j == 5 ? 2.8e-7 : 10.0 / (j + 1);
    }
    return s;
  }

  std::filesystem::path dir_;
};

TEST_F(Q4FileTest, WrittenFileReadsBackEverySetting) {
  const FitQ4Settings original = Changed();
  std::string message;
  ASSERT_TRUE(SaveQ4FitFile(Path("fit.xml"), original, "Kestrel 0.1.0", "Kestrel - run.nxs", "", false, message))
      << message;
  FitQ4Settings loaded = FitQ4Settings::Defaults();
  const Q4FitFileLoad load = LoadQ4FitFile(Path("fit.xml"), loaded);
  ASSERT_TRUE(load.ok) << load.message;
  // Written again, the two records give the same file.
  EXPECT_EQ(Q4FitFileText(loaded, "p", "f", "", false), Q4FitFileText(original, "p", "f", "", false));
  EXPECT_EQ(loaded.ysd, original.ysd);
  EXPECT_EQ(loaded.peaks[5].intensity, 2.8e-7);
  EXPECT_EQ(loaded.detectors[0].background, 2.8e-7);
  EXPECT_EQ(loaded.detectors[0].factorLink, -1);
  EXPECT_EQ(loaded.detectors[3].factorLink, 1);
  EXPECT_EQ(loaded.pixelYConstrain, 0);
  // Without a stored protocol, the pane text is only the load banner with the path.
  EXPECT_EQ(load.paneText, "======================================\r\nLoad " + Path("fit.xml") +
                               "\r\n======================================\r\n");
}

TEST_F(Q4FileTest, MissingElementsKeepTheirSettings) {
  std::string text = Q4FitFileText(Changed(), "p", "f", "", false);
  // Removes those elements from the written text; the ASSERT below confirms the pattern matched,
  // so the check is not vacuous.
  text = std::regex_replace(text, std::regex("<(Yoffset|Xpixel|Ypixel) [^>]*/>\n"), "");
  text = std::regex_replace(text, std::regex("<YSD [^>]*/>\n"), "");
  ASSERT_EQ(text.find("Yoffset"), std::string::npos);
  FitQ4Settings settings = FitQ4Settings::Defaults();
  // These values differ from the defaults, so the checks can tell a kept setting from a reset one.
  settings.ysd = 170.0;
  settings.detectors[2].yOffset = 3.5;
  settings.detectors[2].xPixelFactor = 1.5;
  settings.detectors[2].fitYPixelFactor = 1;
  const Q4FitFileLoad load = LoadQ4FitText(text, "partial.xml", settings);
  ASSERT_TRUE(load.ok) << load.message;
  EXPECT_EQ(settings.ysd, 170.0);
  EXPECT_EQ(settings.detectors[2].yOffset, 3.5);
  EXPECT_EQ(settings.detectors[2].xPixelFactor, 1.5);
  EXPECT_EQ(settings.detectors[2].fitYPixelFactor, 1);
  EXPECT_EQ(settings.offsetX, 129.5);  // present elements are read
  // A file with a single element changes only that one.
  FitQ4Settings one = FitQ4Settings::Defaults();
  // A file with only a wavelength and no fit attribute sets the value and leaves fitWavelength at
  // 0.
  ASSERT_TRUE(LoadQ4FitText("<Q4Fit><WaveLength value=\"2.4\"/></Q4Fit>", "one.xml", one).ok);
  EXPECT_EQ(one.wavelength, 2.4);
  EXPECT_EQ(one.fitWavelength, 0);
  // Written back, YSD still shows its default 164 unfitted, in the file's own attribute form.
  EXPECT_NE(Q4FitFileText(one, "p", "f", "", false).find("<YSD value = \"164\" fit = \"0\"/>"), std::string::npos);
}

TEST_F(Q4FileTest, OffsetsHeldWithoutAValueAreHeldAtZeroAndNamed) {
  // Det2's start offset is -0.1; a file that holds it without a value means
  // the angle as measured, and says at what each value is held.
  FitQ4Settings settings = FitQ4Settings::Defaults();
  // Precondition of the test: the default offset of detector 2 is nonzero, so resetting it to 0 is
  // visible.
  ASSERT_EQ(settings.detectors[2].angleOffset, -0.1);
  const Q4FitFileLoad load = LoadQ4FitText(
      "<Q4Fit><YSD fit=\"0\"/><Detectors><Det1><Offset value=\"0.25\" fit=\"0\"/></Det1>"
      "<Det2><Offset fit=\"0\"/></Det2><Det3><Offset fit=\"1\"/></Det3></Detectors></Q4Fit>",
      "held.xml", settings);
  ASSERT_TRUE(load.ok) << load.message;
  EXPECT_EQ(settings.detectors[2].angleOffset, 0.0);
  EXPECT_EQ(settings.detectors[2].fitOffset, 0);
  EXPECT_EQ(settings.detectors[1].angleOffset, 0.25);  // a value given is the value held
  EXPECT_EQ(settings.ysd, 164.0);
  // Only held elements without a value are listed: Det1 has a value and Det3 is fitted, so neither
  // appears. Each line ends in CRLF.
  EXPECT_EQ(load.heldWithoutValue,
            "YSD gehalten bei 164 (die Datei nennt keinen Wert)\r\n"
            "Det[ 2]: TTH-Offset gehalten bei 0 (die Datei nennt keinen Wert)\r\n");
  // The same held list is also written into the pane text.
  EXPECT_NE(load.paneText.find(load.heldWithoutValue), std::string::npos);
}

TEST_F(Q4FileTest, BadFilesAreRefusedAndChangeNothing) {
  struct Case {
    const char* text;
    const char* message;  // start of the message
  } cases[] = {
      {"this is no XML", "At line 1"},
      {"<Q4Fit><YSD value=\"164\"", "At line 1"},
      {"<Other/>", "partial.xml is no alignment file"},
      {"<Q4Fit><YSD value=\"-5\"/></Q4Fit>", "//Q4Fit/YSD value=\"-5\" is not a usable distance."},
      {"<Q4Fit><YSD value=\"abc\"/></Q4Fit>", "//Q4Fit/YSD value=\"abc\" is not a number."},
      {"<Q4Fit><WaveLength value=\"1e400\"/></Q4Fit>", "//Q4Fit/WaveLength value=\"1e400\" is not a number."},
      {"<Q4Fit><MaxUsedPeaks value=\"500\"/></Q4Fit>", "//Q4Fit/MaxUsedPeaks value=\"500\" is not a usable"},
      {"<Q4Fit><Detectors><Det1><Factor value=\"1\" contrain=\"7\"/></Det1></Detectors></Q4Fit>",
       "//Q4Fit/Detectors/Det1/Factor contrain=\"7\" is not a usable detector link."},
  };
  // ysd starts at 170 in every case and must still be 170 afterwards, showing that a refused file
  // leaves the settings unchanged.
  for (const Case& c : cases) {
    FitQ4Settings settings = FitQ4Settings::Defaults();
    settings.ysd = 170.0;
    const Q4FitFileLoad load = LoadQ4FitText(std::string(c.text), "partial.xml", settings);
    EXPECT_FALSE(load.ok) << c.text;
    // rfind(prefix, 0) is 0 only when the message begins with the expected prefix, so only the
    // start of each message is fixed.
    EXPECT_EQ(load.message.rfind(c.message, 0), 0u) << load.message;
    EXPECT_EQ(settings.ysd, 170.0) << c.text;
  }
  FitQ4Settings settings;
  // A file that does not exist yields exactly this message.
  EXPECT_EQ(LoadQ4FitFile(Path("missing.xml"), settings).message, "Can not load file.");
}

TEST_F(Q4FileTest, ProtocolTravelsWithTheFile) {
  // The protocol holds XML special characters and a control character. After loading, the special
  // characters come back unchanged and the \x01 is gone, as the expected text shows.
  const std::string protocol = "Start Q4 Alignment\r\nChi <1> & \"2\" -- done\x01\r\n";
  std::string message;
  ASSERT_TRUE(SaveQ4FitFile(Path("p.xml"), Changed(), "Kestrel -- 0.1", "t", protocol, true, message)) << message;
  FitQ4Settings loaded;
  const Q4FitFileLoad load = LoadQ4FitFile(Path("p.xml"), loaded);
  ASSERT_TRUE(load.ok) << load.message;
  const std::string expected = "----------- Load Protocol ------------\r\n  from " + Path("p.xml") +
                               "\r\nStart Q4 Alignment\r\nChi <1> & \"2\" -- done\r\n"
                               "\r\n--------------------------------------\r\n";
  EXPECT_NE(load.paneText.find(expected), std::string::npos) << load.paneText;
}

TEST_F(Q4FileTest, PeakListFillsThePositionsInOrder) {
  // The list mixes CRLF and LF lines and includes a -1 entry and an 'end' line. The -1 is skipped,
  // reading stops at 'end' so 1.5 is never used, and every later position becomes -1 although
  // Changed() had filled 20.
  Write(Path("peaks.txt"), "3.1355\r\n-1\r\n1.92\n1.6375\nend\n1.5\n");
  FitQ4Settings settings = Changed();
  std::string message;
  ASSERT_TRUE(LoadPeakList(Path("peaks.txt"), settings, message));
  EXPECT_EQ(settings.peaks[0].position, 3.1355);
  EXPECT_EQ(settings.peaks[1].position, 1.92);
  EXPECT_EQ(settings.peaks[2].position, 1.6375);
  for (int j = 3; j < kQ4Peaks; ++j) EXPECT_EQ(settings.peaks[static_cast<std::size_t>(j)].position, -1) << j;
  // A missing peak list returns false.
  EXPECT_FALSE(LoadPeakList(Path("none.txt"), settings, message));
}

}  // namespace
}  // namespace kestrel
