// A colour view of a large measurement dataset shows one frame at a time,
// read from the file as the user steps through the frames; a command that
// needs every frame first builds the whole map, which shows the same cells
// and pixels. Frames that cannot be read are named, the others shown.
// (Here every dataset counts as large: the size limit is lowered to 0.)
#include <hdf5.h>

#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "../../app/AppFixture.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "graphics/color/CViewColor.h"
#include "nexus/NodeLoader.h"
#include "views/CKestrelView.h"
#include "views/CViewDataList.h"

namespace kestrel::test {
namespace {

constexpr const char* kDataPath = "Root/entry_1/Q4/ADET1/data";
constexpr const char* kDataset = "/entry_1/Q4/ADET1/data";

// The counts of the detector dataset [frames, rows, columns] as stored.
std::vector<int> ReadCounts(const std::string& file, hsize_t dims[3]) {
  std::vector<int> values;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return values;
  const hid_t d = H5Dopen2(f, kDataset, H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  H5Sget_simple_extent_dims(space, dims, nullptr);
  values.resize(dims[0] * dims[1] * dims[2]);
  H5Dread(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return values;
}

class ColorViewFramesTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    SetFrameReadThreshold(0);
  }
  void TearDown() override {
    AppFixture::TearDown();
    SetFrameReadThreshold(std::int64_t{64} << 20);
  }

  // Opens the file, selects the detector's data in the tree and chooses the
  // view from the menu; the new view.
  CViewPlus* OpenView(const std::string& path, int command) {
    StartApp(QString::fromStdString(path));
    if (app_->Documents().size() != 1) return nullptr;
    document_ = app_->Documents().front();
    if (!WaitUntil([&] { return document_->Tree().IsTreeComplete(); })) return nullptr;
    CMainFrame& main = *app_->MainFrame();
    auto* tree = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    if (tree == nullptr || !tree->SelectPath(kDataPath)) return nullptr;
    main.UpdateCommands();
    QAction* action = main.Action(command);
    if (action == nullptr || !action->isEnabled()) return nullptr;
    action->trigger();
    return app_->FramesOf(document_).back()->View();
  }

  // "Color View" of the detector's data, once it shows its picture.
  CViewColor* OpenColorView(const std::string& path) {
    auto* view = dynamic_cast<CViewColor*>(OpenView(path, cmd::kViewCreate2));
    if (view == nullptr || !WaitUntil([&] { return view->IsUpToDate() && !view->Image().isNull(); })) return nullptr;
    return view;
  }

  static void Press(CViewColor& view, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
  }

  CKestrelDoc* document_ = nullptr;
};

TEST_F(ColorViewFramesTest, FramesFromTheFileMatchTheWholeMapCellByCell) {
  const std::string path = SimulatedMeasurement();
  ASSERT_FALSE(path.empty());
  hsize_t dims[3] = {0, 0, 0};
  const std::vector<int> counts = ReadCounts(path, dims);
  ASSERT_EQ(dims[0], 2u);
  const int rows = static_cast<int>(dims[1]), columns = static_cast<int>(dims[2]);
  CViewColor* view = OpenColorView(path);
  ASSERT_NE(view, nullptr);

  // One frame in the map, the dataset itself never in memory.
  ASSERT_TRUE(view->ShowsSingleFrames());
  EXPECT_EQ(view->Map().Dims(), 2);
  EXPECT_EQ(view->SliceMaximum(), 1);
  NXattribute* data = document_->Tree().FindNode(kDataPath, "", request::kNoChange);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->InMemory());
  const ColorLimits range = view->ColorScale()->limits;

  std::vector<QImage> single;
  for (int frame = 0; frame < 2; ++frame) {
    if (frame > 0) Press(*view, Qt::Key_Right);
    ASSERT_EQ(view->Slice(), frame);
    int wrong = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        if (view->Map().Data(c, r) != counts[(static_cast<std::size_t>(frame) * rows + r) * columns + c] ||
            view->Map().Reference(c, r) != 1.0)
          ++wrong;
    EXPECT_EQ(wrong, 0) << "frame " << frame;
    single.push_back(view->Image().copy());
  }

  // The maximum search looks through every frame: the whole map is built
  // first, and shows what the single frames showed.
  app_->MainFrame()->ExecuteCommand(colorcmd::kMaximumSearch);
  ASSERT_TRUE(WaitUntil([&] { return !view->ShowsSingleFrames() && view->IsUpToDate(); }));
  const DoubleMap& map = view->Map();
  ASSERT_EQ(map.Dims(), 3);
  ASSERT_EQ(map.CellCount(), static_cast<std::int64_t>(counts.size()));
  int wrong = 0;
  for (int frame = 0; frame < 2; ++frame)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        if (map.Data(c, r, frame) != counts[(static_cast<std::size_t>(frame) * rows + r) * columns + c] ||
            map.Reference(c, r, frame) != 1.0)
          ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(view->ColorScale()->LowerValue(), range.lowerValue);
  EXPECT_EQ(view->ColorScale()->UpperValue(), range.upperValue);
  for (int frame = 1; frame >= 0; --frame) {
    ASSERT_EQ(view->Slice(), frame);
    EXPECT_TRUE(view->Image() == single[static_cast<std::size_t>(frame)]) << "frame " << frame;
    Press(*view, Qt::Key_Left);
  }
}

TEST_F(ColorViewFramesTest, AFrameThatCannotBeReadIsNamedAndTheOthersShown) {
  // A copy of the measurement whose second frame holds a damaged chunk.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath(QStringLiteral("damaged.nxs")).toStdString();
  ASSERT_TRUE(QFile::copy(QString::fromStdString(SimulatedMeasurement()), QString::fromStdString(path)));
  {
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t d = H5Dopen2(f, kDataset, H5P_DEFAULT);
    const std::vector<unsigned char> garbage(64, 0x5A);
    const hsize_t offset[3] = {1, 0, 0};
    EXPECT_GE(H5Dwrite_chunk(d, H5P_DEFAULT, 0, offset, garbage.size(), garbage.data()), 0);
    H5Dclose(d);
    H5Fclose(f);
  }
  hsize_t dims[3] = {0, 0, 0};
  CViewColor* view = OpenColorView(path);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->ShowsSingleFrames());
  const std::vector<int> counts = ReadCounts(SimulatedMeasurement(), dims);
  EXPECT_EQ(view->Map().Data(3, 4), counts[4 * dims[2] + 3]);
  EXPECT_TRUE(view->UnreadableFrames().empty());

  Press(*view, Qt::Key_Right);
  ASSERT_EQ(view->Slice(), 1);
  EXPECT_EQ(view->UnreadableFrames(), std::vector<int>{1});
  EXPECT_EQ(view->Map().Data(3, 4), EMPTY);
  const QString status = view->StatusText(QPoint(0, 0), MapPoint{3.0, 4.0});
  EXPECT_TRUE(status.startsWith(QStringLiteral("Frame 1 cannot be read."))) << status.toStdString();
  const QRgb empty = ToPixel(view->ColorScale()->limits.emptyColor, PixelFormat::Rgb32);
  EXPECT_EQ(view->Image().pixel(3, 10), empty);

  // Back at the first frame: its counts again.
  Press(*view, Qt::Key_Left);
  EXPECT_EQ(view->Map().Data(3, 4), counts[4 * dims[2] + 3]);
}

TEST_F(ColorViewFramesTest, TheDataListReadsOnlyTheFramesItShows) {
  const std::string path = SimulatedMeasurement();
  hsize_t dims[3] = {0, 0, 0};
  const std::vector<int> counts = ReadCounts(path, dims);
  auto* list = dynamic_cast<CViewDataList*>(OpenView(path, cmd::kViewCreate8));
  ASSERT_NE(list, nullptr);
  // Cell (row, column) of a [frames, rows, columns] dataset shows element
  // row + rows * column: the table's columns run over the frames.
  const int rows = static_cast<int>(dims[1]);
  for (const auto& [row, column] : std::vector<std::pair<int, int>>{{0, 0}, {7, 0}, {rows - 1, 1}, {3, 1}})
    EXPECT_EQ(list->CellText(row, column).toStdString(),
              std::to_string(counts[static_cast<std::size_t>(row + rows * column)]))
        << row << "," << column;
  EXPECT_FALSE(document_->Tree().FindNode(kDataPath, "", request::kNoChange)->InMemory());
}

}  // namespace
}  // namespace kestrel::test
