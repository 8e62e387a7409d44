// The two recent-file lists: order, limits and their place in the settings.
#include <QAction>
#include <QSettings>

#include "AppFixture.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/RecentFileList.h"

namespace kestrel::test {
namespace {

// Seventeen names go in and sixteen are kept: run1, added first, is the one dropped, so index 0
// holds run17 (the newest) and index 15 holds run2.
TEST(RecentFileList, KeepsSixteenNewestFirstAndMovesRepeatedNamesToTheFront) {
  RecentFileList list(QStringLiteral("Recent File List"));
  for (int i = 1; i <= 17; ++i) list.Add(QStringLiteral("/data/run%1.nxs").arg(i));
  ASSERT_EQ(list.Names().size(), 16);
  EXPECT_EQ(list.At(0), QStringLiteral("/data/run17.nxs"));
  EXPECT_EQ(list.At(15), QStringLiteral("/data/run2.nxs"));
  // Adding run10 a second time moves it to the front instead of keeping two copies, and the list
  // stays at sixteen.
  list.Add(QStringLiteral("/data/run10.nxs"));
  EXPECT_EQ(list.At(0), QStringLiteral("/data/run10.nxs"));
  EXPECT_EQ(list.Names().count(QStringLiteral("/data/run10.nxs")), 1);
  // Removing index 0 takes run10 out, so run17 is first again and fifteen names remain.
  list.Remove(0);
  EXPECT_EQ(list.At(0), QStringLiteral("/data/run17.nxs"));
  EXPECT_EQ(list.Names().size(), 15);
  // An empty name is not added: the count stays at fifteen.
  list.Add(QString());
  EXPECT_EQ(list.Names().size(), 15);
}

TEST(RecentFileList, MenuTextShortensLongPathsToTheDisplayLength) {
  const QString path = QStringLiteral("/home/user/measurements/2024/run_0001.nxs");
  // The 41-character path must shrink to at most 30 characters, keeping the whole file name at the
  // end and marking the cut with "..."; the 8-character path below already fits and comes back
  // unchanged.
  const QString shown = RecentFileList::AbbreviatePath(path, 30);
  EXPECT_LE(shown.size(), 30);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("run_0001.nxs"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("..."))) << shown.toStdString();
  EXPECT_EQ(RecentFileList::AbbreviatePath(QStringLiteral("/d/a.nxs"), 30), QStringLiteral("/d/a.nxs"));
}

TEST(RecentFileList, WritesFileEntriesAndReadsThemBack) {
  QTemporaryDir folder;
  const QString ini = folder.filePath(QStringLiteral("lists.ini"));
  {
    // The settings go to an INI file in a temporary folder, so the lists under test never meet the
    // stored settings of the program.
    QSettings settings(ini, QSettings::IniFormat);
    RecentFileList list(QStringLiteral("Ef File List"));
    list.Add(QStringLiteral("/eff/a.xml"));
    list.Add(QStringLiteral("/eff/b.xml"));
    // Entries are numbered from File1 with the newest first: b.xml, added last, is written as
    // File1 and a.xml as File2.
    list.WriteList(settings);
    // A stale third entry disappears when the list is written again.
    settings.setValue(QStringLiteral("Ef File List/File3"), QStringLiteral("/eff/stale.xml"));
    // The list still holds two names, so writing it again must remove the planted File3 rather
    // than leave it behind.
    list.WriteList(settings);
  }
  QSettings settings(ini, QSettings::IniFormat);
  EXPECT_EQ(settings.value(QStringLiteral("Ef File List/File1")).toString(), QStringLiteral("/eff/b.xml"));
  EXPECT_EQ(settings.value(QStringLiteral("Ef File List/File2")).toString(), QStringLiteral("/eff/a.xml"));
  EXPECT_FALSE(settings.contains(QStringLiteral("Ef File List/File3")));
  // A fresh list read from the same file gets the names back in the written order, newest first.
  RecentFileList read(QStringLiteral("Ef File List"));
  read.ReadList(settings);
  EXPECT_EQ(read.Names(), (QStringList{QStringLiteral("/eff/b.xml"), QStringLiteral("/eff/a.xml")}));
}

using RecentListsTest = AppFixture;

// The lists are written when the first run stops, and the second run reads them back into both
// lists and into the menu.
TEST_F(RecentListsTest, BothListsSurviveARestartThroughTheSettings) {
  CKestrelApp& first = StartApp();
  first.RecentFiles().Add(QStringLiteral("/data/a.nxs"));
  first.RecentFiles().Add(QStringLiteral("/data/b.nxs"));
  first.AddToRecentEfficiencyList("/eff/e.xml");
  StopApp();
  {
    QSettings settings(QStringLiteral("Aldermoor"), QStringLiteral("Kestrel"));
    EXPECT_EQ(settings.value(QStringLiteral("Recent File List/File1")).toString(), QStringLiteral("/data/b.nxs"));
    EXPECT_EQ(settings.value(QStringLiteral("Recent File List/File2")).toString(), QStringLiteral("/data/a.nxs"));
    EXPECT_EQ(settings.value(QStringLiteral("Ef File List/File1")).toString(), QStringLiteral("/eff/e.xml"));
  }
  CKestrelApp& second = StartApp();
  EXPECT_EQ(second.RecentFiles().Names(), (QStringList{QStringLiteral("/data/b.nxs"), QStringLiteral("/data/a.nxs")}));
  EXPECT_EQ(second.RecentEfficiencyFiles().At(0), QStringLiteral("/eff/e.xml"));
  // The first recent-file item shows the newest name after the mnemonic "&1"; with only two names
  // stored, the third slot (kRecentFirst + 2) stays hidden.
  QAction* entry = second.MainFrame()->Action(cmd::kRecentFirst);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isVisible());
  EXPECT_EQ(entry->text(), QStringLiteral("&1 /data/b.nxs"));
  EXPECT_FALSE(second.MainFrame()->Action(cmd::kRecentFirst + 2)->isVisible());
}

}  // namespace
}  // namespace kestrel::test
