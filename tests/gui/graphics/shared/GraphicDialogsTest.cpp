// The graphic parameter sheet and the small dialogs of the views.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <string>
#include <vector>

#include "../../views/ViewTestSupport.h"
#include "support/MessageCapture.h"
#include "dialogs/DialogControls.h"
#include "graphics/shared/CCheckRangeDlg.h"
#include "graphics/shared/CEditDoubleDlg.h"
#include "graphics/shared/GraphicParameterSheet.h"

namespace kestrel {
namespace {

// Finds the control that a dialog page names after a numeric id; findChild returns null when there
// is none, which the combo test guards against.
template <class W>
W* Control(QWidget* parent, int id) {
  return parent->findChild<W*>(ControlName(id));
}

TEST(GraphicParameterSheetTest, OkWritesThePagesAndCancelDoesNot) {
  GraphicParameterValues values;
  {
    // Each sheet lives in its own block so that it is destroyed before values are checked; the
    // values are written only on OK.
    GraphicParameter sheet(values, nullptr, nullptr, nullptr);
    QWidget* main = sheet.Tabs()->widget(GraphicParameter::kMainPage);
    QWidget* xPage = sheet.Tabs()->widget(GraphicParameter::kXAxisPage);
    Control<QLineEdit>(main, 1039)->setText("Title A");
    Control<QLineEdit>(main, 1041)->setText("2.5");
    QLineEdit* minimum = Control<QLineEdit>(xPage, 1011);
    minimum->setText("-7");
    // setText does not emit textEdited, which Qt sends only for user edits, so the signal is sent
    // by hand; the page then treats the minimum as edited and marks X as changed.
    emit minimum->textEdited("-7");
    EXPECT_EQ(values.main.title, "");  // nothing before OK
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
  }
  EXPECT_EQ(values.main.title, "Title A");
  EXPECT_EQ(values.main.ratio, 2.5);
  EXPECT_EQ(values.X().minimum, -7.0);
  EXPECT_TRUE(values.X().changed);
  EXPECT_FALSE(values.Y().changed);
  EXPECT_EQ(values.owner.pendingUpdate & 0x2C, 0x2C);
  {
    GraphicParameter sheet(values, nullptr, nullptr, nullptr);
    // A new sheet clears the pending update bits left by the previous OK.
    EXPECT_EQ(values.owner.pendingUpdate, 0);  // cleared when the sheet opens
    QWidget* main = sheet.Tabs()->widget(GraphicParameter::kMainPage);
    Control<QLineEdit>(main, 1039)->setText("Title B");
    Control<QLineEdit>(sheet.Tabs()->widget(GraphicParameter::kYAxisPage), 1015)->setText("99");
    // Cancel discards both the title and the Y maximum, which keeps its default of 1.0.
    sheet.reject();
  }
  EXPECT_EQ(values.main.title, "Title A");
  EXPECT_EQ(values.Y().maximum, 1.0);
}

TEST(GraphicParameterSheetTest, BadNumbersKeepTheSheetOpenAndChangeNothing) {
  GraphicParameterValues values;
  MessageCapture catcher;
  // Each ratio text is refused: too large, negative, and not a number; one bad field keeps the
  // sheet open and writes none of the others, not even the valid title.
  for (const char* text : {"2000", "-1", "abc"}) {
    GraphicParameter sheet(values, nullptr, nullptr, nullptr);
    QWidget* main = sheet.Tabs()->widget(GraphicParameter::kMainPage);
    Control<QLineEdit>(main, 1039)->setText("changed");
    Control<QLineEdit>(main, 1041)->setText(text);
    sheet.accept();
    EXPECT_NE(sheet.result(), QDialog::Accepted) << text;
    EXPECT_EQ(values.main.title, "") << text;
    EXPECT_EQ(values.main.ratio, 1.0) << text;
  }
  ASSERT_EQ(catcher.Messages().size(), 3u);
  // The last message comes from "abc", the case that is not a number.
  EXPECT_EQ(catcher.Messages()[2], "Please enter a number.");
}

TEST(GraphicParameterSheetTest, AxisVariablesFollowTheRankOfTheRequestNode) {
  CKestrelDoc document{viewtest::Host()};
  viewtest::BuildSmallTree(document);
  struct Case {
    const char* path;
    int entries;
  };
  for (const Case& c : {Case{"Root/entry1/monitor", 1}, Case{"Root/entry1/image", 3}, Case{"", 1}}) {
    // An empty path stands for a sheet with no request node.
    NXattribute* node = *c.path ? document.Tree().FindNode(c.path, "", request::kNoChange) : nullptr;
    GraphicParameterValues values;
    GraphicParameter sheet(values, node, nullptr, nullptr);
    auto* combo = Control<QComboBox>(sheet.Tabs()->widget(GraphicParameter::kXAxisPage), 1007);
    ASSERT_NE(combo, nullptr);
    // The rank-1 monitor gives one entry, the image gives three, and no node gives one; the first
    // entry is always "Steps".
    ASSERT_EQ(combo->count(), c.entries) << c.path;
    EXPECT_EQ(combo->itemText(0), "Steps");
    if (c.entries == 3) {
      EXPECT_EQ(combo->itemText(2), "Last Index");
    }
  }
}

TEST(EditDoubleDlgTest, ScrollingStaysInsideAndStoresTheShownValue) {
  double values[5] = {10, 20, 30, 40, 50};
  CEditDoubleDlg dialog;
  // Positions run from 1 to the count, here 5, and the dialog starts at 1.
  dialog.SetValues(5, values);
  EXPECT_EQ(dialog.Position(), 1);
  dialog.ScrollTo(CEditDoubleDlg::Scroll::LineLeft);
  EXPECT_EQ(dialog.Position(), 1);
  // Thumb jumps straight to position 3; PageLeft then stops at 1, and PageRight followed by
  // LineRight stops at 5.
  dialog.ScrollTo(CEditDoubleDlg::Scroll::Thumb, 3);
  dialog.ScrollTo(CEditDoubleDlg::Scroll::PageLeft);
  EXPECT_EQ(dialog.Position(), 1);
  dialog.ScrollTo(CEditDoubleDlg::Scroll::PageRight);
  dialog.ScrollTo(CEditDoubleDlg::Scroll::LineRight);
  EXPECT_EQ(dialog.Position(), 5);
  // A value typed at the position and confirmed without scrolling is kept.
  Control<QLineEdit>(&dialog, 1197)->setText("55.5");
  // OK stores the shown text at position 5, index 4, and leaves the other entries as they were.
  dialog.accept();
  EXPECT_EQ(values[4], 55.5);
  EXPECT_EQ(values[0], 10.0);
}

TEST(EditDoubleDlgTest, SetStepsFillsTheRangeOrAsksToCheckTheLimits) {
  MessageCapture catcher;
  double values[4] = {1, 1, 1, 1};
  CEditDoubleDlg dialog;
  dialog.SetValues(4, values);
  Control<QLineEdit>(&dialog, 1186)->setText("0.5");
  Control<QLineEdit>(&dialog, 1265)->setText("1");
  Control<QLineEdit>(&dialog, 1263)->setText("0");
  Control<QLineEdit>(&dialog, 1264)->setText("3");
  // The first attempt is refused with one message and leaves the working copy unchanged.
  EXPECT_FALSE(dialog.SetSteps());
  EXPECT_EQ(catcher.Messages(), std::vector<std::string>{"Please check the limits."});
  EXPECT_EQ(dialog.Working(), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1263)->text(), "1");  // the corrected limit is shown
  Control<QLineEdit>(&dialog, 1263)->setText("2");
  EXPECT_TRUE(dialog.SetSteps());
  // Only indices 1 and 2 take new values; the first and last entries keep 1.
  EXPECT_EQ(dialog.Working(), (std::vector<double>{1, 2.0, 2.5, 1}));
  dialog.reject();
  // SetSteps changes only the dialog's working copy, which reaches the caller's array on OK, as in
  // the scroll test.
  EXPECT_EQ(values[1], 1.0);  // Cancel leaves the caller's array alone
}

TEST(CheckRangeDlgTest, RangesFromStepsAndOriginsAndHandBack) {
  double step = 0;
  double origin = 0;
  CCheckRangeDlg dialog;
  dialog.pixels[0] = 10;
  dialog.pixels[1] = 1;
  dialog.step[0] = 0.5;
  dialog.origin[0] = 1.0;
  dialog.stepTarget[0] = &step;
  dialog.originTarget[0] = &origin;
  // Prepare derives each axis's range from its pixels, step and origin: axis 0 spans from 1 to 1 +
  // 0.5 × (10 − 1) = 5.5.
  dialog.Prepare();
  EXPECT_EQ(dialog.Minimum(0), 1.0);
  EXPECT_EQ(dialog.Maximum(0), 5.5);
  // Axis 1, with 1 pixel and zero step and origin, spans only 0.
  EXPECT_EQ(dialog.Maximum(1), 0.0);
  EXPECT_TRUE(Control<QLineEdit>(&dialog, 1453)->isReadOnly());
  Control<QLineEdit>(&dialog, 1186)->setText("2");
  dialog.accept();
  // On OK the typed step goes to stepTarget and the unchanged origin to originTarget, and the
  // maximum is computed again: 1 + 2 × 9 = 19.
  EXPECT_EQ(step, 2.0);
  EXPECT_EQ(origin, 1.0);
  EXPECT_EQ(dialog.Maximum(0), 19.0);
}

}  // namespace
}  // namespace kestrel
