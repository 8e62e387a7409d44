// CView2D: conversions, cell lookup, read-out, copying curves, the drawn
// page (plot, axes and titles where the layout puts them), and the curves of
// datasets: loading, symbols, error bars, offsets, window markers, the curve
// page of the parameter sheet and the "2D View" of the tree view.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPrinter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>

#include "../../app/AppFixture.h"
#include "../GraphicTestSupport.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "graphics/shared/GraphicParameterSheet.h"
#include "nexus/NexusTree.h"
#include "views/CKestrelView.h"
#include "support/NamedAxesFile.h"
#include "support/TestFolder.h"

namespace kestrel::graphictest {
namespace {

using viewtest::Host;

TEST(View2D, ConversionsRoundTripOverThePlot) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  view.SetDefaultRange(-2.5, 7.5, 100, 300);
  view.LayOut(QSize(640, 480));
  const QRect plot = view.PlotRect();
  EXPECT_EQ(view.RealToScreen(-2.5, 100), QPoint(plot.left(), plot.top() + plot.height()));
  EXPECT_EQ(view.RealToScreen(7.5, 300), QPoint(plot.left() + plot.width(), plot.top()));
  for (int sx = plot.left(); sx <= plot.left() + plot.width(); sx += 7) {
    for (int sy = plot.top(); sy <= plot.top() + plot.height(); sy += 11) {
      const MapPoint real = view.ScreenToReal(QPoint(sx, sy));
      const QPoint back = view.RealToScreen(real.x, real.y);
      EXPECT_LE(std::abs(back.x() - sx), 1) << sx;
      EXPECT_LE(std::abs(back.y() - sy), 1) << sy;
    }
  }
  const MapPoint mid = view.ScreenToReal(view.RealToScreen(2.5, 200));
  EXPECT_NEAR(mid.x, 2.5, 10.0 / plot.width());
  EXPECT_NEAR(mid.y, 200, 200.0 / plot.height());
  // Without a range there is no real point, and nothing breaks.
  view.Parameters().X().minimum = EMPTY;
  EXPECT_EQ(view.ScreenToReal(QPoint(300, 200)).x, EMPTY);
  EXPECT_EQ(view.RealToScreen(1.0, 200).x(), plot.left());
}

TEST(View2D, IndexAtFindsTheCellOfAPointInItsPlane) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  DoubleMap& map = view.Map();
  ASSERT_TRUE(map.Create(4, 3, 2));  // axis values 0..3, 0..2, 0..1
  struct Case {
    double x, y;
    int slice;
    std::int64_t index;
  };
  const Case cases[] = {
      {0.0, 0.0, 0, 0},    {1.4, 2.2, 1, 1 + 4 * (2 + 3 * 1)}, {1.5, 0.0, 0, 2}, {3.49, 1.0, 0, 3 + 4},
      {-0.4, 0.0, 0, 0},   {-0.6, 0.0, 0, -1},                 {3.6, 0.0, 0, -1}, {0.0, 2.7, 0, -1},
      {0.0, 0.0, 2, -1},   {EMPTY, 0.0, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.IndexAt({c.x, c.y}, c.slice, 0), c.index) << c.x << "," << c.y << " slice " << c.slice;
  }
  ASSERT_TRUE(map.Create(1, 5));  // a single cell on the X axis
  EXPECT_EQ(view.IndexAt({123.0, 4.0}, 0, 0), 4);
}

TEST(View2D, StatusTextReadsTheNearestCellOfTheCurve) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  DoubleMap& map = view.Map();
  ASSERT_TRUE(map.Create(5));
  for (int i = 0; i < 5; ++i) map.Add(10.0 * i, 2.0, i);
  map.Axis(1)->SetValue(3, EMPTY);  // shown at its index
  EXPECT_EQ(view.StatusText({1, 2}, {1.2, 0.5}), "Double Map is not up-to-date.");
  view.SetUpToDate(true);
  EXPECT_EQ(view.StatusText({1, 2}, {EMPTY, 0.5}), "Unknown Position");
  EXPECT_EQ(view.StatusText({1, 2}, {1.2, 0.5}), "Real (1.20,0.50) - Pos. 1.00 Int(5.00) = 10.00/2.00*1.00");
  EXPECT_EQ(view.StatusText({1, 2}, {2.9, 7.0}), "Real (2.90,7.00) - Pos. 3.00 Int(15.00) = 30.00/2.00*1.00");
  ASSERT_TRUE(map.Create(3, 3));  // not a curve
  EXPECT_EQ(view.StatusText({1, 2}, {1.0, 2.0}), "Screen (1,2)  Real (1.000000,2.000000)");
}

TEST(View2D, CopyDataTupleWritesEveryLayerAndMarksMissingValues) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  DoubleMap& map = view.Map();
  ASSERT_TRUE(map.Create(3));
  for (int i = 0; i < 3; ++i) map.Add(4.0 * (i + 1), 2.0, i);
  DoubleMap* second = map.AppendMap(2);
  ASSERT_NE(second, nullptr);
  second->Add(9.0, 1.0, 0);  // cell 1 of the second layer stays empty
  view.SetUpToDate(true);
  ASSERT_TRUE(view.OnCommand(cmd::kCopyDataTuple));
  const QStringList rows = view.copied.split('\n');
  ASSERT_EQ(rows.size(), 4);  // three rows and the end
  EXPECT_EQ(rows[0].toStdString(),
            "              0 \t               2 \t               1\t              0 \t               9 \t               3");
  EXPECT_EQ(rows[1].toStdString(), "              1 \t               4 \t         1.41421\t              1 \t \t");
  EXPECT_EQ(rows[2].toStdString(), "              2 \t               6 \t         1.73205\t              2 \t \t");
  EXPECT_TRUE(view.messages.empty());
}

// The drawn page: a 3 x 2 map over 0..3 x 0..2 with one positive cell.
TEST(View2D, RenderedPagePutsPlotAxesAndTitlesWhereTheLayoutSays) {
  CKestrelDoc document(Host());
  auto request = std::make_unique<ViewRequest>();
  request->title = "Known Map";
  request->subtitle = "from a test";
  CellView view(document, std::move(request));
  DoubleMap& map = view.Map();
  ASSERT_TRUE(map.Create(3, 2));
  map.Add(5.0, 1.0, 2, 1);
  view.Parameters().X().title = "Channel";
  view.Parameters().Y().variable = "Step";
  view.OnInitialUpdate();
  view.SetDefaultRange(0, 3, 0, 2);
  view.resize(600, 500);

  // While the map is calculated only the waiting text is drawn.
  QImage waiting = view.grab().toImage();
  const auto dark = [](const QImage& image, const QRect& box) {
    int count = 0;
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y) {
      for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x) {
        if (qGray(image.pixel(x, y)) < 100) ++count;
      }
    }
    return count;
  };
  EXPECT_GT(dark(waiting, QRect(0, 0, 300, 20)), 20);
  EXPECT_EQ(dark(waiting, QRect(0, 40, 600, 460)), 0);

  view.SetUpToDate(true);
  view.OnUpdate(0x2C, nullptr);
  const QImage page = view.grab().toImage();
  const QRect plot = view.PlotRect();
  // 600 x 500: margins 75 (60 is 12 %), 450 x 350 left, square plot of 350.
  EXPECT_EQ(plot, QRect(75, 75, 350, 350));
  // The frame on all four edges, the interior white apart from the cells.
  EXPECT_GT(dark(page, QRect(plot.left() - 1, plot.top() + 100, 3, 100)), 50);
  EXPECT_GT(dark(page, QRect(plot.left() + 100, plot.top() + plot.height() - 1, 100, 3)), 50);
  EXPECT_GT(dark(page, QRect(plot.left() + plot.width() - 1, plot.top() + 100, 3, 100)), 50);
  EXPECT_GT(dark(page, QRect(plot.left() + 100, plot.top() - 1, 100, 3)), 50);
  EXPECT_EQ(dark(page, QRect(plot.left() + 40, plot.top() + 60, 100, 100)), 0);
  // The positive cell (2, 1) is the plot's upper right sixth.
  const QColor cell = page.pixelColor(view.RealToScreen(2.5, 1.5));
  EXPECT_EQ(cell, QColor(Qt::red));
  EXPECT_EQ(page.pixelColor(view.RealToScreen(0.5, 1.5)), QColor(Qt::white));
  // Title and subtitle over the plot at a third and two thirds of the top margin.
  EXPECT_GT(dark(page, QRect(plot.left(), 25 - 6, plot.width(), 12)), 20);
  EXPECT_GT(dark(page, QRect(plot.left(), 50 - 5, plot.width(), 10)), 20);
  EXPECT_EQ(dark(page, QRect(0, 0, plot.left() - 10, plot.top() - 10)), 0);
  // Labels and axis title below the plot, labels and the turned title left of it.
  const int below = plot.top() + plot.height();
  EXPECT_GT(dark(page, QRect(plot.left() - 10, below + 6, plot.width() + 20, 16)), 20);
  EXPECT_GT(dark(page, QRect(plot.left() + plot.width() / 2 - 60, below + 20, 120, 25)), 20);
  EXPECT_GT(dark(page, QRect(plot.left() - 40, plot.top(), 35, plot.height())), 20);
  EXPECT_GT(dark(page, QRect(0, plot.top() + plot.height() / 2 - 30, plot.left() - 30, 60)), 10);
  // Nothing right of the plot but the slice label would be there (slice 0: none).
  EXPECT_EQ(dark(page, QRect(plot.left() + plot.width() + 20, 0, 150, 500)), 0);

  // The export image draws the same page at its own size and keeps the
  // window's layout for the mouse.
  const QImage big = view.RenderImage(QSize(1200, 1000));
  EXPECT_EQ(big.pixelColor(plot.left() * 2 + 500, plot.top() * 2 + 100), QColor(Qt::red));
  EXPECT_EQ(view.PlotRect(), plot);
}

}  // namespace
}  // namespace kestrel::graphictest

namespace kestrel::graphictest {
namespace {

TEST(View2D, PrintingDrawsThePageAndKeepsTheWindowLayout) {
  CKestrelDoc document(viewtest::Host());
  CellView view(document, nullptr);
  ASSERT_TRUE(view.Map().Create(3, 2));
  view.SetDefaultRange(0, 3, 0, 2);
  view.SetUpToDate(true);
  view.LayOut(QSize(400, 300));
  const QRect plot = view.PlotRect();
  const QString file = QString::fromStdString((kestrel::testsupport::CurrentTestFolder("kestrel-graphic") / "print.pdf").string());
  QFile::remove(file);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  view.PrintOn(printer);
  EXPECT_GT(QFileInfo(file).size(), 500);
  EXPECT_EQ(view.PlotRect(), plot);
  QFile::remove(file);
}

}  // namespace
}  // namespace kestrel::graphictest

// ---- Curves of a dataset ----

namespace kestrel::graphictest {
namespace {

constexpr std::uint32_t kRed = 0x0000FF;   // 0x00BBGGRR
constexpr std::uint32_t kBlue = 0xFF0000;

// A document with datasets under Root/entry1 and line views on them, laid
// out for a 600 x 500 window (the size of the rendered images).
class LineViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NexusTree& tree = document_.Tree();
    tree.SetLoader(nullptr);
    root_ = tree.CreateRoot();
    root_->InsertGroup("entry1", "NXentry");
    tree.SetTreeComplete(true);
  }
  NXdaten* Add(const std::string& name, const std::vector<double>& values, std::vector<std::int32_t> dims = {}) {
    if (dims.empty()) dims = {static_cast<std::int32_t>(values.size())};
    return root_->InsertByPath("entry1/" + name, nxtype::kFloat64, viewtest::Values(values), dims);
  }
  std::unique_ptr<CellView> Open(NXattribute* node) {
    auto request = std::make_unique<ViewRequest>();
    request->references[0] = node;
    auto view = std::make_unique<CellView>(document_, std::move(request));
    view->LayOut(kSize);
    view->OnInitialUpdate();
    return view;
  }
  // Only the symbols (or only what the test switches on) of layer 1.
  static CurveRecord& Plain(CellView& view) {
    CurveRecord& record = *view.Curves().Record(1, 1);
    record.line = 0;
    record.showName = 0;
    record.symbol = 4;
    return record;
  }
  static bool IsBlack(QRgb p) { return qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60; }
  static int Count(const QImage& image, const QRect& box, bool (*test)(QRgb)) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) n += test(image.pixel(x, y)) ? 1 : 0;
    }
    return n;
  }

  static constexpr QSize kSize{600, 500};
  CKestrelDoc document_{viewtest::Host()};
  NXdaten* root_ = nullptr;
};

TEST_F(LineViewTest, Rank1DatasetGivesOneCurveDrawnWithItsSymbols) {
  std::vector<double> values(100);
  for (int i = 0; i < 100; ++i) values[static_cast<std::size_t>(i)] = (i % 10) * 5 + 20;  // 20 ... 65
  auto view = Open(Add("counts", values));
  ASSERT_TRUE(view->IsUpToDate());
  const DoubleMap& map = view->Map();
  ASSERT_EQ(map.Dims(), 1);
  EXPECT_EQ(map.AxisSize(1), 100);
  EXPECT_EQ(map.Next(), nullptr);
  ASSERT_EQ(view->Curves().layers, 1);
  EXPECT_EQ(view->Curves().Record(1, 1)->present, 1);
  EXPECT_EQ(view->Curves().monitor, 1.0);  // EMPTY became 1
  EXPECT_EQ(view->Parameters().X().minimum, 0.0);
  EXPECT_EQ(view->Parameters().X().maximum, 100.0);
  EXPECT_EQ(view->Parameters().Y().minimum, 20.0);
  EXPECT_EQ(view->Parameters().Y().maximum, 65.0);

  // Filled squares of half size 350 / 1300 x 20 = 5.4 pixels at the points.
  CurveRecord& record = Plain(*view);
  record.symbol = 3;
  record.symbolSize = 20;
  record.symbolColor = kRed;
  QImage image = view->RenderImage(kSize);
  for (int i : {0, 13, 56, 99}) {
    EXPECT_EQ(image.pixelColor(view->RealToScreen(i, values[static_cast<std::size_t>(i)])), QColor(Qt::red)) << i;
  }
  EXPECT_EQ(image.pixelColor(view->RealToScreen(2, 60)), QColor(Qt::white));
  // Empty squares leave their centre white; no symbol draws nothing.
  record.symbol = 2;
  image = view->RenderImage(kSize);
  const QPoint centre = view->RealToScreen(13, values[13]);
  EXPECT_EQ(image.pixelColor(centre), QColor(Qt::white));
  EXPECT_NE(image.pixelColor(centre + QPoint(5, 0)), QColor(Qt::white));
  record.symbol = 4;
  image = view->RenderImage(kSize);
  EXPECT_EQ(image.pixelColor(centre + QPoint(5, 0)), QColor(Qt::white));
  // Everything stays inside the plot: the clipped curve does not reach the
  // margins even when zoomed in.
  view->PushZoom({40, 30, 60, 50});
  record.line = 1;
  record.symbol = 3;
  record.lineColor = kRed;
  image = view->RenderImage(kSize);
  const QRect plot = view->PlotRect();
  EXPECT_GT(Count(image, plot.adjusted(2, 2, -2, -2), [](QRgb p) { return QColor(p) == QColor(Qt::red); }), 100);
  EXPECT_EQ(Count(image, QRect(0, plot.bottom() + 2, kSize.width(), 20),
                  [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 100; }),
            0);
  EXPECT_TRUE(view->messages.empty());
}

TEST_F(LineViewTest, RankTwoAndThreeGiveOneCurvePerLayerWithOffsets) {
  std::vector<double> grid(24);
  for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = static_cast<double>(k);
  auto view = Open(Add("frames", grid, {2, 3, 4}));
  ASSERT_TRUE(view->IsUpToDate());
  ASSERT_NE(view->Map().Next(), nullptr);
  EXPECT_EQ(view->Map().Next()->Next(), nullptr);
  EXPECT_EQ(view->Curves().layers, 2);
  EXPECT_DOUBLE_EQ(view->Map().Next()->Value(3), (15.0 + 19.0 + 23.0) / 3.0);
  EXPECT_EQ(view->Parameters().X().maximum, 4.0);
  EXPECT_DOUBLE_EQ(view->Parameters().Y().minimum, 4.0);
  EXPECT_DOUBLE_EQ(view->Parameters().Y().maximum, 19.0);

  // "Last Index" on a rank-2 dataset: one curve per column.
  auto image = Open(Add("image", std::vector<double>(grid.begin(), grid.begin() + 12), {3, 4}));
  EXPECT_EQ(image->Curves().layers, 3);
  image->Parameters().X().variable = "Last Index";
  image->OnUpdate(graphichint::kRecalculate, nullptr);
  EXPECT_EQ(image->Curves().layers, 4);
  EXPECT_EQ(image->Parameters().X().maximum, 3.0);  // the ranges follow until the user zooms
  EXPECT_EQ(image->Map().ChainedMap(2)->Data(1), 6.0);

  // Layer 2 is drawn Distance higher; an invisible layer is not drawn.
  CurveParameters& curves = image->Curves();
  for (int l = 1; l <= 4; ++l) {
    CurveRecord& r = *curves.Record(l, 1);
    r.line = 0;
    r.showName = 0;
    r.symbol = 3;
    r.symbolSize = 30;
    r.symbolColor = l == 2 ? kBlue : kRed;
    r.visible = l == 2 ? 1 : 0;
  }
  curves.distance = 0.5;
  const QImage page = image->RenderImage(kSize);
  EXPECT_EQ(page.pixelColor(image->RealToScreen(0, 1.5)), QColor(Qt::blue));  // element 1, shifted by 0.5
  EXPECT_EQ(page.pixelColor(image->RealToScreen(1, 6.0)), QColor(Qt::white));  // layer 3 hidden
}

TEST_F(LineViewTest, CurveWithoutValidPointIsReportedOncePerLoad) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto view = Open(Add("broken", {nan, nan, nan}));
  ASSERT_TRUE(view->IsUpToDate());
  view->RenderImage(kSize);
  view->RenderImage(kSize);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->messages, std::vector<std::string>{"No data found in matrix."});
  view->OnUpdate(graphichint::kRecalculate, nullptr);
  view->RenderImage(kSize);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->messages.size(), 2u);
}

TEST_F(LineViewTest, NodesWithoutCurvesAreToldAndGiveAnEmptyPlot) {
  auto group = Open(root_->FindChildByPath("Root/entry1"));
  EXPECT_TRUE(group->IsUpToDate());  // not the waiting text for ever
  EXPECT_EQ(group->Map().Dims(), 0);
  ASSERT_EQ(group->messages.size(), 1u);
  auto rank4 = Open(Add("rank4", std::vector<double>(16, 1.0), {2, 2, 2, 2}));
  ASSERT_EQ(rank4->messages.size(), 1u);
  EXPECT_NE(rank4->messages[0].find("rank"), std::string::npos);
  // Data that never arrive (no file behind this tree).
  auto unread = Open(root_->InsertByPath("entry1/unread", nxtype::kInt16, DataBuffer(), {10}));
  ASSERT_EQ(unread->messages.size(), 1u);
  rank4->RenderImage(kSize);  // draws axes only
}

TEST_F(LineViewTest, MonitorZeroPlotsTheRawDataWithoutErrorBars) {
  // 10, then 40 and 100 alternating: the range is 10 ... 100.
  std::vector<double> values(20);
  for (int i = 0; i < 20; ++i) values[static_cast<std::size_t>(i)] = i == 0 ? 10.0 : i % 2 == 0 ? 40.0 : 100.0;
  auto view = Open(Add("counts", values));
  ASSERT_EQ(view->Parameters().Y().minimum, 10.0);
  CurveRecord& record = Plain(*view);
  record.errorBars = 1;
  record.errorPen = 3;
  record.errorColor = kBlue;
  // Monitor 1: the bar of point 4 (40 counts) spans 40 -+ 6.3.
  QImage image = view->RenderImage(kSize);
  EXPECT_EQ(image.pixelColor(view->RealToScreen(4, 44)), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(view->RealToScreen(4, 50)), QColor(Qt::white));
  view->Curves().monitor = 0.0;
  image = view->RenderImage(kSize);
  EXPECT_EQ(image.pixelColor(view->RealToScreen(4, 44)), QColor(Qt::white));

  // The symbols sit at the raw data with Monitor 0, at value x Monitor else.
  record.errorBars = 0;
  record.symbol = 3;
  record.symbolSize = 20;
  record.symbolColor = kRed;
  image = view->RenderImage(kSize);
  EXPECT_EQ(image.pixelColor(view->RealToScreen(4, 40)), QColor(Qt::red));
  view->Curves().monitor = 2.0;
  image = view->RenderImage(kSize);
  EXPECT_EQ(image.pixelColor(view->RealToScreen(4, 40)), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(view->RealToScreen(4, 80)), QColor(Qt::red));
  // The copied tuples use the same Monitor.
  ASSERT_TRUE(view->OnCommand(cmd::kCopyDataTuple));
  EXPECT_TRUE(view->copied.startsWith("              0 \t              20 \t         6.32456\n")) << view->copied.left(60).toStdString();
}

TEST_F(LineViewTest, WindowMarkersHatchOutsideTheWindowOnly) {
  auto view = Open(Add("counts", std::vector<double>(100, 3.0)));
  view->Curves().Record(1, 1)->visible = 0;
  const QRect plot = view->PlotRect();
  const int top = plot.top() + 5;
  const int height = plot.height() - 10;
  auto columns = [&](double from, double to) {
    const int a = view->RealToScreen(from, 0).x();
    const int b = view->RealToScreen(to, 0).x();
    return QRect(a, top, b - a, height);
  };
  view->SetMarkers(20, 70);
  QImage image = view->RenderImage(kSize);
  EXPECT_GT(Count(image, columns(1, 18), IsBlack), 200);
  EXPECT_EQ(Count(image, columns(22, 68), IsBlack), 0);
  EXPECT_GT(Count(image, columns(72, 99), IsBlack), 200);
  EXPECT_EQ(image.pixelColor(view->RealToScreen(20, 3)), QColor(100, 0, 0));
  EXPECT_EQ(image.pixelColor(view->RealToScreen(70, 3.5)), QColor(100, 0, 0));

  // Markers beyond the range are drawn at its edges: nothing to hatch.
  view->SetMarkers(-50, 500);
  image = view->RenderImage(kSize);
  EXPECT_EQ(Count(image, columns(3, 97), IsBlack), 0);  // clear of the Y ticks
  EXPECT_EQ(image.pixelColor(QPoint(plot.left() + plot.width(), plot.center().y())), QColor(100, 0, 0));
}

// "Graphic Parameter" of the view, answered by `act` and OK.
void RunSheet(CellView& view, const std::function<void(QDialog&)>& act) {
  GraphicParameter::Install();
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!sheet) return;
    timer.stop();
    act(*sheet);
    sheet->accept();
  });
  timer.start();
  view.OnCommand(cmd::kGraphicParameter);
}

TEST_F(LineViewTest, GraphicParameterSheetShowsTheCurvePageAndOkRedraws) {
  auto view = Open(Add("image", {1, 2, 3, 4, 5, 6}, {2, 3}));
  ASSERT_EQ(view->Curves().layers, 2);
  bool pageFound = false;
  view->hints.clear();
  RunSheet(*view, [&](QDialog& sheet) {
    auto* tabs = sheet.findChild<QTabWidget*>();
    for (int t = 0; tabs && t < tabs->count(); ++t) pageFound |= tabs->tabText(t) == "2D Parameter";
    if (auto* monitor = sheet.findChild<QLineEdit*>("1469")) monitor->setText("2");
    // The X axis page is the second tab.
    if (auto* variable = tabs ? tabs->widget(1)->findChild<QComboBox*>("1007") : nullptr) {
      variable->setEditText("Last Index");
    }
  });
  EXPECT_TRUE(pageFound);
  EXPECT_EQ(view->Curves().monitor, 2.0);
  EXPECT_EQ(view->Parameters().X().variable, "Last Index");
  EXPECT_EQ(view->Curves().layers, 3);  // the new variable loaded the columns
  // One update redraws and, for the changed axis variable, recalculates.
  EXPECT_NE(std::find(view->hints.begin(), view->hints.end(), graphichint::kAxisVariable), view->hints.end());
}

// A curve is not drawn across cells without data (the gap between two
// detectors of a powder diagram); "Logarithmic Y" shows decades and leaves
// out intensities that are not above 0.
TEST_F(LineViewTest, LinesStopAtGapsAndLogarithmicYShowsDecades) {
  const double gap = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {1, 10, 100, gap, gap, 1000, 0, 10000, 100};
  auto view = Open(Add("counts", values));
  ASSERT_TRUE(view->IsUpToDate());
  CurveRecord& record = Plain(*view);
  record.line = 1;
  record.lineColor = kRed;
  auto redNear = [&](const QImage& image, double x, double y) {
    const QPoint at = view->RealToScreen(x, y);
    return Count(image, QRect(at - QPoint(2, 2), QSize(5, 5)),
                 [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 100 && qBlue(p) < 100; }) > 0;
  };
  QImage image = view->RenderImage(kSize);
  EXPECT_TRUE(redNear(image, 1.5, 55.0));     // from 10 to 100
  EXPECT_FALSE(redNear(image, 3.5, 550.0));   // nothing from 100 across the gap to 1000
  EXPECT_TRUE(redNear(image, 5.5, 500.0));    // from 1000 to 0
  EXPECT_EQ(view->Parameters().Y().minimum, 0.0);

  bool ticked = false;
  RunSheet(*view, [&](QDialog& sheet) {
    auto* box = sheet.findChild<QCheckBox*>(QStringLiteral("LogarithmicY"));
    ASSERT_NE(box, nullptr);
    box->click();
    ticked = true;
  });
  ASSERT_TRUE(ticked);
  ASSERT_TRUE(view->Curves().logY);
  // The new scale loaded the curve again, with fresh drawing settings.
  CurveRecord& again = Plain(*view);
  again.line = 1;
  again.lineColor = kRed;
  // Decades 0 (1) to 4 (10000), a tenth of a decade beyond.
  EXPECT_NEAR(view->Parameters().Y().minimum, -0.1, 1e-12);
  EXPECT_NEAR(view->Parameters().Y().maximum, 4.1, 1e-12);
  image = view->RenderImage(kSize);
  EXPECT_TRUE(redNear(image, 0.5, 0.5));    // from 1 to 10: straight on a log scale
  EXPECT_TRUE(redNear(image, 1.5, 1.5));
  EXPECT_FALSE(redNear(image, 3.5, 2.5));   // the gap
  EXPECT_FALSE(redNear(image, 6.0, 3.5));   // 0 is left out: no line from 1000 to 10000
  EXPECT_TRUE(redNear(image, 7.5, 3.0));    // from 10000 to 100

  // Back to the linear scale: the range follows the curve again.
  RunSheet(*view, [](QDialog& sheet) { sheet.findChild<QCheckBox*>(QStringLiteral("LogarithmicY"))->click(); });
  EXPECT_FALSE(view->Curves().logY);
  EXPECT_EQ(view->Parameters().Y().minimum, 0.0);
  EXPECT_EQ(view->Parameters().Y().maximum, 10000.0);
}

// "Keep Data Aspect" gives one unit of X the length of one unit of Y: a
// detector of 487 x 195 pixels is not squeezed into a square.
TEST_F(LineViewTest, KeepDataAspectShapesThePlotLikeTheRanges) {
  auto view = Open(Add("counts", {0, 1, 2, 3}));
  view->PushZoom({0.0, 0.0, 487.0, 195.0});
  view->LayOut(kSize);
  const QRect square = view->PlotRect();
  EXPECT_NEAR(double(square.width()) / square.height(), 1.0, 0.02);  // the diagram ratio 1
  RunSheet(*view, [](QDialog& sheet) {
    auto* box = sheet.findChild<QCheckBox*>(QStringLiteral("KeepDataAspect"));
    ASSERT_NE(box, nullptr);
    box->click();
  });
  ASSERT_TRUE(view->Parameters().main.keepAspect);
  view->LayOut(kSize);
  const QRect kept = view->PlotRect();
  EXPECT_NEAR(double(kept.width()) / kept.height(), 487.0 / 195.0, 0.02);
  EXPECT_LE(kept.right(), kSize.width());
  // Zoomed into a tall window the plot turns tall.
  view->PushZoom({100.0, 0.0, 150.0, 100.0});
  view->LayOut(kSize);
  EXPECT_NEAR(double(view->PlotRect().width()) / view->PlotRect().height(), 0.5, 0.02);
}

class View2DFromTreeTest : public test::AppFixture {};

TEST_F(View2DFromTreeTest, TwoDViewOfADatasetOpensALineView) {
  const std::string path = test::SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  CKestrelApp& app = StartApp(QString::fromStdString(path));
  ASSERT_EQ(app.Documents().size(), 1u);
  CKestrelDoc* document = app.Documents().front();
  ASSERT_TRUE(test::WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  EXPECT_TRUE(HasViewTemplate(0));
  EXPECT_TRUE(HasViewTemplate(1));
  CKestrelView* tree = nullptr;
  for (CChildFrame* frame : app.FramesOf(document)) {
    if (auto* view = dynamic_cast<CKestrelView*>(frame->View())) tree = view;
  }
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->SelectPath("Root/entry_1/Q4/ADET1/data"));  // [2, 256, 256], not yet read
  const std::size_t before = app.FramesOf(document).size();
  tree->OnCommand(cmd::kView2D);
  const std::vector<CChildFrame*> frames = app.FramesOf(document);
  ASSERT_EQ(frames.size(), before + 1);
  auto* line = dynamic_cast<CView2D*>(frames.back()->View());
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line->ViewClassName(), "CView2D");
  ASSERT_TRUE(test::WaitUntil([&] { return line->IsUpToDate(); }));
  EXPECT_EQ(line->Curves().layers, 2);  // one curve per frame
  EXPECT_EQ(line->Map().AxisSize(1), 256);
  EXPECT_EQ(line->Title(), "RAW Data View");
  EXPECT_TRUE(Messages().empty());
}


// Graphic Parameter ▸ 2D Parameter ▸ Monitor typed in and OK: the curve is
// scaled by the new Monitor and stays within the plot (before, it left the
// Y range until View ▸ Refresh).
TEST_F(View2DFromTreeTest, ANewMonitorKeepsTheCurveInThePlot) {
  const std::string path = test::SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  CKestrelApp& app = StartApp(QString::fromStdString(path));
  CKestrelDoc* document = app.Documents().front();
  ASSERT_TRUE(test::WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  CMainFrame& main = *app.MainFrame();
  CKestrelView* tree = nullptr;
  for (CChildFrame* frame : app.FramesOf(document)) {
    if (auto* view = dynamic_cast<CKestrelView*>(frame->View())) {
      tree = view;
      main.ActivateFrame(frame);
    }
  }
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->SelectPath("Root/entry_1/Q4/ADET1/data"));
  main.UpdateCommands();
  main.Action(cmd::kView2D)->trigger();
  auto* line = dynamic_cast<CView2D*>(app.FramesOf(document).back()->View());
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return line->IsUpToDate(); }));
  const double top = line->Parameters().Y().maximum;
  ASSERT_GT(top, 0.0);

  bool answered = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!sheet) return;
    timer.stop();
    auto* monitor = sheet->findChild<QLineEdit*>(QStringLiteral("1469"));
    ASSERT_NE(monitor, nullptr);
    monitor->selectAll();
    monitor->del();
    QTest::keyClicks(monitor, QStringLiteral("1000"));
    answered = true;
    sheet->accept();
  });
  timer.start();
  main.UpdateCommands();
  main.Action(cmd::kGraphicParameter)->trigger();
  ASSERT_TRUE(answered);
  EXPECT_EQ(line->Curves().monitor, 1000.0);
  ASSERT_TRUE(test::WaitUntil([&] { return line->IsUpToDate(); }));
  // Every value as drawn (value / reference x Monitor) lies in the Y range.
  const GraphicAxisValues& y = line->Parameters().Y();
  int inside = 0;
  int points = 0;
  for (const DoubleMap* map = &line->Map(); map != nullptr; map = map->Next()) {
    for (int i = 0; i < map->AxisSize(1); ++i) {
      const double data = map->Data(i);
      const double reference = map->Reference(i);
      if (data == EMPTY || reference == EMPTY || reference == 0.0) continue;
      const double shown = data / reference * 1000.0;
      ++points;
      inside += shown >= y.minimum - 1e-9 && shown <= y.maximum + 1e-9 ? 1 : 0;
    }
  }
  ASSERT_GT(points, 0);
  EXPECT_EQ(inside, points) << "Y range " << y.minimum << " ... " << y.maximum;
  EXPECT_TRUE(Messages().empty());
}


// Datasets that name their axes ("axis"/"primary" beside a signal, "axes" on
// the NXdata group): "2D View" and "Color View" show them with their names
// and units; a named axis that is missing leaves the index.
TEST_F(View2DFromTreeTest, NamedNexusAxesAreTheAxesOfTheViews) {
  QTemporaryDir folder;
  const std::string path = folder.filePath(QStringLiteral("dmc.hdf")).toStdString();
  ASSERT_TRUE(testsupport::WriteNamedAxesFile(path));
  CKestrelApp& app = StartApp(QString::fromStdString(path));
  ASSERT_EQ(app.Documents().size(), 1u);
  CKestrelDoc* document = app.Documents().front();
  ASSERT_TRUE(test::WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  CMainFrame& main = *app.MainFrame();
  auto open = [&](const char* dataset, int command) -> CView2D* {
    for (CChildFrame* frame : app.FramesOf(document)) {
      if (auto* tree = dynamic_cast<CKestrelView*>(frame->View())) {
        main.ActivateFrame(frame);
        if (!tree->SelectPath(dataset)) return nullptr;
        const std::size_t before = app.FramesOf(document).size();
        main.UpdateCommands();
        main.Action(command)->trigger();
        if (app.FramesOf(document).size() != before + 1) return nullptr;
        auto* view = dynamic_cast<CView2D*>(app.FramesOf(document).back()->View());
        if (view == nullptr || !test::WaitUntil([&] { return view->IsUpToDate(); })) return nullptr;
        return view;
      }
    }
    return nullptr;
  };

  CView2D* line = open("Root/entry1/data1/counts", cmd::kView2D);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->Map().AxisSize(1), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(line->Map().Axis(1)->Value(i), testsupport::kNamedTwoTheta[static_cast<std::size_t>(i)]);
  EXPECT_DOUBLE_EQ(line->Parameters().X().minimum, 18.3);
  EXPECT_DOUBLE_EQ(line->Parameters().X().maximum, 98.1);
  EXPECT_EQ(line->Parameters().X().title, "two_theta (degree)");
  EXPECT_EQ(line->Parameters().Y().title, "counts");
  // The read-out names the angle of the nearest point.
  EXPECT_TRUE(line->StatusText({0, 0}, {58.0, 30.0}).contains(QStringLiteral("Pos. 58.20")));

  CView2D* image = open("Root/entry1/data2/image", cmd::kViewCreate2);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->Map().Dims(), 2);
  EXPECT_EQ(image->Map().Axis(1)->Value(4), 98.1);
  EXPECT_EQ(image->Map().Axis(2)->Value(2), 2.0);  // no axis named for the rows
  EXPECT_EQ(image->Parameters().X().title, "two_theta (degree)");
  EXPECT_EQ(image->Parameters().Y().title, "");
  // Half a step (9.975) beyond the first and the last angle.
  EXPECT_NEAR(image->Parameters().X().minimum, 18.3 - 9.975, 1e-9);
  EXPECT_NEAR(image->Parameters().X().maximum, 98.1 + 9.975, 1e-9);

  CView2D* plain = open("Root/entry1/data3/counts", cmd::kView2D);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Map().Axis(1)->Value(3), 3.0);
  EXPECT_EQ(plain->Parameters().X().maximum, 5.0);
  EXPECT_EQ(plain->Parameters().X().title, "");
}

}  // namespace
}  // namespace kestrel::graphictest
