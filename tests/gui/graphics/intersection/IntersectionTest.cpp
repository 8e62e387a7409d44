// Intersections: the dialog filled from the view, the cut views it opens,
// their maps, links and titles, and refused input.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../app/AppFixture.h"
#include "../../views/ViewTestSupport.h"
#include "../GraphicTestSupport.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "support/MessageCapture.h"
#include "graphics/intersection/CIntersectionDlg.h"
#include "graphics/color/CViewColor.h"
#include "graphics/intersection/CViewIntersection.h"

namespace kestrel {
namespace {

using viewtest::Host;
using viewtest::Values;

// An intersection view that records its messages instead of showing them.
class RecordingIntersection : public CViewIntersection {
 public:
  using CViewIntersection::CViewIntersection;
  // Texts the view would have shown to the user, in order; the tests check their count and wording
  // after updates and recalculations.
  std::vector<std::string> messages;

 protected:
  // Replaces the view's message output, so a refused or failed cut leaves a trace the test can
  // read instead of a box that waits for a click.
  void ShowMessage(const QString& text) override { messages.push_back(text.toStdString()); }
};

// A colour view whose intersection dialog is answered by the test and whose
// intersection views are kept by the test instead of opening frames.
class CutSource : public CViewColor {
 public:
  using CViewColor::CViewColor;

  // Stands in for running the modal dialog: it gets the filled dialog and returns whether it was
  // accepted; while it is empty, every dialog counts as cancelled.
  std::function<bool(CIntersectionDlg&)> answer;
  // Counts how often the dialog was asked for, so a test can tell a refusal before the dialog
  // (zero) from a cancelled dialog (one).
  int dialogs = 0;
  // Owns every cut view opened from this source; a test that needs a cut to outlive the source
  // must move it out first, or destroying the source destroys the cut too.
  std::vector<std::unique_ptr<RecordingIntersection>> opened;
  std::vector<std::string> messages;

  // Lays the view out for a given size without showing it: the layout is computed against an
  // offscreen image, so RealToScreen and PlotRect match that size when a test drags across the
  // plot.
  void LayOut(QSize size) {
    resize(size);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    ComputeLayout(painter, image.rect());
  }

 protected:
  bool RunIntersectionDialog(CIntersectionDlg& dialog) override {
    ++dialogs;
    return answer ? answer(dialog) : false;
  }
  // The values are taken out of the request first because the request is moved into the view in
  // the next statement; the view is then sized and initialised, which computes its cut map before
  // the pointer is handed back.
  CViewGraphic* OpenIntersectionView(std::unique_ptr<ViewRequest> request) override {
    std::optional<IntersectionValues> values = CViewIntersection::TakeValues(request.get());
    opened.push_back(std::make_unique<RecordingIntersection>(Document(), std::move(request), std::move(values)));
    RecordingIntersection& view = *opened.back();
    view.resize(400, 300);
    view.OnInitialUpdate();
    return &view;
  }
  void ShowMessage(const QString& text) override { messages.push_back(text.toStdString()); }
};

// Root/entry1/image NX_FLOAT64 [4, 6], element k = k + 1: cell (i, j) of
// the colour view holds 6 j + i + 1. "line" [3] has rank 1.
void BuildTree(CKestrelDoc& document) {
  // The tree is built in memory with no loader behind it, and is marked complete at the end, as a
  // fully read file would be.
  NexusTree& tree = document.Tree();
  tree.SetLoader(nullptr);
  NXdaten* root = tree.CreateRoot();
  root->InsertGroup("entry1", "NXentry");
  std::vector<double> image(24);
  // Element k holds k + 1; with shape {4, 6} the last index runs fastest, so cell (i, j) is
  // element 6 j + i, e.g. cell (2, 1) holds 9.
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<double>(k + 1);
  root->InsertByPath("entry1/image", nxtype::kFloat64, Values(image), {4, 6});
  root->InsertByPath("entry1/line", nxtype::kFloat64, Values<double>({1, 2, 3}), {3});
  tree.SetTreeComplete(true);
}

// Fifteen significant digits let a typed coordinate such as 0.5 or 3.6 read back as the same
// double.
void SetEdit(QLineEdit* edit, double v) { edit->setText(QString::number(v, 'g', 15)); }

// Types the line into the dialog and presses OK.
bool AcceptLine(CIntersectionDlg& dialog, std::array<double, 3> start, std::array<double, 3> end, int points) {
  // CoordinateEdit(0, a) is the start's axis a and CoordinateEdit(1, a) the end's, with X, Y and Z
  // as axes 0, 1 and 2.
  for (int a = 0; a < 3; ++a) {
    SetEdit(dialog.CoordinateEdit(0, a), start[static_cast<std::size_t>(a)]);
    SetEdit(dialog.CoordinateEdit(1, a), end[static_cast<std::size_t>(a)]);
  }
  dialog.PointsEdit()->setText(QString::number(points));
  // accept() runs the dialog's checks, and result() is Accepted only if they passed, so a refused
  // entry makes this return false.
  dialog.accept();
  return dialog.result() == QDialog::Accepted;
}

// Two documents with the same tree, so the multi-window test has a second document whose cut
// values match the first.
class IntersectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildTree(document_);
    BuildTree(other_);
  }

  // The node at the path becomes the view's first reference; the resize and the initial update
  // compute the colour map before the test runs a command on it.
  std::unique_ptr<CutSource> Open(CKestrelDoc& document, const char* path = "Root/entry1/image") {
    auto request = std::make_unique<ViewRequest>();
    request->references[0] = document.Tree().FindNode(path, "", request::kNoChange);
    auto view = std::make_unique<CutSource>(document, std::move(request));
    view->resize(640, 480);
    view->OnInitialUpdate();
    return view;
  }

  CKestrelDoc document_{Host()};
  CKestrelDoc other_{Host()};
};

TEST_F(IntersectionTest, CommandOpensALinkedCutViewWithOneCellPerPoint) {
  auto source = Open(document_);
  ASSERT_TRUE(source->IsUpToDate());
  source->answer = [](CIntersectionDlg& dialog) {
    // The dialog starts with the whole shown range and its optimal number.
    EXPECT_EQ(dialog.CoordinateEdit(0, 0)->text(), "0");
    EXPECT_EQ(dialog.CoordinateEdit(1, 0)->text(), "6");
    EXPECT_EQ(dialog.CoordinateEdit(1, 1)->text(), "4");
    EXPECT_EQ(dialog.CoordinateEdit(0, 2)->text(), "0");  // no slices: Z 0
    EXPECT_EQ(dialog.XAxis(), 0);
    EXPECT_EQ(dialog.PointsEdit()->text(), "7");
    // Along row 1 (Y 1.5), one point per cell; width 0.
    return AcceptLine(dialog, {0.5, 1.5, 0}, {5.5, 1.5, 0}, 6);
  };
  // Traced: six points from X 0.5 to 5.5 lie one apart, each at a cell centre of row 1, so point k
  // reads 6·1 + k + 1, giving 7 to 12.
  EXPECT_TRUE(source->OnCommand(cmd::kIntersection));
  ASSERT_EQ(source->dialogs, 1);
  ASSERT_EQ(source->opened.size(), 1u);
  RecordingIntersection& cut = *source->opened.front();
  EXPECT_TRUE(cut.messages.empty());
  // Both ends appear with six decimals per coordinate, start first.
  EXPECT_EQ(cut.Title(), "Intersection (0.500000,1.500000,0.000000)->(5.500000,1.500000,0.000000)");
  EXPECT_EQ(cut.Subtitle(), CViewPlus::DocumentTitle(document_));
  ASSERT_NE(cut.Request(), nullptr);
  EXPECT_EQ(cut.Request()->type, 2);
  // The source is cast to CViewPlus* before void* so that the compared address is the one held for
  // the base class, not for the derived object.
  EXPECT_EQ(cut.Request()->references[4], static_cast<void*>(static_cast<CViewPlus*>(source.get())));
  EXPECT_EQ(cut.Request()->parameters, nullptr);  // the view keeps its own copy
  // The link is kept on both sides: the cut names its source, and the source lists the cut.
  ASSERT_EQ(cut.LinkedViews().size(), 1u);
  EXPECT_EQ(cut.LinkedViews().front(), source.get());
  ASSERT_EQ(source->LinkedViews().size(), 1u);
  EXPECT_EQ(source->LinkedViews().front(), &cut);

  ASSERT_TRUE(cut.IsUpToDate());
  const DoubleMap& map = cut.Map();
  ASSERT_EQ(map.Dims(), 1);
  ASSERT_EQ(map.AxisSize(1), 6);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(map.Data(k), 6.0 + k + 1) << k;
    EXPECT_EQ(map.Reference(k), 1.0) << k;
    // The cut's axis carries the X coordinate of each point along the line: 0.5, 1.5 up to 5.5.
    EXPECT_EQ(map.Axis(1)->Value(k), 0.5 + k) << k;
  }
  // The X range spans the line's ends, not the map's full width of 0 to 6.
  EXPECT_EQ(cut.Parameters().X().minimum, 0.5);
  EXPECT_EQ(cut.Parameters().X().maximum, 5.5);
  // The Y range is the value range times the Monitor (none here: 1).
  EXPECT_EQ(cut.Parameters().Y().minimum, 7.0);
  EXPECT_EQ(cut.Parameters().Y().maximum, 12.0);
}

TEST_F(IntersectionTest, NumbersShowTheirSignAndKeepEveryDigit) {
  CIntersectionDlg dialog;
  IntersectionValues values;
  values.cut.start = {-1.0139804629612345, 2.5, 0.0};
  values.cut.end = {3.0000000000000004, -0.000123456789, 0.0};
  values.cut.points = 5;
  // The edits show the values cut to six significant digits, while the dialog keeps the full
  // values for every edit left alone.
  dialog.SetValues(values);
  // Short enough to be read in the edit, the minus in view.
  EXPECT_EQ(dialog.CoordinateEdit(0, 0)->text(), "-1.01398");
  // Cursor position 0 keeps the start of the text, with its sign, in view in a narrow edit.
  EXPECT_EQ(dialog.CoordinateEdit(0, 0)->cursorPosition(), 0);
  EXPECT_EQ(dialog.CoordinateEdit(1, 1)->text(), "-0.000123457");
  // OK without an edit keeps the full values; a typed number is taken as typed.
  dialog.CoordinateEdit(0, 1)->setText(QStringLiteral("-2.25"));
  dialog.accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Values().cut.start[0], -1.0139804629612345);
  EXPECT_EQ(dialog.Values().cut.end[0], 3.0000000000000004);
  EXPECT_EQ(dialog.Values().cut.end[1], -0.000123456789);
  // Only this edit was typed into, so only start[1] takes the parsed text.
  EXPECT_EQ(dialog.Values().cut.start[1], -2.25);
}

TEST_F(IntersectionTest, ReversedDragGivesTheSameCut) {
  auto source = Open(document_);
  // The 640 x 640 layout gives RealToScreen the pixel mapping used for both drag ends.
  source->LayOut(QSize(640, 640));
  source->answer = [](CIntersectionDlg& dialog) {
    dialog.PointsEdit()->setText("9");
    dialog.accept();
    return dialog.result() == QDialog::Accepted;
  };
  const QPoint a = source->RealToScreen(0.3, 3.6);
  const QPoint b = source->RealToScreen(5.7, 0.2);
  // The same two points are dragged once in each direction; line mode is set again each time
  // because a finished drag returns the view to idle.
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    source->OnCommand(graphiccmd::kLineIntersection);
    ASSERT_EQ(source->MouseMode(), mousemode::kLine);
    graphictest::Drag(*source, from, to);
    EXPECT_EQ(source->MouseMode(), mousemode::kIdle);
  }
  ASSERT_EQ(source->opened.size(), 2u);
  const CViewIntersection& first = *source->opened[0];
  const CViewIntersection& second = *source->opened[1];
  EXPECT_EQ(first.Title(), second.Title());
  ASSERT_TRUE(first.Values().has_value());
  // Equal titles show that both drags gave the same ends; the start is the end with the smaller X.
  EXPECT_LT(first.Values()->cut.start[0], first.Values()->cut.end[0]);
  EXPECT_GT(first.Values()->cut.start[1], first.Values()->cut.end[1]);  // still falling: the same line
  ASSERT_EQ(first.Map().AxisSize(1), 9);
  ASSERT_EQ(second.Map().AxisSize(1), 9);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(first.Map().Data(k), second.Map().Data(k)) << k;
    EXPECT_EQ(first.Map().Axis(1)->Value(k), second.Map().Axis(1)->Value(k)) << k;
  }
  // Point 0 lies at (0.3, 3.6), in column 0 and row 3: 6·3 + 0 + 1 = 19; point 8 lies at (5.7,
  // 0.2), in column 5 and row 0: 5 + 1 = 6.
  EXPECT_EQ(first.Map().Data(0), 19.0);  // cell (0, 3)
  EXPECT_EQ(first.Map().Data(8), 6.0);   // cell (5, 0)
}

TEST_F(IntersectionTest, FullHeightLineSpansTheWholeYRange) {
  auto source = Open(document_);
  source->LayOut(QSize(640, 640));
  double start = 0.0, end = 0.0;
  // The answer only reads the Y ends that the drag produced and then cancels, so no cut is opened.
  source->answer = [&](CIntersectionDlg& dialog) {
    start = dialog.CoordinateEdit(0, 1)->text().toDouble();
    end = dialog.CoordinateEdit(1, 1)->text().toDouble();
    return false;
  };
  source->OnCommand(graphiccmd::kLineIntersection);
  const QRect plot = source->PlotRect();
  // Pressed above the plot (clamped: mode 8), released below it.
  graphictest::Drag(*source, QPoint(plot.center().x(), plot.top() - 20), QPoint(plot.center().x(), plot.bottom() + 20));
  EXPECT_EQ(source->dialogs, 1);
  EXPECT_EQ(start, 0.0);
  EXPECT_EQ(end, 4.0);
  EXPECT_TRUE(source->opened.empty());  // cancelled
}

TEST_F(IntersectionTest, DialogRefusesBadPointCountsAndFollowsTheXAxisChoice) {
  auto source = Open(document_);
  MessageCapture catcher;
  std::vector<int> optimal;
  source->answer = [&](CIntersectionDlg& dialog) {
    // Start (1, 3) and end (5, 0) give X a span of 4 and Y a span of 3.
    SetEdit(dialog.CoordinateEdit(0, 0), 1.0);
    SetEdit(dialog.CoordinateEdit(1, 0), 5.0);
    SetEdit(dialog.CoordinateEdit(0, 1), 3.0);
    SetEdit(dialog.CoordinateEdit(1, 1), 0.0);
    optimal.push_back(dialog.OptimalNumber());  // X: 4/1 + 1
    dialog.ChooseXAxis(1);
    optimal.push_back(dialog.OptimalNumber());  // Y, drawn downwards: 3/1 + 1
    dialog.ChooseXAxis(2);
    optimal.push_back(dialog.OptimalNumber());  // no Z axis
    dialog.ChooseXAxis(0);
    SetEdit(dialog.CoordinateEdit(1, 0), 3.5);  // the end of the X axis edited
    // The X span is now 2.5, which gives 3 points.
    optimal.push_back(dialog.OptimalNumber());
    SetEdit(dialog.CoordinateEdit(1, 1), 2.0);  // Y is not the X axis now
    // Y edits leave the number unchanged while X is the chosen axis.
    optimal.push_back(dialog.OptimalNumber());
    // "1", "0" and "-3" fall below 2, "20000000" lies above 10000000 and "many" is not a whole
    // number; each refusal keeps the dialog open and adds one message.
    for (const char* n : {"1", "0", "-3", "20000000", "many"}) {
      dialog.PointsEdit()->setText(n);
      dialog.accept();
      EXPECT_NE(dialog.result(), QDialog::Accepted) << n;
    }
    dialog.ChooseXAxis(2);  // along a Z the map lacks
    dialog.PointsEdit()->setText("5");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    return false;
  };
  source->OnCommand(cmd::kIntersection);
  EXPECT_EQ(optimal, (std::vector<int>{5, 4, 0, 3, 3}));
  // The dialog's refusals reach the MessageCapture: five for point counts and one for the missing
  // Z axis.
  ASSERT_EQ(catcher.Messages().size(), 6u);
  EXPECT_EQ(catcher.Messages()[0], "The number of points must be at least 2.");
  EXPECT_EQ(catcher.Messages()[3], "The number of points must not exceed 10000000.");
  EXPECT_EQ(catcher.Messages()[4], "The number of points must be a whole number.");
  EXPECT_EQ(catcher.Messages()[5], "The map has no Z axis to plot the intersection along.");
  EXPECT_TRUE(source->opened.empty());
}

TEST_F(IntersectionTest, MultiOpensOneMoreCutPerTickedWindow) {
  auto source = Open(document_);
  auto other = Open(other_);
  source->answer = [&](CIntersectionDlg& dialog) {
    // Multi() is the dialog's list of other windows that receive the same cut.
    CMehrfachDlg& multi = dialog.Multi();
    multi.views = {source.get(), other.get()};
    multi.Prepare();  // the source's own document is left out
    EXPECT_EQ(multi.List().count(), 1);
    // Selecting the one listed window ticks it, so the cut opens once for the source and once more
    // for the other view.
    multi.List().selectAll();
    multi.accept();
    return AcceptLine(dialog, {0.5, 2.5, 0}, {3.5, 2.5, 0}, 4);
  };
  source->OnCommand(cmd::kIntersection);
  ASSERT_EQ(source->opened.size(), 2u);
  const CViewIntersection& mine = *source->opened[0];
  const CViewIntersection& theirs = *source->opened[1];
  EXPECT_EQ(mine.Title(), theirs.Title());
  ASSERT_EQ(theirs.LinkedViews().size(), 1u);
  EXPECT_EQ(theirs.LinkedViews().front(), other.get());
  ASSERT_TRUE(theirs.Values().has_value());
  EXPECT_EQ(theirs.Values()->source.data(), other.get());
  // Row 2 at Y 2.5, from X 0.5 to 3.5, reads 6·2 + k + 1, i.e. 13 to 16, the same as in the source
  // because both trees are built alike.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(theirs.Map().Data(k), 12.0 + k + 1) << k;
}

TEST_F(IntersectionTest, LinePlotsAndClosedSourcesGetAMessage) {
  auto line = Open(document_, "Root/entry1/line");  // a colour view cannot copy rank 1
  // The rank check comes before the dialog, so no dialog is counted and only the message appears.
  line->OnCommand(cmd::kIntersection);
  EXPECT_EQ(line->dialogs, 0);
  ASSERT_EQ(line->messages.size(), 1u);
  EXPECT_EQ(line->messages[0], "An intersection needs a map of two or three dimensions.");

  auto source = Open(document_);
  source->answer = [](CIntersectionDlg& dialog) { return AcceptLine(dialog, {0, 0, 0}, {5, 0, 0}, 6); };
  source->OnCommand(cmd::kIntersection);
  ASSERT_EQ(source->opened.size(), 1u);
  // The cut is moved out of the source's list before the source is destroyed; left there, it would
  // be destroyed along with the source.
  std::unique_ptr<RecordingIntersection> cut = std::move(source->opened.front());
  source.reset();
  // Destroying the source removes it from the cut's links.
  EXPECT_TRUE(cut->LinkedViews().empty());
  // An update now finds no source to cut and reports that instead of computing a map.
  cut->OnUpdate(graphichint::kAll, nullptr);
  ASSERT_EQ(cut->messages.size(), 1u);
  EXPECT_EQ(cut->messages[0], "The window whose map this intersection cuts has been closed.");

  // A view without a cut says so.
  RecordingIntersection empty(document_, std::make_unique<ViewRequest>(), std::nullopt);
  EXPECT_FALSE(empty.Recalculate());
  EXPECT_EQ(empty.messages.size(), 1u);
}

// The desktop program: a cut of a colour view opens slot 15 in a frame.
class IntersectionFrameTest : public test::AppFixture {};

TEST_F(IntersectionFrameTest, AcceptedDialogOpensAnIntersectionFrame) {
  // The simulated measurement supplies a file path, and StartApp opens that file as its single
  // document.
  const std::string path = test::SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  CKestrelApp& app = StartApp(QString::fromStdString(path));
  ASSERT_EQ(app.Documents().size(), 1u);
  CKestrelDoc* document = app.Documents().front();
  ASSERT_TRUE(test::WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  auto request = std::make_unique<ViewRequest>();
  // FindNode is called only after the file's tree is complete.
  request->references[0] = document->Tree().FindNode("Root/entry_1/Q4/ADET1/data", "", request::kLoadNow);
  ASSERT_NE(request->references[0], nullptr);
  CChildFrame* colorFrame = app.CreateViewFrame(3, document, "", std::move(request));
  ASSERT_NE(colorFrame, nullptr);
  auto* color = dynamic_cast<CViewColor*>(colorFrame->View());
  ASSERT_NE(color, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return color->IsUpToDate(); }));
  // The view may open on the first frame read from the file; the cut runs
  // through the map of every frame, built as for any command over them.
  if (color->ShowsSingleFrames()) {
    // Building the map over all frames runs as a job; the wait ends once the job has finished and
    // the view no longer shows a single frame.
    ASSERT_TRUE(color->StartWholeMap(0));
    ASSERT_TRUE(test::WaitUntil([&] { return !color->RunsFrameJob() && !color->ShowsSingleFrames(); }));
  }
  ASSERT_EQ(color->Map().Dims(), 3);

  CIntersectionDlg dialog;
  IntersectionValues values;
  values.source = color;
  // The dialog is filled as the view would fill it: the source, the grid of the colour map and the
  // map itself.
  values.grid = LineCutGrid::Of(color->Map());
  dialog.SetValues(values, &color->Map());
  // The line runs along X from 0 to 20 at Y 10 and Z 1, with 21 points one unit apart, so point k
  // reads map cell (k, 10, 1), as the later loop checks.
  ASSERT_TRUE(AcceptLine(dialog, {0, 10, 1}, {20, 10, 1}, 21));
  const std::size_t frames = app.Frames().size();
  // With the accepted dialog passed in, the cut opens exactly one new frame, the last one in the
  // frame list.
  color->Intersection(false, &dialog);
  ASSERT_EQ(app.Frames().size(), frames + 1);
  auto* cut = dynamic_cast<CViewIntersection*>(app.Frames().back()->View());
  ASSERT_NE(cut, nullptr);
  EXPECT_STREQ(cut->ViewClassName(), "CViewIntersection");
  EXPECT_EQ(cut->Title(), "Intersection (0.000000,10.000000,1.000000)->(20.000000,10.000000,1.000000)");
  EXPECT_TRUE(cut->IsUpToDate());
  ASSERT_EQ(cut->Map().AxisSize(1), 21);
  for (int k = 0; k < 21; ++k) EXPECT_EQ(cut->Map().Data(k), color->Map().Data(k, 10, 1)) << k;
  // The colour map shows plain counts, and so does its cut (the file's
  // Monitor of about 10000 does not scale them).
  EXPECT_EQ(cut->CurveMonitor(), 1.0);
  double largest = 0.0;
  for (int k = 0; k < 21; ++k) largest = std::max(largest, color->Map().Data(k, 10, 1));
  // With a Monitor of 1, the Y maximum is the largest raw count along the line.
  EXPECT_EQ(cut->Parameters().Y().maximum, largest);
  ASSERT_EQ(cut->LinkedViews().size(), 1u);
  EXPECT_EQ(cut->LinkedViews().front(), color);
}

}  // namespace
}  // namespace kestrel
