// "Create Efficiency" the way a user goes through it: the command from the
// tree view's menu, the detector windows confirmed, the calculation queued
// into its five views; "Save..." writes the file, which loads into the
// measurement ("Open" of the efficiency menu) and changes the detector data
// of later views.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <cmath>

#include "../../app/AppFixture.h"
#include "../../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "fit/efficiency/CT_Efficiency.h"
#include "fit/efficiency/CViewEfficiency.h"
#include "fit/efficiency/EfficiencyFileWriter.h"
#include "graphics/shared/CSetWindowDlg.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/shared/CViewGraphic.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"
#include "parameters/ViewParameters.h"
#include "simulate/EfficiencyPattern.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

class EfficiencyViewTest : public AppFixture {
 protected:
  // Writes a simulated two-detector powder measurement of frames_ frames into the work folder and
  // opens it as the app's only document. It then waits up to 60 s for the tree, since the menu
  // commands act on the tree view, taken here as the document's first frame.
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    sim::SimulationSettings s;
    s.kind = sim::SampleKind::Powder;
    s.frames = frames_;
    s.detectors = 2;
    s.detectorAngles = {55.0, 56.0};
    s.angleStep = 0.2;
    s.efficiencyPattern = true;
    s.out = Path("flat.nxs");
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(s, error)) << error;
    StartApp(QString::fromStdString(s.out));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
    tree_ = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    ASSERT_NE(tree_, nullptr);
  }

  // Every file a test writes stays inside workDir_.
  std::string Path(const char* name) const { return workDir_.filePath(QString::fromUtf8(name)).toStdString(); }
  CMainFrame& Frame() { return *app_->MainFrame(); }

  // Raises the child frame showing the view and gives the view focus, so the next ChooseMenuItem
  // is handled by that view's commands.
  void Activate(CViewPlus* view) {
    for (CChildFrame* frame : app_->Frames())
      if (frame->View() == view) Frame().ActivateFrame(frame);
    view->setFocus();
  }

  // "Create Efficiency" from the tree view; the experiment parameters and
  // the window dialogs confirmed as they stand.
  CViewEfficiency* CreateEfficiency(std::vector<std::string>* seen = nullptr) {
    // Every modal dialog opened during creation is accepted with its values as they are; Seen()
    // records the dialogs' class names in the order they appeared.
    ModalAnswers answers([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
    Activate(tree_);
    // The new efficiency view's frame is expected at index before, the first frame appended by the
    // command.
    const std::size_t before = app_->Frames().size();
    if (!ChooseMenuItem(Frame(), cmd::kCreateEfficiency)) return nullptr;
    if (app_->Frames().size() <= before) return nullptr;
    auto* view = dynamic_cast<CViewEfficiency*>(app_->Frames()[before]->View());
    if (!view) return nullptr;
    // The WaitUntil result is not checked, so a view without a job is still returned; callers test
    // Job() or Finished() themselves.
    WaitUntil([&] { return view->Job() != nullptr; }, 60000);
    if (seen) *seen = answers.Seen();
    return view;
  }

  // Returns the first graphic view whose title matches exactly, or null.
  CViewGraphic* ViewTitled(const std::string& title) {
    for (CChildFrame* frame : app_->Frames())
      if (auto* view = dynamic_cast<CViewGraphic*>(frame->View()); view && view->Title() == title) return view;
    return nullptr;
  }

  // Read by SetUp when it simulates the measurement.
  int frames_ = 6;
  CKestrelDoc* document_ = nullptr;
  CKestrelView* tree_ = nullptr;
};

TEST_F(EfficiencyViewTest, CalculatesSavesAndTheFileCorrectsLaterViews) {
  std::vector<std::string> seen;
  CViewEfficiency* view = CreateEfficiency(&seen);
  ASSERT_NE(view, nullptr);
  // One experiment parameter dialog, then four detector window dialogs, in that order.
  EXPECT_EQ(seen, (std::vector<std::string>{"kestrel::ExperimentParameter", "kestrel::CSetWindowDlg",
                                            "kestrel::CSetWindowDlg", "kestrel::CSetWindowDlg",
                                            "kestrel::CSetWindowDlg"}));
  // On a timeout the view's text log is printed with the failure.
  ASSERT_TRUE(WaitUntil([&] { return view->Finished(); }, 60000)) << view->Text().toStdString();
  const QString text = view->Text();
  EXPECT_TRUE(text.contains(QStringLiteral("Phase 1: Set Detector Window\nKnown Detectors:\n0) ADET1\n1) ADET2\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("Phase 4: Normierung")));
  EXPECT_TRUE(text.contains(QStringLiteral("====== Efficiency Berechnung beendet. ======")));
  // Every title in kTitles must belong to an open view.
  for (const char* title : CViewEfficiency::kTitles) EXPECT_NE(ViewTitled(title), nullptr) << title;

  // The efficiency view shows plain factors with a mean of 1.
  CViewGraphic* efficiency = ViewTitled(CViewEfficiency::kTitles[0]);
  ASSERT_NE(efficiency, nullptr);
  EXPECT_EQ(ViewParameters::Of(*efficiency, *document_).ViewLayer().beam.Monitor(), 1.0);
  const DoubleMap& e = efficiency->Map();
  ASSERT_EQ(e.Dims(), 3);
  double sum = 0;
  int n = 0;
  // Two detectors of 256 x 256 cells; only non-EMPTY cells count. More than 50000 of the 131072
  // cells must be filled, and their mean must be 1 within 1e-9.
  for (int d = 0; d < 2; ++d)
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        if (e.Value(x, y, d) != EMPTY) {
          sum += e.Value(x, y, d);
          ++n;
        }
  ASSERT_GT(n, 50000);
  EXPECT_NEAR(sum / n, 1.0, 1e-9);

  // "Save..." in the efficiency view.
  Activate(view);
  const QString file = QString::fromStdString(Path("made.xml"));
  {
    // The file dialog is answered with the path, and it must be the only dialog shown.
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, file); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kEfficiencySave));
    EXPECT_EQ(answers.Seen(), (std::vector<std::string>{"QFileDialog"}));
  }
  ASSERT_TRUE(QFileInfo::exists(file));

  // "Open" of the efficiency menu loads it into the measurement ...
  Activate(tree_);
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, file); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kEfficiencyOpen));
  }
  // The file loads asynchronously, so the test waits until detector 1 points at ADET2's efficiency
  // dataset in the measurement.
  ASSERT_TRUE(WaitUntil([&] {
    return !document_->Detectors().empty() &&
           document_->Detectors().at(1).efficiencyPath == "Root/entry_1/Q4/ADET2/efficiency/efficiency";
  }));
  // ... and "All ADet View (incl. Eff)" shows the counts times the factors.
  Activate(tree_);
  // The new colour view is the last frame, and it is compared once it is up to date.
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kViewCreate7));
  auto* corrected = dynamic_cast<CViewColorMon*>(app_->Frames().back()->View());
  ASSERT_NE(corrected, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return corrected->IsUpToDate(); }, 60000));
  // The view titled kTitles[2] holds the uncorrected counts, compared at plane index 2 of detector
  // 1.
  CViewGraphic* original = ViewTitled(CViewEfficiency::kTitles[2]);
  ASSERT_NE(original, nullptr);
  int compared = 0;
  // The grid is x = 30, 71, 112, 153, 194 by y = 30, 67, 104, 141, 178, 215, which gives 30
  // points. Points where either value is EMPTY are skipped, and more than 10 must remain. The
  // tolerance is 1e-4 relative plus 1e-9 absolute, so a zero product still passes.
  for (int y = 30; y < 220; y += 37)
    for (int x = 30; x < 220; x += 41) {
      const double counts = original->Map().Data(x, y, 2, 1);
      const double factor = e.Value(x, y, 1);
      if (counts == EMPTY || factor == EMPTY) continue;
      EXPECT_NEAR(corrected->Map().Data(x, y, 2, 1), counts * factor, 1e-4 * counts * factor + 1e-9);
      ++compared;
    }
  EXPECT_GT(compared, 10);
}

// Closing the efficiency view's frame must abort its job. The view titled kTitles[1] is held in a
// QPointer so that its deletion would be detected.
TEST_F(EfficiencyViewTest, ClosingTheViewStopsTheCalculation) {
  CViewEfficiency* view = CreateEfficiency();
  ASSERT_NE(view, nullptr);
  std::shared_ptr<CT_Efficiency> job = view->Job();
  ASSERT_NE(job, nullptr);
  QPointer<CViewGraphic> reference = ViewTitled(CViewEfficiency::kTitles[1]);
  for (CChildFrame* frame : app_->Frames())
    if (frame->View() == view) frame->close();
  ASSERT_TRUE(WaitUntil([&] { return !job->IsRunning(); }, 30000));
  EXPECT_TRUE(job->Aborted());
  // The queue may be gone entirely or merely drained of jobs.
  ASSERT_TRUE(WaitUntil([&] { return JobQueue() == nullptr || JobQueue()->Count() == 0; }, 30000));
  // The views stay with their maps.
  ASSERT_FALSE(reference.isNull());
  // The map keeps kBins cells along axis 1, and painting it after the abort must still work.
  EXPECT_EQ(reference->Map().AxisSize(1), CT_Efficiency::kBins);
  reference->repaint();
}

// A one-detector file of 128 x 128 cells, while the measurement's detectors are 256 x 256. Opening
// it must produce a message naming its size and leave detector 0 without an efficiency path.
TEST_F(EfficiencyViewTest, FileForAnotherDetectorSizeIsNotUsed) {
  DoubleMap e;
  ASSERT_TRUE(e.Create(128, 128, 1));
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) e.Set(2.0, 1.0, x, y, 0);
  EfficiencyFileContent content;
  content.detectorNames = {"ADET1"};
  const std::string path = Path("small.xml");
  std::string message;
  ASSERT_TRUE(SaveEfficiencyFile(path, e, content, message)) << message;
  Activate(tree_);
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(path)); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kEfficiencyOpen));
  }
  // The refusal is reported only through the app's messages, which are polled until one names the
  // 128 x 128 size.
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& m : Messages())
      if (m.find("128 x 128 values") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(document_->Detectors().at(0).efficiencyPath, "");
}

}  // namespace
}  // namespace kestrel::test
