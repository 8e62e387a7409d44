// What needs every frame of a run shown frame by frame runs as a job of the
// thread queue while the window stays usable: "Sum" (one sum per frame,
// drawn as a curve in a new line view) and the whole map of the frames
// (with progress and Cancel). (Here every dataset counts as large: the size
// limit is lowered to 0.)
#include <hdf5.h>

#include <QAbstractButton>
#include <QImage>
#include <QProgressDialog>
#include <algorithm>
#include <string>
#include <vector>

#include "../../app/AppFixture.h"
#include "../../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "graphics/curves/CView2D.h"
#include "graphics/color/CViewColor.h"
#include "nexus/NodeLoader.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

constexpr const char* kDataPath = "Root/entry_1/Q4/ADET1/data";

// The sum of each frame of the detector dataset, read with the HDF5 library.
std::vector<double> FrameSums(const std::string& file, int& rows, int& columns) {
  std::vector<double> sums;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return sums;
  const hid_t d = H5Dopen2(f, "/entry_1/Q4/ADET1/data", H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  hsize_t dims[3] = {0, 0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  std::vector<long long> values(dims[0] * dims[1] * dims[2]);
  H5Dread(d, H5T_NATIVE_LLONG, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  rows = static_cast<int>(dims[1]);
  columns = static_cast<int>(dims[2]);
  const std::size_t plane = dims[1] * dims[2];
  sums.assign(dims[0], 0.0);
  for (std::size_t k = 0; k < values.size(); ++k) sums[k / plane] += static_cast<double>(values[k]);
  return sums;
}

class ColorViewJobsTest : public AppFixture {
 protected:
  // Every dataset counts as large here: its frames are read from the file.
  void SetUp() override {
    AppFixture::SetUp();
    SetFrameReadThreshold(0);
  }
  void TearDown() override {
    AppFixture::TearDown();
    SetFrameReadThreshold(std::int64_t{64} << 20);
  }

  // Opens the file, selects the detector's data in the tree and chooses
  // "Color View"; the view once it shows its picture.
  CViewColor* OpenColorView(const std::string& path) {
    StartApp(QString::fromStdString(path));
    if (app_->Documents().size() != 1) return nullptr;
    document_ = app_->Documents().front();
    if (!WaitUntil([&] { return document_->Tree().IsTreeComplete(); })) return nullptr;
    auto* tree = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    if (tree == nullptr || !tree->SelectPath(kDataPath)) return nullptr;
    if (!ChooseMenuItem(*app_->MainFrame(), cmd::kViewCreate2)) return nullptr;
    auto* view = dynamic_cast<CViewColor*>(app_->FramesOf(document_).back()->View());
    if (view == nullptr || !WaitUntil([&] { return view->IsUpToDate() && !view->Image().isNull(); })) return nullptr;
    return view;
  }

  CKestrelDoc* document_ = nullptr;
};

TEST_F(ColorViewJobsTest, DataSumDrawsTheSumOfEveryFrameAsACurve) {
  const std::string path = SimulatedMeasurement();
  int rows = 0, columns = 0;
  const std::vector<double> expected = FrameSums(path, rows, columns);
  ASSERT_EQ(expected.size(), 2u);
  CViewColor* view = OpenColorView(path);
  ASSERT_NE(view, nullptr);
  CMainFrame& main = *app_->MainFrame();

  // Data > Sum, the window dialog answered with OK (the whole frame).
  const std::size_t before = app_->FramesOf(document_).size();
  ModalAnswers answers([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
  ASSERT_TRUE(ChooseMenuItem(main, cmd::kSum));
  ASSERT_TRUE(WaitUntil([&] { return app_->FramesOf(document_).size() == before + 1; }));
  EXPECT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::CSetWindowDlg"});
  auto* sums = dynamic_cast<CView2D*>(app_->FramesOf(document_).back()->View());
  ASSERT_NE(sums, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return sums->IsUpToDate(); }));
  // The frames stayed in their file.
  EXPECT_FALSE(document_->Tree().FindNode(kDataPath, "", request::kNoChange)->InMemory());

  ASSERT_EQ(sums->Map().AxisSize(1), 2);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(sums->Map().Data(k), expected[static_cast<std::size_t>(k)]) << k;
  // The plot's range reaches above the largest sum, and the curve is drawn
  // there: at each frame's sum (not scaled by the file's monitor), in the
  // curve's colour, not hidden by the plot's upper edge (the two sums lie
  // close together).
  EXPECT_GT(sums->Parameters().Y().maximum, std::max(expected[0], expected[1]));
  const CurveRecord* record = sums->Curves().Record(1, 1);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->lineColor, 0x008000u);  // green
  const QImage page = sums->grab().toImage();
  for (int k = 0; k < 2; ++k) {
    const QPoint at = sums->RealToScreen(k, expected[static_cast<std::size_t>(k)]);
    bool drawn = false;  // the line's (smoothed) green pixels beside the point's symbol
    for (int dx = -5; dx <= 5 && !drawn; ++dx)
      for (int dy = -2; dy <= 2 && !drawn; ++dy) {
        const QColor c = page.pixelColor(at + QPoint(dx, dy));
        drawn = c.green() > c.red() + 40 && c.green() > c.blue() + 40;
      }
    EXPECT_TRUE(drawn) << "frame " << k << " at " << at.x() << "," << at.y();
  }
}

TEST_F(ColorViewJobsTest, CancelLeavesTheViewShowingSingleFrames) {
  CViewColor* view = OpenColorView(SimulatedMeasurement());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->ShowsSingleFrames());
  const std::string subtitle = view->Subtitle();

  // The maximum search needs every frame: the job starts and the subtitle
  // says what the view waits for; Cancel before the map has come.
  ASSERT_TRUE(ChooseMenuItem(*app_->MainFrame(), colorcmd::kMaximumSearch));
  ASSERT_TRUE(view->RunsFrameJob());
  EXPECT_EQ(view->Subtitle().rfind("Reading all 2 frames for the whole map ...", 0), 0u) << view->Subtitle();
  auto* progress = view->findChild<QProgressDialog*>(QStringLiteral("frameJobProgress"));
  ASSERT_NE(progress, nullptr);
  auto* cancel = progress->findChild<QAbstractButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(WaitUntil([&] { return !view->RunsFrameJob(); }));
  EXPECT_TRUE(view->ShowsSingleFrames());
  EXPECT_EQ(view->Map().Dims(), 2);
  EXPECT_NE(view->MouseMode(), mousemode::kMaximum);
  EXPECT_EQ(view->Subtitle(), subtitle);

  // Asked again and left to run: the whole map, then the command.
  ASSERT_TRUE(ChooseMenuItem(*app_->MainFrame(), colorcmd::kMaximumSearch));
  ASSERT_TRUE(WaitUntil([&] { return !view->RunsFrameJob(); }));
  EXPECT_FALSE(view->ShowsSingleFrames());
  EXPECT_EQ(view->Map().Dims(), 3);
  EXPECT_EQ(view->MouseMode(), mousemode::kMaximum);
  EXPECT_EQ(view->Subtitle(), subtitle);
}

}  // namespace
}  // namespace kestrel::test
