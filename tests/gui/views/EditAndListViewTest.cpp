// The edit view (appending, its limit, the stored form, find and replace,
// the text of an NX_CHAR dataset) and the data list view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QTableView>
#include <QTextBlock>
#include <QtEndian>
#include <numeric>

#include "ViewTestSupport.h"
#include "app/CommandIds.h"
#include "nexus/NexusTree.h"
#include "views/CViewDataList.h"
#include "views/CViewEdit.h"

namespace kestrel::viewtest {
namespace {

// Counts beeps instead of sounding them, so tests can check when a failed find or replace signals
// the user.
class QuietEditView : public CViewEdit {
 public:
  using CViewEdit::CViewEdit;
  int beeps = 0;

 protected:
  // Each call adds one to beeps, which the find and replace test reads after each search.
  void Beep() override { ++beeps; }
};

// Lines of 99 characters and a line feed, `count` characters in all.
std::string LongText(int count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count));
  while (static_cast<int>(text.size()) < count) text += (text.size() % 100 == 99) ? '\n' : 'x';
  return text;
}

TEST(EditView, AppendShowsLinesKeepsTheSelectionAndForgetsUndo) {
  CKestrelDoc document(Host());
  QuietEditView view(document, nullptr);
  view.AppendText("alpha\nbeta", false);
  EXPECT_EQ(view.Editor()->document()->blockCount(), 2);
  EXPECT_EQ(view.Text(), "alpha\nbeta");

  QTextCursor cursor = view.Editor()->textCursor();
  cursor.setPosition(1);
  cursor.setPosition(3, QTextCursor::KeepAnchor);
  view.Editor()->setTextCursor(cursor);
  // The selection from 1 to 3 ("lp") must survive appending, and appending must leave nothing to
  // undo.
  view.AppendText(QString("\r\ngamma"));  // a CR LF is one line break too
  EXPECT_EQ(view.Text(), "alpha\nbeta\ngamma");
  EXPECT_EQ(view.Editor()->textCursor().selectedText(), "lp");
  EXPECT_FALSE(view.Editor()->document()->isUndoAvailable());
  EXPECT_TRUE(view.IsModified());
  EXPECT_TRUE(view.DocumentModifiedRequest());
}

TEST(EditView, TextIsCutAtTheLimitHoweverItArrives) {
  CKestrelDoc document(Host());
  QuietEditView view(document, nullptr);
  // Pins the limit so the length arithmetic below holds.
  ASSERT_EQ(CViewEdit::kTextLimit, 1048575);
  // Fills the view to five below the limit, so only the first five of the ten appended characters
  // fit.
  view.AppendText(LongText(CViewEdit::kTextLimit - 5), false);
  view.AppendText("0123456789", false);
  EXPECT_EQ(view.TextLength(), CViewEdit::kTextLimit);
  EXPECT_TRUE(view.Text().endsWith("01234"));

  // Pasting and typing at the limit add nothing.
  QApplication::clipboard()->setText("pasted");
  view.Editor()->moveCursor(QTextCursor::End);
  // With the cursor at the end and no room left, both the paste and the typed key are dropped
  // whole.
  view.OnCommand(cmd::kEditPaste);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(view.Editor(), &key);
  EXPECT_EQ(view.TextLength(), CViewEdit::kTextLimit);
  EXPECT_TRUE(view.Text().endsWith("01234"));

  // Replacing a selection may use the room it frees.
  QTextCursor cursor = view.Editor()->textCursor();
  // Selects the last five characters, "01234"; pasting the six characters of "pasted" over them
  // keeps only "paste", so the length stays exactly at the limit.
  cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 5);
  view.Editor()->setTextCursor(cursor);
  view.OnCommand(cmd::kEditPaste);
  EXPECT_EQ(view.TextLength(), CViewEdit::kTextLimit);
  EXPECT_TRUE(view.Text().endsWith("paste"));
}

TEST(EditView, StoredTextRoundTripsAndAnOversizedCountIsRefused) {
  CKestrelDoc document(Host());
  QuietEditView view(document, nullptr);
  view.AppendText("a\nb", false);
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  ASSERT_TRUE(view.WriteText(buffer));
  const QByteArray stored = buffer.data();
  // The stored form is a four-byte little-endian character count followed by UTF-16LE characters,
  // with each line feed written as CR LF, so "a\nb" becomes four characters in twelve bytes.
  ASSERT_EQ(stored.size(), 4 + 2 * 4);  // "a\r\nb": four characters
  EXPECT_EQ(qFromLittleEndian<quint32>(stored.constData()), 4u);
  EXPECT_EQ(stored.mid(4), QByteArray("a\0\r\0\n\0b\0", 8));

  QuietEditView other(document, nullptr);
  buffer.seek(0);
  // Reading turns the stored CR LF back into a single line feed.
  ASSERT_TRUE(other.ReadText(buffer));
  EXPECT_EQ(other.Text(), "a\nb");

  struct Case {
    const char* name;
    QByteArray bytes;
  };
  QByteArray tooLong(4, '\0');
  qToLittleEndian<quint32>(CViewEdit::kTextLimit + 1, tooLong.data());
  tooLong.append(QByteArray(64, 'x'));
  QByteArray shortData(4, '\0');
  qToLittleEndian<quint32>(10, shortData.data());
  shortData.append(QByteArray(6, 'x'));
  // The cases are a count one above the limit, a count of ten followed by only six bytes, and two
  // bytes that are too short to hold a count.
  const Case cases[] = {{"count above the limit", tooLong}, {"data end early", shortData}, {"no count", "ab"}};
  for (const Case& c : cases) {
    QBuffer in;
    in.setData(c.bytes);
    in.open(QIODevice::ReadOnly);
    EXPECT_FALSE(other.ReadText(in)) << c.name;
    // A refused read must leave the text from the last good read in place.
    EXPECT_EQ(other.Text(), "a\nb") << c.name;
  }
}

TEST(EditView, FindAndReplaceUseTheSharedStateAndBeepWhenNothingIsFound) {
  CKestrelDoc document(Host());
  QuietEditView view(document, nullptr);
  view.AppendText("one Two one two", false);
  // The find state is shared by every edit view, so it is set through a reference here and reset
  // at the end of the test so later tests start clean.
  CViewEdit::FindState& state = CViewEdit::SharedFindState();
  state = {"two", "2", true, true};

  view.Editor()->moveCursor(QTextCursor::Start);
  EXPECT_TRUE(view.FindNext());
  // With case mattering, "Two" at offset 4 is skipped and the match is "two" at offset 12.
  EXPECT_EQ(view.Editor()->textCursor().selectionStart(), 12);  // case matters
  // No match follows offset 12, so the search fails and beeps once.
  EXPECT_FALSE(view.FindNext());
  EXPECT_EQ(view.beeps, 1);

  state.matchCase = false;
  // Ignoring case, both "Two" and "two" are replaced, and the count of replacements is returned.
  EXPECT_EQ(view.ReplaceAll(), 2);
  EXPECT_EQ(view.Text(), "one 2 one 2");
  // With no match left, the result is zero and a second beep sounds.
  EXPECT_EQ(view.ReplaceAll(), 0);
  EXPECT_EQ(view.beeps, 2);
  state = {};
}

TEST(EditView, TextOfACharDatasetIsShownReadOnly) {
  CKestrelDoc document(Host());
  BuildSmallTree(document);
  auto request = std::make_unique<ViewRequest>();
  request->references[0] = document.Tree().FindNode("Root/entry1/title", "", request::kNoChange);
  request->text = "demo";
  // The view shows the request's text, "demo", rather than reading the dataset itself.
  QuietEditView view(document, std::move(request));
  view.OnInitialUpdate();
  EXPECT_EQ(view.Text(), "demo");
  EXPECT_TRUE(view.Editor()->isReadOnly());
  bool enabled = true;
  bool checked = false;
  view.Editor()->selectAll();
  // UpdateCommand returns whether it handles the command and sets enabled; cut is off because the
  // editor is read-only, while copy stays on for the selection.
  ASSERT_TRUE(view.UpdateCommand(cmd::kEditCut, enabled, checked));
  EXPECT_FALSE(enabled);
  ASSERT_TRUE(view.UpdateCommand(cmd::kEditCopy, enabled, checked));
  EXPECT_TRUE(enabled);
}

// ---------------------------------------------------------------- data list

std::unique_ptr<ViewRequest> RequestFor(CKestrelDoc& document, const std::string& path) {
  auto request = std::make_unique<ViewRequest>();
  // The first reference names the dataset the view lists.
  request->references[0] = document.Tree().FindNode(path, "", request::kNoChange);
  return request;
}

TEST(DataListView, RankOneIsOneColumnAndHigherRanksUseTheFirstTwoDimensions) {
  CKestrelDoc document(Host());
  BuildSmallTree(document);

  CViewDataList monitor(document, RequestFor(document, "Root/entry1/monitor"));
  // The rank-one monitor has three elements, shown as one column headed "0" with six decimal
  // places.
  monitor.OnInitialUpdate();
  ASSERT_EQ(monitor.Model()->columnCount(), 1);
  ASSERT_EQ(monitor.Model()->rowCount(), 3);
  EXPECT_EQ(monitor.Model()->headerData(0, Qt::Horizontal).toString(), "0");
  EXPECT_EQ(monitor.Table()->columnWidth(0), CViewDataList::kColumnWidth);
  EXPECT_EQ(monitor.CellText(0, 0), "1.500000");
  EXPECT_EQ(monitor.CellText(2, 0), "3.500000");

  // 3 x 2 x 2: three columns of two rows, cell (i, c) = element i + 2 * c.
  CViewDataList frames(document, RequestFor(document, "Root/entry1/Q4/ADET1/data"));
  frames.OnInitialUpdate();
  ASSERT_EQ(frames.Model()->columnCount(), 3);
  ASSERT_EQ(frames.Model()->rowCount(), 2);
  EXPECT_EQ(frames.Model()->headerData(2, Qt::Horizontal).toString(), "2");
  EXPECT_EQ(frames.CellText(0, 0), "0");
  EXPECT_EQ(frames.CellText(1, 0), "1");
  // Cell (0, 2) is element 0 + 2 * 2 = 4.
  EXPECT_EQ(frames.CellText(0, 2), "4");
  EXPECT_EQ(frames.CellText(1, 2), "5");

  // A dataset that cannot be loaded (no file behind the tree) says so.
  CViewDataList counts(document, RequestFor(document, "Root/entry1/counts"));
  counts.OnInitialUpdate();
  // The row count comes from the tree's dimensions even though the dataset has no data, and each
  // cell shows "No data".
  ASSERT_EQ(counts.Model()->rowCount(), 100);
  EXPECT_EQ(counts.CellText(0, 0), "No data");
  // Its data arrive: the update for that node fills the table.
  NXdaten* node = AsNode(document.Tree().FindNode("Root/entry1/counts", "", request::kNoChange));
  std::vector<std::int16_t> values(100);
  std::iota(values.begin(), values.end(), 0);
  node->AttachLoadedData(DataBuffer::Copy(values.data(), values.size() * sizeof(std::int16_t)));
  // After data are attached, only the kNodeChanged update for this node makes the view rebuild its
  // table.
  document.UpdateAllViews(updatehint::kNodeChanged, node);
  EXPECT_EQ(counts.CellText(99, 0), "99");
}

TEST(DataListView, DetectorArrayShowsItsFirstTwoDimensions) {
  CKestrelDoc document(Host());
  BuildSmallTree(document);
  // A 10 x 256 x 256 array is listed as 10 columns of 256 rows, so cell (255, 9) is element 255 +
  // 256 * 9 = 2559.
  std::vector<std::int32_t> values(10 * 256 * 256);
  std::iota(values.begin(), values.end(), 0);
  document.Tree().Root()->InsertByPath("entry1/big", nxtype::kInt32,
                                       DataBuffer::Copy(values.data(), values.size() * sizeof(std::int32_t)),
                                       {10, 256, 256});
  CViewDataList view(document, RequestFor(document, "Root/entry1/big"));
  view.OnInitialUpdate();
  EXPECT_EQ(view.Model()->columnCount(), 10);
  EXPECT_EQ(view.Model()->rowCount(), 256);
  EXPECT_EQ(view.CellText(255, 9), "2559");
}

}  // namespace
}  // namespace kestrel::viewtest
