// Colour views as a user meets them: a measurement opened in the main
// window, a detector's data selected in the tree, "Color View" chosen from
// the menu, settings changed through "Graphic Parameter". Expected values
// come from the file's counts read with the HDF5 library and from the
// formulas, not from the view's code.
#include <hdf5.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../../app/AppFixture.h"
#include "../GraphicTestSupport.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/HeadlessCapture.h"
#include "app/CommandIds.h"
#include "document/settings/SettingsAccess.h"
#include "graphics/color/CViewColor.h"
#include "graphics/color/CViewColorMon.h"
#include "nexus/NXattribute.h"
#include "nexus/NexusTree.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

constexpr const char* kDataPath = "Root/entry_1/Q4/ADET1/data";

// The counts of a detector dataset [frames, rows, columns] as stored.
struct Counts {
  std::vector<int> values;
  int frames = 0;
  int rows = 0;
  int columns = 0;
  int At(int frame, int row, int column) const {
    return values[(static_cast<std::size_t>(frame) * rows + row) * columns + column];
  }
};

Counts ReadCounts(const std::string& file, const char* dataset) {
  Counts counts;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return counts;
  const hid_t d = H5Dopen2(f, dataset, H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  hsize_t dims[3] = {0, 0, 0};
  if (H5Sget_simple_extent_ndims(space) == 3) {
    H5Sget_simple_extent_dims(space, dims, nullptr);
    counts.values.resize(dims[0] * dims[1] * dims[2]);
    H5Dread(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.values.data());
    counts.frames = static_cast<int>(dims[0]);
    counts.rows = static_cast<int>(dims[1]);
    counts.columns = static_cast<int>(dims[2]);
  }
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return counts;
}

// The upper end of the first range: the quantile p = 1 - 100 / n (within
// 0.995 ... 0.9999) of all n cells, interpolated between the two nearest
// ranks of the sorted counts.
double ExpectedUpper(const std::vector<int>& values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const double n = static_cast<double>(sorted.size());
  const double p = std::min(0.9999, std::max(0.995, 1.0 - 100.0 / n));
  const double h = (n - 1.0) * p;
  const auto low = static_cast<std::size_t>(std::floor(h));
  if (low + 1 >= sorted.size()) return sorted[low];
  return sorted[low] + (h - std::floor(h)) * (sorted[low + 1] - sorted[low]);
}

// The grey of the "Default" scale (white at the lower, black at the upper
// value) for a value strictly inside the range at scale position t.
int GreyAt(double t) { return static_cast<int>(255.0 - 255.0 * t); }

bool Near(QRgb pixel, int grey) {
  return std::abs(qRed(pixel) - grey) <= 1 && std::abs(qGreen(pixel) - grey) <= 1 &&
         std::abs(qBlue(pixel) - grey) <= 1;
}

// Types into a line edit as the keyboard does (so that it reports an edit).
void TypeInto(QLineEdit& edit, const QString& text) {
  edit.setFocus();
  edit.selectAll();
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(&edit, &press);
  }
}

// Answers the next modal dialog on the event loop; `answered` is set once.
void AnswerNextDialog(std::function<void(QDialog&)> act, bool* answered) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act), answered] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    act(*dialog);
    if (answered) *answered = true;
  });
  timer->start();
}

// The colour page of the "Graphic Parameter" sheet.
QWidget* ColorPage(QDialog& sheet) { return sheet.findChild<QWidget*>(QStringLiteral("Dialog134")); }

class ColorViewMenuTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(scales_.isValid());
    // The colour scales of this test live in a folder of their own.
    auto settings = OpenApplicationSettings();
    settings->setValue("Settings/ColorList", scales_.path() + "/");
    path_ = SimulatedMeasurement();
    ASSERT_FALSE(path_.empty());
    // Read before the program opens the file.
    counts_ = ReadCounts(path_, "/entry_1/Q4/ADET1/data");
    ASSERT_EQ(counts_.frames, 2);
    monitor_.assign(2, 0);
    const hid_t f = H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t d = H5Dopen2(f, "/entry_1/monitor/data", H5P_DEFAULT);
    H5Dread(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, monitor_.data());
    H5Dclose(d);
    H5Fclose(f);
  }

  // Opens the measurement in the program (once), selects the dataset in the
  // tree and chooses "Color View" from the menu; the view once it has drawn
  // its map.
  CViewColor* OpenColorView(const char* dataset = kDataPath) {
    if (!app_) {
      StartApp(QString::fromStdString(path_));
      if (app_->Documents().size() != 1) return nullptr;
      document_ = app_->Documents().front();
      if (!WaitUntil([&] { return document_->Tree().IsTreeComplete(); })) return nullptr;
    }
    CMainFrame& main = *app_->MainFrame();
    CKestrelView* tree = nullptr;
    for (CChildFrame* frame : app_->FramesOf(document_)) {
      if (auto* view = dynamic_cast<CKestrelView*>(frame->View())) {
        tree = view;
        main.ActivateFrame(frame);
      }
    }
    if (tree == nullptr || !tree->SelectPath(dataset)) return nullptr;
    const std::size_t before = app_->FramesOf(document_).size();
    main.UpdateCommands();
    QAction* action = main.Action(cmd::kViewCreate2);
    if (action == nullptr || !action->isEnabled()) return nullptr;
    action->trigger();
    const auto frames = app_->FramesOf(document_);
    if (frames.size() != before + 1) return nullptr;
    auto* view = dynamic_cast<CViewColor*>(frames.back()->View());
    if (view == nullptr) return nullptr;
    if (!WaitUntil([&] { return view->IsUpToDate() && !view->Image().isNull(); })) return nullptr;
    return view;
  }

  // "Graphic Parameter" of the active view, answered by `act` and OK.
  bool RunGraphicParameter(const std::function<void(QDialog&)>& act) {
    bool answered = false;
    AnswerNextDialog(
        [&act](QDialog& sheet) {
          act(sheet);
          sheet.accept();
        },
        &answered);
    CMainFrame& main = *app_->MainFrame();
    main.UpdateCommands();
    main.Action(cmd::kGraphicParameter)->trigger();
    return answered;
  }

  // The colour page's lower and upper value typed in, with the transfer
  // choice and the logarithmic box as given.
  bool SetColorPage(const QString& lower, const QString& upper, const QString& transfer = {}, int log = -1) {
    return RunGraphicParameter([&](QDialog& sheet) {
      QWidget* page = ColorPage(sheet);
      ASSERT_NE(page, nullptr);
      sheet.findChild<QTabWidget*>()->setCurrentWidget(page);
      if (!lower.isEmpty()) TypeInto(*page->findChild<QLineEdit*>(QStringLiteral("1064")), lower);
      if (!upper.isEmpty()) TypeInto(*page->findChild<QLineEdit*>(QStringLiteral("1065")), upper);
      if (!transfer.isEmpty()) {
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("1422"));
        combo->setCurrentIndex(combo->findText(transfer));
      }
      auto* box = page->findChild<QCheckBox*>(QStringLiteral("Logarithmic"));
      if (log >= 0 && box->isChecked() != (log == 1)) box->click();
    });
  }

  QTemporaryDir scales_;
  std::string path_;
  Counts counts_;
  std::vector<int> monitor_;
  CKestrelDoc* document_ = nullptr;
};

TEST_F(ColorViewMenuTest, RawDataShowCountsInARangeTakenFromTheData) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  const Counts& counts = counts_;
  ASSERT_EQ(counts.frames, 2);
  // The first picture holds the shown frame only, read from the file: the
  // small run is not loaded whole.
  ASSERT_TRUE(view->ShowsSingleFrames());
  ASSERT_EQ(view->Map().CellCount(), std::int64_t{counts.rows} * counts.columns);
  NXattribute* data = document_->Tree().FindNode(kDataPath, "", request::kNoChange);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->InMemory());

  // The beam Monitor is known (about 10000 counts), but the plain copy's
  // references are 1: the view shows counts.
  EXPECT_GT(view->Monitor(), 1000.0);
  EXPECT_FALSE(view->ReferencesAreMonitor());
  EXPECT_EQ(view->IntensityFactor(), 1.0);

  // The range: 0 to the quantile of all counts of the scan (every frame of
  // a small run is read for it).
  const ParaColor& color = *view->ColorScale();
  const double upper = ExpectedUpper(counts.values);
  EXPECT_EQ(color.LowerValue(), 0.0);
  EXPECT_NEAR(color.UpperValue(), upper, 1e-9);
  EXPECT_TRUE(view->FirstRangeSettled());
  EXPECT_GT(upper, 3.0);  // above the background, below the peaks
  EXPECT_LT(upper, *std::max_element(counts.values.begin(), counts.values.end()));

  // Each pixel of frame 0 (rows bottom-up) has the grey of its count.
  const QImage& image = view->Image();
  ASSERT_EQ(image.size(), QSize(counts.columns, counts.rows));
  int wrong = 0;
  for (int r = 0; r < counts.rows; ++r) {
    for (int c = 0; c < counts.columns; ++c) {
      const int count = counts.At(0, r, c);
      const QRgb pixel = image.pixel(c, counts.rows - 1 - r);
      const bool right = count <= 0 ? pixel == qRgb(255, 255, 255)
                         : count >= upper ? pixel == qRgb(0, 0, 0)
                                          : Near(pixel, GreyAt(count / upper));
      if (!right && ++wrong < 5) ADD_FAILURE() << "cell " << c << "," << r << " count " << count;
    }
  }
  EXPECT_EQ(wrong, 0);

  // The read-out under the mouse: the count itself, scaled by 1.
  const int count = counts.At(0, 7, 11);
  const QString status = view->StatusText(QPoint(0, 0), MapPoint{11.0, 7.0});
  EXPECT_TRUE(status.contains(QString::asprintf(" Int(%f = %f/1.000000*1.000000)", double(count), double(count))))
      << status.toStdString();
}

TEST_F(ColorViewMenuTest, MapsOfMonitorCountsAreScaledByTheMonitor) {
  ASSERT_NE(OpenColorView(), nullptr);
  // "All ADet View" copies the detectors with the frames' monitor counts as
  // references: shown = count / monitor(frame) x Monitor.
  CMainFrame& main = *app_->MainFrame();
  for (CChildFrame* frame : app_->FramesOf(document_)) {
    if (dynamic_cast<CKestrelView*>(frame->View())) main.ActivateFrame(frame);
  }
  const std::size_t before = app_->FramesOf(document_).size();
  main.UpdateCommands();
  main.Action(cmd::kAllAdetView)->trigger();
  const auto frames = app_->FramesOf(document_);
  ASSERT_EQ(frames.size(), before + 1);
  auto* view = dynamic_cast<CViewColorMon*>(frames.back()->View());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view->IsUpToDate() && view->RunningJobs() == 0; }));
  EXPECT_TRUE(view->ReferencesAreMonitor());
  EXPECT_EQ(view->IntensityFactor(), view->Monitor());

  const Counts& counts = counts_;
  const std::vector<int>& monitor = monitor_;
  const DoubleMap& map = view->Map();
  for (int frame : {0, 1}) {
    for (int pixel : {9, 130}) {
      const double expected = counts.At(frame, pixel, pixel) / double(monitor[frame]) * view->Monitor();
      EXPECT_NEAR(map.Value(pixel, pixel, frame, 0) * view->IntensityFactor(), expected, 1e-9) << frame;
    }
  }
}

TEST_F(ColorViewMenuTest, ChosenAndStoredRangesAreKept) {
  CViewColor* first = OpenColorView();
  ASSERT_NE(first, nullptr);
  const double automatic = first->ColorScale()->UpperValue();

  // Typed on the colour page: this view keeps it, also after a full update.
  ASSERT_TRUE(SetColorPage("1", "7"));
  EXPECT_EQ(first->ColorScale()->LowerValue(), 1.0);
  EXPECT_EQ(first->ColorScale()->UpperValue(), 7.0);
  first->OnUpdate(graphichint::kAll, nullptr);
  EXPECT_EQ(first->ColorScale()->UpperValue(), 7.0);

  // Without a transfer a new view takes its own range from the data again.
  CViewColor* second = OpenColorView();
  ASSERT_NE(second, nullptr);
  EXPECT_NEAR(second->ColorScale()->UpperValue(), automatic, 1e-9);

  // "Document": new views of the document take the settings, range and
  // logarithmic mapping included; the page shows the choice next time.
  ASSERT_TRUE(SetColorPage("2", "9", "Document", 1));
  CViewColor* third = OpenColorView();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->ColorScale()->LowerValue(), 2.0);
  EXPECT_EQ(third->ColorScale()->UpperValue(), 9.0);
  EXPECT_EQ(third->ColorScale()->logarithmic, 1);
  QString shown;
  ASSERT_TRUE(RunGraphicParameter([&shown](QDialog& sheet) {
    shown = ColorPage(sheet)->findChild<QComboBox*>(QStringLiteral("1422"))->currentText();
  }));
  EXPECT_EQ(shown, QStringLiteral("Document"));

  // "General": the settings become the stored defaults and survive a
  // restart (the values are stored as whole numbers).
  ASSERT_TRUE(SetColorPage("3", "11", "General", 1));
  StopApp();
  CViewColor* restarted = OpenColorView();
  ASSERT_NE(restarted, nullptr);
  EXPECT_EQ(restarted->ColorScale()->LowerValue(), 3.0);
  EXPECT_EQ(restarted->ColorScale()->UpperValue(), 11.0);
  EXPECT_EQ(restarted->ColorScale()->logarithmic, 1);
}

TEST_F(ColorViewMenuTest, StoredDefaultsAndAStoredScaleRangeApplyToNewViews) {
  // "Color Attributs": the scale "NegPos", whose file stores the range
  // -10 ... 10 (it is made with it), and a red lower colour.
  {
    auto settings = OpenApplicationSettings();
    settings->setValue("Color Attributs/Scale", "NegPos");
    settings->setValue("Color Attributs/StartColorLow", 0x00FF);  // red: 0x0000FF
    settings->setValue("Color Attributs/StartColorHigh", 0);
  }
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  const ParaColor& color = *view->ColorScale();
  EXPECT_EQ(color.scaleName, "NegPos");
  // The scale file's stored range and colours win; the data do not replace
  // the range.
  EXPECT_EQ(color.LowerValue(), -10.0);
  EXPECT_EQ(color.UpperValue(), 10.0);
  EXPECT_EQ(color.limits.lowerColor, 16776960u);

  // A scale without stored values takes the stored lower colour.
  StopApp();
  {
    auto settings = OpenApplicationSettings();
    settings->setValue("Color Attributs/Scale", "Gray");
  }
  CViewColor* gray = OpenColorView();
  ASSERT_NE(gray, nullptr);
  EXPECT_EQ(gray->ColorScale()->scaleName, "Gray");
  EXPECT_EQ(gray->ColorScale()->limits.lowerColor, 0x0000FFu);
  EXPECT_EQ(gray->ColorScale()->LowerValue(), 0.0);  // taken from the data
}

TEST_F(ColorViewMenuTest, LogarithmicMappingFollowsTheLogarithmOfTheCounts) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(SetColorPage("0", "100", {}, 1));
  ASSERT_EQ(view->ColorScale()->logarithmic, 1);
  const Counts& counts = counts_;
  // t = ln(1 + 1000 x) / ln(1001), x = count / 100.
  const QImage& image = view->Image();
  std::set<int> seen;
  for (int r = 0; r < counts.rows; ++r) {
    for (int c = 0; c < counts.columns; ++c) {
      const int count = counts.At(0, r, c);
      if (count <= 0 || count >= 100 || seen.count(count)) continue;
      seen.insert(count);
      const double t = std::log(1.0 + 1000.0 * count / 100.0) / std::log(1001.0);
      EXPECT_TRUE(Near(image.pixel(c, counts.rows - 1 - r), GreyAt(t))) << "count " << count;
    }
  }
  EXPECT_GE(seen.size(), 4u);
  // Unticked, the counts map linearly again: 1 count of 100 is 2.55 grey
  // levels below white (255 - 2.55 = 252.45).
  ASSERT_TRUE(SetColorPage({}, {}, {}, 0));
  EXPECT_EQ(view->ColorScale()->logarithmic, 0);
  for (int r = 0; r < counts.rows; ++r) {
    for (int c = 0; c < counts.columns; ++c) {
      if (counts.At(0, r, c) != 1) continue;
      EXPECT_TRUE(Near(view->Image().pixel(c, counts.rows - 1 - r), 252));
      r = counts.rows;
      break;
    }
  }
}

TEST_F(ColorViewMenuTest, ZoomedDetectorPixelsStayCrisp) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  QWidget* frame = view->window() == view ? view : view->parentWidget();
  frame->resize(720, 640);
  ASSERT_TRUE(WaitUntil([&] { return view->isVisible() && view->width() > 500; }));
  // Zoom with the mouse into a window of about 6 x 6 cells.
  QImage picture = view->grab().toImage();
  const QRect plot = view->PlotRect();
  ASSERT_FALSE(plot.isEmpty());
  graphictest::Drag(*view, view->RealToScreen(100.0, 106.0), view->RealToScreen(106.0, 100.0));
  EXPECT_LT(view->Parameters().X().maximum - view->Parameters().X().minimum, 8.0);
  picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);

  // Every pixel inside the plot (clear of the frame and its ticks) has the
  // colour of one of the image's cells: no blend between two cells.
  std::set<QRgb> cellColors;
  const QImage& image = view->Image();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) cellColors.insert(image.pixel(x, y) | 0xFF000000u);
  const QRect inside = view->PlotRect().adjusted(40, 40, -40, -40);
  std::set<QRgb> shown;
  int blended = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb p = picture.pixel(x, y) | 0xFF000000u;
      shown.insert(p);
      if (!cellColors.count(p)) ++blended;
    }
  }
  EXPECT_EQ(blended, 0);
  EXPECT_GE(shown.size(), 3u);  // several cells in view
}

TEST_F(ColorViewMenuTest, LegendLabelsNeverOverlap) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  struct Case {
    double lower;
    double upper;
    int log;
  };
  const Case ranges[] = {{0, 13.3, 0}, {0, 1e6, 0}, {-5, 5, 0}, {0, 0.001, 0}, {-123456, 987654, 0},
                         {0, 37.4, 1}, {0, 1e6, 1}, {-2, 3, 1}};
  // Wider than high: a vertical bar; higher than wide: a horizontal one.
  const QSize sizes[] = {{900, 700}, {420, 300}, {260, 200}, {500, 900}, {300, 420}, {180, 260}};
  for (const Case& c : ranges) {
    for (const QSize& size : sizes) {
      SCOPED_TRACE(testing::Message() << c.lower << " ... " << c.upper << " log " << c.log << ", " << size.width()
                                      << " x " << size.height());
      ParaColor& color = *view->ColorScale();
      color.limits.lowerValue = c.lower;
      color.limits.upperValue = c.upper;
      color.logarithmic = c.log;
      view->RebuildLegend();
      view->RenderImage(size);
      const std::vector<QRectF>& boxes = view->LegendLabelRects();
      ASSERT_GE(boxes.size(), 2u);  // a label and the title at least
      for (std::size_t a = 0; a < boxes.size(); ++a)
        for (std::size_t b = a + 1; b < boxes.size(); ++b)
          EXPECT_FALSE(boxes[a].intersects(boxes[b])) << a << " and " << b;
    }
  }
  // A tall bar labels every main tick of 0 ... 100 (steps of 20).
  ParaColor& color = *view->ColorScale();
  color.limits.lowerValue = 0;
  color.limits.upperValue = 100;
  color.logarithmic = 0;
  view->RebuildLegend();
  view->RenderImage(QSize(1200, 900));
  EXPECT_EQ(view->LegendLabelRects().size(), 6u + 1u);
}

// "Keep Data Aspect" on a wide range (a detector of 487 x 195 pixels): the
// plot keeps the range's shape inside the space the legend and the titles
// leave; no legend number is cut at the window's edge, and the fonts do not
// grow beyond what the plot's width gives.
TEST_F(ColorViewMenuTest, KeepDataAspectLeavesRoomForTheLegend) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(RunGraphicParameter([](QDialog& sheet) {
    auto* tabs = sheet.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    auto* box = sheet.findChild<QCheckBox*>(QStringLiteral("KeepDataAspect"));
    ASSERT_NE(box, nullptr);
    box->click();
    // The X and Y axis pages: 0 ... 256 by 0 ... 102.5 (aspect 2.5).
    TypeInto(*tabs->widget(1)->findChild<QLineEdit*>(QStringLiteral("1011")), QStringLiteral("0"));
    TypeInto(*tabs->widget(1)->findChild<QLineEdit*>(QStringLiteral("1015")), QStringLiteral("256"));
    TypeInto(*tabs->widget(2)->findChild<QLineEdit*>(QStringLiteral("1011")), QStringLiteral("0"));
    TypeInto(*tabs->widget(2)->findChild<QLineEdit*>(QStringLiteral("1015")), QStringLiteral("102.4"));
  }));
  ASSERT_TRUE(view->Parameters().main.keepAspect);
  ASSERT_DOUBLE_EQ(view->Parameters().X().maximum, 256.0);
  ASSERT_DOUBLE_EQ(view->Parameters().Y().maximum, 102.4);
  const QSize sizes[] = {{800, 600}, {1400, 700}, {1920, 1000}, {600, 900}, {420, 300}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    view->RenderImage(size);
    const QRect plot = view->PlotRect();
    EXPECT_NEAR(double(plot.width()) / plot.height(), 2.5, 0.03);
    const std::vector<QRectF>& boxes = view->LegendLabelRects();
    ASSERT_GE(boxes.size(), 2u);
    const QRectF area(0, 0, size.width(), size.height());
    for (const QRectF& box : boxes) EXPECT_TRUE(area.contains(box)) << box.right() << ", " << box.bottom();
    EXPECT_LE(view->Layout().scale, std::max(0.45, plot.width() / 450.0) + 1e-9);
  }
}

TEST_F(ColorViewMenuTest, AnAxisVariableChangeRecalculatesTheMap) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  const Counts& counts = counts_;
  ASSERT_TRUE(view->ShowsSingleFrames());
  EXPECT_EQ(view->Map().Data(11, 7), counts.At(0, 7, 11));
  // "Last Index" on the X axis page: the image turns, X along the rows, and
  // the map holds every frame.
  ASSERT_TRUE(RunGraphicParameter([](QDialog& sheet) {
    auto* tabs = sheet.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->widget(1)->findChild<QComboBox*>(QStringLiteral("1007"))->setEditText(QStringLiteral("Last Index"));
  }));
  EXPECT_EQ(view->Parameters().X().variable, "Last Index");
  ASSERT_TRUE(view->IsUpToDate());
  for (const auto& [frame, row, column] : std::vector<std::tuple<int, int, int>>{{1, 7, 11}, {0, 200, 3}, {1, 0, 255}}) {
    EXPECT_EQ(view->Map().Data(row, column, frame), counts.At(frame, row, column)) << row << "," << column;
  }
  // The user's range stays as it was.
  EXPECT_TRUE(view->FirstRangeSettled());
}

// The copy commands draw the plot at another size for the clipboard; the
// read-out under the mouse must still name the point the window shows there
// (the lower-left corner of the plot is the lower-left end of both axes).
TEST_F(ColorViewMenuTest, CopyingThePictureLeavesTheReadOutAlone) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  CMainFrame& main = *app_->MainFrame();
  ASSERT_NE(view->size(), QSize(750, 750));  // the clipboard picture's size
  const QRect plot = view->PlotRect();
  const QPoint corner(plot.left(), plot.top() + plot.height());
  auto readOut = [&] {
    graphictest::SendMouse(*view, QEvent::MouseMove, corner, Qt::NoButton, Qt::NoButton);
    return main.StatusText();
  };
  const QString before = readOut();
  const MapPoint real = view->ScreenToReal(corner);
  const GraphicAxisValues& x = view->Parameters().X();
  const GraphicAxisValues& y = view->Parameters().Y();
  const double pixelX = (x.maximum - x.minimum) / plot.width();
  const double pixelY = (y.maximum - y.minimum) / plot.height();
  EXPECT_NEAR(real.x, x.minimum, pixelX);
  EXPECT_NEAR(real.y, y.minimum, pixelY);

  for (int id : {cmd::kCopyGraphicMeta, cmd::kCopyBitmap}) {
    SCOPED_TRACE(id);
    QApplication::clipboard()->clear();
    main.UpdateCommands();
    QAction* action = main.Action(id);
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(id == cmd::kCopyGraphicMeta ? copied->hasFormat(QStringLiteral("image/svg+xml")) : copied->hasImage());
    EXPECT_EQ(view->PlotRect(), plot);
    EXPECT_EQ(readOut().toStdString(), before.toStdString());
    const MapPoint again = view->ScreenToReal(corner);
    EXPECT_EQ(again.x, real.x);
    EXPECT_EQ(again.y, real.y);
  }
}

TEST_F(ColorViewMenuTest, MaximumSearchDrawsItsCirclesAroundTheMaximum) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  // The largest count of the shown frame, from the file.
  int best = 0, bestRow = 0, bestColumn = 0;
  for (int row = 8; row < counts_.rows - 8; ++row)
    for (int column = 8; column < counts_.columns - 8; ++column)
      if (counts_.At(view->Slice(), row, column) > best) {
        best = counts_.At(view->Slice(), row, column);
        bestRow = row;
        bestColumn = column;
      }
  ASSERT_GE(best, 3);
  view->grab();  // laid out as on the screen
  CMainFrame& main = *app_->MainFrame();
  main.UpdateCommands();
  QAction* search = main.Action(cmd::kMaximumSearch);
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(search->isEnabled());
  search->trigger();
  // The search looks through every frame: the whole map is read first.
  ASSERT_TRUE(WaitUntil([&] { return !view->RunsFrameJob() && view->MouseMode() == mousemode::kMaximum; }));
  EXPECT_FALSE(view->ShowsSingleFrames());
  const QImage before = view->grab().toImage();
  const DoubleMap& map = view->Map();
  const QPoint mouse = view->RealToScreen(map.Axis(1)->Value(bestColumn), map.Axis(2)->Value(bestRow));
  QTest::mouseMove(view, mouse);
  ASSERT_TRUE(view->MaximumFound());
  const QImage after = view->grab().toImage();
  // The outer circle of radius 20 around the marker, in the inverting pen:
  // its pixels changed, those well inside and outside it did not.
  const QPoint c = view->MaximumMarker();
  const qreal ratio = after.devicePixelRatio();
  auto changed = [&](QPoint p) {
    const QPoint q = (p * ratio);
    return before.pixel(q) != after.pixel(q);
  };
  int onCircle = 0;
  for (const QPoint d : {QPoint(20, 0), QPoint(-20, 0), QPoint(0, 20), QPoint(0, -20)}) onCircle += changed(c + d);
  EXPECT_GE(onCircle, 3) << "marker at " << c.x() << "," << c.y();
  EXPECT_FALSE(changed(c + QPoint(30, 30)));
  // Switching the mode off takes the circles away.
  main.UpdateCommands();
  search->trigger();
  const QImage off = view->grab().toImage();
  EXPECT_EQ(off.pixel(((c + QPoint(20, 0)) * ratio)), before.pixel(((c + QPoint(20, 0)) * ratio)));
}

TEST_F(ColorViewMenuTest, HeadlessPicturesShowTheViewsAsTheyOpen) {
  const double upper = ExpectedUpper(counts_.values);
  for (const char* scene : {"main", "intersection"}) {
    SCOPED_TRACE(scene);
    StartApp(QString::fromStdString(path_));
    const QString png = scales_.filePath(QStringLiteral("%1.png").arg(scene));
    HeadlessCapture capture(*app_, png, true, QString::fromLatin1(scene));
    int exitCode = -1;
    QObject::connect(&capture, &HeadlessCapture::Finished, [&exitCode](int code) { exitCode = code; });
    capture.Start();
    ASSERT_TRUE(WaitUntil([&] { return exitCode >= 0; }, 60000));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(png));
    // The colour map as "Color View" opens it: the first frame, the range
    // from the data.
    CViewColor* color = nullptr;
    for (CChildFrame* frame : app_->FramesOf(app_->Documents().front())) {
      if (auto* view = dynamic_cast<CViewColor*>(frame->View())) color = view;
    }
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->Slice(), 0);
    EXPECT_EQ(color->ColorScale()->LowerValue(), 0.0);
    EXPECT_NEAR(color->ColorScale()->UpperValue(), upper, 1e-9);
    StopApp();
  }
}

}  // namespace
}  // namespace kestrel::test
