// Commands of the main window: the command table, "Close All", the thread
// queue's window and the document's "Clean Up".
#include <QAction>

#include "AppFixture.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/CommandTable.h"
#include "dialogs/ThreadQDlg.h"

namespace kestrel::test {
namespace {

using ShellCommandsTest = AppFixture;

// Each table entry with a nonzero id must have an action named "cmd" followed by the id, and that
// action's data must carry the same id; entries with id 0 are skipped.
TEST_F(ShellCommandsTest, ActionsCarryTheirIdsAndUnbuiltCommandsAreDisabled) {
  CKestrelApp& app = StartApp();
  CMainFrame& frame = *app.MainFrame();
  for (const CommandEntry& entry : CommandTable()) {
    if (entry.id == 0) continue;
    auto* action = frame.findChild<QAction*>(QStringLiteral("cmd%1").arg(entry.id));
    ASSERT_NE(action, nullptr) << entry.id;
    EXPECT_EQ(action->data().toInt(), entry.id);
  }
  // The states are checked after UpdateCommands, with no document open: commands that work on a
  // document are disabled, the others stay enabled.
  frame.UpdateCommands();
  for (int id : {cmd::kOpen, cmd::kOpenCurrentFile, cmd::kOptions, cmd::kThreadQueue, cmd::kDeleteDialog, cmd::kAbout,
                 cmd::kGenerateDataBase, cmd::kNxInstrument})
    EXPECT_TRUE(frame.Action(id)->isEnabled()) << id;
  for (int id : {cmd::kSave, cmd::kSaveAs, cmd::kAppend, cmd::kCleanUp, cmd::kCloseAll})
    EXPECT_FALSE(frame.Action(id)->isEnabled()) << id;
  EXPECT_EQ(frame.Action(cmd::kOpen)->text(), QStringLiteral("&Open..."));
  EXPECT_EQ(frame.Action(cmd::kOpen)->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
}

TEST_F(ShellCommandsTest, CloseAllAsksAndClosesEveryViewOnYes) {
  const std::string path = SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  CKestrelApp& app = StartApp(QString::fromStdString(path));
  ASSERT_EQ(app.Documents().size(), 1u);
  // Two frames now show the one document: the one opened with the measurement and a second "Tree
  // View".
  ASSERT_NE(app.CreateViewFrame(kDocumentTemplateSlot, nullptr, "Tree View"), nullptr);
  ASSERT_EQ(app.Frames().size(), 2u);

  // With No as the answer, the question is asked once and both frames stay open.
  Answer(false);
  app.MainFrame()->ExecuteCommand(cmd::kCloseAll);
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions().back(), "Close ALL Views?");
  EXPECT_EQ(app.Frames().size(), 2u);

  // With Yes every frame closes at once; the document leaves only later, so the test waits for it.
  Answer(true);
  app.MainFrame()->ExecuteCommand(cmd::kCloseAll);
  EXPECT_TRUE(app.Frames().empty());
  EXPECT_TRUE(WaitUntil([&] { return app.Documents().empty(); }));
}

// The queue timer runs at 1000 ms; the command shows the "Thread Q" window and ticks its item, and
// the same command given again hides it and clears the tick.
TEST_F(ShellCommandsTest, ThreadQueueTogglesItsWindowAndCheckMark) {
  CKestrelApp& app = StartApp();
  CMainFrame& frame = *app.MainFrame();
  EXPECT_EQ(frame.QueueTimerInterval(), 1000);
  frame.ExecuteCommand(cmd::kThreadQueue);
  ASSERT_NE(frame.ThreadQueueDialog(), nullptr);
  EXPECT_TRUE(frame.ThreadQueueDialog()->isVisible());
  EXPECT_EQ(frame.ThreadQueueDialog()->windowTitle(), QStringLiteral("Thread Q"));
  EXPECT_TRUE(frame.Action(cmd::kThreadQueue)->isChecked());
  frame.ExecuteCommand(cmd::kThreadQueue);
  EXPECT_FALSE(frame.ThreadQueueDialog()->isVisible());
  EXPECT_FALSE(frame.Action(cmd::kThreadQueue)->isChecked());
}

// Clean Up first asks its question; with No the command still reports that it was handled, and the
// question keeps its CR LF line break.
TEST_F(ShellCommandsTest, CleanUpAsksTheBetaTesterQuestion) {
  const std::string path = SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  CKestrelApp& app = StartApp(QString::fromStdString(path));
  ASSERT_TRUE(WaitUntil([&] { return app.Documents().front()->Tree().IsTreeComplete(); }));
  Answer(false);
  EXPECT_TRUE(app.MainFrame()->ExecuteCommand(cmd::kCleanUp));
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions().back(), "Test Function!\r\nOnly for Beta-Tester.");
}

}  // namespace
}  // namespace kestrel::test
