// CView2D: conversions, cell lookup, read-out, copying curves and the drawn
// page (plot, axes and titles where the layout puts them).
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPrinter>

#include "GraphicTestSupport.h"
#include "app/CommandIds.h"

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
  const QString file = QDir::temp().filePath("kestrel-graphic-print-test.pdf");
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
