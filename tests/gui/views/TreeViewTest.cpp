// The tree view: placeholders, the hierarchy, item paths, selection, node
// updates, the first update and the commands built on the selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QPushButton>
#include <QTreeWidget>

#include "ViewTestSupport.h"
#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "app/ViewTemplates.h"
#include "document/settings/AutoProt.h"
#include "nexus/NexusTree.h"
#include "views/NexusTreeItems.h"
#include "views/SelectTree.h"
#include "support/TestFolder.h"

namespace kestrel {

// Weak stand-ins for the application's services: they keep the test program
// linkable when the application's own definitions are not linked in, and give
// way to those whenever they are. The views under test open frames through
// their overridable OpenViewFrame / HasViewSlot, so neither version is called.
__attribute__((weak)) CChildFrame* CreateViewFrame(int, CKestrelDoc*, const std::string&,
                                                   std::unique_ptr<ViewRequest>) {
  return nullptr;
}
__attribute__((weak)) bool HasViewTemplate(int) { return false; }
__attribute__((weak)) AutoProt& ApplicationLog() {
  static AutoProt log;
  return log;
}

}  // namespace kestrel

namespace kestrel::viewtest {
namespace {

using Lines = std::vector<std::pair<int, QString>>;

std::vector<std::string> TopAndChildren(QTreeWidget& tree) {
  std::vector<std::string> texts;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree.topLevelItem(i);
    texts.push_back(item->text(0).toStdString());
    for (int c = 0; c < item->childCount(); ++c) texts.push_back("  " + item->child(c)->text(0).toStdString());
  }
  return texts;
}

class TreeViewTest : public ::testing::Test {
 protected:
  TreeViewTest() : document(Host()), view(document, nullptr) {}

  NXdaten* Node(const std::string& path) { return AsNode(document.Tree().FindNode(path, "", request::kNoChange)); }
  void Select(const std::string& path) { ASSERT_TRUE(view.SelectPath(path)) << path; }

  CKestrelDoc document;
  RecordingTreeView view;
};

TEST_F(TreeViewTest, PlaceholdersUntilTheTreeIsCompleteThenTheWholeHierarchy) {
  const std::vector<std::string> noData = {"No data ...", "  we try to load...", "  or it is realy empty."};
  view.FillTree();  // no root yet
  EXPECT_EQ(TopAndChildren(*view.Tree()), noData);

  BuildSmallTree(document);
  document.Tree().SetTreeComplete(false);
  view.FillTree();  // a root, but not yet evaluated
  EXPECT_EQ(TopAndChildren(*view.Tree()), noData);

  document.Tree().SetTreeComplete(true);
  document.Tree().SetTreeChanging(true);  // an append is running
  view.FillTree();
  EXPECT_EQ(TopAndChildren(*view.Tree()),
            (std::vector<std::string>{"Changing tree structure...", "  please wait...", "  try a window refresh."}));

  document.Tree().SetTreeChanging(false);
  view.OnDocumentUpdate(updatehint::kRebuildTree, nullptr);
  view.ExpandAll();
  const Lines expected = {
      {0, "Root (NXnone)"},
      {1, "#file_time (NX_CHAR) = 2024-01-05"},
      {1, "entry1 (NXentry)"},
      {2, "title (NX_CHAR[5]) = [d e m o ]"},
      {2, "monitor (NX_FLOAT64[3]) = [1.500000 2.500000 3.500000]"},
      {2, "counts (NX_INT16[100]) = [ ... (not yet in memory) ... ]"},
      {2, "raw (NX_UNIT16[2]) = [7 8]"},
      {2, "Q4 (NXinstrument)"},
      {3, "ADET1 (NXdetector)"},
      {4, "data (NX_INT32) [3,2,2] ... in memory ... "},
      {2, "image (NX_FLOAT32) [2,3] ... in memory ... "},
      {2, "odd (name) (NX_INT32) = 42"},
      {1, "entry2 (NXentry)"},
      {2, "counts (NX_INT16[100]) = [ ... (not yet in memory) ... ]"},
  };
  EXPECT_EQ(view.VisibleLines(), expected);
}

TEST_F(TreeViewTest, ItemPathsLeadBackToNodesAndAttributes) {
  BuildSmallTree(document);
  view.FillTree();
  view.ExpandAll();

  // The attribute line of the root selects the attribute Root:file_time.
  QTreeWidgetItem* attributeItem = view.Tree()->topLevelItem(0)->child(0);
  EXPECT_EQ(TreeItemPath(attributeItem), "Root:file_time");
  view.Tree()->setCurrentItem(attributeItem);
  ASSERT_NE(view.SelectedRecord(), nullptr);
  EXPECT_FALSE(view.SelectedRecord()->IsNode());
  EXPECT_EQ(view.SelectedRecord()->Name(), "file_time");
  EXPECT_EQ(view.SelectedNode(), nullptr);  // node commands ignore attributes

  Select("Root/entry1/Q4/ADET1/data");
  EXPECT_EQ(view.SelectedNode(), Node("Root/entry1/Q4/ADET1/data"));

  // A name containing " (" ends at it, so its item finds nothing.
  QTreeWidgetItem* odd = FindItemForNodePath(*view.Tree(), "Root/entry1/odd");
  ASSERT_NE(odd, nullptr);
  view.Tree()->setCurrentItem(odd);
  EXPECT_EQ(view.SelectedRecord(), nullptr);

  // Placeholder lines are no nodes.
  document.Tree().SetTreeChanging(true);
  view.FillTree();
  view.Tree()->setCurrentItem(view.Tree()->topLevelItem(0));
  EXPECT_EQ(view.SelectedRecord(), nullptr);
}

TEST_F(TreeViewTest, NodeUpdateChangesOnlyThatNodesLine) {
  BuildSmallTree(document);
  view.FillTree();
  view.ExpandAll();
  const Lines before = view.VisibleLines();

  // entry2 holds a dataset of the same name; only entry1's line may change.
  NXdaten* counts = Node("Root/entry1/counts");
  std::vector<std::int16_t> values(100, 3);
  counts->AttachLoadedData(DataBuffer::Copy(values.data(), values.size() * sizeof(std::int16_t)));
  view.OnDocumentUpdate(updatehint::kNodeChanged, counts);

  const Lines after = view.VisibleLines();
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    ++changed;
    EXPECT_EQ(after[i].second.toStdString(), counts->Label());
    EXPECT_EQ(before[i].second, "counts (NX_INT16[100]) = [ ... (not yet in memory) ... ]");
  }
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(after[5].second.startsWith("counts (NX_INT16[100]) = [3 3 3"));
  EXPECT_TRUE(after[5].second.endsWith(" ... ]"));

  // An update for a node without an item (or none at all) changes nothing.
  view.OnDocumentUpdate(updatehint::kNodeChanged, nullptr);
  EXPECT_EQ(view.VisibleLines(), after);
}

TEST_F(TreeViewTest, FirstUpdateFillsAtOnceAndRunsAfterFirstUpdateFromTheEventLoop) {
  BuildSmallTree(document);
  view.OnInitialUpdate();
  EXPECT_EQ(view.Tree()->topLevelItem(0)->text(0), "Root (NXnone)");
  EXPECT_EQ(view.afterFirstUpdateCalls, 0);
  QApplication::processEvents();
  EXPECT_EQ(view.afterFirstUpdateCalls, 1);
  view.OnInitialUpdate();  // only once
  QApplication::processEvents();
  EXPECT_EQ(view.afterFirstUpdateCalls, 1);

  // A rebuild keeps the selection on the same node and the opened groups.
  Select("Root/entry1/monitor");
  FindItemForNodePath(*view.Tree(), "Root/entry1/Q4")->setExpanded(true);
  const Lines shown = view.VisibleLines();
  ASSERT_TRUE(view.OnCommand(cmd::kRefresh));
  EXPECT_EQ(view.SelectedNode(), Node("Root/entry1/monitor"));
  EXPECT_EQ(view.VisibleLines(), shown);
}

TEST_F(TreeViewTest, ViewCommandsFollowTheSelection) {
  BuildSmallTree(document);
  view.FillTree();
  view.ExpandAll();

  struct Case {
    const char* path;
    bool colorView;
    bool editbox;
    bool frames;
  };
  const Case cases[] = {
      {"Root/entry1/monitor", false, true, false},        // rank 1
      {"Root/entry1/image", true, false, false},          // rank 2
      {"Root/entry1/Q4/ADET1/data", true, false, true},   // rank 3
      {"Root/entry1/Q4/ADET1", true, false, false},       // NXdetector group
      {"Root/entry1/Q4", false, false, false},            // other group
  };
  for (const Case& c : cases) {
    Select(c.path);
    EXPECT_EQ(view.IsEnabled(cmd::kViewCreate2), c.colorView) << c.path;
    EXPECT_EQ(view.IsEnabled(cmd::kEditbox), c.editbox) << c.path;
    EXPECT_EQ(view.IsEnabled(cmd::kDataArrayCopy), c.frames) << c.path;
    EXPECT_EQ(view.IsEnabled(cmd::kDataArrayCutOut), c.frames) << c.path;
    EXPECT_TRUE(view.IsEnabled(cmd::kViewCreate8)) << c.path;
  }
  // Views that are not in the program keep their commands disabled.
  view.emptySlots = {3, 9, 13};
  EXPECT_FALSE(view.IsEnabled(cmd::kViewCreate2));
  EXPECT_FALSE(view.IsEnabled(cmd::kPowderDialog));
  // The parameter sheet needs no view of its own.
  EXPECT_TRUE(view.IsEnabled(cmd::kExperimentParameter));

  // Without a selected node the node commands do nothing.
  view.Tree()->setCurrentItem(nullptr);
  EXPECT_FALSE(view.IsEnabled(cmd::kViewCreate8));
  view.OnCommand(cmd::kViewCreate8);
  EXPECT_TRUE(view.opened.empty());
}

TEST_F(TreeViewTest, DataListViewOpensTextOrTableAndTreeViewOpensSlotSix) {
  BuildSmallTree(document);
  view.FillTree();
  view.ExpandAll();

  Select("Root/entry1/title");
  view.OnCommand(cmd::kViewCreate8);
  Select("Root/entry1/monitor");
  view.OnCommand(cmd::kViewCreate8);
  view.OnCommand(cmd::kTreeView);

  ASSERT_EQ(view.opened.size(), 3u);
  EXPECT_EQ(view.opened[0].slot, 7);
  EXPECT_EQ(view.opened[0].suffix, "Text in Root/entry1/title");
  EXPECT_EQ(view.opened[0].request->text, "demo");
  EXPECT_EQ(view.opened[0].request->SourceNode(), Node("Root/entry1/title"));
  EXPECT_EQ(view.opened[1].slot, 5);
  EXPECT_EQ(view.opened[1].suffix, "Table from Root/entry1/monitor");
  EXPECT_EQ(view.opened[1].request->SourceNode(), Node("Root/entry1/monitor"));
  EXPECT_EQ(view.opened[2].slot, 6);
  EXPECT_EQ(view.opened[2].suffix, "Tree View");

  // Color View of a detector group names its data array.
  Select("Root/entry1/Q4/ADET1");
  view.OnCommand(cmd::kViewCreate2);
  ASSERT_EQ(view.opened.size(), 4u);
  EXPECT_EQ(view.opened[3].slot, 9);
  EXPECT_EQ(view.opened[3].suffix, "Colormap from Root/entry1/Q4/ADET1");
  EXPECT_EQ(view.opened[3].request->title, "RAW Data View");
  EXPECT_EQ(view.opened[3].request->subtitle, "from Root/entry1/Q4/ADET1");
  EXPECT_EQ(view.opened[3].request->SourceNode(), Node("Root/entry1/Q4/ADET1/data"));
  EXPECT_EQ(view.opened[3].request->references[1], nullptr);  // no efficiency
}

TEST_F(TreeViewTest, EditboxWritesEditedValuesOfSupportedTypesOnly) {
  BuildSmallTree(document);
  view.FillTree();
  view.ExpandAll();

  Select("Root/entry1/monitor");
  view.newValues = {1.5, 9.25, 3.5};
  view.OnCommand(cmd::kEditbox);
  NXdaten* monitor = Node("Root/entry1/monitor");
  EXPECT_EQ(monitor->GetDouble(1), 9.25);
  EXPECT_TRUE(monitor->StateBits() & nodestate::kModified);
  EXPECT_TRUE(view.messages.empty());
  // The line shows the new value at once.
  EXPECT_EQ(FindItemForNodePath(*view.Tree(), "Root/entry1/monitor")->text(0),
            "monitor (NX_FLOAT64[3]) = [1.500000 9.250000 3.500000]");

  Select("Root/entry1/raw");  // NX_UINT16 cannot be written
  view.newValues = {70, 80};
  view.OnCommand(cmd::kEditbox);
  NXdaten* raw = Node("Root/entry1/raw");
  EXPECT_EQ(raw->GetInt(0), 7);
  EXPECT_EQ(view.messages, std::vector<std::string>{"Internenes Datenformat wird nicht unterstützt."});
  EXPECT_TRUE(raw->StateBits() & nodestate::kModified);

  // Cancel changes nothing.
  Select("Root/entry1/monitor");
  view.valuesAccepted = false;
  view.newValues = {0, 0, 0};
  view.OnCommand(cmd::kEditbox);
  EXPECT_EQ(monitor->GetDouble(0), 1.5);
}

TEST_F(TreeViewTest, FrameOperationsKeepACopyOfTheArray) {
  BuildSmallTree(document);
  view.FillTree();
  view.ExpandAll();
  NXdaten* data = Node("Root/entry1/Q4/ADET1/data");

  // Cut out frame 2 of 3: frames 1 and 3 stay; "data_copy" keeps all three.
  Select("Root/entry1/Q4/ADET1/data");
  view.frameChoice = {2, "", 0};
  view.OnCommand(cmd::kDataArrayCutOut);
  EXPECT_EQ(data->Dims(), (std::vector<std::int32_t>{2, 2, 2}));
  EXPECT_EQ(data->GetInt(4), 8);
  NXdaten* copy = Node("Root/entry1/Q4/ADET1/data_copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Dims(), (std::vector<std::int32_t>{3, 2, 2}));
  // The rebuilt tree shows the copy and keeps the selection.
  EXPECT_NE(FindItemForNodePath(*view.Tree(), "Root/entry1/Q4/ADET1/data_copy"), nullptr);
  EXPECT_EQ(view.SelectedNode(), data);

  // Copy frame 0 of the copy over frame 2; the existing copy stays as it is.
  view.frameChoice = {2, "Root/entry1/Q4/ADET1/data_copy", 0};
  view.OnCommand(cmd::kDataArrayCopy);
  EXPECT_EQ(data->GetInt(4), 0);
  EXPECT_EQ(data->GetInt(7), 3);
  EXPECT_EQ(copy->Dims(), (std::vector<std::int32_t>{3, 2, 2}));
  EXPECT_TRUE(data->StateBits() & nodestate::kModified);
  EXPECT_TRUE(view.messages.empty());

  // A source that does not exist, and a frame outside the array.
  view.frameChoice = {1, "Root/entry1/nothing", 0};
  view.OnCommand(cmd::kDataArrayCopy);
  view.frameChoice = {5, "", 0};
  view.OnCommand(cmd::kDataArrayCutOut);
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.messages[0], "Path not found.");
  EXPECT_EQ(view.messages[1], "Frame 5 could not be cut out.");
  EXPECT_EQ(data->Dims(), (std::vector<std::int32_t>{2, 2, 2}));
}

TEST_F(TreeViewTest, LogLinesNameTheDocument) {
  const QString file = QString::fromStdString((kestrel::testsupport::CurrentTestFolder("kestrel-views") / "log.txt").string());
  QFile::remove(file);
  AutoProt& log = ApplicationLog();
  const AutoProtSettings saved = log.Settings();
  AutoProtSettings settings;
  settings.active = true;
  settings.fileName = file.toStdString();
  log.SetSettings(settings);
  document.SetPathName("/data/q4/run0007.nxs");
  view.LogMessage("table opened");
  view.LogF("%d frames", 3);
  log.SetSettings(saved);

  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = in.readAll().split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith("run0007.nxs: table opened\r")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith("run0007.nxs: 3 frames\r")) << lines[1].toStdString();
  in.close();
  QFile::remove(file);
}

TEST(TreeViewPrint, PageCountLeavesEightLinesPerPageForTheFrame) {
  struct Case {
    int lines;
    int pageLines;
    int pages;
  };
  const Case cases[] = {{150, 58, 3}, {1, 58, 1}, {50, 58, 1}, {51, 58, 2}, {0, 58, 1}, {10, 5, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(CKestrelView::PageCount(c.lines, c.pageLines), c.pages) << c.lines << " on " << c.pageLines;
  }
}

TEST_F(TreeViewTest, PrintsTheShownLinesOnAsManyPagesAsTheyNeed) {
  BuildSmallTree(document);
  view.FillTree();
  const QString pdf = QString::fromStdString((kestrel::testsupport::CurrentTestFolder("kestrel-views") / "tree.pdf").string());
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  EXPECT_EQ(view.PrintTree(printer), 1);  // root, its attribute and two entries

  // Lines of about an eighth of the page: no room beside the frame but one.
  view.ExpandAll();
  const int lines = static_cast<int>(view.VisibleLines().size());
  QFont large = view.Tree()->font();
  large.setPointSizeF(printer.pageLayout().paintRect(QPageLayout::Point).height() / 12.0);
  view.Tree()->setFont(large);
  QPrinter paged(QPrinter::HighResolution);
  paged.setOutputFormat(QPrinter::PdfFormat);
  paged.setOutputFileName(pdf);
  EXPECT_EQ(view.PrintTree(paged), lines);
  EXPECT_GT(QFileInfo(pdf).size(), 0);
  QFile::remove(pdf);
}

TEST(SelectTreeTest, ChoosesTheSelectedRecordAndCancelClearsIt) {
  CKestrelDoc document(Host());
  BuildSmallTree(document);
  SelectTree dialog(document);
  EXPECT_EQ(dialog.windowTitle(), "Select Tree");
  QTreeWidget* tree = dialog.findChild<QTreeWidget*>("1048");
  ASSERT_EQ(tree, dialog.Tree());
  EXPECT_EQ(dialog.ChosenNode(), nullptr);

  tree->setCurrentItem(FindItemForNodePath(*tree, "Root/entry1/monitor"));
  EXPECT_EQ(dialog.ChosenNode(), document.Tree().FindNode("Root/entry1/monitor", "", request::kNoChange));
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  EXPECT_EQ(dialog.ChosenNode(), document.Tree().FindNode("Root:file_time", "", request::kNoChange));

  QPushButton* cancel = dialog.findChild<QPushButton*>("2");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Abbrechen");
  cancel->click();
  EXPECT_EQ(dialog.ChosenNode(), nullptr);
}

}  // namespace
}  // namespace kestrel::viewtest
