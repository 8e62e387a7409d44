// The peak and detector dialogs of the alignment fit, and the process list
// with its item dialog on a simulated measurement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "ParameterTestSupport.h"
#include "geometry/process/DetectorProcessList.h"
#include "parameters/CListProcess.h"
#include "parameters/CProcessDataDialog.h"
#include "parameters/FitParameterDialogs.h"

namespace kestrel::paramtest {
namespace {

// Finds a child by its numeric object name; null when there is none.
template <class T>
T* Child(QWidget& dialog, int id) {
  return dialog.findChild<T*>(QString::number(id));
}

TEST(FitParameterDialogsTest, CancelKeepsOnePeakAndTheNextIsStillOffered) {
  Q4PeakSettings a, b, c;
  // With fitIntensity at 0 on all three, only a peak whose dialog was accepted can end up with 1
  // from checkbox 1208.
  a.fitIntensity = b.fitIntensity = c.fitIntensity = 0;
  b.position = 7.0;
  std::vector<Q4PeakSettings*> selected = {&a, &b, &c};
  int shown = 0;
  // One dialog per selected peak; the callback's result decides each one. Trace: the first dialog
  // gives a 10 and is accepted, the second types 20 into b but is rejected, so b keeps 7.0 and 0,
  // and the third gives c 30. That makes 3 shown and 2 accepted.
  const int accepted = EditEach<PeakFitParameter>(selected, nullptr, [&](PeakFitParameter& dialog) {
    ++shown;
    Child<QLineEdit>(dialog, 1186)->setText(QString::number(shown * 10));
    Child<QCheckBox>(dialog, 1208)->setChecked(true);
    if (shown == 2) {
      dialog.reject();
    } else {
      dialog.accept();
    }
    return dialog.result();
  });
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(accepted, 2);
  EXPECT_DOUBLE_EQ(a.position, 10.0);
  EXPECT_EQ(a.fitIntensity, 1);
  EXPECT_DOUBLE_EQ(b.position, 7.0);
  EXPECT_EQ(b.fitIntensity, 0);
  EXPECT_DOUBLE_EQ(c.position, 30.0);
}

TEST(FitParameterDialogsTest, DetectorDialogWritesAllValuesAndRefusesBadInput) {
  Q4DetectorSettings values;
  values.fitOffset = 0;
  values.factorLink = 2;
  DetectorFitParameter dialog(values);
  // 1197 shows factorLink, which was set to 2; the other two edits show the values a default
  // Q4DetectorSettings holds.
  EXPECT_EQ(Child<QLineEdit>(dialog, 1197)->text(), "2");
  EXPECT_EQ(Child<QLineEdit>(dialog, 1449)->text(), "1");
  EXPECT_EQ(Child<QLineEdit>(dialog, 1389)->text(), "-1");
  Child<QLineEdit>(dialog, 1197)->setText("-1");  // no link
  Child<QLineEdit>(dialog, 1389)->setText("12");
  Child<QLineEdit>(dialog, 1392)->setText("200");
  Child<QLineEdit>(dialog, 1214)->setText("0.25");
  Child<QCheckBox>(dialog, 1020)->setChecked(true);
  {
    Messages messages;
    // With "1,5x" the accept shows one message and writes nothing: factorLink stays 2 even though
    // 1197 already reads -1.
    Child<QLineEdit>(dialog, 1451)->setText("1,5x");
    dialog.accept();
    EXPECT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(values.factorLink, 2);
  }
  Child<QLineEdit>(dialog, 1451)->setText("1.5");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(values.factorLink, -1);
  EXPECT_EQ(values.windowLeft, 12);
  EXPECT_EQ(values.windowUpper, 200);
  EXPECT_EQ(values.windowRight, -1);
  EXPECT_DOUBLE_EQ(values.angleOffset, 0.25);
  // Checkbox 1020 sets fitOffset.
  EXPECT_EQ(values.fitOffset, 1);
  EXPECT_DOUBLE_EQ(values.yPixelFactor, 1.5);
}

TEST(FitParameterDialogsTest, DeletePeaksStartsWithTheRegionDefaultsAndWritesOnOk) {
  DeletePeakValues values;
  CDelPeakDlg dialog(values);
  EXPECT_EQ(dialog.objectName(), "Dialog175");
  EXPECT_EQ(dialog.windowTitle(), "Delete Peaks");
  // The region defaults shown before any edit, by control id.
  const std::vector<std::pair<int, QString>> shown = {
      {1186, "0.1"}, {1023, "0.1"}, {1488, "0.1"}, {1197, "10"}, {1489, "4"}};
  for (const auto& [id, text] : shown) {
    ASSERT_NE(Child<QLineEdit>(dialog, id), nullptr) << id;
    EXPECT_EQ(Child<QLineEdit>(dialog, id)->text(), text) << id;
  }
  Child<QLineEdit>(dialog, 1488)->setText("0.25");
  Child<QLineEdit>(dialog, 1197)->setText("5");
  {
    Messages messages;
    Child<QLineEdit>(dialog, 1489)->setText("4.5");  // a number of pixels is whole
    dialog.accept();
    EXPECT_EQ(messages.texts.size(), 1u);
    // fwhmZ is still 0.1 although 1488 already reads 0.25, so a refused accept writes none of the
    // fields.
    EXPECT_EQ(values.fwhmZ, 0.1);
  }
  Child<QLineEdit>(dialog, 1489)->setText("6");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(values.fwhmX, 0.1);
  EXPECT_EQ(values.fwhmZ, 0.25);
  EXPECT_EQ(values.relativeCut, 5.0);
  EXPECT_EQ(values.pixels, 6);
}

TEST(CListProcessTest, ChecksReachTheItemsAndTheItemDialogRefreshesTheRow) {
  const std::string file = Measurement();
  ASSERT_FALSE(file.empty());
  CKestrelDoc document(SharedHost());
  SharedHost().Open(document, file);
  DetectorProcessList list;
  // Build gives the number of items, and the test needs at least one.
  ASSERT_GE(list.Build(document.Tree()), 1);

  CListProcess view(list);
  ASSERT_EQ(view.topLevelItemCount(), list.Count());
  EXPECT_EQ(view.headerItem()->text(0), "DetName");
  EXPECT_EQ(view.topLevelItem(0)->text(0), QString::fromStdString(list.Item(0)->detectorName));
  view.topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  // Refresh copies the row's check state back into the item, so the unticked row leaves active at
  // 0.
  view.Refresh();
  EXPECT_EQ(list.Item(0)->active, 0);

  // The item dialog: tick "Use Data", new window, OK.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<CProcessDataDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    Child<QCheckBox>(*dialog, 1017)->setChecked(true);
    Child<QLineEdit>(*dialog, 1186)->setText("10");
    Child<QLineEdit>(*dialog, 1023)->setText("20");
    Child<QLineEdit>(*dialog, 1415)->setText("5");
    Child<QLineEdit>(*dialog, 1197)->setText("8");
    dialog->accept();
  });
  EXPECT_TRUE(view.EditItem(0));
  EXPECT_EQ(list.Item(0)->active, 1);
  EXPECT_EQ(view.topLevelItem(0)->checkState(0), Qt::Checked);
  // Ticking Use Data 1017 makes the item active, and the row's check follows. Column 5 shows the
  // window as ((1186,1415),(1023,1197)), here ((10,5),(20,8)).
  EXPECT_EQ(view.topLevelItem(0)->text(5), "((10,5),(20,8))");
}

}  // namespace
}  // namespace kestrel::paramtest
