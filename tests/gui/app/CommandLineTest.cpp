// The desktop program's command line.
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace kestrel {
namespace {

TEST(CommandLine, ReadsFileScreenshotAndScene) {
  struct Case {
    QStringList words;
    QString file, screenshot, scene;
    bool error;
  };
  const Case cases[] = {
      {{"m.nxs"}, "m.nxs", "", "main", false},
      {{"--screenshot", "p.png", "--scene", "powder", "m.nxs"}, "m.nxs", "p.png", "powder", false},
      {{"--screenshot=p.png", "--scene=intersection", "m.nxs"}, "m.nxs", "p.png", "intersection", false},
      {{"--scene", "bogus", "m.nxs"}, "", "", "main", true},
      {{"m.nxs", "--scene"}, "m.nxs", "", "main", true},
      {{"--screenshot"}, "", "", "main", true},
      {{"a.nxs", "b.nxs"}, "a.nxs", "", "main", true},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(QStringList{"kestrel"} + c.words);
    const QString what = c.words.join(' ');
    EXPECT_EQ(!line.error.isEmpty(), c.error) << what.toStdString();
    if (c.error) continue;
    EXPECT_EQ(line.fileName, c.file) << what.toStdString();
    EXPECT_EQ(line.screenshotPath, c.screenshot) << what.toStdString();
    EXPECT_EQ(line.scene, c.scene) << what.toStdString();
    EXPECT_EQ(line.showSplash, c.screenshot.isEmpty()) << what.toStdString();
  }
}

}  // namespace
}  // namespace kestrel
