// "Background" of a colour view the way a user gives it: the background fit
// view opens on the view's map with its four data views, the "Background
// Fit" sheet asks for the settings, and OK runs the fit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QSpinBox>
#include <cmath>
#include <vector>

#include "../../app/AppFixture.h"
#include "../../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "dialogs/DialogControls.h"
#include "fit/background/CPropSheet_Background.h"
#include "fit/background/CViewFitBackground.h"
#include "fit/background/Fit_DoubleMap.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/shared/CViewGraphic.h"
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

  // "Background" of the detector view, answered by FitA0: the fit view
  // that opens, once the fit has ended; the dialogs seen go to `seen`.
  CViewFitBackground* RunFitA0(std::vector<std::string>* seen = nullptr) {
    CViewFitBackground* view = nullptr;
    {
      ModalAnswers answers(FitA0);
      const std::size_t before = app_->Frames().size();
      if (!ChooseMenuItem(Frame(), cmd::kFitBackground) || app_->Frames().size() <= before) return nullptr;
      view = dynamic_cast<CViewFitBackground*>(app_->Frames()[before]->View());
      if (!view || !WaitUntil([&] { return view->BackgroundFit() != nullptr; }, 60000)) return nullptr;
      if (seen) *seen = answers.Seen();
    }
    if (!WaitUntil([&] { return view->Settings()->Get().done == 1 && !view->Running(); }, 120000)) return nullptr;
    return view;
  }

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
  std::vector<std::string> seen;
  CViewFitBackground* view = RunFitA0(&seen);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"kestrel::CPropSheet_Background"}));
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

// The same window with maps tiled from 4096 cells on: the detector view's
// map (256 x 256 x 2) and the fit's copy of it are tiled.
class TiledBackgroundViewTest : public BackgroundViewTest {
 protected:
  void SetUp() override {
    oldThreshold_ = DoubleMap::SetSparseCellThreshold(4096);
    BackgroundViewTest::SetUp();
  }
  void TearDown() override {
    BackgroundViewTest::TearDown();
    DoubleMap::SetSparseCellThreshold(oldThreshold_);
  }
  std::int64_t oldThreshold_ = 0;
};

TEST_F(TiledBackgroundViewTest, OriginalDataOfATiledMapShowsItsContiguousForm) {
  ASSERT_TRUE(detectors_->Map().IsTiled());
  CViewFitBackground* view = RunFitA0();
  ASSERT_NE(view, nullptr);
  // "Original Data" is a view of the fit's copy of the map: it shares the
  // copy's tiles (before, a tiled map could not be shown there).
  auto* original = dynamic_cast<CViewColor*>(view->DataView(0, 0));
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(original, ViewTitled("Original Data 0 (T=295.000000)"));
  ASSERT_TRUE(WaitUntil([&] { return original->IsUpToDate() && !original->Image().isNull(); }));
  const DoubleMap& shown = original->Map();
  EXPECT_TRUE(shown.IsAlias());
  EXPECT_TRUE(shown.IsTiled());
  EXPECT_TRUE(detectors_->Map().IsTiled());
  // Every slice's picture and every cell, tiled, then once the map is made
  // contiguous (through the alias: the fit's copy becomes contiguous and
  // the view shares its arrays).
  auto picture = [&] {
    std::vector<QImage> slices;
    for (int k = 0; k < shown.AxisSize(3); ++k) {
      original->SetSlice(k, 0, graphichint::kSlice);
      slices.push_back(original->Image().copy());
    }
    return slices;
  };
  const std::vector<QImage> tiled = picture();
  std::vector<double> cells;
  for (std::int64_t n = 0; n < shown.CellCount(); ++n) cells.push_back(shown.ValueAt(n));
  EXPECT_TRUE(shown.IsTiled()) << "drawing made the map contiguous";
  ASSERT_NE(const_cast<DoubleMap&>(shown).ValueArray(), nullptr);
  ASSERT_FALSE(shown.IsTiled());
  original->SetSlice(1, 0, graphichint::kSlice);
  const std::vector<QImage> dense = picture();
  ASSERT_EQ(tiled.size(), dense.size());
  ASSERT_GE(tiled.size(), 2u);
  for (std::size_t k = 0; k < tiled.size(); ++k) EXPECT_TRUE(tiled[k] == dense[k]) << "slice " << k;
  for (std::int64_t n = 0; n < shown.CellCount(); ++n) {
    ASSERT_EQ(shown.ValueAt(n), cells[static_cast<std::size_t>(n)]) << "cell " << n;
    ASSERT_EQ(shown.ValueAt(n), detectors_->Map().ValueAt(n)) << "cell " << n;
  }
}

}  // namespace
}  // namespace kestrel::test
