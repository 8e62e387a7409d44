// The experiment parameter sheet on a simulated measurement: both layers'
// pages with the file's values, the "Doc"/"View" switches, the "Path" box,
// "Reload from Doc", and OK against Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include "ParameterTestSupport.h"
#include "nexus/NexusTree.h"
#include "numeric/Empty.h"
#include "parameters/ExperimentParameter.h"
#include "parameters/OtherRotationDlg.h"
#include "parameters/ParameterPage.h"
#include "parameters/ViewParameters.h"

namespace kestrel::paramtest {
namespace {

// Each test gets its own document opened from the simulated measurement and view parameters tied
// to a widget of its own. The sheet is built on the view layer, then given the document layer's
// pages; the tab-order test expects the Doc pages ahead of the View pages all the same.
class ExperimentParameterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty file name stops the test here, before any document is made.
    const std::string file = Measurement();
    ASSERT_FALSE(file.empty());
    document = std::make_unique<CKestrelDoc>(SharedHost());
    SharedHost().Open(*document, file);
    ASSERT_NE(document->Tree().Root(), nullptr);
    view = std::make_unique<QWidget>();
    // Of hands back a reference that is kept as a plain pointer, so the fixture never deletes what
    // it points to.
    parameters = &ViewParameters::Of(*view, *document);
    sheet = std::make_unique<ExperimentParameter>(parameters->ViewLayer(), document.get());
    sheet->AddDocumentPages(parameters->DocumentLayer());
  }
  // Released in reverse order of creation, so the sheet, which was given the view layer and the
  // document, goes before either of them.
  void TearDown() override {
    sheet.reset();
    view.reset();
    document.reset();
  }

  // Reads straight from the document tree; every check compares what a page shows against this
  // value.
  double FileValue(const std::string& path) { return document->Tree().ReadDouble(path, ""); }
  // The same path string that the Beam page's path box is expected to show.
  double Wavelength() { return FileValue(document->Tree().GetInstrumentPath() + "/monochromator/wavelength"); }

  // Finds the page by its tab title, then the child whose object name is the numeric control id;
  // gives null when either one is missing.
  template <class T>
  T* Control(const QString& page, int id) {
    ParameterPage* p = sheet->PageTitled(page);
    if (!p) return nullptr;
    return p->findChild<T*>(QString::number(id));
  }
  // The value starts at 0.0, and that is what comes back, with a recorded failure, when the edit
  // is missing.
  double Shown(const QString& page, int id) {
    double value = 0.0;
    auto* edit = Control<QLineEdit>(page, id);
    EXPECT_NE(edit, nullptr) << id;
    if (edit) {
      EXPECT_TRUE(ParseParameter(edit->text(), value)) << edit->text().toStdString();
    }
    return value;
  }

  std::unique_ptr<CKestrelDoc> document;
  std::unique_ptr<QWidget> view;
  ViewParameters* parameters = nullptr;
  std::unique_ptr<ExperimentParameter> sheet;
};

TEST_F(ExperimentParameterTest, PagesOfBothLayersShowTheFileValues) {
  const std::string entry = document->Tree().GetEntryPath();
  const std::string detector = parameters->ViewLayer().Detector(0)->DetectorName();
  ASSERT_EQ(detector, "ADET1");
  QStringList titles;
  // Four fixed pages plus one per detector, in each layer; the measurement has one detector,
  // ADET1, so the list holds ten titles.
  for (int i = 0; i < sheet->Tabs()->count(); ++i) titles << sheet->Tabs()->tabText(i);
  EXPECT_EQ(titles, QStringList({"Beam (Doc)", "Lattice (Doc)", "Sample (Doc)", "Corrections (Doc)", "ADET1 (Doc)",
                                 "Beam (View)", "Lattice (View)", "Sample (View)", "Corrections (View)",
                                 "ADET1 (View)"}));

  // Both layers must show the same file values; SCOPED_TRACE names the layer when a check fails.
  for (const QString& layer : {QStringLiteral(" (Doc)"), QStringLiteral(" (View)")}) {
    SCOPED_TRACE(layer.toStdString());
    EXPECT_DOUBLE_EQ(Shown("Beam" + layer, 1051), Wavelength());
    // A checked 1052 means the row takes its value from the path in 1053, which is why 1051 holds
    // the file's wavelength.
    EXPECT_TRUE(Control<QCheckBox>("Beam" + layer, 1052)->isChecked());
    EXPECT_EQ(Control<QLineEdit>("Beam" + layer, 1053)->text().toStdString(),
              document->Tree().GetInstrumentPath() + "/monochromator/wavelength");
    // Indices 0 and 5 of unit_cell, checked at ids 1501 and 1526.
    EXPECT_DOUBLE_EQ(Shown("Lattice" + layer, 1501), FileValue(entry + "/sample/unit_cell[0]"));
    EXPECT_DOUBLE_EQ(Shown("Lattice" + layer, 1526), FileValue(entry + "/sample/unit_cell[5]"));
    EXPECT_EQ(Control<QLineEdit>("Sample" + layer, 1066)->text().toStdString(),
              document->Tree().ReadText(entry + "/sample/chemical_formula", ""));
    // UB element 3 is the top of the second screen column.
    EXPECT_DOUBLE_EQ(Shown("Sample" + layer, 1087), FileValue(entry + "/sample/orientation_matrix[3]"));
    // The detector's group path comes from the view layer; distance[0] and x_pixel_offset are read
    // below that group.
    const std::string group = parameters->ViewLayer().Detector(0)->GroupPath();
    EXPECT_DOUBLE_EQ(Shown("ADET1" + layer, 1131), FileValue(group + "/distance[0]"));
    EXPECT_DOUBLE_EQ(Shown("ADET1" + layer, 1111), FileValue(group + "/x_pixel_offset"));
  }

  // The document layer is read-only.
  EXPECT_TRUE(Control<QLineEdit>("Beam (Doc)", 1051)->isReadOnly());
  EXPECT_FALSE(Control<QCheckBox>("Beam (Doc)", 1052)->isEnabled());
  // The same buttons, 1049 on Beam and 1134 on ADET1, are disabled on the Doc pages; 1049 is
  // enabled again on the View page below.
  EXPECT_FALSE(Control<QPushButton>("Beam (Doc)", 1049)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("ADET1 (Doc)", 1134)->isEnabled());
  // In the view layer a row that uses its path edits the path, not the value.
  EXPECT_TRUE(Control<QLineEdit>("Beam (View)", 1051)->isReadOnly());
  EXPECT_TRUE(Control<QLineEdit>("Beam (View)", 1053)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("Beam (View)", 1049)->isEnabled());
}

TEST_F(ExperimentParameterTest, DocAndViewSwitchesKeepOneLayerVisible) {
  // Gives false for a title that isn't found, so a misspelled title reads as a hidden page.
  auto visible = [this](const QString& title) {
    for (int i = 0; i < sheet->Tabs()->count(); ++i)
      if (sheet->Tabs()->tabText(i) == title) return sheet->Tabs()->isTabVisible(i);
    return false;
  };
  auto* doc = sheet->findChild<QPushButton*>("200");
  auto* viewButton = sheet->findChild<QPushButton*>("201");
  ASSERT_TRUE(doc && viewButton);
  // At the start only the View layer's pages are visible.
  EXPECT_FALSE(visible("Beam (Doc)"));
  EXPECT_TRUE(visible("Beam (View)"));

  doc->click();  // both layers
  EXPECT_TRUE(visible("ADET1 (Doc)"));
  EXPECT_TRUE(visible("ADET1 (View)"));
  viewButton->click();  // the document layer alone
  EXPECT_FALSE(visible("Beam (View)"));
  EXPECT_TRUE(visible("Beam (Doc)"));
  doc->click();  // switching off the last visible layer brings the other back
  EXPECT_FALSE(doc->isChecked());
  EXPECT_TRUE(viewButton->isChecked());
  EXPECT_TRUE(visible("Beam (View)"));
  EXPECT_FALSE(visible("Beam (Doc)"));
  // Turning View off would leave no layer showing, so Doc is switched back on, the mirror of the
  // step above.
  viewButton->click();
  EXPECT_TRUE(doc->isChecked());
  EXPECT_TRUE(visible("Beam (Doc)"));
}

TEST_F(ExperimentParameterTest, PathBoxKeepsTheTypedValueAndReloadReadsTheDocumentAgain) {
  const QString page = QStringLiteral("Beam (View)");
  auto* value = Control<QLineEdit>(page, 1051);
  auto* use = Control<QCheckBox>(page, 1052);
  auto* path = Control<QLineEdit>(page, 1053);
  auto* browse = Control<QPushButton>(page, 1054);

  // The row starts in path mode, so this first click switches the path off.
  use->click();  // off: the saved manual value (1.0 at first) comes back
  EXPECT_FALSE(use->isChecked());
  EXPECT_DOUBLE_EQ(Shown(page, 1051), 1.0);
  EXPECT_FALSE(value->isReadOnly());
  EXPECT_FALSE(path->isEnabled());
  EXPECT_FALSE(browse->isEnabled());

  Type(value, "2.5");
  use->click();  // on: the value is read from the path, 2.5 is kept
  EXPECT_DOUBLE_EQ(Shown(page, 1051), Wavelength());
  EXPECT_TRUE(value->isReadOnly());
  // Switching the path off again brings back 2.5, so the manual value survives a round trip
  // through path mode.
  use->click();
  EXPECT_DOUBLE_EQ(Shown(page, 1051), 2.5);

  // Reload from Doc derives path and flag again and reads the file.
  Type(path, "Root/nowhere");
  Type(value, "7");
  // The bogus path and the 7 are both dropped: after the reload the flag is on again, the path is
  // the derived wavelength path, and the value comes from the file.
  Control<QPushButton>(page, ParameterPage::kReloadId)->click();
  EXPECT_TRUE(use->isChecked());
  EXPECT_EQ(path->text().toStdString(), document->Tree().GetInstrumentPath() + "/monochromator/wavelength");
  EXPECT_DOUBLE_EQ(Shown(page, 1051), Wavelength());

  // None of it reached the sets before OK.
  EXPECT_DOUBLE_EQ(parameters->ViewLayer().beam.Wavelength(), Wavelength());
  // A TakeChangeFlags result of 0 means no change was flagged either.
  EXPECT_EQ(parameters->TakeChangeFlags(), 0);
}

TEST_F(ExperimentParameterTest, OkWritesThroughToTheDocumentAndCancelKeepsEverything) {
  ExperimentParameterLayer& viewLayer = parameters->ViewLayer();
  ExperimentParameterLayer& docLayer = parameters->DocumentLayer();
  // Saved to show that text typed into a row run by its path has no effect on the detector
  // distance.
  const double distance = viewLayer.Detector(0)->Distance();

  // Cancel.
  Control<QCheckBox>("Beam (View)", 1052)->click();
  Type(Control<QLineEdit>("Beam (View)", 1051), "4.25");
  // Rejecting drops both the switched-off path flag and the 4.25: the wavelength is still the
  // file's, and UsePath is still 1.
  sheet->reject();
  EXPECT_DOUBLE_EQ(viewLayer.beam.Wavelength(), Wavelength());
  EXPECT_EQ(viewLayer.beam.UsePath(ExperimentParameterBeam::kWavelength), 1);
  EXPECT_EQ(parameters->TakeChangeFlags(), 0);

  // A bad number keeps the sheet open and changes nothing.
  sheet = std::make_unique<ExperimentParameter>(viewLayer, document.get());
  sheet->AddDocumentPages(docLayer);
  Messages messages;
  Control<QCheckBox>("Beam (View)", 1052)->click();
  Control<QLineEdit>("Beam (View)", 1051)->setText("4.25");
  // "warm" is not a number, so accept shows one message naming it and the result stays Rejected.
  // The valid 4.25 on the Beam page isn't written either, so every page is checked before any of
  // them is written.
  Control<QLineEdit>("Corrections (View)", 1088)->setText("warm");
  sheet->accept();
  EXPECT_EQ(sheet->result(), QDialog::Rejected);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_NE(messages.texts[0].find("warm"), std::string::npos);
  EXPECT_DOUBLE_EQ(viewLayer.beam.Wavelength(), Wavelength());

  // OK: the view layer, its document layer and the change flags.
  Control<QLineEdit>("Corrections (View)", 1088)->setText("0.5");
  Control<QLineEdit>("ADET1 (View)", 1131)->setText("EMPTY");  // the path is used: read-only, ignored
  // One accept writes the view layer and also its document layer, as the pairs of checks below
  // show.
  sheet->accept();
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(viewLayer.beam.Wavelength(), 4.25);
  EXPECT_EQ(viewLayer.beam.UsePath(ExperimentParameterBeam::kWavelength), 0);
  EXPECT_DOUBLE_EQ(docLayer.beam.Wavelength(), 4.25);
  EXPECT_EQ(docLayer.beam.UsePath(ExperimentParameterBeam::kWavelength), 0);
  EXPECT_DOUBLE_EQ(viewLayer.corrections.OmegaOffset(), 0.5);
  EXPECT_DOUBLE_EQ(docLayer.corrections.OmegaOffset(), 0.5);
  EXPECT_DOUBLE_EQ(viewLayer.Detector(0)->Distance(), distance);
  EXPECT_EQ(parameters->TakeChangeFlags(), 0x7f);

  // Another view of the document gathers the edited values.
  QWidget second;
  // A view made after OK starts from 4.25, so the accepted value was stored where new views read
  // it.
  ViewParameters& other = ViewParameters::Of(second, *document);
  EXPECT_DOUBLE_EQ(other.ViewLayer().beam.Wavelength(), 4.25);
}

TEST_F(ExperimentParameterTest, RotationAxisShowsTheChoiceAndOtherTakesAPath) {
  ExperimentParameterSample& sample = parameters->ViewLayer().sample;
  auto* axis = Control<QComboBox>("Sample (View)", 1379);
  ASSERT_NE(axis, nullptr);
  ASSERT_FALSE(sample.RotationAxisName().empty());
  EXPECT_EQ(axis->currentText().toStdString(), sample.RotationAxisName());

  // Queued before the combo is activated, so it runs inside the modal loop once OtherRotationDlg
  // opens; the ASSERT returns only from this lambda.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<OtherRotationDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Other Rotation Axis");
    dialog->findChild<QLineEdit*>("1186")->setText("Root/entry_1/sample/my_axis");
    dialog->accept();
  });
  const int other = axis->findText("Other...");
  axis->setCurrentIndex(other);
  // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so the
  // signal is emitted by hand to run the handler that opens the dialog.
  emit axis->activated(other);
  EXPECT_EQ(sample.OtherRotationPath(), "");  // not before OK
  sheet->accept();
  // After OK the typed path is stored, the axis choice becomes kAxisNone, and RotationAxisPath
  // gives back the typed path.
  EXPECT_EQ(sample.OtherRotationPath(), "Root/entry_1/sample/my_axis");
  EXPECT_EQ(sample.RotationAxis(), ExperimentParameterSample::kAxisNone);
  EXPECT_EQ(sample.RotationAxisPath(), "Root/entry_1/sample/my_axis");
}

}  // namespace
}  // namespace kestrel::paramtest
