// The "Transformation Dialog" (148) through its controls on a measurement
// opened in the program: which controls each type enables, the size
// presets, the run variable "Other...", the background reference chosen
// among the open windows, and the record written on OK only.
#include <hdf5.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <map>
#include <string>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "graphics/shared/CMehrfachDlg.h"
#include "graphics/color/CViewColor.h"
#include "nexus/thread/NexusThread.h"
#include "parameters/OtherRotationDlg.h"
#include "transform/Para_LDET_TrafoDlg.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

// Opens the file read-only, reads the dataset at `path` as doubles into one local, then closes the
// dataset before the file. Because H5S_ALL reads every element into `&v`, the dataset must hold a
// single value.
double ReadScalar(const std::string& file, const char* path) {
  double v = 0.0;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = H5Dopen2(f, path, H5P_DEFAULT);
  H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &v);
  H5Dclose(d);
  H5Fclose(f);
  return v;
}

class TrafoDialogTest : public AppFixture {
 protected:
  // The angle cells are computed from the file before the app opens it. After that the test waits
  // for the tree, then for the loader to go idle, and then drains queued events, so each test
  // builds its dialog on a fully loaded document.
  void SetUp() override {
    AppFixture::SetUp();
    path_ = SimulatedMeasurement();
    ASSERT_FALSE(path_.empty());
    // 2theta cells of one-pixel resolution from the file's first detector.
    const double w = std::atan(ReadScalar(path_, "/entry_1/Q4/ADET1/x_pixel_size") /
                               ReadScalar(path_, "/entry_1/Q4/ADET1/distance")) *
                     180.0 / M_PI;
    // The cell width `w` is atan(pixel size / distance) in degrees, and the cast truncates. For
    // example, w = 0.5 gives 130 / 0.5 + 1 = 261 cells. The dialog's X preset for angle types must
    // equal this number.
    angleCells_ = static_cast<int>(130.0 / w + 1.0);
    StartApp(QString::fromStdString(path_));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }));
    ApplicationLoader().WaitUntilIdle();
    QCoreApplication::processEvents();
  }

  template <class W>
  W* Control(QWidget& dialog, int id) {
    // Controls are found by an object name equal to their decimal id. A missing one is logged with
    // its id as a non-fatal failure, and nullptr is returned.
    W* w = dialog.findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  void Type(QWidget& dialog, int id, const QString& text) {
    auto* edit = Control<QLineEdit>(dialog, id);
    edit->clear();
    // Typing key by key, rather than calling setText, is what lets the dialog mark a size as
    // user-edited (see sizeEdited in the preset test).
    QTest::keyClicks(edit, text);
  }
  void ChooseType(QWidget& dialog, const char* type) {
    auto* combo = Control<QComboBox>(dialog, Para_LDET_TrafoDlg::kTypeId);
    // findText matches the whole entry text exactly. Because ASSERT_GE sits inside a void helper,
    // a failure returns only from this helper, not from the calling test.
    const int index = combo->findText(QString::fromUtf8(type));
    ASSERT_GE(index, 0) << type;
    // A programmatic index change emits no activated(). The tests therefore depend on the dialog
    // reacting to the index change itself.
    combo->setCurrentIndex(index);
  }
  // `i` runs 0..2 over the X, Y and Z size edits, which are written to pixelsX, pixelsY and
  // pixelsZ on OK.
  QString Size(QWidget& dialog, int i) { return Control<QLineEdit>(dialog, Para_LDET_TrafoDlg::kSizeIds[i])->text(); }

  std::string path_;
  int angleCells_ = 0;
  CKestrelDoc* document_ = nullptr;
};

TEST_F(TrafoDialogTest, TypesEnableTheControlsOfTheirFlags) {
  Para_LDET_Trafo record;
  Para_LDET_TrafoDlg dialog(record, document_);
  dialog.show();
  // 3D, Reciprocal, option mask of every type.
  struct Flags {
    bool threeD, reciprocal;
    // `options` is a bit mask: bit 1 governs control 1017 and bit 2 governs 1462–1464. For
    // example, "Reciprocal Space (3D)" has 3 and enables both.
    int options;
  };
  const std::map<std::string, Flags> types = {
      {"Angle Space (Linear Det)", {false, false, 0}}, {"Reciprocal Space (Linear Det)", {false, true, 0}},
      {"Reciprocal Space (3D)", {true, true, 3}},      {"Oscillating (Rotation) Cystal", {true, false, 0}},
      {"Angle Space (3D)", {true, false, 1}},          {"TTH-Channel Plot (3D)", {true, false, 1}},
      {"Angle Space (Debye)", {true, false, 0}},       {"TTH-Step Plot (Linear Det)", {false, false, 0}},
  };
  auto* combo = Control<QComboBox>(dialog, Para_LDET_TrafoDlg::kTypeId);
  // The map's keys are unique, so this count check means the combo offers exactly these eight
  // types and nothing else.
  EXPECT_EQ(combo->count(), static_cast<int>(types.size()));
  // std::map visits the types in key order, not in the order written. "TTH-Step Plot (Linear Det)"
  // is therefore chosen last.
  for (const auto& [type, f] : types) {
    SCOPED_TRACE(type);
    ChooseType(dialog, type.c_str());
    auto enabled = [&](int id) { return dialog.findChild<QWidget*>(QString::number(id))->isEnabled(); };
    for (int id : {1029, 1038, 1043, 1044, 1131, 1048, 1049, 1186}) EXPECT_EQ(enabled(id), f.reciprocal) << id;
    // For example, "Angle Space (Debye)" {true, false, 0} enables 1037, disables 1178 and 1023,
    // and disables the 1050 group, which needs both flags.
    EXPECT_EQ(enabled(1037), f.threeD);
    for (int id : {1178, 1023}) EXPECT_EQ(enabled(id), !f.threeD) << id;
    for (int id : {1050, 1377, 1197, 1198, 1386}) EXPECT_EQ(enabled(id), f.threeD && f.reciprocal) << id;
    EXPECT_EQ(enabled(1017), (f.options & 1) != 0);
    for (int id : {1462, 1463, 1464}) EXPECT_EQ(enabled(id), (f.options & 2) != 0) << id;
    // Always there: the run variable, the sizes X and Y, the delete list.
    for (int id : {1027, 1032, 1033, 1057, 1574, 1387, 1158}) EXPECT_TRUE(enabled(id)) << id;
    // These two stay disabled for every type.
    for (int id : {1575, 1576}) EXPECT_FALSE(enabled(id)) << id;
  }
  // The default flip is still checked after all eight type changes.
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1462)->isChecked());  // "None Flip"
}

TEST_F(TrafoDialogTest, SizesFollowThePresetsUntilTheUserEditsThem) {
  Para_LDET_Trafo record;
  record.transformationType = "Angle Space (3D)";
  Para_LDET_TrafoDlg dialog(record, document_);
  dialog.show();
  // "Angle Space (3D)" presets are X = angleCells_, Y = 361 and Z = 256.
  EXPECT_EQ(Size(dialog, 0), QString::number(angleCells_));
  EXPECT_EQ(Size(dialog, 1), QStringLiteral("361"));
  EXPECT_EQ(Size(dialog, 2), QStringLiteral("256"));
  ChooseType(dialog, "Reciprocal Space (3D)");
  // Switching to "Reciprocal Space (3D)" overwrites both X and Y with 750, since neither was
  // typed.
  EXPECT_EQ(Size(dialog, 0), QStringLiteral("750"));
  EXPECT_EQ(Size(dialog, 1), QStringLiteral("750"));
  Type(dialog, 1033, QStringLiteral("400"));
  ChooseType(dialog, "TTH-Step Plot (Linear Det)");
  EXPECT_EQ(Size(dialog, 0), QString::number(angleCells_));
  // Y was typed as 400, so the next type change updates X to its preset but keeps Y. sizeEdited
  // records exactly that: {false, true, false}.
  EXPECT_EQ(Size(dialog, 1), QStringLiteral("400"));  // typed: kept
  // Button 1 accepts and writes the record. The record is written on OK only.
  Control<QPushButton>(dialog, 1)->click();
  EXPECT_EQ(record.transformationType, "TTH-Step Plot (Linear Det)");
  EXPECT_EQ(record.pixelsX, angleCells_);
  EXPECT_EQ(record.pixelsY, 400);
  EXPECT_EQ(record.sizeEdited, (std::array<bool, 3>{false, true, false}));
}

TEST_F(TrafoDialogTest, OtherRunVariableAsksForTheNodePath) {
  Para_LDET_Trafo record;
  Para_LDET_TrafoDlg dialog(record, document_);
  dialog.show();
  auto* runVariable = Control<QComboBox>(dialog, 1027);
  const QString before = runVariable->currentText();
  auto choose = [&](const QString& text) {
    const int index = runVariable->findText(text);
    runVariable->setCurrentIndex(index);
    // setCurrentIndex never emits activated(), which only user interaction does, so it is emitted
    // by hand here to reach the dialog's "Other..." handler.
    emit runVariable->activated(index);
  };
  {
    // Cancelled: the run variable stays.
    ModalAnswers answers([](QWidget* d) { Reject(d); });
    choose(QStringLiteral("Other..."));
    ASSERT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::OtherRotationDlg"});
  }
  // Rejecting the node-path dialog restores the previous entry instead of leaving "Other..."
  // selected.
  EXPECT_EQ(runVariable->currentText(), before);
  {
    ModalAnswers answers([](QWidget* d) {
      // The path typed into the node-path dialog's edit becomes runVariablePath once the outer
      // dialog is accepted.
      d->findChild<QLineEdit*>(QStringLiteral("1186"))->setText(QStringLiteral("/sample/chi"));
      static_cast<QDialog*>(d)->accept();
    });
    choose(QStringLiteral("Other..."));
    ASSERT_EQ(answers.Seen().size(), 1u);
  }
  Control<QPushButton>(dialog, 1)->click();
  EXPECT_EQ(record.runVariable, "Other...");
  EXPECT_EQ(record.runVariablePath, "/sample/chi");
}

TEST_F(TrafoDialogTest, OkWritesEveryFieldAndCancelOrABadValueNothing) {
  Para_LDET_Trafo record;
  auto dialog = std::make_unique<Para_LDET_TrafoDlg>(record, document_);
  dialog->show();
  ChooseType(*dialog, "Reciprocal Space (3D)");
  // std::map orders the entries by id, so they are typed in ascending id order, not in the order
  // listed.
  const std::map<int, QString> typed = {
      {1032, "600"},  {1033, "500"},
      {1037, "128"},  {1029, "1.5"},
      {1043, "4.82"}, {1044, "10.48"},
      {1050, "6.09"}, {1038, "2.36"},
      {1048, "4"},    {1049, "-2.5"},
      {1377, "0.3"},  {1197, "-0.2"},
      {1198, "0.01"}, {1186, "Root/entry_1/Q4/flat_cone_angle/value"},
  };
  for (const auto& [id, text] : typed) Type(*dialog, id, text);
  Control<QCheckBox>(*dialog, 1131)->click();
  Control<QCheckBox>(*dialog, 1017)->click();
  Control<QCheckBox>(*dialog, 1057)->click();
  Control<QRadioButton>(*dialog, 1463)->click();
  Control<QRadioButton>(*dialog, 1574)->click();
  // The process list's first item made inactive by its check box.
  auto* list = Control<QTreeWidget>(*dialog, 1387);
  ASSERT_GE(list->topLevelItemCount(), 1);
  ASSERT_EQ(record.processList.Count(), list->topLevelItemCount());
  // Unlike the other fields, the check state goes into record.processList at once, before OK, as
  // the next line checks.
  list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(record.processList.Item(0)->active, 0);

  // A size below 5 is refused: nothing is written, the dialog stays.
  const Para_LDET_Trafo untouched;
  Type(*dialog, 1032, QStringLiteral("4"));
  Control<QPushButton>(*dialog, 1)->click();
  EXPECT_EQ(Messages().back(), "Please enter an integer between 5 and 10000.");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(record.pixelsX, untouched.pixelsX);
  EXPECT_EQ(record.wavelength, untouched.wavelength);
  Type(*dialog, 1048, QStringLiteral("13"));  // copies 1 to 12
  // X is set back to 600 first, so that copies = 13 is the only bad value and the last message
  // names the copies range of 1 to 12.
  Type(*dialog, 1032, QStringLiteral("600"));
  Control<QPushButton>(*dialog, 1)->click();
  EXPECT_EQ(Messages().back(), "Please enter an integer between 1 and 12.");
  Type(*dialog, 1048, QStringLiteral("4"));
  Control<QPushButton>(*dialog, 1)->click();
  // With every value valid, OK closes the dialog and writes all fields.
  EXPECT_FALSE(dialog->isVisible());

  EXPECT_EQ(record.transformationType, "Reciprocal Space (3D)");
  EXPECT_EQ(record.pixelsX, 600);
  EXPECT_EQ(record.pixelsY, 500);
  EXPECT_EQ(record.pixelsZ, 128);
  EXPECT_EQ(record.omegaOffset, 1.5);
  EXPECT_EQ(record.latticeA, 4.82);
  EXPECT_EQ(record.latticeB, 10.48);
  EXPECT_EQ(record.latticeC, 6.09);
  EXPECT_EQ(record.reciprocalAngstrom, 1);
  EXPECT_EQ(record.wavelength, 2.36);
  EXPECT_EQ(record.copies, 4);
  EXPECT_EQ(record.flatConeAngle, -2.5);
  EXPECT_EQ(record.flatConePath, "Root/entry_1/Q4/flat_cone_angle/value");
  EXPECT_EQ(record.tiltVertical, 0.3);
  EXPECT_EQ(record.tiltHorizontal, -0.2);
  EXPECT_EQ(record.heightOffset, 0.01);
  EXPECT_EQ(record.checkRange, 1);
  EXPECT_EQ(record.useDeleteList, 1);
  // Stays 0 because box 1386 was never ticked in this dialog.
  EXPECT_EQ(record.backgroundReference, 0);
  EXPECT_EQ(record.flip, TrafoFlip::Horizontal);
  EXPECT_EQ(record.interpolation, 0);
  EXPECT_EQ(record.processList.Item(0)->active, 0);

  // Cancel: the record keeps what it had.
  Para_LDET_TrafoDlg again(record, document_);
  again.show();
  EXPECT_EQ(Control<QComboBox>(again, 1184)->currentText(), QStringLiteral("Reciprocal Space (3D)"));
  // sizeEdited kept X marked as typed, so the type's preset did not replace 600.
  EXPECT_EQ(Size(again, 0), QStringLiteral("600"));  // typed before: kept
  Type(again, 1038, QStringLiteral("9"));
  // Button 2 closes without writing, so the wavelength typed as 9 is discarded.
  Control<QPushButton>(again, 2)->click();
  EXPECT_EQ(record.wavelength, 2.36);
}

TEST_F(TrafoDialogTest, BackgroundReferenceIsTheMapOfAViewOfAnotherDocument) {
  // A colour view of a second measurement, opened from its tree.
  const QString copy = workDir_.filePath(QStringLiteral("second.nxs"));
  // Working on a copy gives a second document with its own path.
  ASSERT_TRUE(QFile::copy(QString::fromStdString(path_), copy));
  CKestrelDoc* second = app_->OpenDocumentFile(copy.toStdString());
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return second->Tree().IsTreeComplete(); }));
  auto* tree = dynamic_cast<CKestrelView*>(app_->FramesOf(second).front()->View());
  ASSERT_NE(tree, nullptr);
  app_->MainFrame()->ActivateFrame(app_->FramesOf(second).front());
  ASSERT_TRUE(tree->SelectPath("Root/entry_1/Q4/ADET1/data"));
  ASSERT_TRUE(ChooseMenuItem(*app_->MainFrame(), cmd::kViewCreate2));
  // The colour view's frame is expected to be the last frame of the second document.
  auto* view = dynamic_cast<CViewColor*>(app_->FramesOf(second).back()->View());
  ASSERT_NE(view, nullptr);

  Para_LDET_Trafo record;
  record.transformationType = "Reciprocal Space (3D)";
  Para_LDET_TrafoDlg dialog(record, document_);
  dialog.show();
  auto* box = Control<QCheckBox>(dialog, 1386);
  std::vector<QString> offered;
  QString title;
  auto pick = [&](bool choose) {
    // `choose` is captured by value because it is pick's own parameter and is gone once pick
    // returns. The test's locals `title` and `offered` outlive the handler, so they are captured
    // by reference.
    return [&, choose](QWidget* d) {
      title = d->windowTitle();
      auto* list = d->findChild<QListWidget*>();
      offered.clear();
      for (int i = 0; i < list->count(); ++i) offered.push_back(list->item(i)->text());
      // With choose false nothing is selected, yet the chooser is still accepted. An accepted
      // empty choice must leave the box unchecked.
      if (choose && list->count() > 0) list->item(0)->setSelected(true);
      static_cast<QDialog*>(d)->accept();
    };
  };
  {
    // Nothing chosen: the box is cleared again.
    ModalAnswers answers(pick(false));
    box->click();
    ASSERT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::CMehrfachDlg"});
  }
  // The box is cleared again because nothing was chosen.
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(title, QStringLiteral("Referenz Background Windows"));
  // Only the view of the other document is offered (one entry per document).
  ASSERT_EQ(offered.size(), 1u);
  {
    ModalAnswers answers(pick(true));
    // This time the first offered entry is selected, so the box stays ticked.
    box->click();
    ASSERT_EQ(answers.Seen().size(), 1u);
  }
  EXPECT_TRUE(box->isChecked());
  Control<QPushButton>(dialog, 1)->click();
  EXPECT_EQ(record.backgroundReference, 1);
  // Comparing addresses shows the record points at the view's own map object, not a copy of it.
  EXPECT_EQ(record.referenceMap, &view->Map());

  // "Multi" offers the other document's tree view.
  Para_LDET_TrafoDlg multi(record, document_);
  multi.show();
  {
    ModalAnswers answers(pick(true));
    // Control 1158 opens the same kind of chooser. Its selection lists the documents the
    // transformation will also run on.
    Control<QPushButton>(multi, 1158)->click();
    ASSERT_EQ(answers.Seen().size(), 1u);
  }
  EXPECT_EQ(multi.FurtherDocuments(), std::vector<CKestrelDoc*>{second});
}

}  // namespace
}  // namespace kestrel::test
