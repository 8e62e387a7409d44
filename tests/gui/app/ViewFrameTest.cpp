// Child frames: the view-template table, titles and window numbers.
#include "AppFixture.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "UserPath.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <set>

namespace kestrel::test {
namespace {

// The title is the base, then three spaces and the suffix when there is one, and it is cut to 1024
// characters: "demo.nxs:3" (10) plus 3 spaces plus 2000 x's makes 2013 characters, so only 1011
// x's remain.
TEST(ChildFrameTitle, SuffixFollowsThreeSpacesAndTheTitleStopsAt1024Characters) {
  struct Case {
    QString base;
    std::optional<QString> suffix;
    QString expected;
  };
  const QString longSuffix(2000, QLatin1Char('x'));
  const Case cases[] = {
      {QStringLiteral("demo.nxs:1"), std::nullopt, QStringLiteral("demo.nxs:1")},
      {QStringLiteral("demo.nxs:2"), QStringLiteral("Tree View"), QStringLiteral("demo.nxs:2   Tree View")},
      {QStringLiteral("demo.nxs:3"), longSuffix, (QStringLiteral("demo.nxs:3   ") + longSuffix).left(1024)},
  };
  for (const Case& c : cases) {
    const QString title = ChildFrameTitle(c.base, c.suffix);
    EXPECT_EQ(title, c.expected);
    EXPECT_LE(title.size(), kMaxFrameTitleLength);
  }
}

class ViewFrameTest : public AppFixture {
 protected:
  // Returns null when no measurement could be made or when not exactly one document opened; a tree
  // that fails to finish in time is not treated as a failure.
  CKestrelDoc* OpenMeasurement() {
    const std::string path = SimulatedMeasurement();
    if (path.empty()) return nullptr;
    CKestrelApp& app = StartApp(QString::fromStdString(path));
    if (app.Documents().size() != 1) return nullptr;
    CKestrelDoc* document = app.Documents().front();
    WaitUntil([&] { return document->Tree().IsTreeComplete(); });
    return document;
  }
};

// Each slot that is empty or out of range adds exactly one failure message and makes no frame, so
// only the measurement's own frame is left.
TEST_F(ViewFrameTest, EmptyOrInvalidSlotsShowTheFailureMessageAndOpenNothing) {
  CKestrelDoc* document = OpenMeasurement();
  ASSERT_NE(document, nullptr);
  for (int slot : {2, 11, 20, 100, -1}) {
    SCOPED_TRACE(slot);
    const std::size_t before = Messages().size();
    EXPECT_EQ(app_->CreateViewFrame(slot, document, "x"), nullptr);
    ASSERT_EQ(Messages().size(), before + 1);
    EXPECT_EQ(Messages().back(), kFailedToCreateMessage);
  }
  EXPECT_EQ(app_->Frames().size(), 1u);
}

// With no document, even the document template slot fails, and its message is the only one shown.
TEST_F(ViewFrameTest, NoDocumentShowsTheFailureMessage) {
  CKestrelApp& app = StartApp();
  EXPECT_EQ(app.CreateViewFrame(kDocumentTemplateSlot, nullptr, {}), nullptr);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages().back(), kFailedToCreateMessage);
}

TEST_F(ViewFrameTest, WindowNumbersStayAndNewFramesTakeTheHighestPlusOne) {
  CKestrelDoc* document = OpenMeasurement();
  ASSERT_NE(document, nullptr);
  CChildFrame* second = app_->CreateViewFrame(kDocumentTemplateSlot, document, "Tree View");
  ASSERT_NE(second, nullptr);
  // FramesOf(document).front() is the frame made when the measurement opened, which is window
  // number 1.
  CChildFrame* first = app_->FramesOf(document).front();
  EXPECT_EQ(first->windowTitle(), QStringLiteral("measurement.nxs:1"));
  EXPECT_EQ(second->windowTitle(), QStringLiteral("measurement.nxs:2   Tree View"));

  // Deleting frame 1 leaves frame 2 with its number; the next frame takes 3 (highest plus one)
  // instead of the freed 1, and it becomes the active child.
  delete first;
  QCoreApplication::processEvents();
  ASSERT_TRUE(app_->HasDocument(document));  // the document stays with its other frame
  EXPECT_EQ(second->windowTitle(), QStringLiteral("measurement.nxs:2   Tree View"));
  CChildFrame* third = app_->CreateViewFrame(kDocumentTemplateSlot, document, {});
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->windowTitle(), QStringLiteral("measurement.nxs:3"));
  EXPECT_EQ(app_->MainFrame()->ActiveChildFrame(), third);
}

// Closing the only frame takes the document away only after events run, hence the wait; then no
// frame and no active document remain.
TEST_F(ViewFrameTest, LastFrameClosedTakesTheDocumentAlong) {
  CKestrelDoc* document = OpenMeasurement();
  ASSERT_NE(document, nullptr);
  app_->FramesOf(document).front()->close();
  ASSERT_TRUE(WaitUntil([&] { return app_->Documents().empty(); }));
  EXPECT_TRUE(app_->Frames().empty());
  EXPECT_EQ(app_->ActiveDocument(), nullptr);
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// Window ▸ Tile: a few windows share the area without overlapping; many
// windows keep a readable size, as many as fit lie side by side and the
// rest cascade over them.
TEST_F(ViewFrameTest, TileKeepsAMinimumSizeAndCascadesBeyond) {
  CKestrelDoc* document = OpenMeasurement();
  ASSERT_NE(document, nullptr);
  CMainFrame& frame = *app_->MainFrame();
  // A fixed size for the main window sets the tiling area that the rest of the test measures.
  frame.resize(1200, 900);
  auto rects = [&] {
    std::vector<QRect> all;
    for (QMdiSubWindow* window : frame.MdiArea()->subWindowList()) all.push_back(window->geometry());
    return all;
  };
  auto overlapping = [](const std::vector<QRect>& all, std::size_t k) {
    for (std::size_t j = 0; j < all.size(); ++j)
      if (j != k && all[j].intersects(all[k])) return true;
    return false;
  };
  // Three more frames plus the measurement's own make four windows, few enough for every one to
  // tile without overlap.
  for (int k = 0; k < 3; ++k) ASSERT_NE(app_->CreateViewFrame(kDocumentTemplateSlot, document, {}), nullptr);
  ASSERT_TRUE(ChooseMenuItem(frame, cmd::kWindowTileHorz));
  std::vector<QRect> all = rects();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_FALSE(overlapping(all, k)) << k;

  // Sixteen more make twenty windows, more than fit at the minimum tile size, which the assertion
  // below confirms.
  for (int k = 0; k < 16; ++k) ASSERT_NE(app_->CreateViewFrame(kDocumentTemplateSlot, document, {}), nullptr);
  ASSERT_TRUE(ChooseMenuItem(frame, cmd::kWindowTileHorz));
  all = rects();
  ASSERT_EQ(all.size(), 20u);
  const QSize area = frame.MdiArea()->viewport()->size();
  // fit is columns times rows of minimum-size tiles: an area two minimum widths wide and three
  // minimum heights high gives 2 × 3 = 6.
  const int fit = std::max(1, area.width() / CMainFrame::kMinimumTileWidth) *
                  std::max(1, area.height() / CMainFrame::kMinimumTileHeight);
  ASSERT_LT(fit, 20);
  for (const QRect& r : all) {
    EXPECT_GE(r.width(), CMainFrame::kMinimumTileWidth);
    EXPECT_GE(r.height(), CMainFrame::kMinimumTileHeight);
    // Every window, in the grid or cascaded, keeps at least the minimum size and stays inside the
    // viewport.
    EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(r)) << r.x() << "," << r.y();
  }
  // As many windows as fit form the grid (no two of them overlap); the
  // others are cascaded at the minimum size.
  const int columns = std::max(1, area.width() / CMainFrame::kMinimumTileWidth);
  // The cell size is the area divided by the columns and rows; a window counts as part of the grid
  // when it sits on a cell corner with exactly that size.
  const int width = area.width() / columns;
  const int height = area.height() / std::max(1, area.height() / CMainFrame::kMinimumTileHeight);
  std::vector<QRect> grid;
  for (const QRect& r : all)
    if (r.x() % width == 0 && r.y() % height == 0 && r.size() == QSize(width, height)) grid.push_back(r);
  // Exactly fit windows form the grid and none of them overlap; the cascaded rest may lie over
  // them.
  EXPECT_EQ(static_cast<int>(grid.size()), fit);
  for (std::size_t k = 0; k < grid.size(); ++k) EXPECT_FALSE(overlapping(grid, k)) << k;
}

}  // namespace
}  // namespace kestrel::test
