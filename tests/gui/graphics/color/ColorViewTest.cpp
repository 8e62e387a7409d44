// Colour views: the map of a dataset, the colour image, the maximum search
// and the text copies.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <memory>
#include <vector>

#include "../../views/ViewTestSupport.h"
#include "graphics/shared/CMehrfachDlg.h"
#include "graphics/color/CViewColor.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/color/CPasteDlg.h"
#include "support/MessageCapture.h"
#include "numeric/MaximumSearch.h"

namespace kestrel {
namespace {

using viewtest::Host;
using viewtest::Values;

// Root/entry1 with "image" NX_FLOAT64 [128, 256] (element k = k % 97) and
// "small" NX_FLOAT64 [3, 4] (element k = k).
void BuildImageTree(CKestrelDoc& document) {
  NexusTree& tree = document.Tree();
  tree.SetLoader(nullptr);
  NXdaten* root = tree.CreateRoot();
  root->InsertGroup("entry1", "NXentry");
  std::vector<double> image(128 * 256);
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<double>(k % 97);
  root->InsertByPath("entry1/image", nxtype::kFloat64, Values(image), {128, 256});
  std::vector<double> small(12);
  for (std::size_t k = 0; k < small.size(); ++k) small[k] = static_cast<double>(k);
  root->InsertByPath("entry1/small", nxtype::kFloat64, Values(small), {3, 4});
  tree.SetTreeComplete(true);
}

class ColorViewTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildImageTree(document_); }

  // The result of FindNode goes into the request unchecked, so a path naming a group or nothing
  // still yields a view. The refusal test relies on that.
  std::unique_ptr<CViewColor> Open(const char* path) {
    auto request = std::make_unique<ViewRequest>();
    request->references[0] = document_.Tree().FindNode(path, "", request::kNoChange);
    auto view = std::make_unique<CViewColor>(document_, std::move(request));
    view->resize(640, 480);
    view->OnInitialUpdate();
    return view;
  }

  CKestrelDoc document_{Host()};
};

TEST_F(ColorViewTest, Rank2DatasetGivesItsMapAndRanges) {
  auto view = Open("Root/entry1/image");
  ASSERT_TRUE(view->IsUpToDate());
  const DoubleMap& map = view->Map();
  ASSERT_EQ(map.Dims(), 2);
  EXPECT_EQ(map.AxisSize(1), 256);  // X along the last dimension
  EXPECT_EQ(map.AxisSize(2), 128);
  EXPECT_EQ(view->Parameters().X().minimum, 0.0);
  // The axis ranges run over cell edges from 0 to the cell count, so 256 columns give 0 ... 256.
  EXPECT_EQ(view->Parameters().X().maximum, 256.0);
  EXPECT_EQ(view->Parameters().Y().minimum, 0.0);
  EXPECT_EQ(view->Parameters().Y().maximum, 128.0);
  // A rank-2 dataset has a single slice, index 0.
  EXPECT_EQ(view->SliceMaximum(), 0);
  // Cell (i, j) holds element j * 256 + i with reference 1.
  for (const auto& [i, j] : std::vector<std::pair<int, int>>{{0, 0}, {255, 0}, {3, 5}, {255, 127}}) {
    // Row-major storage puts element j * 256 + i at row j, column i. For cell (3, 5) that is 1283
    // % 97 = 22, and for cell (255, 127) it is 32767 % 97 = 78.
    EXPECT_EQ(map.Data(i, j), static_cast<double>((j * 256 + i) % 97)) << i << "," << j;
    EXPECT_EQ(map.Reference(i, j), 1.0);
  }
  // One pixel per cell, rows bottom-up.
  const QImage& image = view->Image();
  ASSERT_EQ(image.size(), QSize(256, 128));
  ParaColor& color = *view->ColorScale();
  const double value = map.Value(3, 5);
  const std::uint32_t expected = ColorMapper(color, PixelFormat::Rgb32).Map(value);
  // Cell row 5 is drawn at pixel row 127 - 5 = 122. The expected colour comes from the view's own
  // scale, so this checks where the cell is placed, not the palette.
  EXPECT_EQ(image.pixel(3, 127 - 5), expected);
  // The mouse read-out names value, data, reference and the factor: the
  // plain copy shows counts (factor 1) whatever the Monitor is.
  view->SetMonitor(10000.0);
  const QString status = view->StatusText(QPoint(0, 0), MapPoint{3.0, 5.0});
  // Reference is 1, so value and data agree. For cell (3, 5) the read-out holds " Int(22.000000 =
  // 22.000000/1.000000*1.000000)" even with a Monitor of 10000.
  EXPECT_TRUE(status.contains(QString::asprintf(" Int(%f = %f/1.000000*1.000000)", value, value)))
      << status.toStdString();
}

TEST_F(ColorViewTest, EmptyCellsGetTheEmptyColourNotTheLowerOne) {
  auto view = Open("Root/entry1/small");
  ParaColor& color = *view->ColorScale();
  color.limits.lowerValue = 0.0;
  color.limits.upperValue = 10.0;
  color.limits.lowerColor = 0x00FF00;  // green
  color.limits.upperColor = 0x000000;
  color.limits.emptyColor = 0x0000FF;  // red
  DoubleMap& map = view->Map();
  // Linear index is i + 4 * j. Indices 1, 2 and 3 are cells (1, 0), (2, 0) and (3, 0), and 11 is
  // cell (3, 2).
  ASSERT_EQ(map.AxisSize(1), 4);
  ASSERT_EQ(map.AxisSize(2), 3);
  map.ValueArray()[1] = EMPTY;            // value EMPTY
  map.ReferenceArray()[2] = EMPTY;        // reference EMPTY
  map.ValueArray()[3] = -5.0;             // below the range: lower colour
  map.ValueArray()[11] = 50.0;            // above: upper colour
  // The arrays were edited behind the view's back, so the image is rebuilt before its pixels are
  // read.
  view->RebuildImage();
  const QImage& image = view->Image();
  const std::uint32_t empty = ToPixel(0x0000FF, PixelFormat::Rgb32);
  // Rows are bottom-up, so map row 0 is pixel row 2 and map row 2 is pixel row 0.
  EXPECT_EQ(image.pixel(1, 2), empty);
  EXPECT_EQ(image.pixel(2, 2), empty);
  EXPECT_EQ(image.pixel(3, 2), ToPixel(0x00FF00, PixelFormat::Rgb32));
  // Cell (3, 2) holds 50, which is above the upper value of 10, so it gets the upper colour at the
  // top pixel row.
  EXPECT_EQ(image.pixel(3, 0), ToPixel(0x000000, PixelFormat::Rgb32));
  // Empty cells are left out of the tuple copy: 12 cells, 2 empty.
  const std::string tuples = view->ColorTupleText();
  // Two cells are dropped, one with an EMPTY value and one with an EMPTY reference, which leaves
  // 10 lines.
  EXPECT_EQ(std::count(tuples.begin(), tuples.end(), '\n'), 10);
  EXPECT_EQ(tuples.find("       1.000000\t       0.000000\t"), std::string::npos);
  // Each field is 15 characters wide with six decimals and tab-separated. The line for x 3, y 2
  // ends in CRLF.
  EXPECT_NE(tuples.find("       3.000000\t       2.000000\t      50.000000\r\n"), std::string::npos);
  const std::string array = view->ColorArrayText();
  // The array copy has one line per row (3 rows) and writes EMPTY cells as the word EMPTY.
  EXPECT_EQ(std::count(array.begin(), array.end(), '\n'), 3);
  EXPECT_NE(array.find("          EMPTY\t"), std::string::npos);
}

TEST_F(ColorViewTest, RecalculateRefusesOtherRanksAndMissingRequests) {
  NXdaten* root = document_.Tree().Root();
  root->InsertByPath("entry1/line", nxtype::kFloat64, Values<double>({1, 2, 3}), {3});
  // The three paths cover a rank-1 dataset, a group, and a path with no node.
  for (const char* path : {"Root/entry1/line", "Root/entry1", "Root/entry1/nothing"}) {
    auto view = Open(path);
    EXPECT_FALSE(view->Recalculate()) << path;
    EXPECT_FALSE(view->IsUpToDate()) << path;
    EXPECT_TRUE(view->Image().isNull()) << path;
  }
}

// A peak of height 100 at cell (40, 30) over a background of 1.
void FillPeak(DoubleMap& map) {
  map.Create(80, 60);
  for (int j = 0; j < 60; ++j) {
    for (int i = 0; i < 80; ++i) {
      // The distance is squared from (40, 30). The centre gets 1 + 99 = 100, a direct neighbour
      // (r2 = 1) about 78.1, and a far cell such as (5, 5) (r2 = 1850) stays at 1.
      const double r2 = (i - 40) * (i - 40) + (j - 30) * (j - 30);
      map.Add(1.0 + 99.0 * std::exp(-r2 / 4.0), 1.0, i, j);
    }
  }
}

TEST(ColorMaximumTest, ClimbsToThePeakAndTakesItsCentreOfMass) {
  DoubleMap map;
  FillPeak(map);
  // The start cell (38, 31) has r2 = 5, a value of about 29.4, and the search climbs from there to
  // (40, 30).
  const MaximumSearch found = FindMaximum(map, 38, 31);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.dims, 2);
  // Cell i covers i ... i + 1, so the centre of mass of a peak that is symmetric about cell 40
  // lands at 40.5.
  EXPECT_NEAR(found.position[0], 40.5, 1e-9);  // symmetric peak: centre + 0.5
  EXPECT_NEAR(found.position[1], 30.5, 1e-9);
  EXPECT_DOUBLE_EQ(found.intensity, 100.0);
  // rx and ry hold the integer cell of the highest value; position holds the centre of mass.
  EXPECT_EQ(found.rx, 40.0);
  EXPECT_EQ(found.ry, 30.0);
  EXPECT_DOUBLE_EQ(found.data, 100.0);
  EXPECT_EQ(found.reference, 1.0);
}

TEST(ColorMaximumTest, StartBelowTheThresholdOrOutsideFindsNothing) {
  DoubleMap map;
  FillPeak(map);
  // (5, 5) lies on the background of 1. Columns -1 and 80 fall outside the valid range 0 ... 79.
  for (const auto& [i, j] : std::vector<std::pair<int, int>>{{5, 5}, {-1, 3}, {80, 3}}) {
    const MaximumSearch found = FindMaximum(map, i, j);
    EXPECT_FALSE(found.found) << i << "," << j;
    EXPECT_EQ(found.position[0], EMPTY);
  }
  // An empty start cell is estimated from its neighbours.
  map.ValueArray()[map.LinearIndex(40, 30)] = EMPTY;
  const MaximumSearch estimated = FindMaximum(map, 40, 30);
  EXPECT_TRUE(estimated.found);
}

TEST_F(ColorViewTest, MaximumSearchOfTheViewFollowsTheMouse) {
  auto view = Open("Root/entry1/image");
  // Create resizes the view's map to 80 x 60 behind the view, so AdoptMap is called before any
  // search on it.
  FillPeak(view->Map());
  view->AdoptMap();
  // The map point lies in cell (38, 31), the same start as in the plain search test.
  EXPECT_TRUE(view->SearchMaximum(MapPoint{38.2, 31.9}));
  EXPECT_TRUE(view->MaximumFound());
  EXPECT_EQ(view->Maximum().rx, 40.0);
  // A failed search also clears the earlier result.
  EXPECT_FALSE(view->SearchMaximum(MapPoint{5.0, 5.0}));
  EXPECT_FALSE(view->MaximumFound());
}

TEST_F(ColorViewTest, WindowListFindsCaptionsExactlyAndSkipsTheCurrentDocument) {
  CKestrelDoc other{Host()};
  BuildImageTree(other);
  auto mine = Open("Root/entry1/small");
  auto request = std::make_unique<ViewRequest>();
  // This view gets an empty request and is never initialised; only its caption and document matter
  // to the list.
  CViewColor theirs(other, std::move(request));
  mine->setWindowTitle("a.nxs:2   Colormap");
  theirs.setWindowTitle("b.nxs:3   Colormap");
  CWinList list;
  list.currentDocument = &document_;
  // The class names are separated by commas. The view of the current document is left out of the
  // list.
  list.FillWindows("CViewColor,CViewColorMon", {mine.get(), &theirs});
  ASSERT_EQ(list.Entries().size(), 1u);
  EXPECT_EQ(list.FindWindowByCaption("b.nxs:3   Colormap"), &list.Entries()[0]);
  // Captions are compared exactly: a change of case or a trailing space matches nothing.
  EXPECT_EQ(list.FindWindowByCaption("b.nxs:3   colormap"), nullptr);
  EXPECT_EQ(list.FindWindowByCaption("b.nxs:3   Colormap "), nullptr);
  EXPECT_EQ(list.FindWindowByCaption("a.nxs:2   Colormap"), nullptr);  // current document
  // Only exact class names count.
  list.FillWindows("CViewColorMon,CView", {mine.get(), &theirs});
  EXPECT_TRUE(list.Entries().empty());
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Detector views of the small tree's detector ADET1 (data [3 frames, 2
// rows, 2 columns] = 0..11): the map holds (columns, rows, frames,
// detectors); the modes show two of its axes and slice along the third.
TEST(ColorMonTest, DetectorViewModesShowTheirAxes) {
  CKestrelDoc document{Host()};
  viewtest::BuildSmallTree(document);
  // Each case gives the request type, the expected image size, the last slice and the two axis
  // titles. The map has 2 columns, 2 rows and 3 frames.
  struct Case {
    int type;
    int width;
    int height;
    int sliceMaximum;
    const char* xTitle;
    const char* yTitle;
  };
  // Type 10 shows columns by rows and slices the 3 frames, so its last slice is 2. Type 11 shows
  // columns by frames and slices the 2 rows. Type 12 shows rows by frames and slices the 2
  // columns.
  for (const Case& c : {Case{10, 2, 2, 2, "X-Det", "Y-Det"}, Case{11, 2, 3, 1, "X-Det", "Step"},
                        Case{12, 2, 3, 1, "Y-Det", "Step"}}) {
    auto request = std::make_unique<ViewRequest>();
    request->type = c.type;
    CViewColorMon view(document, std::move(request));
    view.resize(400, 300);
    view.OnInitialUpdate();
    ASSERT_TRUE(view.IsUpToDate()) << c.type;
    ASSERT_EQ(view.Map().Dims(), 4) << c.type;
    EXPECT_EQ(view.DetectorViewMode(), c.type - 9);
    view.RebuildImage();
    EXPECT_EQ(view.Image().size(), QSize(c.width, c.height)) << c.type;
    EXPECT_EQ(view.SliceMaximum(), c.sliceMaximum) << c.type;
    EXPECT_EQ(view.Parameters().X().title, c.xTitle);
    EXPECT_EQ(view.Parameters().Y().title, c.yTitle);
    // The cell under a point is the map cell of the shown axes.
    view.SetSlice(1, 0, 0);
    const std::int64_t index = view.IndexAt(MapPoint{1.0, 0.0}, view.Slice(), 0);
    // Trace with slice 1 and point (1, 0). Type 10 gives column 1, row 0, frame 1. Type 11 gives
    // column 1, frame 0, row 1. Type 12 gives row 1, frame 0, column 1. The last two end in the
    // same cell.
    const std::int64_t expected = c.type == 10 ? view.Map().LinearIndex(1, 0, 1, 0)
                                  : c.type == 11 ? view.Map().LinearIndex(1, 1, 0, 0)
                                                 : view.Map().LinearIndex(1, 1, 0, 0);
    EXPECT_EQ(index, expected) << c.type;
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Paste: the map of a view of another document is added into this one.
TEST(ColorPasteTest, CombinesTheSourceOfAnotherDocumentOnly) {
  CKestrelDoc mine{Host()};
  CKestrelDoc other{Host()};
  viewtest::BuildSmallTree(mine);
  viewtest::BuildSmallTree(other);
  auto open = [](CKestrelDoc& document, const char* title) {
    auto request = std::make_unique<ViewRequest>();
    request->references[0] = document.Tree().FindNode("Root/entry1/Q4/ADET1/data", "", request::kNoChange);
    auto view = std::make_unique<CViewColor>(document, std::move(request));
    view->setWindowTitle(title);
    view->OnInitialUpdate();
    return view;
  };
  auto target = open(mine, "a.nxs:2");
  auto sameDocument = open(mine, "a.nxs:3");
  auto source = open(other, "b.nxs:2");
  ASSERT_EQ(target->Map().Dims(), 3);
  const std::vector<CViewPlus*> views{target.get(), sameDocument.get(), source.get()};
  // A lambda without captures can still use a variable of static storage, so the hook reads the
  // source name set before each paste.
  static QString sourceName;
  PasteDialogHooks().views = &views;
  PasteDialogHooks().runPaste = [](CPasteDlg& dialog) {
    dialog.sourceWindow = sourceName;
    dialog.operation = 1;  // Add
    dialog.factor = 2.0;
    return true;
  };
  MessageCapture catcher;
  // This source shares the target's document, so the paste is refused with a message and the map
  // keeps its values.
  sourceName = "a.nxs:3";
  PasteIntoView(*target);
  EXPECT_EQ(catcher.Messages(), std::vector<std::string>{"Source  Window not found"});
  // Cell (1, 1, 2) holds element (2 * 2 + 1) * 2 + 1 = 11.
  EXPECT_EQ(target->Map().Data(1, 1, 2), 11.0);
  sourceName = "b.nxs:2";
  PasteIntoView(*target);
  // The paste from the other document adds no further message.
  EXPECT_EQ(catcher.Messages().size(), 1u);
  // Cell (i, j, k) holds element (k * 2 + j) * 2 + i, plus twice the source's.
  EXPECT_EQ(target->Map().Value(1, 1, 2), 33.0);
  EXPECT_EQ(target->Map().Value(0, 0, 0), 0.0);
  // The hooks are reset so that they do not reach later tests.
  PasteDialogHooks() = PasteHooks{};
}

}  // namespace
}  // namespace kestrel
