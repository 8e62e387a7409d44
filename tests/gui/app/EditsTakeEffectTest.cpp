// Edits reach the calculations, walked the way a user goes: the experiment
// parameter sheet opened from the menu moves the powder diagram and sets
// what the colour view reads, and efficiency files opened from the menu
// scale the projections and copies of views opened before and after.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <vector>

#include "AppFixture.h"
#include "UserPath.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "dialogs/DialogControls.h"
#include "graphics/color/CViewColor.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/curves/CViewPowder.h"
#include "parameters/ExperimentParameter.h"
#include "parameters/ParameterPage.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

// The geometry the simulated powder measurement is written with (one
// detector, one frame at the detector angle 40 degrees), and silicon.
constexpr double kAngle = 40.0;
constexpr double kDistance = 163.3;
constexpr double kReferenceX = 127.6;
constexpr double kReferenceY = 76.2;
constexpr double kPixelX = 0.1278;
constexpr double kPixelY = 0.1276;
constexpr double kWavelength = 2.36;
constexpr double kSilicon = 5.431;
constexpr double kRingSigma = 0.15;
constexpr double kDeg = 57.29577951308232;

// Bragg's law: 2theta of the (h k l) ring of silicon.
double BraggTwoTheta(int h, int k, int l) {
  const double d = kSilicon / std::sqrt(static_cast<double>(h * h + k * k + l * l));
  return 2.0 * std::asin(kWavelength / (2.0 * d)) * kDeg;
}

// The scattering angle of pixel (x, y) of the detector at distance D whose
// reference column sits at kAngle: the pixel's position in the lab, then
// the angle between it and the beam.
double PixelAngle(double distance, double x, double y) {
  const double px = (x - kReferenceX) * kPixelX;  // along the detector, horizontal
  const double py = (y - kReferenceY) * kPixelY;  // vertical
  // A pixel px to the side of the reference column is turned by
  // asin(px / D) further in the horizontal plane, at the radius of the
  // hypotenuse.
  const double turn = kAngle / kDeg + std::asin(px / distance);
  const double radius = std::sqrt(distance * distance + px * px);
  const double along = radius * std::cos(turn);  // along the beam
  const double side = radius * std::sin(turn);
  return std::atan2(std::sqrt(side * side + py * py), along) * kDeg;
}

// Where the diagram's peak lies when the (1 1 1) ring, recorded at the true
// distance, is projected with `assumed` as the distance: the mean ring
// intensity per 0.1 degree bin over the active window, then its centroid.
double ExpectedPeak(double assumed) {
  const double ring = BraggTwoTheta(1, 1, 1);
  std::vector<double> sum(1801, 0.0), count(1801, 0.0);
  for (int y = 5; y < 250; ++y) {
    for (int x = 5; x < 250; ++x) {
      const double dt = PixelAngle(kDistance, x, y) - ring;
      const int bin = static_cast<int>(PixelAngle(assumed, x, y) * 10.0);
      sum[static_cast<std::size_t>(bin)] += std::exp(-dt * dt / (2.0 * kRingSigma * kRingSigma));
      count[static_cast<std::size_t>(bin)] += 1.0;
    }
  }
  int best = 0;
  std::vector<double> mean(sum.size(), 0.0);
  for (std::size_t b = 0; b < sum.size(); ++b) {
    if (count[b] > 0) mean[b] = sum[b] / count[b];
    if (mean[b] > mean[static_cast<std::size_t>(best)]) best = static_cast<int>(b);
  }
  double weight = 0.0, moment = 0.0;
  for (int b = best - 5; b <= best + 5; ++b) {
    weight += mean[static_cast<std::size_t>(b)];
    moment += mean[static_cast<std::size_t>(b)] * (b + 0.5) * 0.1;
  }
  return moment / weight;
}

// The centroid of the diagram's highest peak over the local background
// (cells are 0.1 degree bins starting at their axis value).
double MeasuredPeak(const DoubleMap& map) {
  const int n = map.AxisSize(1);
  int best = -1;
  for (int k = 0; k < n; ++k)
    if (map.Value(k) != EMPTY && (best < 0 || map.Value(k) > map.Value(best))) best = k;
  if (best < 15 || best + 15 >= n) return EMPTY;
  double baseline = 0.0;
  int sides = 0;
  for (int k = 10; k <= 15; ++k) {
    for (int at : {best - k, best + k}) {
      if (map.Value(at) == EMPTY) continue;
      baseline += map.Value(at);
      ++sides;
    }
  }
  baseline = sides > 0 ? baseline / sides : 0.0;
  double weight = 0.0, moment = 0.0;
  for (int k = best - 5; k <= best + 5; ++k) {
    const double v = map.Value(k) == EMPTY ? 0.0 : std::max(0.0, map.Value(k) - baseline);
    weight += v;
    moment += v * (map.Axis(1)->Value(k) + 0.05);
  }
  return weight > 0.0 ? moment / weight : EMPTY;
}

// An efficiency file for the one 256 x 256 detector ADET1 with the same
// factor for every pixel.
QString WriteEfficiencyFile(const QString& path, double factor) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return {};
  QTextStream out(&file);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nwritten by hand\n-->\n"
      << "<Efficiency path=\"Root/entry_1/Q4\">\n<ADET1 dimx=\"256\" dimy=\"256\">\n";
  for (int y = 0; y < 256; ++y) {
    out << "<LINE" << y << ">\n";
    for (int x = 0; x < 256; ++x) {
      out << factor << ' ';
      if (x % 10 == 9) out << '\n';
    }
    out << "\n</LINE" << y << ">\n";
  }
  out << "<NOTE>\nuniform\n</NOTE>\n</ADET1>\n</Efficiency>\n";
  return path;
}

class EditsTakeEffectTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    sim::SimulationSettings settings;
    settings.kind = sim::SampleKind::Powder;
    settings.frames = 1;
    settings.detectors = 1;
    settings.out = workDir_.filePath(QStringLiteral("silicon.nxs")).toStdString();
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;
    StartApp(QString::fromStdString(settings.out));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
  }

  CMainFrame& Frame() { return *app_->MainFrame(); }

  // Activates the document's first tree view and selects a node in it.
  void InTree(const std::string& path = {}) {
    CChildFrame* frame = app_->FramesOf(document_).front();
    Frame().ActivateFrame(frame);
    if (!path.empty()) {
      ASSERT_TRUE(dynamic_cast<CKestrelView*>(frame->View())->SelectPath(path));
    }
  }

  // Gives the command through the menu and returns the view of the frame it
  // opened.
  template <class View>
  View* Open(int id) {
    const std::size_t before = app_->Frames().size();
    if (!ChooseMenuItem(Frame(), id)) return nullptr;
    if (app_->Frames().size() != before + 1) return nullptr;
    return dynamic_cast<View*>(app_->Frames().back()->View());
  }

  void Activate(CViewPlus* view) {
    for (CChildFrame* frame : app_->Frames())
      if (frame->View() == view) Frame().ActivateFrame(frame);
  }

  static std::vector<double> Values(const DoubleMap& map) {
    std::vector<double> values(static_cast<std::size_t>(map.CellCount()));
    for (std::int64_t i = 0; i < map.CellCount(); ++i) values[static_cast<std::size_t>(i)] = map.ValueAt(i);
    return values;
  }

  // Waits until the view's values are `factor` times `base` (cell by cell,
  // empty cells staying empty).
  static bool ScaledBy(CViewGraphic* view, const std::vector<double>& base, double factor) {
    return WaitUntil(
        [&] {
          if (!view->IsUpToDate()) return false;
          const std::vector<double> now = Values(view->Map());
          if (now.size() != base.size()) return false;
          for (std::size_t i = 0; i < now.size(); ++i) {
            if ((base[i] == EMPTY) != (now[i] == EMPTY)) return false;
            if (base[i] != EMPTY && std::abs(now[i] - factor * base[i]) > 1e-9 * std::abs(factor * base[i]) + 1e-12)
              return false;
          }
          return true;
        },
        60000);
  }

  CKestrelDoc* document_ = nullptr;
};

TEST_F(EditsTakeEffectTest, DistanceEditedInTheSheetMovesThePowderPeak) {
  InTree();
  auto* powder = Open<CViewPowder>(cmd::kPowderDirect);
  ASSERT_NE(powder, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return powder->IsUpToDate() && powder->Map().Dims() == 1; }, 60000));
  // Recorded and projected with the same distance, the peak sits where
  // Bragg's law puts the (1 1 1) ring.
  const double before = MeasuredPeak(powder->Map());
  EXPECT_NEAR(before, BraggTwoTheta(1, 1, 1), 0.1);

  // The user assumes a longer distance: the view's detector page, the
  // "Path" box off, the new value typed, OK.
  constexpr double kAssumed = 190.0;
  Activate(powder);
  ModalAnswers answers([&](QWidget* dialog) {
    auto* sheet = qobject_cast<ExperimentParameter*>(dialog);
    if (!sheet) return Reject(dialog);
    ParameterPage* page = sheet->PageTitled(QStringLiteral("ADET1 (View)"));
    if (!page) return Reject(dialog);
    sheet->Tabs()->setCurrentWidget(page);
    auto* usePath = page->findChild<QCheckBox*>(ControlName(1132));
    if (usePath && usePath->isChecked()) usePath->click();
    if (auto* value = page->findChild<QLineEdit*>(ControlName(1131))) value->setText(QString::number(kAssumed));
    sheet->accept();
  });
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExperimentParameter));
  ASSERT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::ExperimentParameter"});

  const double expected = ExpectedPeak(kAssumed);
  ASSERT_GT(std::abs(expected - before), 0.4);  // a move worth seeing
  EXPECT_TRUE(WaitUntil([&] {
    return powder->IsUpToDate() && std::abs(MeasuredPeak(powder->Map()) - expected) < 0.1;
  }, 60000)) << "peak at " << MeasuredPeak(powder->Map()) << ", expected " << expected;
  // The document's set took the edit as well.
  ASSERT_EQ(document_->Parameters().DetectorCount(), 1);
  EXPECT_EQ(document_->Parameters().Detector(0)->Distance(), kAssumed);
}

TEST_F(EditsTakeEffectTest, ColourViewReadsTheMonitorTheSheetSets) {
  InTree("Root/entry_1/Q4/ADET1/data");
  auto* colour = Open<CViewColor>(cmd::kViewCreate2);
  ASSERT_NE(colour, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return colour->IsUpToDate(); }, 60000));
  ASSERT_NE(colour->Monitor(), 2500.0);

  ModalAnswers answers([&](QWidget* dialog) {
    auto* sheet = qobject_cast<ExperimentParameter*>(dialog);
    if (!sheet) return Reject(dialog);
    ParameterPage* page = sheet->PageTitled(QStringLiteral("Beam (View)"));
    if (!page) return Reject(dialog);
    auto* usePath = page->findChild<QCheckBox*>(ControlName(1057));
    if (usePath && usePath->isChecked()) usePath->click();
    if (auto* value = page->findChild<QLineEdit*>(ControlName(1056))) value->setText(QStringLiteral("2500"));
    sheet->accept();
  });
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExperimentParameter));
  ASSERT_EQ(answers.Seen().size(), 1u);
  EXPECT_EQ(colour->Monitor(), 2500.0);
  EXPECT_TRUE(WaitUntil([&] { return colour->IsUpToDate(); }, 60000));
}

TEST_F(EditsTakeEffectTest, EfficiencyFilesScaleViewsOpenedBeforeAndAfter) {
  const QString twice = WriteEfficiencyFile(workDir_.filePath(QStringLiteral("twice.xml")), 2.0);
  const QString thrice = WriteEfficiencyFile(workDir_.filePath(QStringLiteral("thrice.xml")), 3.0);
  ASSERT_FALSE(twice.isEmpty());
  ASSERT_FALSE(thrice.isEmpty());

  // Before any efficiency file: a powder diagram (a projection) and the
  // detector copy with efficiency.
  InTree();
  auto* powder = Open<CViewPowder>(cmd::kPowderDirect);
  ASSERT_NE(powder, nullptr);
  InTree();
  auto* copy = Open<CViewColorMon>(cmd::kViewCreate7);
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return powder->IsUpToDate() && copy->IsUpToDate(); }, 60000));
  const std::vector<double> powderBase = Values(powder->Map());
  const std::vector<double> copyBase = Values(copy->Map());
  ASSERT_FALSE(powderBase.empty());
  ASSERT_EQ(copyBase.size(), 256u * 256u);

  auto load = [&](const QString& file) {
    InTree();
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, file); });
    EXPECT_TRUE(ChooseMenuItem(Frame(), cmd::kEfficiencyOpen));
    EXPECT_EQ(answers.Seen(), std::vector<std::string>{"QFileDialog"});
  };

  load(twice);
  EXPECT_TRUE(ScaledBy(powder, powderBase, 2.0));
  EXPECT_TRUE(ScaledBy(copy, copyBase, 2.0));
  // A view opened afterwards uses it too.
  InTree();
  auto* later = Open<CViewPowder>(cmd::kPowderDirect);
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(ScaledBy(later, powderBase, 2.0));

  // The second file goes to "efficiency2", and that is what counts now.
  load(thrice);
  ASSERT_EQ(document_->Detectors().size(), 1u);
  EXPECT_EQ(document_->Detectors()[0].efficiencyPath, "Root/entry_1/Q4/ADET1/efficiency2/efficiency");
  EXPECT_TRUE(ScaledBy(powder, powderBase, 3.0));
  EXPECT_TRUE(ScaledBy(copy, copyBase, 3.0));
  EXPECT_TRUE(ScaledBy(later, powderBase, 3.0));
  InTree();
  auto* last = Open<CViewColorMon>(cmd::kViewCreate7);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(ScaledBy(last, copyBase, 3.0));
}

}  // namespace
}  // namespace kestrel::test
