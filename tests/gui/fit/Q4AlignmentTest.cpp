// The alignment procedure the way a user goes through it: "Q4 Alignment"
// from the menu, the question about the detector range answered, the
// dialogs answered, the fit run as a queued job into its four views.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>
#include <fstream>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "support/Hooks.h"
#include "dialogs/DialogControls.h"
#include "fit/CViewFitProjection.h"
#include "fit/CViewQ4alignment.h"
#include "fit/FitQ4Dlg.h"
#include "fit/Fit_Q4Alignment.h"
#include "graphics/shared/Annotation.h"
#include "graphics/shared/CSetWindowDlg.h"
#include "graphics/color/CViewColor.h"
#include "graphics/shared/CViewGraphic.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"
#include "parameters/ViewParameters.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

class Q4AlignmentTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    sim::SimulationSettings s;
    s.kind = sim::SampleKind::Powder;
    // The house holds each of 6 angles for 3 frames: frames at the same
    // detector angles, which the fit combines (at most 18 / 16, rounded
    // up, = 2 frames to a run: 12 combined frames).
    s.frames = 18;
    s.detectors = 2;
    s.distance = 164.0;
    s.beamX = 128.0;
    s.beamY = 74.0;
    s.pixelSizeX = 0.1277;
    s.pixelSizeY = 0.1277;
    s.detectorAngles = {40.0, 86.0};
    s.angleStep = 2.0;
    s.framesPerAngle = 3;
    s.out = Path("powder.nxs");
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(s, error)) << error;
    std::ofstream(Path("silicon.txt")) << "3.13559\n1.92015\n1.63751\n1.35775\n";
    StartApp(QString::fromStdString(s.out));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
    tree_ = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    ASSERT_NE(tree_, nullptr);
  }

  std::string Path(const char* name) const { return workDir_.filePath(QString::fromUtf8(name)).toStdString(); }
  CMainFrame& Frame() { return *app_->MainFrame(); }

  // "Q4 Alignment" from the menu with the tree view active; the new view.
  CViewQ4alignment* ChooseAlignment() {
    Frame().ActivateFrame(app_->FramesOf(document_).front());
    tree_->setFocus();
    const std::size_t before = app_->Frames().size();
    if (!ChooseMenuItem(Frame(), cmd::kQ4Alignment)) return nullptr;
    if (app_->Frames().size() != before + 1) return nullptr;
    return dynamic_cast<CViewQ4alignment*>(app_->Frames().back()->View());
  }

  // The settings dialog answered: the peak list through its file dialog,
  // a few iterations, OK.
  static void StartFromDialog(QWidget* dialog, const QString& peaks, const QString& iterations) {
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
      ChooseFile(files, peaks);
      return;
    }
    auto* settings = qobject_cast<FitQ4Dlg*>(dialog);
    if (!settings) {
      Reject(dialog);
      return;
    }
    settings->findChild<QPushButton*>(ControlName(1163))->click();
    settings->findChild<QLineEdit*>(ControlName(1192))->setText(iterations);
    settings->accept();
  }

  CViewGraphic* ViewTitled(const std::string& title) {
    for (CChildFrame* frame : app_->Frames())
      if (auto* view = dynamic_cast<CViewGraphic*>(frame->View()); view && view->Title() == title) return view;
    return nullptr;
  }

  CKestrelDoc* document_ = nullptr;
  CKestrelView* tree_ = nullptr;
};

TEST_F(Q4AlignmentTest, NoGivesStandardRangesAndTheFitEndsWithItsResults) {
  Answer(false);
  QString pickerFolder;
  ModalAnswers answers([&](QWidget* dialog) {
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) pickerFolder = files->directory().absolutePath();
    StartFromDialog(dialog, QString::fromStdString(Path("silicon.txt")), QStringLiteral("4"));
  });
  CViewQ4alignment* view = ChooseAlignment();
  ASSERT_NE(view, nullptr);
  // "Load Peak List" starts in the measurement's folder.
  ASSERT_TRUE(WaitUntil([&] { return !pickerFolder.isEmpty(); }, 120000));
  EXPECT_EQ(pickerFolder, QDir(workDir_.path()).absolutePath());
  ASSERT_TRUE(WaitUntil([&] { return view->Text().contains(QStringLiteral("Referenzmonitor")); }, 120000))
      << view->Text().right(2000).toStdString();
  // One question, no window dialogs: the settings dialog and its file dialog only.
  EXPECT_EQ(Questions(), std::vector<std::string>{CViewQ4alignment::kQuestion});
  EXPECT_EQ(answers.Seen(), (std::vector<std::string>{"kestrel::FitQ4Dlg", "QFileDialog"}));
  // The diagrams of the start values open without a "no data" message.
  for (const std::string& message : Messages()) EXPECT_NE(message, CView2D::kNoDataText);

  // Windows 20 .. 245 in both layers.
  ViewParameters& parameters = ViewParameters::Of(*view, *document_);
  for (ExperimentParameterLayer* layer : {&parameters.DocumentLayer(), &parameters.ViewLayer()}) {
    ASSERT_EQ(layer->DetectorCount(), 2);
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(layer->Detector(d)->WindowX1(), 20);
      EXPECT_EQ(layer->Detector(d)->WindowX2(), 245);
      EXPECT_EQ(layer->Detector(d)->WindowY1(), 20);
      EXPECT_EQ(layer->Detector(d)->WindowY2(), 245);
    }
  }

  // The four views of the fit, and the diagrams the start values were checked in.
  CViewGraphic* observed = ViewTitled(CViewFit::kObservedTitle);
  CViewGraphic* calculated = ViewTitled(CViewFit::kCalculatedTitle);
  ASSERT_NE(observed, nullptr);
  ASSERT_NE(calculated, nullptr);
  EXPECT_NE(ViewTitled(CViewFit::kDifferenceTitle), nullptr);
  EXPECT_NE(ViewTitled(CViewFit::kSigmaTitle), nullptr);
  // The start values were checked against one diffractogram per detector.
  auto* diagram = dynamic_cast<CViewFitProjection*>(ViewTitled("Please optimize the start parameter"));
  ASSERT_NE(diagram, nullptr);
  EXPECT_EQ(diagram->Projection().mode, 6);
  int curves = 0;
  for (const DoubleMap* map = &diagram->Map(); map != nullptr; map = map->Next()) {
    if (map->Dims() != 1) continue;
    bool counts = false;
    for (int k = 0; k < map->AxisSize(1) && !counts; ++k) counts = map->Value(k) != EMPTY && map->Value(k) > 0;
    curves += counts ? 1 : 0;
  }
  EXPECT_EQ(curves, 2);
  // Only the pixels inside the windows were copied.
  const DoubleMap& counts = observed->Map();
  ASSERT_EQ(counts.Dims(), 4);
  EXPECT_EQ(counts.Value(19, 100, 2, 1), EMPTY);
  EXPECT_EQ(counts.Value(245, 100, 2, 1), EMPTY);
  EXPECT_EQ(counts.Value(100, 19, 2, 0), EMPTY);
  EXPECT_NE(counts.Value(20, 100, 2, 1), EMPTY);
  EXPECT_NE(counts.Value(244, 244, 2, 0), EMPTY);
  // The fit read the frames itself and combined those at the same angles:
  // its maps hold 12 frames where the measurement has 18.
  ASSERT_EQ(counts.AxisSize(3), 18);
  EXPECT_EQ(calculated->Map().AxisSize(3), 12);
  EXPECT_TRUE(view->Text().contains(QStringLiteral("Bilder gleicher Detektorwinkel zusammengefasst: 18 Bilder -> 12")))
      << view->Text().left(1500).toStdString();
  // The model where there are counts.
  EXPECT_NE(calculated->Map().Value(100, 100, 2, 0), EMPTY);
  EXPECT_EQ(calculated->Map().Value(10, 100, 2, 0), EMPTY);
  // Its colour range comes from the model, not from the empty map the view
  // opened with: the upper colour lies within the model's values.
  auto* model = dynamic_cast<CViewColor*>(calculated);
  ASSERT_NE(model, nullptr);
  model->RenderImage(QSize(400, 300));
  double highest = 0;
  const DoubleMap& m = calculated->Map();
  for (std::int64_t i = 0; i < m.CellCount(); ++i)
    if (m.ValueArray()[i] != EMPTY) highest = std::max(highest, m.ValueArray()[i] / m.ReferenceArray()[i]);
  const double upper = model->ColorScale()->limits.upperValue / model->IntensityFactor();
  EXPECT_GT(upper, 0.2 * highest) << upper << " against " << highest;
  EXPECT_LE(upper, 1.0001 * highest);

  // The protocol from the start to the closing tables.
  const QString text = view->Text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Start Q4 Alignment\n"
                                             "Phase 2: Fit Powderlines\nKnown Detectors:\n0) ADET1\n1) ADET2\n"
                                             "Optimize start parameter.\n")))
      << text.left(300).toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" **** Q4 Alignment ****\n\n Fit-Thread")));
  EXPECT_TRUE(text.contains(QStringLiteral("\n Ergebnis\t\t 4 Iter.")));
  EXPECT_TRUE(text.contains(QStringLiteral("\n    Ergebnisse\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nReferenzmonitor ")));

  // The progress and the last change list on the calculated view.
  ASSERT_TRUE(WaitUntil([&] { return calculated->Subtitle().rfind("4. Iteration   Chi sqr = ", 0) == 0; }, 10000))
      << calculated->Subtitle();
  ASSERT_GE(calculated->Annotations().size(), 3u);
  EXPECT_EQ(calculated->Annotations()[0].text, "Parameter                Wert         Änderung");
  EXPECT_EQ(calculated->Annotations()[2].text.rfind("Det[ 0]: TTH-Offset", 0), 0u);
  // The red table stands beside the map and its legend (below them on a
  // tall window), not over the map.
  for (const QSize size : {QSize(1400, 700), QSize(600, 1000)}) {
    // The window's own layout, as it draws itself at that size.
    calculated->resize(size);
    calculated->grab();
    const GraphicLayout& page = calculated->Layout();
    ASSERT_EQ(page.area.size(), size);
    std::vector<Annotation> records = calculated->Annotations();
    const AnnotationLayout placed = LayoutAnnotations(
        records, calculated->Parameters().main.annotationFont, {page.area, page.plot, page.scale, page.unit, true},
        FontMetricsMeasure());
    ASSERT_GE(placed.texts.size(), 3u);
    for (const PlacedAnnotation& text : placed.texts) {
      if (size.width() > size.height()) {
        EXPECT_GT(text.topLeft.x(), page.plot.right() + page.plot.width() / 10) << text.text.toStdString();
      } else {
        EXPECT_GT(text.topLeft.y(), page.plot.bottom() + page.plot.width() / 10) << text.text.toStdString();
      }
    }
  }
  // Two lines fall on no detector: held fixed, the fit goes on. Two others
  // are seen by detector 1 only, whose efficiency then acts only as a
  // product with their intensities: the fit keeps its values.
  EXPECT_TRUE(text.contains(QStringLiteral("Variable: Peak[ 1]: Intensity  alpha[")));
  EXPECT_TRUE(text.contains(QStringLiteral("-> ohne Einfluss auf die Daten, wird festgehalten.")));
  EXPECT_TRUE(text.contains(QStringLiteral("Die Matrix ist singulär: die Daten bestimmen die Parameter Det[ 1]: Eff.-Fact.")));
  ASSERT_NE(view->Dialog(), nullptr);
  EXPECT_EQ(view->Dialog()->Settings()->Get().done, 1);
}

TEST_F(Q4AlignmentTest, CancelEndsTheProcedure) {
  SetChoiceHook([](const std::string&) { return Choice::Cancel; });
  CViewQ4alignment* view = ChooseAlignment();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !view->Text().isEmpty(); }));
  for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
  SetChoiceHook(nullptr);
  EXPECT_EQ(view->Text(), QStringLiteral("Start Q4 Alignment\n"));
  EXPECT_EQ(app_->Frames().size(), 2u);
  // Without its dialog the view's command says so.
  Frame().ActivateFrame(app_->Frames().back());
  view->setFocus();
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kQ4Alignment));
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), CViewQ4alignment::kNoDialog);
}

TEST_F(Q4AlignmentTest, WithoutLinesTheDialogDoesNotStartAFit) {
  Answer(false);
  bool stayedOpen = false;
  ModalAnswers answers([&](QWidget* dialog) {
    if (auto* settings = qobject_cast<FitQ4Dlg*>(dialog)) {
      settings->accept();  // no peak list loaded: refused
      stayedOpen = settings->isVisible();
    }
    Reject(dialog);
  });
  CViewQ4alignment* view = ChooseAlignment();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return answers.Seen().size() == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_TRUE(stayedOpen);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back().rfind("No powder line is selected", 0), 0u);
  EXPECT_EQ(view->Fit(), nullptr);
}

TEST_F(Q4AlignmentTest, YesSetsTheWindowsDetectorByDetector) {
  SetChoiceHook([](const std::string&) { return Choice::Yes; });
  int windowDialogs = 0;
  ModalAnswers answers([&](QWidget* dialog) {
    if (auto* window = qobject_cast<CSetWindowDlg*>(dialog)) {
      ++windowDialogs;
      // Left/right 30 .. 200, then upper/lower 210 .. 25, by the spin boxes.
      auto spins = window->findChildren<QSpinBox*>();
      for (QSpinBox* spin : spins) {
        if (spin->objectName() == ControlName(1146)) spin->setValue(windowDialogs % 2 ? 30 : 25);
        if (spin->objectName() == ControlName(1149)) spin->setValue(windowDialogs % 2 ? 200 : 210);
        if (spin->objectName() == ControlName(1152)) spin->setValue(210);
        if (spin->objectName() == ControlName(1155)) spin->setValue(25);
      }
      window->accept();
      return;
    }
    if (qobject_cast<FitQ4Dlg*>(dialog)) {
      Reject(dialog);
      return;
    }
    static_cast<QDialog*>(dialog)->accept();  // the experiment parameters
  });
  CViewQ4alignment* view = ChooseAlignment();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return answers.Seen().size() == 6 && QApplication::activeModalWidget() == nullptr; }, 60000))
      << answers.Seen().size();
  SetChoiceHook(nullptr);
  EXPECT_EQ(answers.Seen(), (std::vector<std::string>{"kestrel::ExperimentParameter", "kestrel::CSetWindowDlg",
                                                      "kestrel::CSetWindowDlg", "kestrel::CSetWindowDlg",
                                                      "kestrel::CSetWindowDlg", "kestrel::FitQ4Dlg"}));
  const QString text = view->Text();
  EXPECT_TRUE(text.contains(QStringLiteral("Phase 1: Set Detector Window\nKnown Detectors:\n0) ADET1\n1) ADET2\n"
                                           "Please check the entries. Cancel Procedure with the Cancel Button.\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("0) ADET1\n Left and right border:\n Old values: 5.000000 and 250.000000\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("The new window is now:\nLeft: 30\nRight: 200\nUpper: 210\nLower: 25\n")))
      << text.toStdString();
  ExperimentParameterLayer& layer = ViewParameters::Of(*view, *document_).DocumentLayer();
  EXPECT_EQ(layer.Detector(1)->WindowX1(), 30);
  EXPECT_EQ(layer.Detector(1)->WindowX2(), 200);
  EXPECT_EQ(layer.Detector(1)->WindowY1(), 25);
  EXPECT_EQ(layer.Detector(1)->WindowY2(), 210);
  // The window views went with their dialogs; the diagrams stay.
  EXPECT_EQ(ViewTitled("Please Set Left and Right Detector Limit"), nullptr);
  EXPECT_NE(ViewTitled("Please optimize the start parameter"), nullptr);
}

TEST_F(Q4AlignmentTest, ClosingTheViewDuringTheFitStopsTheFit) {
  Answer(false);
  ModalAnswers answers([this](QWidget* dialog) {
    StartFromDialog(dialog, QString::fromStdString(Path("silicon.txt")), QStringLiteral("10000"));
  });
  CViewQ4alignment* view = ChooseAlignment();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view->Text().contains(QStringLiteral("Chisqr der Ausgangsdaten")); }, 60000));
  std::shared_ptr<Fit_Q4Alignment> fit = view->Fit();
  ASSERT_NE(fit, nullptr);
  QPointer<CViewGraphic> calculated = ViewTitled(CViewFit::kCalculatedTitle);
  ASSERT_NE(calculated, nullptr);
  for (CChildFrame* frame : app_->Frames())
    if (frame->View() == view) frame->close();
  ASSERT_TRUE(WaitUntil([&] { return !fit->IsRunning(); }, 30000));
  EXPECT_TRUE(fit->Aborted());
  ASSERT_TRUE(WaitUntil([&] { return JobQueue() == nullptr || JobQueue()->Count() == 0; }, 30000));
  // The result views stay, their maps with them.
  ASSERT_FALSE(calculated.isNull());
  EXPECT_GT(calculated->Map().CellCount(), 0);
  calculated->repaint();
  for (CChildFrame* frame : app_->Frames())
    if (frame->View() == calculated) frame->close();
  ASSERT_TRUE(WaitUntil([&] { return calculated.isNull(); }));
}

TEST_F(Q4AlignmentTest, ClosingAResultViewDuringTheFitLetsTheFitFinish) {
  Answer(false);
  ModalAnswers answers([this](QWidget* dialog) {
    StartFromDialog(dialog, QString::fromStdString(Path("silicon.txt")), QStringLiteral("4"));
  });
  CViewQ4alignment* view = ChooseAlignment();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view->Text().contains(QStringLiteral("Chisqr der Ausgangsdaten")); }, 60000));
  // The view the fit shows its progress and change list in goes first.
  QPointer<CViewGraphic> calculated = ViewTitled(CViewFit::kCalculatedTitle);
  QPointer<CViewGraphic> difference = ViewTitled(CViewFit::kDifferenceTitle);
  ASSERT_NE(calculated, nullptr);
  ASSERT_NE(difference, nullptr);
  for (CChildFrame* frame : app_->Frames())
    if (frame->View() == calculated || frame->View() == difference) frame->close();
  ASSERT_TRUE(WaitUntil([&] { return calculated.isNull() && difference.isNull(); }));
  ASSERT_TRUE(WaitUntil([&] { return view->Text().contains(QStringLiteral("Referenzmonitor")); }, 120000))
      << view->Text().right(2000).toStdString();
  EXPECT_TRUE(view->Text().contains(QStringLiteral("\n    Ergebnisse\n")));
  ASSERT_NE(view->Fit(), nullptr);
  EXPECT_FALSE(view->Fit()->Aborted());
  // The views that stay still show their maps.
  CViewGraphic* observed = ViewTitled(CViewFit::kObservedTitle);
  ASSERT_NE(observed, nullptr);
  observed->repaint();
}

TEST_F(Q4AlignmentTest, AConvergedFitOfLinesTheSampleDoesNotHaveIsNotTrusted) {
  // A line at 2.5 Angstrom: silicon has none there. Whatever the fit
  // converges on, the window says what the command line says.
  std::ofstream(Path("wrong.txt")) << "2.5\n";
  Answer(false);
  ModalAnswers answers([this](QWidget* dialog) {
    StartFromDialog(dialog, QString::fromStdString(Path("wrong.txt")), QStringLiteral("100"));
  });
  CViewQ4alignment* view = ChooseAlignment();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view->Text().contains(QStringLiteral("Die Anpassung ist nicht vertrauenswürdig")); },
                        120000))
      << view->Text().right(2000).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return view->Fit() && !view->Fit()->IsRunning(); }, 30000));
  const QString text = view->Text();
  EXPECT_TRUE(text.contains(QStringLiteral("\nPrüfung an den Daten: reduziertes Chi^2 in Zählraten ")));
  // No ring of the line is seen where the fit leaves it.
  const std::string why = view->Fit()->Untrusted();
  EXPECT_TRUE(why.find("keine der Linien fällt auf einen Detektor") != std::string::npos ||
              why.find("keine Pulverringe in den Daten") != std::string::npos)
      << why;
  EXPECT_TRUE(text.contains(QString::fromStdString("Die Anpassung ist nicht vertrauenswürdig: " + why + ".")));
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// A powder as `kestrel-cli simulate --kind powder --frames 20` writes it,
// opened afresh: Data ▸ Q4 Alignment ▸ No shows the diagrams of the start
// values with the settings dialog, and no "No data found in matrix."
// before the curves are there.
class DefaultPowderAlignmentTest : public AppFixture {
 protected:
  // As in the program: calculations that wait on the window's thread let
  // its events run meanwhile.
  void SetUp() override {
    AppFixture::SetUp();
    SetPumpHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
  }
  void TearDown() override {
    AppFixture::TearDown();
    SetPumpHook(nullptr);
  }
};

TEST_F(DefaultPowderAlignmentTest, NoWarningBeforeTheDiagramsAreThere) {
  ASSERT_TRUE(workDir_.isValid());
  sim::SimulationSettings s;
  s.kind = sim::SampleKind::Powder;
  s.frames = 20;
  s.out = workDir_.filePath(QStringLiteral("powder.nxs")).toStdString();
  std::string error;
  ASSERT_TRUE(sim::SimulateMeasurement(s, error)) << error;
  StartApp(QString::fromStdString(s.out));
  ASSERT_EQ(app_->Documents().size(), 1u);
  CKestrelDoc* document = app_->Documents().front();
  ASSERT_TRUE(WaitUntil([&] { return document->Tree().IsTreeComplete(); }, 60000));
  CMainFrame& frame = *app_->MainFrame();
  frame.ActivateFrame(app_->FramesOf(document).front());
  Answer(false);
  std::vector<std::string> beforeDialog;
  bool dialogSeen = false;
  ModalAnswers answers([&](QWidget* dialog) {
    if (qobject_cast<FitQ4Dlg*>(dialog) != nullptr) {
      dialogSeen = true;
      // Let the diagrams draw while the dialog is up.
      for (int k = 0; k < 50; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      beforeDialog = Messages();
    }
    Reject(dialog);
  });
  ASSERT_TRUE(ChooseMenuItem(frame, cmd::kQ4Alignment));
  ASSERT_TRUE(WaitUntil([&] { return dialogSeen; }, 120000));
  for (int k = 0; k < 50; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  for (const std::string& message : Messages()) EXPECT_NE(message, CView2D::kNoDataText);
  for (const std::string& message : beforeDialog) EXPECT_NE(message, CView2D::kNoDataText);
  // The diagram holds a curve with counts for every detector.
  CViewFitProjection* diagram = nullptr;
  for (CChildFrame* child : app_->Frames())
    if (auto* view = dynamic_cast<CViewFitProjection*>(child->View())) diagram = view;
  ASSERT_NE(diagram, nullptr);
  int curves = 0;
  for (const DoubleMap* map = &diagram->Map(); map != nullptr; map = map->Next()) {
    bool counts = false;
    for (int k = 0; map->Dims() == 1 && k < map->AxisSize(1) && !counts; ++k)
      counts = map->Value(k) != EMPTY && map->Value(k) > 0;
    curves += counts ? 1 : 0;
  }
  EXPECT_EQ(curves, 2);
}

}  // namespace
}  // namespace kestrel::test
