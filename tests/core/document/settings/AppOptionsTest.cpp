/*
 * Tests loading and saving AppOptions through an INI-format QSettings kept in a fresh temporary
 * folder. The cases cover the first-start defaults and the choice of program folder from HOME and
 * XDG_DATA_HOME. They also cover a full write-and-read round trip with its stored key layout, the
 * fallback to defaults on missing or malformed values, and skipping the write when nothing
 * changed. The fixture restores the working directory after each test, because LoadOptions can
 * make a remembered directory current and one test changes it itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "document/settings/AppOptions.h"

using namespace kestrel;

namespace {

class AppOptionsTest : public ::testing::Test {
 protected:
  // Every INI file and expected path lies inside dir_, so a temporary folder that failed to appear
  // must stop the test before anything is read or written.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    saved_ = std::filesystem::current_path();
  }
  // Without this restore, a directory made current by LoadOptions would leak into later tests and
  // change what relative paths and current_path() comparisons see.
  void TearDown() override { std::filesystem::current_path(saved_); }

  // Each call opens a new QSettings on the same file; the object returned as Ini().get() dies at
  // the end of the full expression, which writes its pending changes before the next reader opens
  // the file.
  std::unique_ptr<QSettings> Ini() const {
    return std::make_unique<QSettings>(dir_.filePath("options.ini"), QSettings::IniFormat);
  }
  // Absolute path inside the temporary folder, used both to create files and to build expected
  // strings.
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  QTemporaryDir dir_;
  std::filesystem::path saved_;
};

// The program's folder: the user's data folder on a first start, nothing in
// the home folder; a ~/Kestrel/ of an earlier version stays in use.
TEST_F(AppOptionsTest, FirstStartUsesTheDataFolderAndKeepsAnOldHomeFolder) {
  // Both variables are saved so they can be put back at the end; a null value means the variable
  // was unset.
  const QByteArray home = qgetenv("HOME");
  const QByteArray data = qgetenv("XDG_DATA_HOME");
  // Both folders are redirected into the temporary directory, so the real user folders are neither
  // read nor created.
  qputenv("HOME", QFile::encodeName(dir_.filePath("home")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath("data")));
  // The home folder exists but has no Kestrel subfolder, which is the first-start situation.
  QDir().mkpath(dir_.filePath("home"));
  // The program folder keeps a trailing slash because callers append names directly, e.g.
  // "<data>/Aldermoor/Kestrel/" + "colsca/".
  EXPECT_EQ(AppOptions::ProgramDirectory(), Path("data") + "/Aldermoor/Kestrel/");
  AppOptions options;
  options.LoadOptions(Ini().get());
  EXPECT_EQ(options.colorListDirectory, Path("data") + "/Aldermoor/Kestrel/colsca/");
  // Loading the defaults must not create the home variant of the folder.
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("home/Kestrel")));
  QDir().mkpath(dir_.filePath("home/Kestrel"));
  // Once ~/Kestrel exists, it takes precedence over the data folder.
  EXPECT_EQ(AppOptions::ProgramDirectory(), Path("home") + "/Kestrel/");
  qputenv("HOME", home);
  // An unset variable is removed again rather than set to an empty value.
  if (data.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", data);
  }
}

TEST_F(AppOptionsTest, FirstStartGivesTheDefaults) {
  // With no LastDirectory stored, loading must leave the working directory as it was.
  const auto before = std::filesystem::current_path();
  AppOptions options;
  options.LoadOptions(Ini().get());

  // Every path default is derived from ProgramDirectory(), so the expectations are built from it
  // instead of being fixed strings.
  const std::string program = AppOptions::ProgramDirectory();
  EXPECT_EQ(options.colorListDirectory, program + "colsca/");
  EXPECT_EQ(options.mainDirectory, program + "data/");
  EXPECT_EQ(options.efficiencyFile, "<None>");
  EXPECT_FALSE(options.useEfficiency);
  EXPECT_TRUE(options.bitmapMode);
  EXPECT_EQ(options.recentColorMax, 500.0);
  EXPECT_EQ(options.recentColorMin, 0.0);
  EXPECT_EQ(options.fullprofExportBoolean, 1);
  EXPECT_EQ(options.fullprofExportDirectory, "");
  EXPECT_EQ(options.instrumentFile, program + "Instrument.xml");
  EXPECT_EQ(options.instrumentPath, program + "XML/");
  EXPECT_EQ(options.classDirectory, program + "XML/Class");
  EXPECT_EQ(options.attributeDirectory, program + "XML/Attributes");
  EXPECT_EQ(options.applicationDirectory, program + "XML/Instrument");
  EXPECT_EQ(options.resourceDirectory, program + "XML/Resources");
  EXPECT_EQ(options.databaseSourceTable, "");
  EXPECT_EQ(options.scpProgram, "");
  // The start colour defaults to 0xFFFFFF and the stop colour to 0, over the value range 0 to 500.
  EXPECT_EQ(options.colorDefaults.startColor, 0xFFFFFFu);
  EXPECT_EQ(options.colorDefaults.stopColor, 0u);
  EXPECT_EQ(options.colorDefaults.startValue, 0.0);
  EXPECT_EQ(options.colorDefaults.stopValue, 500.0);
  EXPECT_EQ(options.colorDefaults.scale, "Default");
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(AppOptionsTest, EveryKeyIsWrittenAndReadBack) {
  // The current directory at save time is what SaveOptions records as LastDirectory, so the test
  // moves it to a known, existing folder first.
  std::filesystem::current_path(dir_.path().toStdString());
  // The directory is read back from current_path() so that the expected string matches what
  // SaveOptions itself sees.
  const std::string exitDirectory = std::filesystem::current_path().string();
  AppOptions written;
  written.colorListDirectory = "/opt/scales/";
  written.mainDirectory = "/data/Jörg, Q4/";  // non-ASCII and a comma survive
  written.efficiencyFile = "/data/eff.xml";
  written.useEfficiency = true;
  written.bitmapMode = false;
  written.colorFillMode = 2;
  written.recentColorMax = 1234.5;
  written.recentColorMin = -7.25;
  written.fullprofExportBoolean = 0;
  written.fullprofExportDirectory = "/exports";
  // The aggregate order, as the read-back checks show: start colour, stop colour, start value,
  // stop value, scale name, logarithmic flag.
  written.colorDefaults = {0x00123456, 0x00ABCDEF, -10.0, 90.0, "NegPos", 1};
  written.instrumentFile = "/i/Instrument.xml";
  written.instrumentPath = "/i/XML/";
  written.classDirectory = "/i/Class";
  written.attributeDirectory = "/i/Attributes";
  written.applicationDirectory = "/i/Instrument";
  written.resourceDirectory = "/i/Resources";
  written.databaseSourceTable = "/db/table.csv";
  written.scpProgram = "/usr/bin/scp";
  ASSERT_TRUE(written.SaveOptions(Ini().get()));

  // The stored form: groups and keys by name, colours split in 16-bit halves,
  // the colour limits as "%f" text, the current directory as "LastDirectory".
  auto raw = Ini();
  // The "%f" formatting gives six decimals, so 1234.5 is stored as the text "1234.500000" and
  // -7.25 as "-7.250000".
  EXPECT_EQ(raw->value("Settings/Recent Colmax").toString(), "1234.500000");
  EXPECT_EQ(raw->value("Settings/Recent Colmin").toString(), "-7.250000");
  EXPECT_EQ(raw->value("Settings/Color-Fillmode").toInt(), 2);
  EXPECT_EQ(raw->value("Settings/LastDirectory").toString().toStdString(), exitDirectory);
  // 0x00123456 is stored as its low 16 bits, 0x3456, and its high bits, 0x12, under two separate
  // keys.
  EXPECT_EQ(raw->value("Color Attributs/StartColorLow").toInt(), 0x3456);
  EXPECT_EQ(raw->value("Color Attributs/StartColorHigh").toInt(), 0x12);
  // A stop value of 90.0 is readable as the integer 90.
  EXPECT_EQ(raw->value("Color Attributs/StopValue").toInt(), 90);
  EXPECT_EQ(raw->value("NXinstrument/Instruments").toString(), "/i/Instrument");
  EXPECT_EQ(raw->value("DataBase/Dir").toString(), "/db/table.csv");
  EXPECT_EQ(raw->value("Misc/Scp").toString(), "/usr/bin/scp");

  // Moving back to the saved directory before loading proves that LoadOptions itself restores the
  // remembered directory.
  std::filesystem::current_path(saved_);
  AppOptions read;
  read.LoadOptions(Ini().get());
  EXPECT_EQ(read.colorListDirectory, written.colorListDirectory);
  EXPECT_EQ(read.mainDirectory, written.mainDirectory);
  EXPECT_EQ(read.lastDirectory, exitDirectory);
  EXPECT_EQ(read.efficiencyFile, written.efficiencyFile);
  EXPECT_EQ(read.useEfficiency, true);
  EXPECT_EQ(read.bitmapMode, false);
  EXPECT_EQ(read.colorFillMode, 2);
  EXPECT_EQ(read.recentColorMax, 1234.5);
  EXPECT_EQ(read.recentColorMin, -7.25);
  EXPECT_EQ(read.fullprofExportBoolean, 0);
  EXPECT_EQ(read.fullprofExportDirectory, written.fullprofExportDirectory);
  EXPECT_EQ(read.colorDefaults.startColor, 0x00123456u);
  EXPECT_EQ(read.colorDefaults.stopColor, 0x00ABCDEFu);
  EXPECT_EQ(read.colorDefaults.startValue, -10.0);
  EXPECT_EQ(read.colorDefaults.stopValue, 90.0);
  EXPECT_EQ(read.colorDefaults.scale, "NegPos");
  EXPECT_EQ(read.colorDefaults.logarithmic, 1);
  EXPECT_EQ(read.instrumentFile, written.instrumentFile);
  EXPECT_EQ(read.instrumentPath, written.instrumentPath);
  EXPECT_EQ(read.classDirectory, written.classDirectory);
  EXPECT_EQ(read.attributeDirectory, written.attributeDirectory);
  EXPECT_EQ(read.applicationDirectory, written.applicationDirectory);
  EXPECT_EQ(read.resourceDirectory, written.resourceDirectory);
  EXPECT_EQ(read.databaseSourceTable, written.databaseSourceTable);
  EXPECT_EQ(read.scpProgram, written.scpProgram);
  // The next start makes the directory of the last exit current again.
  EXPECT_EQ(std::filesystem::current_path().string(), exitDirectory);
}

TEST_F(AppOptionsTest, MissingAndMalformedValuesFallBackToTheDefaults) {
  {
    // The block ends before loading, so s is destroyed and its values are written to the file
    // first.
    auto s = Ini();
    // An empty value and a non-numeric value for the colour limits give the defaults 500 and 0.
    s->setValue("Settings/Recent Colmax", "");
    s->setValue("Settings/Recent Colmin", "not a number");
    // "yes" is not accepted as true, while the well-formed "0" for BitmapMode is taken as false.
    s->setValue("Settings/Use Eff", "yes");
    s->setValue("Settings/BitmapMode", "0");
    // Empty strings do not count as values: the main directory, the efficiency file and the
    // instrument file get their defaults.
    s->setValue("Settings/MainDir", "");
    s->setValue("Settings/Ef-File", "");
    // The remembered directory does not exist, so the final check shows that the current directory
    // is left unchanged.
    s->setValue("Settings/LastDirectory", QString::fromStdString(Path("gone")));
    s->setValue("NXinstrument/StdFile", "");
    // A colour with one half only, a colour half out of range, one int value.
    s->setValue("Color Attributs/StartColorLow", 5);
    s->setValue("Color Attributs/StopColorLow", 70000);
    s->setValue("Color Attributs/StopColorHigh", 1);
    // The integer 12 is taken as 12.0, while the text "12.5" for StopValue is rejected and gives
    // 500.
    s->setValue("Color Attributs/StartValue", 12);
    s->setValue("Color Attributs/StopValue", "12.5");
  }
  const auto before = std::filesystem::current_path();
  AppOptions options;
  options.LoadOptions(Ini().get());
  EXPECT_EQ(options.recentColorMax, 500.0);
  EXPECT_EQ(options.recentColorMin, 0.0);
  EXPECT_FALSE(options.useEfficiency);
  EXPECT_FALSE(options.bitmapMode);
  EXPECT_EQ(options.mainDirectory, AppOptions::DefaultMainDirectory());
  EXPECT_EQ(options.efficiencyFile, "<None>");
  EXPECT_EQ(options.instrumentFile, AppOptions::ProgramDirectory() + "Instrument.xml");
  EXPECT_EQ(options.colorDefaults.startColor, 0xFFFFFFu);
  EXPECT_EQ(options.colorDefaults.stopColor, 0u);
  EXPECT_EQ(options.colorDefaults.startValue, 12.0);
  EXPECT_EQ(options.colorDefaults.stopValue, 500.0);
  EXPECT_EQ(options.fullprofExportBoolean, 1);
  // A remembered directory that no longer exists leaves the current one.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

// Saving the options after every command costs nothing while nothing
// changed: the file is written (and synced to the disk) only when a value
// in it changed.
TEST_F(AppOptionsTest, UnchangedOptionsAreNotWrittenAgain) {
  const std::string file = Path("options.ini");
  // The inode number identifies which file holds the name; it is 0 when stat fails, for example
  // when the file is missing.
  auto inode = [&file] {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  AppOptions options;
  options.LoadOptions(Ini().get());
  // The first save creates the file, so its inode must be real.
  ASSERT_TRUE(options.SaveOptions(Ini().get()));
  const ino_t first = inode();
  ASSERT_NE(first, ino_t{0});
  // The same values again: the file stays the one written (a write puts a
  // new file in its place).
  ASSERT_TRUE(options.SaveOptions(Ini().get()));
  // Saving identical values again keeps the same inode, so the file was not replaced.
  EXPECT_EQ(inode(), first);
  // One value changed: written, and read back.
  options.scpProgram = "scp -q";
  // A single changed value triggers a rewrite, which puts a new file in place and therefore gives
  // a new inode.
  ASSERT_TRUE(options.SaveOptions(Ini().get()));
  EXPECT_NE(inode(), first);
  AppOptions again;
  again.LoadOptions(Ini().get());
  EXPECT_EQ(again.scpProgram, "scp -q");
}

}  // namespace
