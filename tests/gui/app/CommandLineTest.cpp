// The desktop program's command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include "AppFixture.h"
#include "app/AppVersion.h"
#include "app/CommandLine.h"

namespace kestrel {
namespace {

// Each case gives the words after the program name and the expected file, screenshot path, scene,
// and whether an error text is set.
TEST(CommandLine, ReadsFileScreenshotAndScene) {
  struct Case {
    QStringList words;
    QString file, screenshot, scene;
    bool error;
  };
  // The scene defaults to "main" when none is given. Both the spaced and the "=" forms of the
  // options are accepted. An unknown scene, a "--scene" without a value, a bare "--screenshot" and
  // a second file name are all errors.
  const Case cases[] = {
      {{"m.nxs"}, "m.nxs", "", "main", false},
      {{"--screenshot", "p.png", "--scene", "powder", "m.nxs"}, "m.nxs", "p.png", "powder", false},
      {{"--screenshot=p.png", "--scene=intersection", "/data/m.nxs"}, "/data/m.nxs", "p.png", "intersection", false},
      {{"--screenshot", "h.png", "--scene", "hkl", "m.nxs"}, "m.nxs", "h.png", "hkl", false},
      {{"--screenshot", "d.png", "--scene", "transformation-dialog", "m.nxs"}, "m.nxs", "d.png", "transformation-dialog",
       false},
      {{"--screenshot", "e.png", "--scene=instrument-editor"}, "", "e.png", "instrument-editor", false},
      {{"--scene", "bogus", "m.nxs"}, "", "", "main", true},
      {{"m.nxs", "--scene"}, "m.nxs", "", "main", true},
      {{"--screenshot"}, "", "", "main", true},
      {{"a.nxs", "b.nxs"}, "a.nxs", "", "main", true},
  };
  // Names are taken relative to the directory the program starts in.
  const QDir here = QDir::current();
  // An empty expected name stays empty; any other name is made absolute against the start
  // directory, as the parser does with relative names.
  auto absolute = [&](const QString& name) { return name.isEmpty() ? name : here.absoluteFilePath(name); };
  for (const Case& c : cases) {
    // "kestrel" is prepended as the program name, so the parser sees an argument list with its
    // first element in place.
    const CommandLine line = ParseCommandLine(QStringList{"kestrel"} + c.words);
    const QString what = c.words.join(' ');
    // An error is shown as a non-empty error text. The streamed arguments name the failing case.
    EXPECT_EQ(!line.error.isEmpty(), c.error) << what.toStdString();
    // For error cases only the error flag is compared; their other fields are not checked.
    if (c.error) continue;
    EXPECT_EQ(line.fileName, absolute(c.file)) << what.toStdString();
    EXPECT_EQ(line.screenshotPath, absolute(c.screenshot)) << what.toStdString();
    EXPECT_EQ(line.scene, c.scene) << what.toStdString();
    // The splash is shown exactly when no screenshot was asked for.
    EXPECT_EQ(line.showSplash, c.screenshot.isEmpty()) << what.toStdString();
  }
}

// `kestrel --help` and `kestrel --version` answer on stdout and exit 0,
// without a display; a wrong option still exits 2 and points to the help.
TEST(CommandLine, HelpAndVersionAnswerWithoutStarting) {
  // KESTREL_BIN_DIR comes from the build; the test is skipped rather than failed when the program
  // was not built.
  const QString program = QStringLiteral(KESTREL_BIN_DIR "/kestrel");
  if (!QFileInfo::exists(program)) GTEST_SKIP() << "kestrel not built";
  // For each set of arguments: the expected exit code, the expected start of stdout, and a part
  // that stderr must contain.
  struct Case {
    QStringList arguments;
    int exitCode;
    QString outStart;
    QString errPart;
  };
  // An empty stdout start means stdout must be empty; an empty stderr part matches any stderr.
  const Case cases[] = {
      {{"--help"}, 0, "usage: kestrel [--no-splash] [FILE]", ""},
      {{"-h"}, 0, "usage: kestrel", ""},
      {{"--version"}, 0, "kestrel " + VersionText() + "\n", ""},
      {{"--bogus"}, 2, "", "Unknown option --bogus."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess process;
    // Removing both display variables proves that help and version work without a window system.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(program, c.arguments);
    // A process that has not finished within 30 s counts as hanging and fails the case.
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // An empty expected start requires empty output; otherwise the output must begin with it.
    EXPECT_TRUE(c.outStart.isEmpty() ? out.isEmpty() : out.startsWith(c.outStart)) << out.toStdString();
    // contains with an empty part is always true, so the first three cases accept any stderr text.
    EXPECT_TRUE(err.contains(c.errPart)) << err.toStdString();
    // Only the long form "--help" is checked for the full option list; "-h" only has to start the
    // same way.
    if (c.arguments.front() == QLatin1String("--help")) {
      for (const char* option : {"--no-splash", "--screenshot", "--scene", "--version"})
        EXPECT_TRUE(out.contains(QLatin1String(option))) << option;
    }
  }
}

}  // namespace

namespace test {
namespace {

using CommandLineStart = AppFixture;

// `kestrel run.nxs` started in one folder while the stored "LastDirectory" is
// another folder holding a run.nxs of its own: the file of the start folder
// opens, and the stored directory still becomes current.
TEST_F(CommandLineStart, RelativeFileIsTheOneOfTheStartDirectory) {
  // The real measurement is copied into the start folder as run.nxs. The other folder gets a
  // run.nxs of plain text, so opening the wrong one would fail.
  const std::string measurement = SimulatedMeasurement();
  ASSERT_FALSE(measurement.empty());
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QString started = workDir_.path();
  ASSERT_TRUE(QFile::copy(QString::fromStdString(measurement), started + "/run.nxs"));
  {
    QFile decoy(elsewhere.filePath(QStringLiteral("run.nxs")));
    ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
    decoy.write("not the measurement the user meant");
  }
  {
    // The stored last directory points at the folder with the plain-text run.nxs.
    QSettings settings(QStringLiteral("Aldermoor"), QStringLiteral("Kestrel"));
    settings.setValue(QStringLiteral("Settings/LastDirectory"), elsewhere.path());
  }
  // The current directory is set before parsing, because the parser makes relative names absolute
  // against it.
  ASSERT_TRUE(QDir::setCurrent(started));

  // The app is built by hand instead of through StartApp, so a command line parsed from a relative
  // name can be passed in.
  app_ = std::make_unique<CKestrelApp>();
  app_->SetInstallHooks(false);
  ASSERT_TRUE(app_->InitInstance(ParseCommandLine({"kestrel", "--no-splash", "run.nxs"}), true));

  // After start-up the stored directory is current; canonical paths are compared so that symbolic
  // links in the temporary paths do not matter.
  EXPECT_EQ(QDir::current().canonicalPath(), QDir(elsewhere.path()).canonicalPath());
  ASSERT_EQ(app_->Documents().size(), 1u);
  CKestrelDoc* document = app_->Documents().front();
  // The document still holds the file resolved against the start folder, not the stored one.
  EXPECT_EQ(document->PathName(), (started + "/run.nxs").toStdString());
  ASSERT_TRUE(WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  // A non-empty entry path shows that a real measurement was read, which the plain-text file could
  // not give.
  EXPECT_NE(document->Tree().GetEntryPath(), "");
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace test
}  // namespace kestrel
