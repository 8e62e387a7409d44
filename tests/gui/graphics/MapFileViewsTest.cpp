// A map file opened in the window as a user opens it, in both forms of a
// large map: the colour view's map kept in tiles (the limit from which maps
// are tiled lowered for the test) against the contiguous map, and the curves
// of the map read frame by frame from the file against the dataset loaded
// whole. Every view shows the same values in either form, and a tiled map
// stays tiled while it is drawn, cut and summed.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <cmath>
#include <string>
#include <vector>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "GraphicTestSupport.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "export/MapFileHdf5.h"
#include "graphics/color/CViewColor.h"
#include "graphics/curves/CView2D.h"
#include "graphics/intersection/CIntersectionDlg.h"
#include "graphics/intersection/CViewIntersection.h"
#include "nexus/NodeLoader.h"
#include "numeric/DoubleMap.h"
#include "support/TestFolder.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

constexpr const char* kDataPath = "Root/Data";
constexpr int kN1 = 40, kN2 = 36, kN3 = 24;  // 34 560 cells

// hkl.h5: a map of a few shells of cells, most cells empty and whole tiles
// without a cell, one bright cell.
std::string WriteMapFile(const std::filesystem::path& folder) {
  DoubleMap map;
  if (!map.Create(kN1, kN2, kN3)) return {};
  for (int k = 0; k < kN3; ++k)
    for (int j = 0; j < kN2; ++j)
      for (int i = 0; i < 30; ++i) {
        const int r2 = (i - 12) * (i - 12) + (j - 17) * (j - 17) + (k - 11) * (k - 11);
        if (r2 % 37 > 9) continue;
        map.Add(1.0 + 0.25 * i + 0.5 * j + k, 1.0 + (k % 3), i, j, k);
      }
  map.Add(500.0, 1.0, 12, 17, 11);
  const std::string file = (folder / "hkl.h5").string();
  return WriteMapHdf5(map, 1.0, file) ? file : std::string();
}

// Maps created while alive are tiled from `cells` cells on.
class TileFrom {
 public:
  explicit TileFrom(std::int64_t cells) : old_(DoubleMap::SetSparseCellThreshold(cells)) {}
  ~TileFrom() { DoubleMap::SetSparseCellThreshold(old_); }
  TileFrom(const TileFrom&) = delete;
  TileFrom& operator=(const TileFrom&) = delete;

 private:
  std::int64_t old_;
};

class MapFileViewsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    file_ = WriteMapFile(folder_.Path());
  }
  void TearDown() override {
    AppFixture::TearDown();
    SetFrameReadThreshold(std::int64_t{64} << 20);
  }

  // Opens the map file, selects its "Data" in the tree and chooses the view
  // from the menu; the new view.
  CViewPlus* OpenView(int command) {
    if (app_) {
      app_->CloseAllDocuments();
      app_->ExitInstance();
      app_.reset();
    }
    StartApp(QString::fromStdString(file_));
    if (app_->Documents().size() != 1) return nullptr;
    document_ = app_->Documents().front();
    if (!WaitUntil([&] { return document_->Tree().IsTreeComplete(); })) return nullptr;
    auto* tree = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    if (tree == nullptr || !tree->SelectPath(kDataPath)) return nullptr;
    if (!ChooseMenuItem(*app_->MainFrame(), command)) return nullptr;
    return app_->FramesOf(document_).back()->View();
  }

  CViewColor* OpenColorView() {
    auto* view = dynamic_cast<CViewColor*>(OpenView(cmd::kViewCreate2));
    if (view == nullptr || !WaitUntil([&] { return view->IsUpToDate() && !view->Image().isNull(); })) return nullptr;
    // The view opens on the first slice read from the file; the map of
    // every slice, which these tests compare, is built as for any command
    // over all of them.
    if (view->ShowsSingleFrames() &&
        (!view->StartWholeMap(0) || !WaitUntil([&] { return !view->RunsFrameJob() && !view->ShowsSingleFrames(); })))
      return nullptr;
    QWidget* frame = view->window() == view ? view : view->parentWidget();
    frame->resize(720, 640);
    if (!WaitUntil([&] { return view->isVisible() && view->width() > 500; })) return nullptr;
    view->grab();  // lays the plot out
    return view;
  }

  // What the colour view shows of its map: the picture of every slice, the
  // first colour range and the read-out at a few points of the slice shown.
  struct Shown {
    std::vector<QImage> slices;
    double lower = 0.0, upper = 0.0;
    std::vector<std::string> readOut;
  };

  static Shown ShownBy(CViewColor& view) {
    Shown shown;
    shown.lower = view.ColorScale()->limits.lowerValue;
    shown.upper = view.ColorScale()->limits.upperValue;
    for (int k = 0; k < kN3; k += 5) {
      view.SetSlice(k, 0, graphichint::kSlice);
      shown.slices.push_back(view.Image().copy());
    }
    view.SetSlice(11, 0, graphichint::kSlice);
    const GraphicAxisValues& x = view.Parameters().X();
    const GraphicAxisValues& y = view.Parameters().Y();
    for (double fx : {0.1, 0.31, 0.5, 0.77})
      for (double fy : {0.2, 0.47, 0.9}) {
        const MapPoint at{x.minimum + fx * (x.maximum - x.minimum), y.minimum + fy * (y.maximum - y.minimum)};
        shown.readOut.push_back(view.StatusText(QPoint(), at).toStdString());
      }
    return shown;
  }

  testsupport::TestFolder folder_{"kestrel-mapviews"};
  std::string file_;
  CKestrelDoc* document_ = nullptr;
};

TEST_F(MapFileViewsTest, TheColourViewDrawsATiledMapWithoutMakingItContiguous) {
  ASSERT_FALSE(file_.empty());
  CViewColor* dense = OpenColorView();
  ASSERT_NE(dense, nullptr);
  ASSERT_FALSE(dense->Map().IsTiled());
  ASSERT_EQ(dense->Map().CellCount(), kN1 * kN2 * kN3);
  const Shown expected = ShownBy(*dense);

  TileFrom tiles(4096);
  CViewColor* tiled = OpenColorView();
  ASSERT_NE(tiled, nullptr);
  ASSERT_TRUE(tiled->Map().IsTiled());
  const Shown got = ShownBy(*tiled);
  EXPECT_TRUE(tiled->Map().IsTiled()) << "drawing made the map contiguous";
  EXPECT_EQ(got.lower, expected.lower);
  EXPECT_EQ(got.upper, expected.upper);
  EXPECT_GT(expected.upper, expected.lower);
  ASSERT_EQ(got.slices.size(), expected.slices.size());
  for (std::size_t s = 0; s < got.slices.size(); ++s) EXPECT_TRUE(got.slices[s] == expected.slices[s]) << "slice " << s;
  EXPECT_EQ(got.readOut, expected.readOut);
  bool anyValue = false;
  for (const std::string& text : got.readOut) anyValue = anyValue || text.find(" Int(EMPTY") == std::string::npos;
  EXPECT_TRUE(anyValue);
}

TEST_F(MapFileViewsTest, ALineCutOfATiledMapSumsTheSameCells) {
  ASSERT_FALSE(file_.empty());
  // The user's cut: Line Intersection, a line dragged across slice 11, the
  // dialog accepted as it comes.
  auto cutOf = [this](CViewColor& view) -> std::vector<double> {
    view.SetSlice(11, 0, graphichint::kSlice);
    view.setFocus();
    if (!ChooseMenuItem(*app_->MainFrame(), cmd::kLineIntersection)) return {};
    const QRect plot = view.PlotRect();
    const std::size_t before = app_->FramesOf(document_).size();
    {
      ModalAnswers accept([](QWidget* dialog) {
        if (auto* d = qobject_cast<QDialog*>(dialog)) d->accept();
      });
      graphictest::Drag(view, QPoint(plot.left() + plot.width() / 10, plot.top() + plot.height() / 3),
                        QPoint(plot.right() - plot.width() / 8, plot.bottom() - plot.height() / 4));
      if (!WaitUntil([&] { return app_->FramesOf(document_).size() > before; })) return {};
    }
    auto* cut = dynamic_cast<CViewIntersection*>(app_->FramesOf(document_).back()->View());
    if (cut == nullptr || !WaitUntil([&] { return cut->IsUpToDate(); })) return {};
    std::vector<double> cells;
    for (int k = 0; k < cut->Map().AxisSize(1); ++k) {
      cells.push_back(cut->Map().Axis(1)->Value(k));
      cells.push_back(cut->Map().Data(k));
      cells.push_back(cut->Map().Reference(k));
    }
    return cells;
  };
  CViewColor* dense = OpenColorView();
  ASSERT_NE(dense, nullptr);
  const std::vector<double> expected = cutOf(*dense);
  ASSERT_GT(expected.size(), 30u);
  int filled = 0;
  for (std::size_t c = 1; c < expected.size(); c += 3) filled += expected[c] != EMPTY;
  EXPECT_GT(filled, 2);

  TileFrom tiles(4096);
  CViewColor* tiled = OpenColorView();
  ASSERT_NE(tiled, nullptr);
  ASSERT_TRUE(tiled->Map().IsTiled());
  const QPointer<CViewColor> source(tiled);
  EXPECT_EQ(cutOf(*tiled), expected);
  ASSERT_FALSE(source.isNull());
  EXPECT_TRUE(tiled->Map().IsTiled()) << "the cut made the map contiguous";
}

TEST_F(MapFileViewsTest, CurvesOfAMapReadFrameByFrameEqualThoseOfTheLoadedDataset) {
  ASSERT_FALSE(file_.empty());
  auto curvesOf = [this](CView2D& view) {
    std::vector<double> cells;
    for (const DoubleMap* map = &view.Map(); map != nullptr; map = map->Next())
      for (int i = 0; i < map->AxisSize(1); ++i) {
        cells.push_back(map->Data(i));
        cells.push_back(map->Reference(i));
      }
    cells.push_back(view.Parameters().Y().minimum);
    cells.push_back(view.Parameters().Y().maximum);
    return cells;
  };
  auto* loaded = dynamic_cast<CView2D*>(OpenView(cmd::kView2D));
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return loaded->IsUpToDate(); }));
  EXPECT_EQ(loaded->Curves().layers, kN3);
  const std::vector<double> expected = curvesOf(*loaded);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(2 * kN1 * kN3 + 2));

  SetFrameReadThreshold(0);  // every dataset counts as large
  auto* framed = dynamic_cast<CView2D*>(OpenView(cmd::kView2D));
  ASSERT_NE(framed, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return framed->IsUpToDate(); }));
  EXPECT_EQ(framed->Curves().layers, kN3);
  EXPECT_EQ(curvesOf(*framed), expected);
  NXattribute* data = document_->Tree().FindNode(kDataPath, "", request::kNoChange);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->InMemory()) << "the curves loaded the whole dataset";
}

}  // namespace
}  // namespace kestrel::test
