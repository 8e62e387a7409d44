// Powder views in the offscreen program: the diffractogram of a simulated
// silicon powder peaks at the ring angles, the detector colour view opens
// its linked frame diagram and both follow each other's slice, and the
// views opened through the powder dialog own their parameters.
#include <hdf5.h>

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "../../app/AppFixture.h"
#include "../../views/ViewTestSupport.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "app/ViewTemplateTable.h"
#include "graphics/curves/CView2DPowder.h"
#include "graphics/color/CViewAPowder.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/color/CViewDialog.h"
#include "graphics/curves/CViewPowder.h"
#include "nexus/NexusTree.h"
#include "simulate/PowderPattern.h"
#include "simulate/SimulatedInstrument.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

constexpr int kFrames = 3;
constexpr int kDetectors = 2;

sim::SimulationSettings PowderSettings() {
  sim::SimulationSettings settings;
  settings.kind = sim::SampleKind::Powder;
  settings.frames = kFrames;
  settings.detectors = kDetectors;
  return settings;
}

// The simulated powder measurement, written once per run; `copy` names a
// second file with the same contents (a second document).
std::string PowderMeasurement(bool copy = false) {
  static QTemporaryDir folder;
  static std::string path;
  static std::string second;
  if (path.empty() && folder.isValid()) {
    sim::SimulationSettings settings = PowderSettings();
    settings.out = folder.filePath(QStringLiteral("powder.nxs")).toStdString();
    std::string error;
    if (sim::SimulateMeasurement(settings, error)) {
      path = settings.out;
      second = folder.filePath(QStringLiteral("powder-copy.nxs")).toStdString();
      std::filesystem::copy_file(path, second, std::filesystem::copy_options::overwrite_existing);
    }
  }
  return copy ? second : path;
}

// A tree view whose powder dialog and merge chooser answer as the test says.
class PowderTreeView : public CKestrelView {
 public:
  using CKestrelView::CKestrelView;

  bool accept = true;
  bool pressMulti = false;
  std::function<void(PowderParameter&)> edit;
  std::vector<CViewPlus*> chosen;
  QString heading;
  const PowderParameter* shownValues = nullptr;

 protected:
  bool AskPowderParameters(PowderParameter& values, const std::function<void()>& multi) override {
    shownValues = &values;
    if (pressMulti) multi();
    if (accept && edit) edit(values);
    return accept;
  }
  std::vector<CViewPlus*> ChooseMergeViews(const QString& text) override {
    heading = text;
    return chosen;
  }
};

class PowderViewTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_FALSE(PowderMeasurement().empty());
    StartApp();
    // Tree views of this test answer their dialogs themselves.
    app_->Templates().Register(kDocumentTemplateSlot, 129,
                               [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                                 return new PowderTreeView(document, std::move(request));
                               });
  }

  CKestrelDoc* Open(const std::string& path) {
    CKestrelDoc* document = app_->OpenDocumentFile(path);
    if (document == nullptr) return nullptr;
    if (!WaitUntil([&] { return document->Tree().IsTreeComplete(); }, 60000)) return nullptr;
    return document;
  }

  template <typename View>
  std::vector<View*> ViewsOf(CKestrelDoc* document) {
    std::vector<View*> views;
    for (CChildFrame* frame : app_->FramesOf(document))
      if (auto* view = dynamic_cast<View*>(frame->View())) views.push_back(view);
    return views;
  }

  PowderTreeView* TreeOf(CKestrelDoc* document) {
    auto views = ViewsOf<PowderTreeView>(document);
    return views.empty() ? nullptr : views.front();
  }

  static bool Ready(const CViewGraphic* view) { return view != nullptr && view->IsUpToDate(); }
};

// The largest cell near a ring lies within one bin of the ring's 2theta;
// returns the number of rings checked.
int CheckRings(const DoubleMap& map, double d) {
  const sim::SimulatedInstrument instrument(PowderSettings());
  const sim::PowderPattern pattern(instrument);
  int checked = 0;
  const int reach = static_cast<int>(1.0 / d);
  for (const sim::PowderRing& ring : pattern.Rings()) {
    const int centre = static_cast<int>(ring.twoTheta / d);
    // Strong rings that the detectors cover, apart from their neighbours.
    bool covered = ring.height >= 20.0;
    for (int k = centre - reach; k <= centre + reach && covered; ++k) covered = map.Value(k) != EMPTY;
    for (const sim::PowderRing& other : pattern.Rings())
      if (&other != &ring && std::abs(other.twoTheta - ring.twoTheta) < 1.5) covered = false;
    if (!covered) continue;
    int best = centre - reach / 2;
    for (int k = centre - reach / 2; k <= centre + reach / 2; ++k)
      if (map.Value(k) > map.Value(best)) best = k;
    EXPECT_LE(std::abs(map.Axis(1)->Value(best) + d / 2 - ring.twoTheta), d)
        << "ring " << ring.h << ring.k << ring.l << " at " << ring.twoTheta;
    ++checked;
  }
  return checked;
}

TEST_F(PowderViewTest, DirectDiffractogramPeaksAtTheSiliconRings) {
  CKestrelDoc* document = Open(PowderMeasurement());
  ASSERT_NE(document, nullptr);
  PowderTreeView* tree = TreeOf(document);
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->OnCommand(cmd::kPowderDirect));
  auto views = ViewsOf<CViewPowder>(document);
  ASSERT_EQ(views.size(), 1u);
  CViewPowder* view = views.front();
  ASSERT_TRUE(WaitUntil([&] { return Ready(view); }, 60000));

  EXPECT_EQ(view->Title(), "Powder Diffractogram");
  EXPECT_EQ(view->Subtitle(), CViewPlus::DocumentTitle(*document));
  EXPECT_EQ(view->Powder(), nullptr);
  // Every detector, frames of all of them; 0.1 degree bins over 0 ... 180.
  EXPECT_EQ(view->Flags(), (std::vector<DetectorFlags>(kDetectors, DetectorFlags{1, 1, 1})));
  const DoubleMap& map = view->Map();
  ASSERT_EQ(map.Dims(), 1);
  EXPECT_EQ(map.AxisSize(1), 1801);
  EXPECT_GE(CheckRings(map, 0.1), 3);

  // The X range is the part of 2theta the detectors saw, the Y range holds
  // every drawn value.
  const GraphicAxisValues& x = view->Parameters().X();
  const GraphicAxisValues& y = view->Parameters().Y();
  EXPECT_GT(x.minimum, 0.0);
  EXPECT_LT(x.maximum, 180.0);
  EXPECT_LT(x.minimum, x.maximum);
  double vmin = EMPTY, vmax = EMPTY;
  ASSERT_TRUE(map.ValueRange(vmin, vmax, true));
  const double monitor = view->Curves().monitor > 0 ? view->Curves().monitor : 1.0;
  EXPECT_NEAR(y.maximum, vmax * monitor, 1e-6 * std::abs(vmax * monitor));
  EXPECT_NEAR(y.minimum, vmin * monitor, 1e-6 * std::abs(vmax * monitor) + 1e-9);
  EXPECT_EQ(view->StatusText(QPoint(), MapPoint{EMPTY, EMPTY}), QStringLiteral("Unknown Position"));
}

TEST_F(PowderViewTest, DetectorColorViewOpensItsLinkedFrameDiagramAndSlicesFollow) {
  CKestrelDoc* document = Open(PowderMeasurement());
  ASSERT_NE(document, nullptr);
  PowderTreeView* tree = TreeOf(document);
  ASSERT_NE(tree, nullptr);
  const std::string detector = document->Detectors().at(1).nexusPath;  // the second detector
  ASSERT_TRUE(tree->SelectPath(detector));
  ASSERT_TRUE(tree->OnCommand(cmd::kViewCreate2));
  auto colours = ViewsOf<CViewAPowder>(document);
  ASSERT_EQ(colours.size(), 1u);
  CViewAPowder* colour = colours.front();
  ASSERT_TRUE(WaitUntil([&] { return colour->PowderDiagram() != nullptr; }));
  auto* diagram = dynamic_cast<CView2DPowder*>(colour->PowderDiagram());
  ASSERT_NE(diagram, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Ready(colour) && Ready(diagram); }, 60000));

  EXPECT_EQ(diagram->Title(), "Powder Diagram");
  EXPECT_EQ(diagram->Subtitle(), "from " + detector + "/data");
  EXPECT_EQ(diagram->Request()->text, "Powder Diagram");
  EXPECT_EQ(colour->LinkedViews(), std::vector<CViewPlus*>{diagram});
  EXPECT_EQ(diagram->LinkedViews(), std::vector<CViewPlus*>{colour});
  // Only the detector whose data the view shows, one frame per slice.
  EXPECT_EQ(diagram->Flags(), (std::vector<DetectorFlags>{{0, 1, 1}, {1, 1, 1}}));
  EXPECT_EQ(diagram->SliceMaximum(), kFrames - 1);
  EXPECT_EQ(colour->SliceMaximum(), kFrames - 1);
  ASSERT_EQ(diagram->Map().Dims(), 1);
  const std::vector<double> first(diagram->Map().ValueArray(),
                                  diagram->Map().ValueArray() + diagram->Map().CellCount());

  // A slice command in the colour view moves the diagram, which computes
  // the diagram of that frame.
  colour->OnCommand(graphiccmd::kNextSlice);
  EXPECT_EQ(colour->Slice(), 1);
  EXPECT_EQ(diagram->Slice(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ready(diagram); }, 60000));
  const std::vector<double> second(diagram->Map().ValueArray(),
                                   diagram->Map().ValueArray() + diagram->Map().CellCount());
  EXPECT_NE(first, second);

  // And the other way round; at the ends nothing moves.
  diagram->OnCommand(graphiccmd::kSliceForward10);
  EXPECT_EQ(diagram->Slice(), kFrames - 1);
  EXPECT_EQ(colour->Slice(), kFrames - 1);
  diagram->OnCommand(graphiccmd::kPreviousSlice);
  EXPECT_EQ(colour->Slice(), kFrames - 2);
  colour->OnCommand(graphiccmd::kSliceBack10);
  EXPECT_EQ(colour->Slice(), 0);
  EXPECT_EQ(diagram->Slice(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Ready(diagram); }, 60000));
  const std::vector<double> again(diagram->Map().ValueArray(),
                                  diagram->Map().ValueArray() + diagram->Map().CellCount());
  EXPECT_EQ(again, first);

  // A diagram that closed drops out of the colour view's links.
  QPointer<CChildFrame> frame;
  for (CChildFrame* f : app_->FramesOf(document))
    if (f->View() == diagram) frame = f;
  ASSERT_TRUE(frame);
  frame->close();
  ASSERT_TRUE(WaitUntil([&] { return frame.isNull(); }));
  EXPECT_TRUE(colour->LinkedViews().empty());
  colour->OnCommand(graphiccmd::kNextSlice);
  EXPECT_EQ(colour->Slice(), 1);
}

TEST_F(PowderViewTest, TestDialogOpensThePlanesOfItsCopyAndLinksThem) {
  CKestrelDoc* document = Open(PowderMeasurement());
  ASSERT_NE(document, nullptr);
  constexpr int kDialogSlot = 16;
  CChildFrame* frame = app_->CreateViewFrame(kDialogSlot, document, "");
  ASSERT_NE(frame, nullptr);
  auto* dialog = dynamic_cast<CViewDialog*>(frame->View());
  ASSERT_NE(dialog, nullptr);
  auto planes = [&] {
    std::vector<CViewPlus*> views;
    for (CViewColorMon* view : ViewsOf<CViewColorMon>(document))
      if (view->Request() && view->Request()->parameterKind == 4) views.push_back(view);
    return views;
  };
  ASSERT_TRUE(WaitUntil([&] { return planes().size() == 3; }, 60000));
  const std::vector<CViewPlus*> opened = planes();
  EXPECT_EQ(dialog->LinkedViews(), opened);
  int types = 0;
  for (CViewPlus* plane : opened) {
    EXPECT_EQ(plane->LinkedViews(), std::vector<CViewPlus*>{dialog});
    types |= 1 << plane->Request()->type;
  }
  EXPECT_EQ(types, (1 << 7) | (1 << 8) | (1 << 9));
}

TEST_F(PowderViewTest, FrameDiagramOfDataThatNoDetectorOwnsSaysSo) {
  // A document with a small tree built in memory: entry1/image [2, 3] is
  // no detector's data.
  CKestrelDoc* document = app_->NewDocument();
  ASSERT_NE(document, nullptr);
  viewtest::BuildSmallTree(*document);
  NXattribute* matrix = document->Tree().FindNode("Root/entry1/image", "", request::kNoChange);
  ASSERT_NE(matrix, nullptr);
  auto request = std::make_unique<ViewRequest>();
  request->references[0] = matrix;
  CChildFrame* frame = app_->CreateViewFrame(CViewAPowder::kPowderDiagramSlot, document, "", std::move(request));
  ASSERT_NE(frame, nullptr);
  auto* diagram = dynamic_cast<CView2DPowder*>(frame->View());
  ASSERT_NE(diagram, nullptr);
  EXPECT_FALSE(diagram->IsUpToDate());
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Root/entry1/image is not the data of an area detector.");
  // Told once, not at every update.
  diagram->OnUpdate(graphichint::kAll, nullptr);
  EXPECT_EQ(Messages().size(), messages.size());
}

TEST_F(PowderViewTest, DiffractogramOfANonFiniteDistanceNamesFileAndItem) {
  // A copy of the measurement whose second detector's distance is NaN.
  QTemporaryDir folder;
  const std::string file = folder.filePath(QStringLiteral("run 17.nxs")).toStdString();
  std::filesystem::copy_file(PowderMeasurement(), file);
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  const hid_t set = H5Dopen2(f, "/entry_1/Q4/ADET2/distance", H5P_DEFAULT);
  const double nan = std::nan("");
  ASSERT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &nan), 0);
  H5Dclose(set);
  H5Fclose(f);

  CKestrelDoc* document = Open(file);
  ASSERT_NE(document, nullptr);
  PowderTreeView* tree = TreeOf(document);
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->OnCommand(cmd::kPowderDirect));
  auto views = ViewsOf<CViewPowder>(document);
  ASSERT_EQ(views.size(), 1u);
  // No diagram of the other detector alone: the box names the file, the
  // item and the reason.
  ASSERT_TRUE(WaitUntil([&] { return !Messages().empty(); }, 60000));
  const std::string message = Messages().back();
  EXPECT_NE(message.find(file + ":"), std::string::npos) << message;
  EXPECT_NE(message.find("Root/entry_1/Q4/ADET2/distance[0] (Dist. S-D of ADET2) cannot be used: it is not a finite "
                         "number (nan)"),
            std::string::npos)
      << message;
  EXPECT_FALSE(views.front()->IsUpToDate());
}

TEST_F(PowderViewTest, PowderDialogViewsOwnTheirParametersAndMultiAddsOtherDocuments) {
  CKestrelDoc* document = Open(PowderMeasurement());
  CKestrelDoc* other = Open(PowderMeasurement(true));
  ASSERT_NE(document, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(document, other);
  PowderTreeView* tree = TreeOf(document);
  PowderTreeView* otherTree = TreeOf(other);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(otherTree, nullptr);

  // Cancel opens nothing.
  tree->accept = false;
  tree->OnCommand(cmd::kPowderDialog);
  EXPECT_TRUE(ViewsOf<CViewPowder>(document).empty());

  bool enabled = false, checked = false;
  ASSERT_TRUE(tree->UpdateCommand(cmd::kPowderDialog, enabled, checked));
  EXPECT_TRUE(enabled);
  tree->accept = true;
  tree->pressMulti = true;
  tree->chosen = {otherTree, tree};  // the own tree view is passed over
  tree->edit = [](PowderParameter& values) {
    values.stepSize = 0.2;
    values.detectorCount = kDetectors;
    values.detectorFlags = {1, 0, 1, 1, 1, 1, 1, 1, 1};
  };
  tree->OnCommand(cmd::kPowderDialog);
  EXPECT_EQ(tree->heading, QStringLiteral("create diffractogram with..."));

  auto mine = ViewsOf<CViewPowder>(document);
  auto theirs = ViewsOf<CViewPowder>(other);
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  CViewPowder* view = mine.front();
  CViewPowder* otherView = theirs.front();
  ASSERT_TRUE(WaitUntil([&] { return Ready(view) && Ready(otherView); }, 60000));

  EXPECT_EQ(view->Subtitle(), CViewPlus::DocumentTitle(*document));
  EXPECT_EQ(otherView->Subtitle(), CViewPlus::DocumentTitle(*other));
  for (CViewPowder* v : {view, otherView}) {
    ASSERT_NE(v->Powder(), nullptr);
    EXPECT_NE(v->Powder(), tree->shownValues);
    EXPECT_EQ(v->Request()->parameters, v->Powder());
    EXPECT_EQ(v->Powder()->stepSize, 0.2);
    EXPECT_EQ(v->Flags(), (std::vector<DetectorFlags>{{1, 1, 1}, {0, 1, 1}}));
    // 0.2 degree bins: 1 - int(-180 / 0.2) of them.
    EXPECT_EQ(v->Map().AxisSize(1), 901);
  }
  EXPECT_NE(view->Powder(), otherView->Powder());
  EXPECT_EQ(view->Powder()->source, document);
  EXPECT_EQ(otherView->Powder()->source, other);
  // The other document's copy keeps the choice but not the detector count
  // of the document the dialog showed.
  EXPECT_EQ(view->Powder()->detectorCount, kDetectors);
  EXPECT_EQ(otherView->Powder()->detectorCount, 0);
  ASSERT_TRUE(view->UpdateCommand(cmd::kPowderParameter, enabled, checked));
  EXPECT_TRUE(enabled);

  // The opener goes; the view still has its parameters and recalculates
  // with them.
  QPointer<CChildFrame> treeFrame;
  for (CChildFrame* f : app_->FramesOf(document))
    if (f->View() == tree) treeFrame = f;
  ASSERT_TRUE(treeFrame);
  treeFrame->close();
  ASSERT_TRUE(WaitUntil([&] { return treeFrame.isNull(); }));
  ASSERT_TRUE(app_->HasDocument(document));
  view->Powder()->stepSize = 0.5;
  view->OnUpdate(graphichint::kAll, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Ready(view); }, 60000));
  EXPECT_EQ(view->Map().AxisSize(1), 361);
  EXPECT_GE(CheckRings(view->Map(), 0.5), 1);
}

}  // namespace
}  // namespace kestrel::test
