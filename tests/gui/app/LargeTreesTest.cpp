// Files of hostile shapes opened in the desktop program: a group of
// thousands of groups, a chain of hundreds of levels and a text of a
// megabyte. The tree view makes the items below a group only when the group
// is opened, and cuts texts too long for one line.
#include <QTreeWidget>

#include "AppFixture.h"
#include "Hdf5Fixture.h"
#include "app/CMainFrame.h"
#include "views/CKestrelView.h"
#include "views/NexusTreeItems.h"

namespace kestrel::test {
namespace {

constexpr int kSiblings = 3000;
constexpr int kLevels = 300;

class LargeTrees : public AppFixture {
 protected:
  // entry: kSiblings groups g0 ... and a chain d/d/d/... of kLevels groups;
  // entry:title a text of a megabyte.
  std::string WriteFile() {
    const std::string path = workDir_.filePath(QStringLiteral("large.h5")).toStdString();
    Hdf5Writer w(path, false, true);
    hid_t entry = w.Group(w.root(), "entry", "NXentry");
    std::string title(1 << 20, 'x');
    for (std::size_t i = 0; i < title.size(); i += 64) title[i] = 'a' + static_cast<char>((i / 64) % 26);
    w.StringAttr(entry, "title", title);
    for (int i = 0; i < kSiblings; ++i) w.Group(entry, "g" + std::to_string(i), "NXcollection");
    hid_t level = entry;
    for (int i = 0; i < kLevels; ++i) level = w.Group(level, "d", "NXcollection");
    return path;
  }

  CKestrelView* OpenTreeView(const std::string& path) {
    CKestrelApp& app = StartApp(QString::fromStdString(path));
    if (app.Documents().size() != 1) return nullptr;
    CKestrelDoc* document = app.Documents().front();
    if (!WaitUntil([&] { return document->Tree().IsTreeComplete(); })) return nullptr;
    auto* view = dynamic_cast<CKestrelView*>(app.MainFrame()->ActiveView());
    if (view) WaitUntil([&] { return view->Tree()->topLevelItemCount() == 1 && view->Tree()->topLevelItem(0)->childCount() > 0; });
    return view;
  }
};

TEST_F(LargeTrees, ItemsBelowAGroupAreMadeWhenItIsOpened) {
  CKestrelView* view = OpenTreeView(WriteFile());
  ASSERT_NE(view, nullptr);
  QTreeWidget& tree = *view->Tree();
  QTreeWidgetItem* root = tree.topLevelItem(0);
  ASSERT_TRUE(root->isExpanded());
  ASSERT_EQ(root->childCount(), 1);
  QTreeWidgetItem* entry = root->child(0);
  EXPECT_EQ(TreeItemPath(entry), "Root/entry");
  // Closed: nothing made below it, but it shows that it can be opened.
  EXPECT_EQ(entry->childCount(), 0);
  EXPECT_EQ(entry->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

  tree.expandItem(entry);  // as a click on its arrow
  // The title, the siblings and the chain's first level are 3002 lines: the
  // first batch of them is made, and an item that stands for the rest.
  const int lines = 1 + kSiblings + 1;
  ASSERT_EQ(entry->childCount(), kTreeItemBatch + 1);
  QTreeWidgetItem* more = entry->child(kTreeItemBatch);
  ASSERT_TRUE(IsMoreTreeItem(more));
  EXPECT_EQ(more->text(0).toStdString(),
            "... " + std::to_string(lines - kTreeItemBatch) + " more items (made when scrolled to or opened)");
  EXPECT_EQ(FindNodeForTreeItem(view->Document().Tree(), more), nullptr);
  // Scrolled into sight, it gives way to the next batch.
  tree.scrollToItem(more);
  ASSERT_TRUE(WaitUntil([&] { return entry->childCount() == 2 * kTreeItemBatch + 1; }));
  EXPECT_TRUE(IsMoreTreeItem(entry->child(2 * kTreeItemBatch)));
  EXPECT_FALSE(IsMoreTreeItem(entry->child(kTreeItemBatch)));
  // Looking for a member not made yet makes the batches up to it; a name
  // the group lacks makes none.
  ASSERT_NE(FindChildItem(entry, "g2999"), nullptr);
  const int made = entry->childCount();
  EXPECT_EQ(FindChildItem(entry, "nothing"), nullptr);
  EXPECT_EQ(entry->childCount(), made);
  while (MoreChildItems(entry)) {
  }
  ASSERT_EQ(entry->childCount(), lines);
  EXPECT_FALSE(IsMoreTreeItem(entry->child(lines - 1)));
  // The items follow the file's order of links; they are found by their paths.
  auto child = [entry](const std::string& path) -> QTreeWidgetItem* {
    for (int i = 0; i < entry->childCount(); ++i)
      if (TreeItemPath(entry->child(i)) == path) return entry->child(i);
    return nullptr;
  };
  QTreeWidgetItem* chain = child("Root/entry/d");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->childCount(), 0);
  EXPECT_EQ(chain->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  // A group without anything below it shows no arrow.
  QTreeWidgetItem* empty = child("Root/entry/g0");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);

  // Selecting a node deep down makes the items on the way only.
  std::string deep = "Root/entry";
  for (int i = 0; i < 5; ++i) deep += "/d";
  ASSERT_TRUE(view->SelectPath(deep));
  EXPECT_EQ(TreeItemPath(tree.currentItem()), deep);
  QTreeWidgetItem* fifth = tree.currentItem();
  EXPECT_EQ(fifth->childCount(), 0);
  EXPECT_EQ(view->SelectedNode()->GetPath(), deep);
}

TEST_F(LargeTrees, SelectingAMemberFarDownMakesTheBatchesUpToIt) {
  CKestrelView* view = OpenTreeView(WriteFile());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->SelectPath("Root/entry/g1500"));
  EXPECT_EQ(TreeItemPath(view->Tree()->currentItem()), "Root/entry/g1500");
  QTreeWidgetItem* entry = FindItemForNodePath(*view->Tree(), "Root/entry", false);
  ASSERT_NE(entry, nullptr);
  // Made up to the batch that holds it, not further.
  const int at = entry->indexOfChild(view->Tree()->currentItem());
  ASSERT_GE(at, 0);
  EXPECT_EQ(entry->childCount(), (at / kTreeItemBatch + 1) * kTreeItemBatch + 1);
  EXPECT_TRUE(IsMoreTreeItem(entry->child(entry->childCount() - 1)));
  EXPECT_EQ(view->SelectedNode()->GetPath(), "Root/entry/g1500");
}

TEST_F(LargeTrees, AMegabyteOfTextIsCutOnItsLineAndStillLeadsBack) {
  CKestrelView* view = OpenTreeView(WriteFile());
  ASSERT_NE(view, nullptr);
  QTreeWidgetItem* entry = FindItemForNodePath(*view->Tree(), "Root/entry");
  ASSERT_NE(entry, nullptr);
  EnsureChildItems(entry);
  ASSERT_GT(entry->childCount(), 0);
  QTreeWidgetItem* title = entry->child(0);
  const QString text = title->text(0);
  EXPECT_LT(text.size(), 2100);
  EXPECT_TRUE(text.startsWith(QStringLiteral("#title (NX_CHAR) = axxx"))) << text.left(40).toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral(" ... (%1 characters in all)").arg(QString("#title (NX_CHAR) = ").size() + (1 << 20))))
      << text.right(60).toStdString();
  EXPECT_EQ(TreeItemPath(title), "Root/entry:title");
  view->Tree()->setCurrentItem(title);
  ASSERT_NE(view->SelectedRecord(), nullptr);
  EXPECT_EQ(view->SelectedRecord()->Name(), "title");
}

}  // namespace
}  // namespace kestrel::test
