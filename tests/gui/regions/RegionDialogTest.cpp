// The region dialog as a user meets it: shown with "Delete Dialog" from the
// View menu of the real main window, filled by typing into its controls, by
// Shift + double clicks in a colour view and by "Add Peaks...", saved and
// loaded through its buttons and the file dialogs, copied to the clipboard.
// Expected values come from the file's counts and from the formulas.
#include <hdf5.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "../graphics/GraphicTestSupport.h"
#include "cli/CliRun.h"
#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "export/MapFileHdf5.h"
#include "graphics/color/CViewColor.h"
#include "nexus/thread/NexusThread.h"
#include "numeric/Empty.h"
#include "regions/CDeleteDialog.h"
#include "regions/RegionList.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

constexpr const char* kDataPath = "Root/entry_1/Q4/ADET1/data";

std::vector<int> ReadFrames(const std::string& file) {
  std::vector<int> values;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = H5Dopen2(f, "/entry_1/Q4/ADET1/data", H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
  H5Dread(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return values;
}

std::string FileText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

class RegionDialogTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    path_ = SimulatedMeasurement();
    ASSERT_FALSE(path_.empty());
    ASSERT_TRUE(workDir_.isValid());
    // Read before the program opens the file.
    counts_ = ReadFrames(path_);
    ASSERT_EQ(counts_.size(), 2u * 256u * 256u);
    StartApp(QString::fromStdString(path_));
    // Files are named as a user types them: relative to the current folder.
    QDir::setCurrent(workDir_.path());
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }));
    // The loader's last notices about the new document arrive before the
    // user acts.
    ApplicationLoader().WaitUntilIdle();
    QCoreApplication::processEvents();
  }

  CMainFrame& Main() { return *app_->MainFrame(); }

  // "Delete Dialog" from the View menu; the dialog it shows.
  CDeleteDialog* ShowDialog() {
    if (!ChooseMenuItem(Main(), cmd::kDeleteDialog)) return nullptr;
    CDeleteDialog* dialog = Main().DeleteDialog();
    return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
  }

  // "Color View" of the detector data, chosen from the menu with the data
  // selected in the tree.
  CViewColor* OpenColorView() {
    CKestrelView* tree = nullptr;
    for (CChildFrame* frame : app_->FramesOf(document_))
      if (auto* view = dynamic_cast<CKestrelView*>(frame->View())) {
        tree = view;
        Main().ActivateFrame(frame);
      }
    if (tree == nullptr || !tree->SelectPath(kDataPath)) return nullptr;
    const std::size_t before = app_->Frames().size();
    if (!ChooseMenuItem(Main(), cmd::kViewCreate2) || app_->Frames().size() != before + 1) return nullptr;
    auto* view = dynamic_cast<CViewColor*>(app_->Frames().back()->View());
    if (view == nullptr || !WaitUntil([&] { return view->IsUpToDate() && !view->Image().isNull(); })) return nullptr;
    ApplicationLoader().WaitUntilIdle();
    QCoreApplication::processEvents();
    view->grab();  // laid out as on the screen
    return view;
  }

  static void Type(CDeleteDialog& dialog, int id, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(QString::number(id));
    ASSERT_NE(edit, nullptr) << id;
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  static void Choose(CDeleteDialog& dialog, int id, const QString& text) {
    auto* combo = dialog.findChild<QComboBox*>(QString::number(id));
    ASSERT_NE(combo, nullptr) << id;
    const int index = combo->findText(text);
    if (index >= 0)
      combo->setCurrentIndex(index);
    else
      combo->setEditText(text);
  }
  static void Press(CDeleteDialog& dialog, int id) {
    auto* button = dialog.findChild<QPushButton*>(QString::number(id));
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
  }
  // Presses a button that opens a file dialog, answered with the name (and
  // the file type chosen first, when given).
  static void PressAndChoose(CDeleteDialog& dialog, int id, const QString& name, const QString& type = {}) {
    ModalAnswers answers([&](QWidget* d) {
      if (auto* files = qobject_cast<QFileDialog*>(d); files && !type.isEmpty()) files->selectNameFilter(type);
      ChooseFile(d, name);
    });
    Press(dialog, id);
    ASSERT_EQ(answers.Seen().size(), 1u);
  }

  RegionSnapshot Regions() { return Main().Regions().Snapshot(); }

  std::string path_;
  std::vector<int> counts_;
  CKestrelDoc* document_ = nullptr;
};

TEST_F(RegionDialogTest, DeleteDialogTogglesAndAddTakesTheTypedControls) {
  EXPECT_EQ(Main().DeleteDialog(), nullptr);
  CDeleteDialog* dialog = ShowDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(MenuAction(Main(), cmd::kDeleteDialog)->isChecked());
  // The tree view's document is active: its detectors and entries are offered.
  auto* detectors = dialog->findChild<QComboBox*>(QStringLiteral("1421"));
  EXPECT_EQ(detectors->itemText(0), QStringLiteral("<ALL>"));
  EXPECT_GE(detectors->findText(QStringLiteral("ADET1")), 1);
  EXPECT_GE(dialog->findChild<QComboBox*>(QStringLiteral("1422"))->findText(QStringLiteral("entry_1")), 1);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("1445"))->text().toStdString(),
            QFileInfo(QString::fromStdString(path_)).fileName().toStdString());

  // A cuboid for ADET1 of every entry.
  Choose(*dialog, 1421, QStringLiteral("ADET1"));
  Choose(*dialog, 1422, QStringLiteral("<ALL>"));
  Choose(*dialog, 1423, QStringLiteral("Cuboid"));
  Choose(*dialog, 1428, QStringLiteral("H"));
  Type(*dialog, 1429, QStringLiteral("-0.5"));
  Type(*dialog, 1197, QStringLiteral("0.25"));
  Type(*dialog, 1433, QStringLiteral("1e-3"));
  Type(*dialog, 1198, QStringLiteral("2"));
  Type(*dialog, 1436, QStringLiteral("3"));
  Type(*dialog, 1199, QStringLiteral("4"));
  Press(*dialog, 1444);
  // A sphere for every detector.
  Choose(*dialog, 1421, QStringLiteral("<ALL>"));
  Choose(*dialog, 1423, QStringLiteral("Sphere"));
  Choose(*dialog, 1438, QStringLiteral("I"));
  Type(*dialog, 1439, QStringLiteral("500"));
  Press(*dialog, 1444);
  // A number that is none is refused.
  Type(*dialog, 1200, QStringLiteral("abc"));
  Press(*dialog, 1444);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), "\"abc\" is not a number.");

  const RegionSnapshot regions = Regions();
  ASSERT_EQ(regions.size(), 2u);
  const Region& box = regions[0];
  EXPECT_EQ(box.number, 1);
  EXPECT_EQ(box.kind, "Cuboid");
  EXPECT_EQ(box.detector, "ADET1");
  EXPECT_EQ(box.entry, "");  // "<ALL>" is stored as the empty name
  EXPECT_EQ(box.fromName, "from");
  EXPECT_EQ(box.toName, "to");
  EXPECT_EQ(box.x.name, "H");
  EXPECT_EQ(box.x.from, -0.5);
  EXPECT_EQ(box.x.to, 0.25);
  EXPECT_EQ(box.y.from, 1e-3);
  EXPECT_EQ(box.z.to, 4.0);
  EXPECT_EQ(box.parameter.name, "-");
  const Region& sphere = regions[1];
  EXPECT_EQ(sphere.number, 2);
  EXPECT_EQ(sphere.detector, "");
  EXPECT_EQ(sphere.fromName, "centre");
  EXPECT_EQ(sphere.toName, "FMHW");
  EXPECT_EQ(sphere.z.name, "L");
  EXPECT_EQ(sphere.parameter.name, "I");
  EXPECT_EQ(sphere.parameter.from, 500.0);

  auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("1387"));
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->headerItem()->text(15), QStringLiteral("PTo"));
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Cuboid"));
  EXPECT_EQ(list->topLevelItem(0)->text(5), QStringLiteral("-0.500000"));

  // Copy: 17 fields per line, each followed by a blank.
  Press(*dialog, 1505);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Cuboid ADET1  from to H -0.500000 0.250000 K 0.001000 2.000000 L 3.000000 4.000000 - 0.000000 0.000000 "
            "\r\nSphere   centre FMHW H -0.500000 0.250000 K 0.001000 2.000000 L 3.000000 4.000000 I 500.000000 "
            "0.000000 \r\n");

  // Del All empties the list; the menu item hides the dialog again.
  Press(*dialog, 1490);
  EXPECT_TRUE(Regions().empty());
  EXPECT_EQ(list->topLevelItemCount(), 0);
  ASSERT_TRUE(ChooseMenuItem(Main(), cmd::kDeleteDialog));
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(MenuAction(Main(), cmd::kDeleteDialog)->isChecked());
  // OK hides it too.
  ASSERT_EQ(ShowDialog(), dialog);
  Press(*dialog, 1);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(MenuAction(Main(), cmd::kDeleteDialog)->isChecked());
}

TEST_F(RegionDialogTest, ShiftDoubleClickAddsASphereThatIsSavedAndLoadedBack) {
  const std::vector<int>& counts = counts_;
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  // Without the dialog a Shift + double click does nothing.
  const QPoint at = view->RealToScreen(11.0, 7.0);
  graphictest::SendMouse(*view, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_TRUE(Regions().empty());

  CDeleteDialog* dialog = ShowDialog();
  ASSERT_NE(dialog, nullptr);
  Main().ActivateFrame(app_->Frames().back());
  graphictest::SendMouse(*view, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  // A double click without Shift adds nothing.
  graphictest::SendMouse(*view, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  RegionSnapshot regions = Regions();
  ASSERT_EQ(regions.size(), 1u);
  const Region sphere = regions[0];
  EXPECT_EQ(sphere.kind, "Sphere");
  // The point under the mouse (within the pixel the click hit), slice 0.
  const double pixel = 256.0 / view->PlotRect().width();
  EXPECT_NEAR(sphere.x.from, 11.0, pixel);
  EXPECT_NEAR(sphere.y.from, 7.0, pixel);
  EXPECT_EQ(sphere.z.from, 0.0);
  // The count of frame 0 at column 11, row 7 (raw counts: factor 1).
  EXPECT_EQ(sphere.parameter.from, counts[7 * 256 + 11]);

  // Saved as a "Delete File", named relative to the current folder.
  PressAndChoose(*dialog, 1442, QStringLiteral("sphere.xml"));
  const QString saved = QDir(workDir_.path()).filePath(QStringLiteral("sphere.xml"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(FileText(saved).c_str())) << FileText(saved);
  const pugi::xml_node list = doc.child("manipulate").child("delete");
  const pugi::xml_node element = list.first_child();
  ASSERT_EQ(std::string(element.name()), "Sphere");
  EXPECT_FALSE(element.next_sibling());
  EXPECT_FALSE(element.child("Detector"));  // every detector
  EXPECT_STREQ(element.child("From").attribute("name").value(), "centre");
  EXPECT_STREQ(element.child("To").attribute("name").value(), "FMHW");
  const char* axes[3][2] = {{"XAxis", "H"}, {"YAxis", "K"}, {"ZAxis", "L"}};
  const double centre[3] = {sphere.x.from, sphere.y.from, sphere.z.from};
  for (int a = 0; a < 3; ++a) {
    const pugi::xml_node axis = element.child(axes[a][0]);
    EXPECT_STREQ(axis.attribute("name").value(), axes[a][1]);
    EXPECT_EQ(axis.attribute("from").as_double(), centre[a]);
    EXPECT_EQ(axis.attribute("to").as_double(), 0.1);
  }
  EXPECT_STREQ(element.child("PAxis").attribute("name").value(), "I");
  EXPECT_EQ(element.child("PAxis").attribute("from").as_double(), sphere.parameter.from);
  EXPECT_EQ(element.child("PAxis").attribute("to").as_double(), 0.0);

  // Load appends the file's regions to the list.
  PressAndChoose(*dialog, 1443, QStringLiteral("sphere.xml"));
  regions = Regions();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[1].number, 2);
  EXPECT_EQ(regions[1].detector, "");  // no "Detector" element: every detector
  EXPECT_EQ(regions[1].x.from, sphere.x.from);
  EXPECT_EQ(regions[1].y.from, sphere.y.from);
  EXPECT_EQ(regions[1].parameter.from, sphere.parameter.from);

  // A file that is not XML: "Can not load file." and the list stays.
  QFile plain(QDir(workDir_.path()).filePath(QStringLiteral("plain.xml")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.write("1 0 0 55\n");
  plain.close();
  PressAndChoose(*dialog, 1443, QStringLiteral("plain.xml"));
  EXPECT_EQ(Messages().back(), "Can not load file.");
  EXPECT_EQ(Regions().size(), 2u);
  // A cancelled save writes nothing.
  {
    ModalAnswers answers([](QWidget* d) { Reject(d); });
    Press(*dialog, 1442);
  }
  EXPECT_EQ(QDir(workDir_.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(RegionDialogTest, HklListAndFullprofFilesFromTheSaveButton) {
  CDeleteDialog* dialog = ShowDialog();
  ASSERT_NE(dialog, nullptr);
  Choose(*dialog, 1423, QStringLiteral("Sphere"));
  Choose(*dialog, 1438, QStringLiteral("I"));
  Type(*dialog, 1429, QStringLiteral("2.6"));
  Type(*dialog, 1433, QStringLiteral("-1.2"));
  Type(*dialog, 1436, QStringLiteral("0.4"));
  Type(*dialog, 1439, QStringLiteral("812.25"));
  Press(*dialog, 1444);
  PressAndChoose(*dialog, 1442, QStringLiteral("peaks.csv"), QStringLiteral("HKL List (*.csv)"));
  EXPECT_EQ(FileText(QDir(workDir_.path()).filePath(QStringLiteral("peaks.csv"))),
            "2.600000;-1.200000;0.400000;812.250000\r\n");
  PressAndChoose(*dialog, 1442, QStringLiteral("peaks.int"), QStringLiteral("Fullprof Int (*.int)"));
  // h from 2.6 is 3.
  EXPECT_EQ(FileText(QDir(workDir_.path()).filePath(QStringLiteral("peaks.int"))),
            "data data\r\n(3i3,2f9.1,i2,3f8.0)\r\n2.390000 0 0\r\n  3 -1  0    812.2      1.0 1\r\n");
}

TEST_F(RegionDialogTest, DrawItMarksTheRegionPointsWithRedCrosses) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  CDeleteDialog* dialog = ShowDialog();
  ASSERT_NE(dialog, nullptr);
  // A cuboid from (40, 30) to (200, 180). The map has two slices: slices
  // two below and above the shown one do not exist, so no third coordinate
  // is left out.
  Choose(*dialog, 1423, QStringLiteral("Cuboid"));
  Type(*dialog, 1429, QStringLiteral("40"));
  Type(*dialog, 1197, QStringLiteral("200"));
  Type(*dialog, 1433, QStringLiteral("30"));
  Type(*dialog, 1198, QStringLiteral("180"));
  Type(*dialog, 1436, QStringLiteral("0"));
  Type(*dialog, 1199, QStringLiteral("5"));
  Press(*dialog, 1444);
  auto red = [](const QImage& image, QPoint p) { return image.pixel(p) == qRgb(255, 0, 0); };
  const QPoint from = view->RealToScreen(40, 30);
  const QPoint to = view->RealToScreen(200, 180);
  QImage image = view->grab().toImage();
  EXPECT_FALSE(red(image, from + QPoint(2, 0)));  // "Draw It" not set
  dialog->findChild<QCheckBox*>(QStringLiteral("1017"))->click();
  image = view->grab().toImage();
  for (QPoint d : {QPoint(0, 0), QPoint(-3, 0), QPoint(3, 0), QPoint(0, -3), QPoint(0, 3)})
    EXPECT_TRUE(red(image, from + d)) << d.x() << "," << d.y();
  EXPECT_FALSE(red(image, from + QPoint(2, 2)));
  EXPECT_FALSE(red(image, from + QPoint(4, 0)));
  EXPECT_TRUE(red(image, to + QPoint(-3, 0)));
  // Unchecked, the crosses go.
  dialog->findChild<QCheckBox*>(QStringLiteral("1017"))->click();
  image = view->grab().toImage();
  EXPECT_FALSE(red(image, from));
}

TEST_F(RegionDialogTest, AddPeaksFindsThePeaksOfTheActiveColourView) {
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  CDeleteDialog* dialog = ShowDialog();
  ASSERT_NE(dialog, nullptr);
  Main().ActivateFrame(app_->Frames().back());
  ASSERT_EQ(Main().ActiveView(), view);
  // A small synthetic map in the view: background 1 and two peaks, the
  // second one a third of the first; with a 50 % cut only the first stays.
  DoubleMap& map = view->Map();
  ASSERT_TRUE(map.Create(40, 30));
  auto surface = [](int i, int j) {
    const double a = (i - 12) * (i - 12) + (j - 9) * (j - 9);
    const double b = (i - 30) * (i - 30) + (j - 20) * (j - 20);
    return 1.0 + 90.0 * std::exp(-a / 2.0) + 30.0 * std::exp(-b / 2.0);
  };
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 40; ++i) map.Add(surface(i, j), 1.0, i, j);
  view->AdoptMap();

  auto addPeaks = [&](const QString& pixels, const QString& cut) {
    ModalAnswers answers([&](QWidget* d) {
      auto set = [d](const char* id, const QString& text) {
        auto* edit = d->findChild<QLineEdit*>(QString::fromUtf8(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(text);
      };
      set("1489", pixels);
      set("1197", cut);
      set("1186", QStringLiteral("0.2"));
      static_cast<QDialog*>(d)->accept();
    });
    Press(*dialog, 1446);
    ASSERT_EQ(answers.Seen().size(), 1u);
    EXPECT_EQ(answers.Seen()[0], "kestrel::CDelPeakDlg");
  };
  // Refused: fewer than 2 pixels, cuts outside (0, 100) %.
  for (auto [pixels, cut] : {std::pair{"1", "50"}, std::pair{"4", "0"}, std::pair{"4", "100"}}) {
    const std::size_t before = Messages().size();
    addPeaks(QString::fromUtf8(pixels), QString::fromUtf8(cut));
    EXPECT_EQ(Messages().size(), before + 1) << pixels << " " << cut;
    EXPECT_TRUE(Regions().empty());
  }
  // The search runs as a job: the window answers meanwhile, the button waits
  // for its end.
  addPeaks(QStringLiteral("4"), QStringLiteral("50"));
  ASSERT_TRUE(WaitUntil([&] { return !Regions().empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return dialog->findChild<QPushButton*>(QStringLiteral("1446"))->isEnabled(); }));
  const RegionSnapshot regions = Regions();
  ASSERT_EQ(regions.size(), 1u);
  // The centre of mass over the 9 x 9 box around the peak cell (12, 9).
  double s = 0, si = 0, sj = 0;
  for (int j = 5; j <= 13; ++j)
    for (int i = 8; i <= 16; ++i) {
      s += surface(i, j);
      si += i * surface(i, j);
      sj += j * surface(i, j);
    }
  const Region& peak = regions[0];
  EXPECT_EQ(peak.kind, "Sphere");
  EXPECT_EQ(peak.x.name, "x?");  // not a transformation view
  EXPECT_NEAR(peak.x.from, si / s, 1e-9);
  EXPECT_NEAR(peak.y.from, sj / s, 1e-9);
  EXPECT_NEAR(peak.parameter.from, surface(12, 9), 1e-9);
  const double e = std::log(0.5) / std::log(2.0);
  EXPECT_NEAR(peak.x.to, std::sqrt(std::fabs(e * 0.2 * 0.2)), 1e-12);
  EXPECT_NEAR(peak.y.to, std::sqrt(std::fabs(e * 0.1 * 0.1)), 1e-12);
}

TEST_F(RegionDialogTest, AddPeaksFindsWhatKestrelCliFindsInTheMapFileOfTheSameMap) {
  if (!clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  CViewColor* view = OpenColorView();
  ASSERT_NE(view, nullptr);
  CDeleteDialog* dialog = ShowDialog();
  ASSERT_NE(dialog, nullptr);
  Main().ActivateFrame(app_->Frames().back());
  ASSERT_EQ(Main().ActiveView(), view);
  const double monitor = view->IntensityFactor();
  ASSERT_GT(monitor, 0.0);
  // A map of 32 x 24 x 12 cells as a transformation leaves it: counts over
  // references, a background of 5 counts, a strong and a weak peak placed
  // off the cell centres, and cells without data (i >= 29). Every reference
  // is 3 x monitor, so the shown intensity is counts / 3: the weak peak
  // (at most 8.5 counts) shows less than 3 everywhere, yet its cells hold
  // 3 counts and more, and the search starts there.
  struct Peak {
    double x, y, z, height;
  };
  const Peak strong{10.3, 8.0, 5.4, 200.0}, weak{19.6, 15.3, 6.0, 3.5};
  auto counts = [&](int i, int j, int k) {
    double c = 5.0;
    for (const Peak& p : {strong, weak}) {
      const double r2 = (i - p.x) * (i - p.x) + (j - p.y) * (j - p.y) + (k - p.z) * (k - p.z);
      c += p.height * std::exp(-r2 / 2.0);
    }
    return c;
  };
  DoubleMap& map = view->Map();
  ASSERT_TRUE(map.Create(32, 24, 12));
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < 24; ++j)
      for (int i = 0; i < 29; ++i) map.Add(counts(i, j, k), 3.0 * monitor, i, j, k);
  view->AdoptMap();

  // "Add Peaks..." with a cut of 1 %: the background stays below it.
  {
    ModalAnswers answers([&](QWidget* d) {
      auto set = [d](const char* id, const QString& text) {
        auto* edit = d->findChild<QLineEdit*>(QString::fromUtf8(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(text);
      };
      set("1489", QStringLiteral("4"));
      set("1197", QStringLiteral("1"));
      set("1186", QStringLiteral("0.2"));
      static_cast<QDialog*>(d)->accept();
    });
    Press(*dialog, 1446);
    ASSERT_EQ(answers.Seen().size(), 1u);
  }
  ASSERT_TRUE(WaitUntil([&] { return !Regions().empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return dialog->findChild<QPushButton*>(QStringLiteral("1446"))->isEnabled(); }));
  const RegionSnapshot window = Regions();
  ASSERT_EQ(window.size(), 2u);

  // Each peak: the centre of mass of the counts over the 9 x 9 x 9 cells
  // around its highest cell (all references are equal), and the intensity
  // of that cell as shown.
  auto expect = [&](const Region& found, int ci, int cj, int ck) {
    double s = 0, si = 0, sj = 0, sk = 0;
    for (int k = ck - 4; k <= ck + 4; ++k)
      for (int j = cj - 4; j <= cj + 4; ++j)
        for (int i = ci - 4; i <= ci + 4; ++i) {
          s += counts(i, j, k);
          si += i * counts(i, j, k);
          sj += j * counts(i, j, k);
          sk += k * counts(i, j, k);
        }
    EXPECT_NEAR(found.x.from, si / s, 1e-9);
    EXPECT_NEAR(found.y.from, sj / s, 1e-9);
    EXPECT_NEAR(found.z.from, sk / s, 1e-9);
    EXPECT_NEAR(found.parameter.from, counts(ci, cj, ck) / 3.0, 1e-9);
  };
  expect(window[0], 10, 8, 5);
  expect(window[1], 20, 15, 6);

  // The map file of the same map (as the window's HDF5 export writes it)
  // searched by kestrel-cli with the same settings gives the same spheres.
  const std::string folder = workDir_.path().toStdString();
  std::string error;
  ASSERT_TRUE(WriteMapHdf5(view->Map(), monitor, folder + "/peaks.h5", &error)) << error;
  const clitest::CliRun run =
      clitest::RunCli("regions search peaks.h5 --pixels 4 --cut 1 --fwhm 0.2,0.1,0.1 --out peaks.xml", folder);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::vector<std::string>> lines;
  {
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream words(line);
      for (std::string w; words >> w;) fields.push_back(w);
      lines.push_back(fields);
    }
  }
  ASSERT_EQ(lines.size(), window.size()) << run.out;
  for (std::size_t p = 0; p < window.size(); ++p) {
    const Region& w = window[p];
    ASSERT_EQ(lines[p].size(), 15u) << run.out;  // the detector and entry are empty
    EXPECT_EQ(lines[p][0], w.kind);
    const double cli[] = {std::stod(lines[p][4]),  std::stod(lines[p][5]),  std::stod(lines[p][7]),
                          std::stod(lines[p][8]),  std::stod(lines[p][10]), std::stod(lines[p][11]),
                          std::stod(lines[p][13]), std::stod(lines[p][14])};
    const double ours[] = {w.x.from, w.x.to, w.y.from, w.y.to, w.z.from, w.z.to, w.parameter.from, w.parameter.to};
    for (std::size_t f = 0; f < 8; ++f) EXPECT_NEAR(cli[f], ours[f], 2e-6) << "peak " << p << " field " << f;
  }
}

}  // namespace
}  // namespace kestrel::test
