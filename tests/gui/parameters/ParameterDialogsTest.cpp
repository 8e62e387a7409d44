// The powder parameter dialog, the process item dialog and the open
// dialog's file choices: what they show, what OK writes and what Cancel or
// bad input leaves alone.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "ParameterTestSupport.h"
#include "document/settings/AppOptions.h"
#include "dialogs/CLoadDlg.h"
#include "geometry/process/DetectorProcessItem.h"
#include "parameters/CProcessDataDialog.h"
#include "parameters/PowderParameterDlg.h"

namespace kestrel::paramtest {
namespace {

// Finds a control by its object name, which is its numeric id written as decimal text; it returns
// null when no control has that id.
template <class T>
T* Child(QWidget& dialog, int id) {
  return dialog.findChild<T*>(QString::number(id));
}

TEST(PowderParameterDlgTest, ShowsTheRecordAndWritesItBackOnOkOnly) {
  const std::string file = Measurement();
  // The path stays empty when the temporary folder is invalid or the simulation fails, and the
  // test cannot go on without a file.
  ASSERT_FALSE(file.empty());
  CKestrelDoc document(SharedHost());
  // The detector list the dialog offers comes from the document, so it has to be opened through
  // the host that passes the loader's notifications on.
  SharedHost().Open(document, file);
  ASSERT_EQ(document.Detectors().size(), 1u);

  PowderParameter values;
  values.upperOffset = 200.0;
  values.stepSize = 0.05;
  {
    PowderParameterDlg dialog(values, &document);
    // 200.0 is shown as "200" and 0.05 as "0.05": no trailing zeros.
    EXPECT_EQ(Child<QLineEdit>(dialog, 1223)->text(), "200");
    EXPECT_EQ(Child<QLineEdit>(dialog, 1231)->text(), "0.05");
    auto* efficiency = Child<QComboBox>(dialog, 1234);
    ASSERT_GE(efficiency->count(), 2);
    EXPECT_EQ(efficiency->itemText(0), "<Experiment Parameter>");
    EXPECT_EQ(efficiency->itemText(1), "<None>");
    EXPECT_FALSE(efficiency->isEnabled());
    EXPECT_FALSE(Child<QCheckBox>(dialog, 1017)->isEnabled());
    auto* list = Child<QListWidget>(dialog, 1387);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "Detector 1");
    // A default PowderParameter has the flag of detector 0 set to 1, as the check after reject
    // shows, and the dialog shows that flag as a selected row.
    EXPECT_TRUE(list->item(0)->isSelected());

    Child<QLineEdit>(dialog, 1186)->setText("0.5");
    Child<QLineEdit>(dialog, 1197)->setText("-3");
    list->item(0)->setSelected(false);
    // After reject, the edits and the cleared selection must leave every field of values as it
    // was.
    dialog.reject();
  }
  EXPECT_DOUBLE_EQ(values.upperSlope, 0.0);
  EXPECT_EQ(values.detectorFlags[0], 1);
  EXPECT_EQ(values.detectorCount, 0);

  // A new dialog reads values again, so the same edits are repeated before accepting.
  PowderParameterDlg dialog(values, &document);
  Child<QLineEdit>(dialog, 1186)->setText("0.5");
  Child<QLineEdit>(dialog, 1197)->setText("-3");
  Child<QListWidget>(dialog, 1387)->item(0)->setSelected(false);
  {
    // A step of 0 would give no diagram.
    Messages messages;
    // While Messages is alive, the refused OK is counted through the message hook instead of a box
    // the user would close.
    Child<QLineEdit>(dialog, 1231)->setText("0");
    dialog.accept();
    EXPECT_EQ(messages.texts.size(), 1u);
    EXPECT_DOUBLE_EQ(values.upperSlope, 0.0);
    // The step becomes valid inside the block, so the next accept succeeds.
    Child<QLineEdit>(dialog, 1231)->setText("0.2");
  }
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(values.upperSlope, 0.5);
  EXPECT_DOUBLE_EQ(values.upperOffset, 200.0);
  EXPECT_DOUBLE_EQ(values.lowerOffset, -3.0);
  EXPECT_DOUBLE_EQ(values.stepSize, 0.2);
  EXPECT_EQ(values.efficiency, "<Experiment Parameter>");
  // The count becomes the document's single detector, whose flag is 0 because its row was
  // deselected.
  EXPECT_EQ(values.detectorCount, 1);
  EXPECT_EQ(values.detectorFlags[0], 0);
  EXPECT_EQ(values.detectorFlags[1], 1);  // beyond the detector count: untouched
  EXPECT_EQ(values.source, &document);
}

DetectorProcessItem SampleItem() {
  DetectorProcessItem item;
  item.detectorName = "ADET1";
  item.entryName = "entry_1";
  item.dataPath = "Root/entry_1/Q4/ADET1/data";
  // The candidates are listed out of order so the combo's sorting can be checked.
  item.dataCandidates = {"Root/entry_1/Q4/ADET2/data", "Root/entry_1/Q4/ADET1/data"};
  item.monitorPath = "Root/entry_1/monitor/data";
  item.monitorCandidates = {"Root/entry_1/monitor/data", kNoCandidate};
  item.efficiencyPath = "";
  item.efficiencyCandidates = {kNoCandidate};
  item.factorPath = "Root/entry_1/Q4/ADET1/factor";
  item.factorCandidates = {kNoCandidate};
  item.backgroundPath = "Root/entry_1/Q4/ADET1/background";
  item.backgroundCandidates = {kNoCandidate};
  // Read as left, top, right, bottom: the X edits show 1 and 3, Y from shows 4 and Y to shows 2.
  item.window = {1, 2, 3, 4};
  return item;
}

TEST(CProcessDataDialogTest, CopiesTheItemInAndOutOnOk) {
  DetectorProcessItem item = SampleItem();
  {
    CProcessDataDialog dialog(&item);
    EXPECT_EQ(Child<QLineEdit>(dialog, 1404)->text(), "ADET1");
    EXPECT_EQ(Child<QLineEdit>(dialog, 1403)->text(), "entry_1");
    auto* data = Child<QComboBox>(dialog, 1407);
    EXPECT_EQ(data->currentText(), "Root/entry_1/Q4/ADET1/data");
    ASSERT_EQ(data->count(), 2);
    EXPECT_EQ(data->itemText(0), "Root/entry_1/Q4/ADET1/data");  // sorted
    EXPECT_EQ(Child<QLineEdit>(dialog, 1186)->text(), "1");   // X from = left
    EXPECT_EQ(Child<QLineEdit>(dialog, 1023)->text(), "3");   // X to = right
    EXPECT_EQ(Child<QLineEdit>(dialog, 1415)->text(), "4");   // Y from = bottom
    EXPECT_EQ(Child<QLineEdit>(dialog, 1197)->text(), "2");   // Y to = top
    // The box is checked for an item whose active flag has not been cleared, and unchecking it
    // writes 0.
    EXPECT_TRUE(Child<QCheckBox>(dialog, 1017)->isChecked());
    Child<QComboBox>(dialog, 1405)->setEditText("elsewhere");
    dialog.reject();
  }
  // The monitor path edited before Cancel is unchanged.
  EXPECT_EQ(item.monitorPath, "Root/entry_1/monitor/data");

  CProcessDataDialog dialog(&item);
  Child<QLineEdit>(dialog, 1404)->setText("renamed");  // labels are never written back
  Child<QComboBox>(dialog, 1407)->setEditText("Root/entry_1/my data");
  Child<QComboBox>(dialog, 1418)->setEditText("Root/entry_1/Q4/ADET1/factor_b");
  Child<QCheckBox>(dialog, 1017)->setChecked(false);
  Child<QLineEdit>(dialog, 1186)->setText("10");
  Child<QLineEdit>(dialog, 1023)->setText("20");
  Child<QLineEdit>(dialog, 1415)->setText("5");
  {
    Messages messages;
    Child<QLineEdit>(dialog, 1197)->setText("eight");
    // "eight" is not a number, so OK shows one message and writes nothing, not even the data path
    // edited before.
    dialog.accept();
    EXPECT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(item.dataPath, "Root/entry_1/Q4/ADET1/data");
  }
  Child<QLineEdit>(dialog, 1197)->setText("8");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(item.detectorName, "ADET1");
  EXPECT_EQ(item.dataPath, "Root/entry_1/my data");
  EXPECT_EQ(item.factorPath, "Root/entry_1/Q4/ADET1/factor_b");
  EXPECT_EQ(item.monitorPath, "Root/entry_1/monitor/data");
  EXPECT_EQ(item.efficiencyPath, "");
  EXPECT_EQ(item.active, 0);
  // The X edits give 10 to 20 and the Y edits give 5 to 8, printed as ((Xfrom,Yfrom),(Xto,Yto)).
  EXPECT_EQ(item.WindowText(), "((10,5),(20,8))");

  // Without an item the dialog stays empty and OK changes nothing.
  CProcessDataDialog empty(nullptr);
  EXPECT_TRUE(Child<QComboBox>(empty, 1407)->currentText().isEmpty());
}

// The recent files list drops its empty entry and ends with "<None>". Because the efficiency
// option is on, the combo's text is the efficiency file from the options.
TEST(CLoadDlgTest, ReturnsDataBackgroundAndCorrectionFiles) {
  AppOptions options;
  options.useEfficiency = true;
  options.efficiencyFile = "/data/eff/current.xml";
  CLoadDlg dialog(options, {"/data/eff/a.xml", "", "/data/eff/b.xml"});
  auto* correction = Child<QComboBox>(dialog, 1352);
  auto* background = Child<QComboBox>(dialog, 1367);
  EXPECT_EQ(correction->currentText(), "/data/eff/current.xml");
  QStringList entries;
  for (int i = 0; i < correction->count(); ++i) entries << correction->itemText(i);
  EXPECT_EQ(entries, QStringList({"/data/eff/a.xml", "/data/eff/b.xml", "<None>"}));
  EXPECT_TRUE(background->currentText().isEmpty());

  dialog.SetDataFile("/data/run_17.nxs");
  background->setEditText("/data/run_17.tbg");
  // With the empty entry dropped, index 1 is b.xml.
  correction->setCurrentIndex(1);  // choosing a list entry makes it the text
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.DataFile(), "/data/run_17.nxs");
  EXPECT_EQ(dialog.BackgroundFile(), "/data/run_17.tbg");
  EXPECT_EQ(dialog.CorrectionFile(), "/data/eff/b.xml");

  options.useEfficiency = false;
  CLoadDlg off(options, {});
  // With the efficiency option off, the text is "<NONE>" in upper case, unlike the list entry
  // "<None>".
  EXPECT_EQ(Child<QComboBox>(off, 1352)->currentText(), "<NONE>");
}

TEST(CLoadDlgTest, ListBesideTheCorrectionComboChoosesByClick) {
  AppOptions options;
  options.useEfficiency = false;
  CLoadDlg dialog(options, {"/data/eff/a.xml", "", "/data/eff/b.xml"});
  // The dialog is shown so the list is laid out and the item rectangles match what a click hits.
  dialog.show();
  auto* list = Child<QListWidget>(dialog, 1371);
  ASSERT_NE(list, nullptr);
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
  EXPECT_EQ(entries, QStringList({"/data/eff/a.xml", "/data/eff/b.xml", "<None>"}));
  // Neither the focus nor the keyboard cursor chooses; a click does.
  list->setFocus();
  list->setCurrentRow(0);
  // Moving the current row by code does not change the choice.
  EXPECT_EQ(dialog.CorrectionFile(), "<NONE>");
  auto click = [&](int row) {
    const QRect rect = list->visualItemRect(list->item(row));
    // The click goes to the centre of the row's rectangle on the viewport, where the list receives
    // its mouse events.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  };
  click(1);
  EXPECT_EQ(dialog.CorrectionFile(), "/data/eff/b.xml");
  click(2);
  // Choosing the last row returns its text, "<None>", not the "<NONE>" the dialog starts with.
  EXPECT_EQ(dialog.CorrectionFile(), "<None>");
}

}  // namespace
}  // namespace kestrel::paramtest
