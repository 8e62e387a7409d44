// The graphic view base: zoom stack, mouse modes, slices, fit progress,
// job ends, the view request, annotation layout and the page layout.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "../GraphicTestSupport.h"
#include "app/CommandIds.h"
#include "graphics/shared/Annotation.h"
#include "graphics/shared/GraphicLayout.h"
#include "graphics/shared/MyFonts.h"
#include "graphics/shared/ZoomStack.h"
#include "jobs/JobNotices.h"

namespace kestrel::graphictest {
namespace {

using viewtest::Host;

// A view of range 0..100 x 0..10 laid out in a 600 x 600 window.
struct ZoomFixture {
  CKestrelDoc document{Host()};
  CellView view{document, nullptr};
  ZoomFixture() {
    // Marked up to date, with the default range as the full range and a 600 x 600 layout that
    // fixes the pixel mapping At relies on.
    view.SetUpToDate(true);
    view.SetDefaultRange(0, 100, 0, 10);
    view.LayOut(QSize(600, 600));
  }
  // The range shown now, read from the X and Y axis parameters in ZoomWindow's order: xMin, yMin,
  // xMax, yMax.
  ZoomWindow Range() const {
    const auto& p = view.Parameters();
    return {p.X().minimum, p.Y().minimum, p.X().maximum, p.Y().maximum};
  }
  QPoint At(double x, double y) const { return view.RealToScreen(x, y); }
};

TEST(GraphicZoom, StackKeepsTheFullRangeAtTheBottom) {
  ZoomStack stack;
  // An empty stack has nothing to pop.
  EXPECT_FALSE(stack.Pop());
  stack.SetBottom({0, 0, 10, 10});
  stack.Push({1, 1, 2, 2});
  stack.Push({1.5, 1.5, 1.8, 1.8});
  EXPECT_EQ(stack.Depth(), 3);
  EXPECT_DOUBLE_EQ(stack.Current().xMin, 1.5);
  EXPECT_TRUE(stack.Pop());
  EXPECT_DOUBLE_EQ(stack.Current().xMax, 2);
  EXPECT_TRUE(stack.Pop());
  EXPECT_FALSE(stack.Pop());  // the full range stays
  EXPECT_DOUBLE_EQ(stack.Current().xMax, 10);
  // A new bottom drops every pushed zoom, leaving a depth of 1.
  stack.SetBottom({-5, -5, 5, 5});
  EXPECT_EQ(stack.Depth(), 1);
  EXPECT_DOUBLE_EQ(stack.Current().xMin, -5);
}

TEST(GraphicZoom, DragZoomsInAndRightClickZoomsOutToTheFullRange) {
  ZoomFixture f;
  // Right click with only the full range changes nothing.
  SendMouse(f.view, QEvent::MouseButtonPress, f.At(50, 5), Qt::RightButton, Qt::RightButton);
  EXPECT_DOUBLE_EQ(f.Range().xMax, 100);
  EXPECT_EQ(f.view.Zoom().Depth(), 1);

  // The tolerances, 0.5 on X and 0.05 on Y, are half a percent of the ranges 100 and 10, for pixel
  // rounding.
  Drag(f.view, f.At(60, 2), f.At(20, 8));  // corners in any order
  const ZoomWindow zoomed = f.Range();
  EXPECT_NEAR(zoomed.xMin, 20, 0.5);
  EXPECT_NEAR(zoomed.xMax, 60, 0.5);
  EXPECT_NEAR(zoomed.yMin, 2, 0.05);
  EXPECT_NEAR(zoomed.yMax, 8, 0.05);
  // Each drag zoom pushes one level above the full range.
  EXPECT_EQ(f.view.Zoom().Depth(), 2);
  EXPECT_EQ(f.view.MouseMode(), mousemode::kIdle);

  // With one zoom pushed, a right click brings back the full range of 0..100 by 0..10.
  SendMouse(f.view, QEvent::MouseButtonPress, f.At(30, 5), Qt::RightButton, Qt::RightButton);
  EXPECT_DOUBLE_EQ(f.Range().xMin, 0);
  EXPECT_DOUBLE_EQ(f.Range().yMax, 10);
}

TEST(GraphicZoom, ClicksAndFlatRectanglesDoNotZoom) {
  ZoomFixture f;
  const QPoint p = f.At(50, 5);
  SendMouse(f.view, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(f.view.MouseMode(), mousemode::kZoom);
  // Press and release at the same point end the zoom mode without pushing a range.
  SendMouse(f.view, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(f.view.Zoom().Depth(), 1);
  EXPECT_EQ(f.view.MouseMode(), mousemode::kIdle);
  // A drag along a horizontal line would leave the Y axis without a range.
  Drag(f.view, f.At(20, 5), f.At(60, 5));
  EXPECT_EQ(f.view.Zoom().Depth(), 1);
  EXPECT_DOUBLE_EQ(f.Range().yMin, 0);
}

TEST(GraphicZoom, DragOutsideThePlotIsClampedToTheRange) {
  ZoomFixture f;
  // The margin corner maps beyond the range and is clamped to xMin 0 and yMax 10.
  Drag(f.view, QPoint(2, 2), f.At(50, 5));  // starts in the top-left margin
  EXPECT_NEAR(f.Range().xMin, 0, 1e-9);
  EXPECT_NEAR(f.Range().yMax, 10, 1e-9);
  EXPECT_NEAR(f.Range().xMax, 50, 0.5);
}

TEST(GraphicZoom, WheelZoomsAroundTheMouseInsideAndTurnsSlicesOutside) {
  ZoomFixture f;
  f.view.SetSliceMaximum(3);
  // Inside the plot, one notch of 120 zooms in to 80 % of each range around the mouse; the
  // opposite notch goes back to the full range.
  Wheel(f.view, f.At(50, 5), 120);
  const ZoomWindow w = f.Range();
  EXPECT_NEAR(w.xMax - w.xMin, 80, 1e-9);  // 80 % of the range
  EXPECT_NEAR(w.yMax - w.yMin, 8, 1e-9);
  EXPECT_NEAR((w.xMin + w.xMax) / 2, 50, 0.5);
  Wheel(f.view, f.At(50, 5), -120);
  EXPECT_DOUBLE_EQ(f.Range().xMax, 100);

  // Outside the plot, the same notch steps the slice up by one instead of zooming, and the
  // opposite notch steps it back.
  Wheel(f.view, QPoint(2, 2), 120);  // outside the range: next slice
  EXPECT_EQ(f.view.Slice(), 1);
  Wheel(f.view, QPoint(2, 2), -120);
  EXPECT_EQ(f.view.Slice(), 0);
}

TEST(GraphicMouse, LineModeBecomesFullWidthWhenStartedBesideThePlot) {
  ZoomFixture f;
  f.view.OnCommand(graphiccmd::kLineIntersection);
  EXPECT_EQ(f.view.MouseMode(), mousemode::kLine);
  const QRect plot = f.view.PlotRect();
  // Thirty pixels left of the plot, at the height of Y 4.
  const QPoint beside(plot.left() - 30, f.At(0, 4).y());
  SendMouse(f.view, QEvent::MouseButtonPress, beside, Qt::LeftButton, Qt::LeftButton);
  // A press beside the plot switches line mode to the full-width variant, which takes the whole X
  // range at the pressed Y.
  EXPECT_EQ(f.view.MouseMode(), mousemode::kFullLine);
  SendMouse(f.view, QEvent::MouseMove, beside + QPoint(-5, 0), Qt::NoButton, Qt::LeftButton);
  SendMouse(f.view, QEvent::MouseButtonRelease, beside + QPoint(-5, 0), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(f.view.intersections.size(), 1u);
  const auto& [from, to] = f.view.intersections.front();
  // The line spans the full range of 0 to 100, wherever the mouse was on X.
  EXPECT_NEAR(from.x, 0, 1e-9);
  EXPECT_NEAR(to.x, 100, 1e-9);
  EXPECT_NEAR(from.y, 4, 0.05);
  EXPECT_DOUBLE_EQ(from.y, to.y);
  EXPECT_EQ(f.view.MouseMode(), mousemode::kIdle);
  // The finished line also writes a status text.
  EXPECT_FALSE(f.view.statusTexts.empty());

  // An ordinary line from inside the plot.
  f.view.OnCommand(graphiccmd::kLineIntersection);
  Drag(f.view, f.At(10, 1), f.At(90, 9));
  ASSERT_EQ(f.view.intersections.size(), 2u);
  EXPECT_NEAR(f.view.intersections.back().second.x, 90, 0.5);
  EXPECT_NEAR(f.view.intersections.back().second.y, 9, 0.05);
}

TEST(GraphicSlices, CommandsStayInsideTheMaxima) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  // The slice runs from 0 to 12 and the second index from 0 to 1.
  view.SetSliceMaximum(12, 1);
  struct Step {
    int command;
    int slice;
    int second;
  };
  // Traced: forward 10 from 1 gives 11 and then stops at 12; back 10 from 12 gives 2 and then
  // stops at 0; the second index stops at 1 and at 0.
  const Step steps[] = {
      {graphiccmd::kPreviousSlice, 0, 0},   {graphiccmd::kNextSlice, 1, 0},  {graphiccmd::kSliceForward10, 11, 0},
      {graphiccmd::kSliceForward10, 12, 0}, {graphiccmd::kNextSlice, 12, 0}, {graphiccmd::kSecondUp, 12, 1},
      {graphiccmd::kSecondUp, 12, 1},       {graphiccmd::kSliceBack10, 2, 1}, {graphiccmd::kSliceBack10, 0, 1},
      {graphiccmd::kSecondDown, 0, 0},      {graphiccmd::kSecondDown, 0, 0},
  };
  for (const Step& step : steps) {
    view.hints.clear();
    ASSERT_TRUE(view.OnCommand(step.command));
    EXPECT_EQ(view.Slice(), step.slice) << step.command;
    EXPECT_EQ(view.Second(), step.second) << step.command;
    // Each slice command sends the same single hint 0x0C, even when a limit stops it.
    EXPECT_EQ(view.hints, std::vector<int>{0x0C});
  }
  // Out-of-range values are clamped to 0 and 1.
  view.SetSlice(-7, 99, 8);
  EXPECT_EQ(view.Slice(), 0);
  EXPECT_EQ(view.Second(), 1);
  view.SetSliceMaximum(-1, -1);  // a map without slices
  // With maxima of −1, every slice request resolves to 0.
  view.SetSlice(3, 3, 8);
  EXPECT_EQ(view.Slice(), 0);
  EXPECT_EQ(view.Second(), 0);
}

TEST(GraphicView, TitlesComeFromTheRequestUnlessItsTypeIs13) {
  CKestrelDoc document(Host());
  // Type 0 takes the request's title and subtitle, while type 13 leaves both empty.
  for (int type : {0, 13}) {
    auto request = std::make_unique<ViewRequest>();
    request->title = "Powder Diagram";
    request->subtitle = "from /entry1/data";
    request->type = type;
    CellView view(document, std::move(request));
    view.OnInitialUpdate();
    EXPECT_EQ(view.Title(), type == 13 ? "" : "Powder Diagram");
    EXPECT_EQ(view.Subtitle(), type == 13 ? "" : "from /entry1/data");
    // Either way, the parameters name this view as owner and the document as source.
    EXPECT_EQ(view.Parameters().owner.view, &view);
    EXPECT_EQ(view.Parameters().owner.source, &document);
    EXPECT_EQ(view.Zoom().Depth(), 1);
  }
}

TEST(GraphicView, ProgressSubtitleTakesOnlyThePartsThatApply) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  struct Case {
    int iteration;
    double chi;
    int points;
    int dataSet;
    double part;
    double total;
    const char* subtitle;
  };
  // First case: chi 10 over 4 points shows 2.5; second: part 1 of 4 shows 25 %; third: a chi of 0
  // leaves only the iteration; fourth: iteration and dataset −1 leave nothing.
  const Case cases[] = {
      {3, 10.0, 4, -1, 0, 0, "3. Iteration: Chi sqr norm = 2.5"},
      {-1, 10.0, 0, 2, 1, 4, "Dataset 2 Progress 25.000000 % "},
      {0, 0.0, 5, -1, 0.5, 4, "0. Iteration: "},
      {-1, -1.0, 5, -1, 0, 0, ""},
  };
  for (const Case& c : cases) {
    view.hints.clear();
    view.ShowProgress(c.iteration, c.chi, c.points, c.dataSet, c.part, c.total);
    EXPECT_EQ(view.Subtitle(), c.subtitle);
    // Each call sends hint 0x2C, even when the subtitle is empty.
    EXPECT_EQ(view.hints, std::vector<int>{0x2C});
  }
}

TEST(GraphicView, TheLastJobEndMarksTheMapUpToDateOnTheViewsThread) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  // Two jobs are started, so two ends are needed before the map counts as up to date.
  view.JobStarted();
  view.JobStarted();
  EXPECT_FALSE(view.IsUpToDate());
  auto endJob = [&view] {
    JobNotice notice;
    notice.kind = JobNotice::kJobEnded;
    // The view is named through CViewGraphic* before void*, the address the view compares notices
    // against.
    notice.view = static_cast<void*>(static_cast<CViewGraphic*>(&view));
    // The notice is sent from another thread; processEvents delivers it on the view's thread,
    // where the job count drops.
    std::thread worker([notice] { JobNotices::Notify(notice); });
    worker.join();
    QCoreApplication::processEvents();
  };
  JobNotice other;  // another view's job
  other.view = &document;
  // A notice naming another object leaves this view's count alone.
  JobNotices::Notify(other);
  endJob();
  EXPECT_EQ(view.RunningJobs(), 1);
  EXPECT_FALSE(view.IsUpToDate());
  // The first end only lowers the count, and no hints are sent until the last end.
  EXPECT_TRUE(view.hints.empty());
  endJob();
  EXPECT_EQ(view.RunningJobs(), 0);
  EXPECT_TRUE(view.IsUpToDate());
  // The last end marks the view up to date and sends hint 0x24.
  EXPECT_EQ(view.hints, std::vector<int>{0x24});
}

TEST(GraphicView, CommandStatesFollowTheMouseMode) {
  CKestrelDoc document(Host());
  CellView view(document, nullptr);
  bool enabled = false;
  bool checked = true;
  // The command is handled: it is enabled at idle and not checked.
  EXPECT_TRUE(view.UpdateCommand(graphiccmd::kLineIntersection, enabled, checked));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(checked);
  view.SetMouseMode(mousemode::kFullLine);
  view.UpdateCommand(graphiccmd::kLineIntersection, enabled, checked);
  // The full-width line mode also shows the command as checked.
  EXPECT_TRUE(checked);
  // Running the command again while a line mode is on returns the view to idle.
  view.OnCommand(graphiccmd::kLineIntersection);
  EXPECT_EQ(view.MouseMode(), mousemode::kIdle);
}

// ---- Layout ----

TEST(GraphicLayoutTest, MarginsRatioAndScale) {
  // 1000 x 800: margins 96 (12 % of 800); 808 x 608 left; ratio 1 gives 608 x 608.
  GraphicLayout layout = ComputeGraphicLayout(QRect(0, 0, 1000, 800), 1.0, 50);
  EXPECT_EQ(layout.plot, QRect(96, 96, 608, 608));
  // The scale is the plot side over 450, and the unit is a fifth of the 608-pixel plot.
  EXPECT_DOUBLE_EQ(layout.scale, 608.0 / 450.0);
  EXPECT_EQ(layout.unit, 608 / 5);
  // Small areas keep 75-pixel margins, the scale stays at 0.45 at least.
  layout = ComputeGraphicLayout(QRect(0, 0, 300, 200), 2.0, 200);
  // 150 x 50 is left, and ratio 2 fits 100 x 50 into it.
  EXPECT_EQ(layout.plot, QRect(75, 75, 100, 50));
  EXPECT_DOUBLE_EQ(layout.scale, 0.45);
  EXPECT_EQ(layout.unit, 200);
  // A wide ratio fills the width; a ratio of 0 counts as 1 rather than dividing by zero.
  EXPECT_EQ(ComputeGraphicLayout(QRect(0, 0, 1000, 800), 4.0, 0).plot, QRect(96, 96, 808, 202));
  EXPECT_EQ(ComputeGraphicLayout(QRect(0, 0, 1000, 800), 0.0, 0).plot.size(), QSize(608, 608));
}

// ---- Annotations ----

// Ten pixels per character, 12 high; an empty text measures as "M".
QSize FixedMeasure(const QFont&, const QString& text) { return QSize(10 * static_cast<int>(text.size()), 12); }

// Builds a text cell of a block at a column and row.
Annotation Cell(int block, int column, int row, const std::string& text, int lineMode = 0) {
  Annotation a;
  a.block = block;
  a.column = column;
  a.row = row;
  a.text = text;
  a.lineMode = lineMode;
  return a;
}

// Builds a block's position record; the position is kept in the column and row fields.
Annotation Placing(int block, int kind, int x, int y) {
  Annotation a;
  a.block = block;
  a.kind = kind;
  a.column = x;
  a.row = y;
  return a;
}

TEST(GraphicAnnotations, CellsFollowTheWidestColumnAndTallestRow) {
  const MyFonts font(MyFonts::kDefaultFixedFace, 16);
  // A 400 x 400 plot at (100, 100) with scale 2; FixedMeasure gives 10 pixels per character.
  const AnnotationArea area{QRect(0, 0, 800, 600), QRect(100, 100, 400, 400), 2.0, 80, false};
  std::vector<Annotation> records = {
      Placing(1, Annotation::kPixelPosition, 30, 40),
      Cell(1, 0, 0, "abc"),
      Cell(1, 2, 0, "x"),        // no cell in column 1
      Cell(1, 0, 1, "abcdefg"),  // widens column 0
      Cell(1, 2, 1, "", Annotation::kWidthOnly),
      Cell(1, 2, 2, "hidden", Annotation::kHidden),
  };
  const AnnotationLayout layout = LayoutAnnotations(records, font, area, FixedMeasure);
  // The placing record draws no text and the hidden cell shows none, leaving four texts.
  ASSERT_EQ(layout.texts.size(), 4u);
  const int gap = 10;  // 5 x scale 2
  EXPECT_EQ(layout.texts[0].topLeft, QPoint(30, 40));
  // Column 0 is 70 wide from "abcdefg"; column 2 follows it with a single gap, since the empty
  // column 1 takes no space.
  EXPECT_EQ(layout.texts[1].topLeft, QPoint(30 + 70 + gap, 40));  // after column 0's width and one gap
  EXPECT_EQ(layout.texts[2].topLeft, QPoint(30, 40 + 12 + gap));
  EXPECT_EQ(records[4].width, 10);  // the empty text measures as "M"
  EXPECT_EQ(records[4].height, 1);
  // Records without their own font take the page's face and unscaled height.
  EXPECT_EQ(records[1].face, MyFonts::kDefaultFixedFace);
  EXPECT_EQ(records[1].heightLandscape, 16);
  // 16 × scale 2 = 32 pixels.
  EXPECT_EQ(layout.texts[0].font.pixelSize(), 32);
  // The frame encloses the cells with one gap around them: columns 70 and
  // 60 ("hidden" still counts) with a gap between, rows 12, 12 and 12.
  ASSERT_EQ(layout.frames.size(), 1u);
  EXPECT_EQ(layout.frames[0], QRect(30 - gap, 40 - gap, 70 + gap + 60 + 2 * gap, 3 * 12 + 2 * gap + 2 * gap));
}

TEST(GraphicAnnotations, UnplacedBlocksSitAtTheOriginAndEndTheFraming) {
  const MyFonts font;
  // Scale 1 with a legend, on a plot 400 pixels wide.
  const AnnotationArea area{QRect(0, 0, 800, 600), QRect(100, 100, 400, 400), 1.0, 80, true};
  // Blocks are listed newest first: 3, 2, 1. Block 2 has no placing record.
  std::vector<Annotation> records = {
      Cell(1, 0, 0, "one"),   Placing(1, Annotation::kLandscapePosition, 5, 2),
      Cell(2, 0, 0, "two"),   Cell(3, 0, 0, "three"),
      Placing(3, Annotation::kPortraitPosition, 1, 1), Placing(3, Annotation::kLandscapePosition, 2, 3),
  };
  const AnnotationLayout layout = LayoutAnnotations(records, font, area, FixedMeasure);
  ASSERT_EQ(layout.texts.size(), 3u);
  // Landscape area with a legend: tenths of the plot, moved right by plot/10 + unit.
  EXPECT_EQ(layout.texts[0].topLeft, QPoint(100 + 5 * 40 + 40 + 80, 100 + 2 * 40));
  EXPECT_EQ(layout.texts[1].topLeft, QPoint(0, 0));
  // Block 3 has both a portrait and a landscape place; this landscape area uses its landscape
  // place (2, 3).
  EXPECT_EQ(layout.texts[2].topLeft, QPoint(100 + 2 * 40 + 40 + 80, 100 + 3 * 40));
  // Block 3 is framed; block 2 stops the framing, so block 1 gets none.
  ASSERT_EQ(layout.frames.size(), 1u);
  // At scale 1 the gap is 5, so the frame starts 5 pixels above and to the left of block 3's text.
  EXPECT_EQ(layout.frames[0].topLeft(), QPoint(100 + 2 * 40 + 40 + 80 - 5, 100 + 3 * 40 - 5));
}

}  // namespace
}  // namespace kestrel::graphictest
