// "Background" of a colour view the way a user gives it: the background fit
// view opens on the view's map with its four data views, the "Background
// Fit" sheet asks for the settings, and OK runs the fit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <cmath>

#include "../../app/AppFixture.h"
#include "../../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "dialogs/DialogControls.h"
#include "fit/background/CPropSheet_Background.h"
#include "fit/background/CViewFitBackground.h"
#include "fit/background/Fit_DoubleMap.h"
#include "graphics/color/CViewColorMon.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

class BackgroundViewTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    sim::SimulationSettings s;
    s.kind = sim::SampleKind::Powder;
    s.frames = 2;
    s.detectors = 1;
    s.out = workDir_.filePath(QStringLiteral("powder.nxs")).toStdString();
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(s, error)) << error;
    StartApp(QString::fromStdString(s.out));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
    auto* tree = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    ASSERT_NE(tree, nullptr);
    Frame().ActivateFrame(app_->FramesOf(document_).front());
    tree->setFocus();
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kViewCreate6));
    detectors_ = dynamic_cast<CViewColorMon*>(app_->Frames().back()->View());
    ASSERT_NE(detectors_, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return detectors_->IsUpToDate(); }, 60000));
  }

  CMainFrame& Frame() { return *app_->MainFrame(); }

  CViewGraphic* ViewTitled(const std::string& title) {
    for (CChildFrame* frame : app_->Frames())
      if (auto* view = dynamic_cast<CViewGraphic*>(frame->View()); view && view->Title() == title) return view;
    return nullptr;
  }

  // Fits a0 only, at most five iterations.
  static void FitA0(QWidget* dialog) {
    auto* sheet = qobject_cast<CPropSheet_Background*>(dialog);
    if (!sheet) {
      Reject(dialog);
      return;
    }
    QWidget* background = sheet->findChild<QWidget*>(ControlName(CPropSheet_Background::kBackgroundPage));
    background->findChild<QCheckBox*>(ControlName(1017))->setChecked(true);
    QWidget* general = sheet->findChild<QWidget*>(ControlName(CPropSheet_Background::kGeneralPage));
    general->findChild<QSpinBox*>(ControlName(1192))->setValue(5);
    sheet->accept();
  }

  CKestrelDoc* document_ = nullptr;
  CViewColorMon* detectors_ = nullptr;
};

TEST_F(BackgroundViewTest, FitsTheLevelOfTheMapAndShowsItsViews) {
  CViewFitBackground* view = nullptr;
  {
    ModalAnswers answers(FitA0);
    const std::size_t before = app_->Frames().size();
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kFitBackground));
    ASSERT_GT(app_->Frames().size(), before);
    view = dynamic_cast<CViewFitBackground*>(app_->Frames()[before]->View());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return view->BackgroundFit() != nullptr; }, 60000));
    EXPECT_EQ(answers.Seen(), (std::vector<std::string>{"kestrel::CPropSheet_Background"}));
  }
  ASSERT_TRUE(WaitUntil([&] { return view->Settings()->Get().done == 1 && !view->Running(); }, 120000));
  EXPECT_TRUE(view->Text().contains(QStringLiteral("**** DoubleMap Fit ****")));
  // The simulated powder was measured at 295 K.
  for (const char* title : {"Original Data 0 (T=295.000000)", "Calculated Data 0 (T=295.000000)",
                            "Differenz Data 0 (T=295.000000)", "Sigma Map 0 (T=295.000000)"})
    EXPECT_NE(ViewTitled(title), nullptr) << title;

  // a0 alone is the weighted mean of the map: weights from the counts.
  const DoubleMap& map = detectors_->Map();
  double sw = 0, swo = 0;
  for (std::int64_t i = 0; i < map.CellCount(); ++i) {
    const double v = map.ValueArray()[i], r = map.ReferenceArray()[i];
    if (v == EMPTY || r == EMPTY) continue;
    const double s = v <= 1 ? 3.3 : std::sqrt(std::fabs(v) + 10);
    sw += 1 / (s * s);
    swo += v / r / (s * s);
  }
  const double a0 = view->Settings()->Get().background.parameters[3].value;
  EXPECT_NEAR(a0, swo / sw, 1e-6 * std::fabs(swo / sw));

  // "Background" in the fit view shows the sheet again.
  for (CChildFrame* frame : app_->Frames())
    if (frame->View() == view) Frame().ActivateFrame(frame);
  view->setFocus();
  ModalAnswers again([](QWidget* dialog) { Reject(dialog); });
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kFitBackground));
  EXPECT_EQ(again.Seen(), (std::vector<std::string>{"kestrel::CPropSheet_Background"}));
}

}  // namespace
}  // namespace kestrel::test
