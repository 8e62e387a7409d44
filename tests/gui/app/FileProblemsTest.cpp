// Files as today's HDF5 writers make them, opened in the desktop program: a
// dataset whose compression filter is missing shows as failed in the tree
// after the user asked for it, and text values with line breaks stay on one
// tree line.
#include <QAction>
#include <QStatusBar>
#include <QTreeWidget>

#include "AppFixture.h"
#include "Hdf5Fixture.h"
#include "UserPath.h"
#include "app/CMainFrame.h"
#include "views/CKestrelView.h"
#include "views/NexusTreeItems.h"

namespace kestrel::test {
namespace {

class FileProblems : public AppFixture {
 protected:
  // entry/missing: frames through a filter no plugin provides; entry/lz4 the
  // same frames through LZ4; entry:title a text with line breaks.
  std::string WriteFile() {
    const std::string path = workDir_.filePath(QStringLiteral("problems.h5")).toStdString();
    PassThroughFilter filter;
    EXPECT_TRUE(filter.ok());
    Hdf5Writer w(path);
    hid_t entry = w.Group(w.root(), "entry", "NXentry");
    w.StringAttr(entry, "title", "Run 7\nsecond line");
    const std::vector<std::int32_t> counts(2 * 4 * 4, 3);
    EXPECT_TRUE(w.FilteredInts(entry, "missing", {2, 4, 4}, counts, PassThroughFilter::kId));
    EXPECT_TRUE(w.FilteredInts(entry, "lz4", {2, 4, 4}, counts, kLz4Filter));
    return path;
  }

  CKestrelView* OpenTreeView(const std::string& path) {
    CKestrelApp& app = StartApp(QString::fromStdString(path));
    if (app.Documents().size() != 1) return nullptr;
    CKestrelDoc* document = app.Documents().front();
    if (!WaitUntil([&] { return document->Tree().IsTreeComplete(); })) return nullptr;
    auto* view = dynamic_cast<CKestrelView*>(app.MainFrame()->ActiveView());
    if (view) WaitUntil([&] { return FindItemForNodePath(*view->Tree(), "Root/entry/missing") != nullptr; });
    return view;
  }

  void Trigger(int id) {
    QAction* action = MenuAction(*app_->MainFrame(), id);
    ASSERT_NE(action, nullptr) << id;
    ASSERT_TRUE(action->isEnabled()) << id;
    action->trigger();
  }
};

TEST_F(FileProblems, MissingFilterShowsTheNodeAsFailedWithAMessage) {
  const std::string path = WriteFile();
  CKestrelView* view = OpenTreeView(path);
  ASSERT_NE(view, nullptr);
  QTreeWidget& tree = *view->Tree();
  QTreeWidgetItem* item = FindItemForNodePath(tree, "Root/entry/missing");
  ASSERT_NE(item, nullptr);
  tree.setCurrentItem(item);
  const std::size_t framesBefore = app_->Frames().size();

  Trigger(32779);  // "Data List View" asks for the data

  const std::string reason =
      "the HDF5 filter \"kestrel test filter\" (id 511) is not available (no plugin for it is installed)";
  ASSERT_TRUE(WaitUntil([&] {
    QTreeWidgetItem* shown = FindItemForNodePath(tree, "Root/entry/missing");
    return shown && shown->text(0).contains(QStringLiteral("load failed"));
  }));
  item = FindItemForNodePath(tree, "Root/entry/missing");
  EXPECT_EQ(item->text(0).toStdString(), "missing (NX_INT32) [2,4,4] ... load failed: " + reason + " ... ");
  EXPECT_EQ(item->foreground(0).color(), QColor(Qt::red));
  EXPECT_EQ(item->toolTip(0).toStdString(), reason);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Dataset \"Root/entry/missing\" of problems.h5 cannot be read: " + reason + "."});
  // No empty table for data that cannot be read.
  EXPECT_EQ(app_->Frames().size(), framesBefore);

  // Asking again neither waits nor repeats the message.
  tree.setCurrentItem(item);
  Trigger(32779);
  EXPECT_EQ(Messages().size(), 1u);

  // The compressed frames next to it open as a table.
  QTreeWidgetItem* lz4 = FindItemForNodePath(tree, "Root/entry/lz4");
  ASSERT_NE(lz4, nullptr);
  tree.setCurrentItem(lz4);
  Trigger(32779);
  ASSERT_TRUE(WaitUntil([&] { return app_->Frames().size() == framesBefore + 1; }));
  EXPECT_EQ(Messages().size(), 1u);
}

// A link to a file that is not there stays in the tree, red, saying where it
// points; the rest of the group is listed as usual.
TEST_F(FileProblems, BrokenExternalLinkShowsInTheTree) {
  const std::string path = workDir_.filePath(QStringLiteral("linked.h5")).toStdString();
  {
    Hdf5Writer w(path);
    hid_t entry = w.Group(w.root(), "entry", "NXentry");
    w.Ints(entry, "missing", {1}, {5});  // what OpenTreeView waits for
    H5Lcreate_external("elsewhere.nxs", "/entry/data", entry, "data", H5P_DEFAULT, H5P_DEFAULT);
  }
  CKestrelView* view = OpenTreeView(path);
  ASSERT_NE(view, nullptr);
  QTreeWidgetItem* item = FindItemForNodePath(*view->Tree(), "Root/entry/data");
  ASSERT_NE(item, nullptr);
  const std::string reason = "broken external link to elsewhere.nxs:/entry/data (the file is not found)";
  EXPECT_EQ(item->text(0).toStdString(), "data (NX_CHAR) =  ... load failed: " + reason + " ... ]");
  EXPECT_EQ(item->foreground(0).color(), QColor(Qt::red));
  EXPECT_EQ(item->toolTip(0).toStdString(), reason);
  EXPECT_TRUE(Messages().empty());
  const std::string message = "Dataset \"Root/entry/data\" of linked.h5 cannot be read: " + reason + ".";
  // The status bar says what the tree says, not just "loaded".
  ASSERT_TRUE(WaitUntil([&] { return app_->MainFrame()->StatusText().contains(QStringLiteral("loaded")); }));
  EXPECT_EQ(app_->MainFrame()->StatusText().toStdString(),
            "linked.h5 loaded; Dataset \"Root/entry/data\" cannot be read: " + reason + ".");

  // "Data List View" says why there is nothing to list, once, and opens no
  // empty table; "2D View" names the reason too.
  const std::size_t frames = app_->Frames().size();
  view->Tree()->setCurrentItem(item);
  Trigger(32779);
  EXPECT_EQ(Messages(), std::vector<std::string>{message});
  EXPECT_EQ(app_->Frames().size(), frames);
  Trigger(32779);
  EXPECT_EQ(Messages().size(), 1u);
  Trigger(32773);
  ASSERT_TRUE(WaitUntil([&] { return Messages().size() == 2u; }));
  EXPECT_EQ(Messages().back(), message);
}

TEST_F(FileProblems, TextWithLineBreaksStaysOnOneTreeLine) {
  CKestrelView* view = OpenTreeView(WriteFile());
  ASSERT_NE(view, nullptr);
  QTreeWidgetItem* entry = FindItemForNodePath(*view->Tree(), "Root/entry");
  ASSERT_NE(entry, nullptr);
  ASSERT_GT(entry->childCount(), 0);
  QTreeWidgetItem* title = entry->child(0);
  EXPECT_EQ(title->text(0), QStringLiteral("#title (NX_CHAR) = Run 7\\nsecond line"));
  // The item still leads back to its attribute.
  EXPECT_EQ(TreeItemPath(title), "Root/entry:title");
}

}  // namespace
}  // namespace kestrel::test
