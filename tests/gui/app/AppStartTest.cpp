// Start-up and shutdown of the desktop application.
#include <QFile>
#include <QSettings>

#include "AppFixture.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"

namespace kestrel::test {
namespace {

using StartTest = AppFixture;

// Settings written here land in the fixture's temporary folder, because SetUp redirected the
// user-scope QSettings paths there. They switch on the automatic log and point it into the work
// folder, so the log can be read after the application has exited.
TEST_F(StartTest, WithoutFileNoDocumentAndLogLinesInOrder) {
  const QString log = workDir_.filePath(QStringLiteral("AutoLog.txt"));
  {
    // The QSettings object lives only in this block, so its values are written before StartApp
    // reads them.
    QSettings settings(QStringLiteral("Aldermoor"), QStringLiteral("Kestrel"));
    settings.setValue(QStringLiteral("Automatic Protocol/Active"), 1);
    settings.setValue(QStringLiteral("Automatic Protocol/Filename"), log);
  }
  // No file is passed, so the application starts with an empty document list, no child frames and
  // only the main window.
  CKestrelApp& app = StartApp();
  EXPECT_TRUE(app.Documents().empty());
  EXPECT_TRUE(app.Frames().empty());
  ASSERT_NE(app.MainFrame(), nullptr);
  EXPECT_EQ(app.MainFrame()->windowTitle(), QStringLiteral("Kestrel"));
  // The log is read only after StopApp, because its last line comes from ExitInstance.
  StopApp();

  // A missing log file fails here; the open only succeeds if the log setting written above was
  // honoured.
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  // indexOf gives -1 for a missing line. Asserting start >= 0 first means the two EXPECT_GT checks
  // below also fail when a later line is missing, since -1 is below any valid start.
  const qsizetype start = text.indexOf(QStringLiteral("Starte "));
  const qsizetype ready = text.indexOf(QStringLiteral("Initialisierung abgeschlossen"));
  const qsizetype exit = text.indexOf(QStringLiteral("Exitprocedure abgeschlossen"));
  ASSERT_GE(start, 0) << text.toStdString();
  EXPECT_GT(ready, start);
  EXPECT_GT(exit, ready);
  // The status marker must occur exactly twice in the whole log; a missing occurrence or a third
  // one both fail.
  EXPECT_EQ(text.count(QStringLiteral(">Vollstatus<")), 2);
}

// SimulatedMeasurement writes its file once per test run and returns an empty path if the
// simulation failed.
TEST_F(StartTest, FileOnCommandLineOpensOneDocumentWithItsTree) {
  const std::string path = SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  CKestrelApp& app = StartApp(QString::fromStdString(path));
  ASSERT_EQ(app.Documents().size(), 1u);
  CKestrelDoc* document = app.Documents().front();
  // The document opens at once, but its tree fills in the background; WaitUntil runs events for up
  // to 20 s until the tree is complete.
  ASSERT_TRUE(WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  const auto frames = app.FramesOf(document);
  ASSERT_EQ(frames.size(), 1u);
  // The frame title is the file name, a colon and the window's number, here 1 for the first view
  // of the document.
  EXPECT_EQ(frames.front()->windowTitle(), QStringLiteral("measurement.nxs:1"));
  EXPECT_EQ(app.ActiveDocument(), document);
  // The opened file goes to the front of the recent-file list.
  EXPECT_EQ(app.RecentFiles().At(0).toStdString(), path);
  EXPECT_TRUE(Messages().empty());
}

// Any bytes that are neither HDF5 nor HDF4 make the open fail.
TEST_F(StartTest, UnreadableFileClosesItsDocumentAndLeavesTheRecentList) {
  const QString bad = workDir_.filePath(QStringLiteral("broken.nxs"));
  {
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no NeXus file");
  }
  CKestrelApp& app = StartApp(bad);
  // The failure is reported later from the loader, so the test waits until both the document and
  // its frame are gone.
  ASSERT_TRUE(WaitUntil([&] { return app.Documents().empty() && app.Frames().empty(); }));
  // Which file and why, once; the status bar does not claim it loaded, also
  // after the efficiency step that follows every open.
  const std::string reason = "the file is neither an HDF5 nor an HDF4 file";
  // Exactly one message, made of three lines: a heading, the full path and the reason.
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Datei kann nicht geöffnet werden\n" + bad.toStdString() + "\n" + reason});
  // This condition never holds, so WaitUntil runs events for the whole 200 ms. That gives late
  // queued work, such as the efficiency step, time to overwrite the status text or add a second
  // message.
  WaitUntil([] { return false; }, 200);
  EXPECT_EQ(app.MainFrame()->StatusText().toStdString(), "broken.nxs cannot be opened: " + reason);
  EXPECT_EQ(Messages().size(), 1u);
  // A file that failed to open must not be kept in the recent list.
  EXPECT_FALSE(app.RecentFiles().Names().contains(bad));
}

// Efficiency use is switched off and a current file is set, so each case shows whether the name
// passed with the open replaces it.
TEST_F(StartTest, EfficiencyNameOfTheOpenDialogBecomesCurrentUnlessItMeansNoFile) {
  const std::string path = SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  CKestrelApp& app = StartApp();
  app.Options().useEfficiency = false;
  app.Options().efficiencyFile = "/eff/current.xml";
  // Each case pairs the name passed from the open dialog with the efficiency file expected
  // afterwards.
  struct Case {
    const char* chosen;
    const char* current;
  };
  // The dialog offers "<NONE>" when the efficiency file is off: no file, as "<None>".
  const Case cases[] = {{"<NONE>", "/eff/current.xml"},
                        {"<None>", "/eff/current.xml"},
                        {"", "/eff/current.xml"},
                        {"/eff/new.xml", "/eff/new.xml"}};
  // The same measurement is opened once per case. SCOPED_TRACE puts the chosen name into any
  // failure report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // Opening a path that is already open returns the existing document, so every case gets a
    // non-null result without adding a document.
    ASSERT_NE(app.OpenDocumentFile(path, c.chosen), nullptr);
    EXPECT_EQ(app.Options().efficiencyFile, c.current);
  }
  EXPECT_EQ(app.Documents().size(), 1u);  // the open file is not opened twice
}

// The address of a local int stands for a document the application never had. Both a failure and a
// success notification for it must be dropped without creating a document or touching freed
// memory.
TEST_F(StartTest, NotificationOfVanishedDocumentIsDropped) {
  CKestrelApp& app = StartApp();
  int notADocument = 0;
  NexusNotification notification;
  notification.document = &notADocument;
  notification.code = nexusnotify::kOpenFailed;
  app.OnNexusNotify(notification);
  notification.code = nexusnotify::kOpened;
  app.OnNexusNotify(notification);
  // Handling may be queued, so events are run once before the document list is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(app.Documents().empty());
}

}  // namespace
}  // namespace kestrel::test
