// The headless pictures of dialogs, as scripts/make-guide-pictures takes
// them: `kestrel --screenshot PNG --scene NAME FILE` run as a process on the
// offscreen platform. Each ends on its own (the dialog cancelled, nothing
// left open), writes a picture no wider than the guide's window, and a
// scene that has nothing to show fails without a picture.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <filesystem>
#include <fstream>

#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace kestrel::test {
namespace {

TEST(DialogPictures, SceneShowsItsDialogAndEndsOnItsOwn) {
  const QString program = QStringLiteral(KESTREL_BIN_DIR "/kestrel");
  if (!QFileInfo::exists(program)) GTEST_SKIP() << "kestrel not built";
  testsupport::TestFolder folder;
  sim::SimulationSettings settings;
  settings.frames = 2;
  settings.detectors = 1;
  settings.out = folder.File("run.nxs");
  std::string error;
  ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;
  // A copy that broke off after its first 64 KiB.
  {
    std::ifstream whole(settings.out, std::ios::binary);
    std::string head(65536, '\0');
    whole.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(folder.File("run0815.nxs"), std::ios::binary).write(head.data(), whole.gcount());
  }
  struct Case {
    const char* scene;
    const char* file;
    int exitCode;
  };
  const Case cases[] = {
      {"transformation-dialog", "run.nxs", 0},
      {"export-csv", "run.nxs", 0},
      {"damaged", "run0815.nxs", 0},
      // Nothing to show: the file opens, or no file at all.
      {"damaged", "run.nxs", 3},
      {"damaged", "", 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + " " + c.file);
    const QString picture = QString::fromStdString(folder.File("picture" + std::to_string(n++) + ".png"));
    QStringList arguments{QStringLiteral("--screenshot"), picture, QStringLiteral("--scene"),
                          QString::fromLatin1(c.scene)};
    if (*c.file != '\0') arguments << QString::fromStdString(folder.File(c.file));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(folder.File("config")));
    environment.insert(QStringLiteral("KESTREL_SCREENSHOT_SIZE"), QStringLiteral("820x620"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(240000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode) << process.readAllStandardError().toStdString();
    const QImage image(picture);
    if (c.exitCode != 0) {
      EXPECT_FALSE(QFile::exists(picture));
      continue;
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.width(), 820);
    EXPECT_GE(image.height(), 300);
  }
}

}  // namespace
}  // namespace kestrel::test
