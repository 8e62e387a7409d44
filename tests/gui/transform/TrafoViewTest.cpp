// The transformation view the way a user gets it: "Detector Transformations"
// from the tree view's menu, the transformation dialog answered, the map
// filled by the engine (or the older transformations), titles per type,
// Cancel, Refresh while busy, and "Multi" over two documents.
#include <hdf5.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "../graphics/GraphicTestSupport.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/HeadlessCapture.h"
#include "export/MapFileHdf5.h"
#include "nexus/DataBuffer.h"
#include "nexus/NXdaten.h"
#include "graphics/shared/CCheckRangeDlg.h"
#include "graphics/intersection/CIntersectionDlg.h"
#include "graphics/shared/CMehrfachDlg.h"
#include "parameters/OtherRotationDlg.h"
#include "graphics/intersection/CViewIntersection.h"
#include "nexus/thread/NexusThread.h"
#include "app/AppServices.h"
#include "transform/CThreadLDET.h"
#include "transform/CViewATrafo.h"
#include "transform/Para_LDET_TrafoDlg.h"
#include "regions/CDeleteDialog.h"
#include "regions/RegionList.h"
#include "views/CKestrelView.h"
#include "views/CViewDataList.h"
#include "views/NexusTreeItems.h"

namespace kestrel::test {
namespace {

std::vector<double> ReadData(const std::string& file) {
  std::vector<double> out;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return out;
  const hid_t d = H5Dopen2(f, "Data", H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  out.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
  H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return out;
}

// What the user types into the transformation dialog.
struct DialogInput {
  std::string type;
  int size[3] = {5, 5, 2};
  std::string multiDocument;  // a document to tick with "Multi" ("" none)
  bool cancel = false;
  bool checkRange = false;  // "Check Range before Start", answered with origin X -1
  bool zeroLattice = false;  // a, b, c typed as 0
  bool useDeleteList = false;  // "Use Delete List" ticked
  std::string* seenLattice = nullptr;  // gets the lattice the dialog started with, "a b c"
};

DialogInput Input(const std::string& type, int x, int y, int z) {
  DialogInput in;
  in.type = type;
  in.size[0] = x;
  in.size[1] = y;
  in.size[2] = z;
  return in;
}

class TrafoViewTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    sim::SimulationSettings settings;
    settings.kind = sim::SampleKind::Crystal;
    settings.frames = 4;
    settings.detectors = 1;
    settings.out = Path("crystal.nxs");
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;
    // The user opens the file by a relative name from its folder.
    QDir::setCurrent(workDir_.path());
    StartApp(QStringLiteral("crystal.nxs"));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
    tree_ = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    ASSERT_NE(tree_, nullptr);
  }

  std::string Path(const char* name) const { return workDir_.filePath(QString::fromUtf8(name)).toStdString(); }
  CMainFrame& Frame() { return *app_->MainFrame(); }

  // Answers the transformation dialog and, inside it, the chooser of "Multi".
  static void Fill(QWidget* dialog, const DialogInput& in) {
    if (auto* range = qobject_cast<CCheckRangeDlg*>(dialog)) {
      auto* origin = range->findChild<QLineEdit*>(QStringLiteral("1197"));
      origin->setText(QStringLiteral("-1"));
      range->accept();
      return;
    }
    if (auto* chooser = qobject_cast<CMehrfachDlg*>(dialog)) {
      // Tick the other document's entry.
      auto* list = chooser->findChild<QListWidget*>();
      for (int i = 0; list && i < list->count(); ++i)
        if (list->item(i)->text().contains(QString::fromStdString(in.multiDocument))) list->item(i)->setSelected(true);
      chooser->accept();
      return;
    }
    if (!qobject_cast<Para_LDET_TrafoDlg*>(dialog)) {
      ADD_FAILURE() << dialog->metaObject()->className() << ": "
                    << (qobject_cast<QMessageBox*>(dialog) ? qobject_cast<QMessageBox*>(dialog)->text().toStdString()
                                                           : std::string());
      static_cast<QDialog*>(dialog)->reject();
      return;
    }
    if (in.cancel) {
      static_cast<QDialog*>(dialog)->reject();
      return;
    }
    auto* combo = dialog->findChild<QComboBox*>(QString::number(Para_LDET_TrafoDlg::kTypeId));
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(QString::fromStdString(in.type));
    ASSERT_GE(index, 0) << in.type;
    combo->setCurrentIndex(index);
    for (int i = 0; i < 3; ++i) {
      auto* edit = dialog->findChild<QLineEdit*>(QString::number(Para_LDET_TrafoDlg::kSizeIds[i]));
      if (!edit->isEnabled()) continue;
      edit->clear();
      QTest::keyClicks(edit, QString::number(in.size[i]));
    }
    for (int i = 0; i < 3; ++i) {
      auto* edit = dialog->findChild<QLineEdit*>(QString::number(Para_LDET_TrafoDlg::kLatticeIds[i]));
      if (in.seenLattice) *in.seenLattice += (i ? " " : "") + edit->text().toStdString();
      if (in.zeroLattice) edit->setText(QStringLiteral("0"));
    }
    if (!in.multiDocument.empty())
      dialog->findChild<QPushButton*>(QString::number(Para_LDET_TrafoDlg::kMultiId))->click();
    if (in.checkRange)
      dialog->findChild<QCheckBox*>(QString::number(Para_LDET_TrafoDlg::kCheckRangeId))->setChecked(true);
    if (in.useDeleteList)
      dialog->findChild<QCheckBox*>(QString::number(Para_LDET_TrafoDlg::kUseDeleteListId))->setChecked(true);
    dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
  }

  // "Detector Transformations" from the tree view's menu with the dialog
  // answered (by the caller's answers when `answer` is false); the view it
  // opened.
  CViewATrafo* Open(const DialogInput& in, bool answer = true) {
    Frame().ActivateFrame(app_->FramesOf(document_).front());
    tree_->setFocus();
    if (!tree_->SelectPath("Root/entry_1/Q4/ADET1")) return nullptr;
    const std::vector<CChildFrame*> before = app_->Frames();
    if (!answer) {
      if (!ChooseMenuItem(Frame(), cmd::kDetectorTransformations)) return nullptr;
    } else {
      std::vector<std::string> seen;
      {
        ModalAnswers answers([&](QWidget* dialog) { Fill(dialog, in); });
        if (!ChooseMenuItem(Frame(), cmd::kDetectorTransformations)) return nullptr;
        seen = answers.Seen();
      }
      EXPECT_FALSE(seen.empty());
      if (!seen.empty()) {
        EXPECT_EQ(seen.front(), "kestrel::Para_LDET_TrafoDlg");
      }
    }
    // The view of the new frame on this document.
    for (CChildFrame* frame : app_->Frames()) {
      if (std::find(before.begin(), before.end(), frame) != before.end()) continue;
      if (auto* view = dynamic_cast<CViewATrafo*>(frame->View()); view && &view->Document() == document_)
        return view;
    }
    return nullptr;
  }

  static bool Done(CViewATrafo* view) { return view->IsUpToDate() && !view->Busy(); }

  CKestrelDoc* document_ = nullptr;
  CKestrelView* tree_ = nullptr;
};

TEST_F(TrafoViewTest, HklMapFromTheTreeViewEqualsTheCommandLineMap) {
  CViewATrafo* view = Open(Input("Reciprocal Space (3D)", 40, 30, 12));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
  for (const std::string& m : Messages()) ADD_FAILURE() << m;
  EXPECT_EQ(view->Title(), "HKL Transformation");
  EXPECT_EQ(view->TransformationMode(), 11);
  ASSERT_EQ(view->Map().Dims(), 3);
  EXPECT_EQ(view->Map().AxisSize(1), 40);
  EXPECT_EQ(view->Map().AxisSize(3), 12);
  EXPECT_EQ(view->SliceMaximum(), 11);

  // The same parameters through kestrel-cli transform (both take the
  // sample's lattice of the file).
  const std::string cli = Path("cli.h5");
  QProcess process;
  process.setWorkingDirectory(workDir_.path());
  process.start(QStringLiteral(KESTREL_BIN_DIR "/kestrel-cli"),
                {"transform", "--type", "Reciprocal Space (3D)", "--size", "40,30,12", "crystal.nxs", "--out", "cli.h5"});
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const std::string own = Path("view.h5");
  ASSERT_TRUE(WriteMapHdf5(view->Map(), view->Monitor(), own));
  const std::vector<double> a = ReadData(cli), b = ReadData(own);
  ASSERT_EQ(a.size(), 40u * 30u * 12u);
  ASSERT_EQ(a.size(), b.size());
  double total = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(a[i], b[i], 1e-9 * (1.0 + std::fabs(a[i]))) << i;
    total += a[i];
  }
  EXPECT_GT(total, 0.0);
}

TEST_F(TrafoViewTest, EachTypeSetsItsTitles) {
  struct Case {
    const char* type;
    const char* title;
    int mode;
    const char* x;
    const char* y;  // "" : the rotation axis name
  };
  const Case cases[] = {
      {"Angle Space (Linear Det)", "Linear Detector Projection", 7, "2Theta", ""},
      {"Reciprocal Space (Linear Det)", "HK Transformation", 8, "H", "K"},
      {"TTH-Step Plot (Linear Det)", "Linear Detector Projection TTH-Step", 9, "2Theta", "Step"},
      {"Reciprocal Space (3D)", "HKL Transformation", 11, "H", "K"},
      {"Oscillating (Rotation) Cystal", "Oscillating (Rotation) Cystal Transformation", 12, "2Theta", "Hight"},
      {"Angle Space (3D)", "3D Angle Space Transformation", 13, "2Theta", ""},
      {"TTH-Channel Plot (3D)", "3D Angle Space Transformation", 14, "2Theta", ""},
      {"Angle Space (Debye)", "Debye Angle Space Transformation", 15, "2Theta", ""},
      {"_Old: Reciprocal Space (3D)", "HKL Transformation", 11, "H", "K"},
      {"_Old: Oscillating (Rotation) Cystal", "Oscillating (Rotation) Cystal Transformation", 12, "2Theta", "Hight"},
      {"_Old: Angle Space (3D)", "3D Angle Space Transformation", 13, "2Theta", ""},
      {"_Old: TTH-Channel Plot (3D)", "3D Angle Space Transformation", 14, "2Theta", ""},
      {"_Old: Angle Space (Debye)", "Debye Angle Space Transformation", 15, "2Theta", ""},
      {"_Old: Angle Space (Linear Det)", "Linear Detector Projection", 7, "2Theta", ""},
      {"_Old: Reciprocal Space (Linear Det)", "HK Transformation", 8, "H", "K"},
      {"_Old: TTH-Step Plot (Linear Det)", "Linear Detector Projection TTH-Step", 9, "2Theta", "Step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CViewATrafo* view = Open(Input(c.type, 6, 6, 3));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
    EXPECT_EQ(view->Title(), c.title);
    EXPECT_EQ(view->Subtitle().rfind(CViewPlus::DocumentTitle(*document_), 0), 0u) << view->Subtitle();
    EXPECT_EQ(view->TransformationMode(), c.mode);
    EXPECT_EQ(view->Parameters().X().title, c.x);
    const std::string y = *c.y ? std::string(c.y) : view->Record().runVariable;
    EXPECT_FALSE(y.empty());
    EXPECT_EQ(view->Parameters().Y().title, y);
    CChildFrame* frame = nullptr;
    for (CChildFrame* f : app_->Frames())
      if (f->View() == view) frame = f;
    ASSERT_NE(frame, nullptr);
    frame->close();
    ASSERT_TRUE(WaitUntil([&] {
      for (CChildFrame* f : app_->Frames())
        if (f == frame) return false;
      return true;
    }));
  }
}

TEST_F(TrafoViewTest, TheDialogStartsWithTheSamplesLatticeAndZeroGivesInverseAngstrom) {
  // The simulated crystal's unit cell, as the file holds it.
  std::string seen;
  DialogInput in = Input("Reciprocal Space (3D)", 8, 8, 3);
  in.seenLattice = &seen;
  CViewATrafo* view = Open(in);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
  std::istringstream cell(seen);
  double a = 0, b = 0, c = 0;
  cell >> a >> b >> c;
  EXPECT_GT(a, 1.0) << seen;
  EXPECT_GT(b, 1.0) << seen;
  EXPECT_GT(c, 1.0) << seen;
  EXPECT_EQ(view->Parameters().X().title, "H");
  // Typed as 0, the lattice still works: the axes are then wave vector
  // components in inverse Angstrom and say so.
  for (const char* type : {"Reciprocal Space (3D)", "_Old: Reciprocal Space (Linear Det)"}) {
    SCOPED_TRACE(type);
    DialogInput zero = Input(type, 8, 8, 3);
    zero.zeroLattice = true;
    CViewATrafo* inverse = Open(zero);
    ASSERT_NE(inverse, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Done(inverse); }, 60000));
    EXPECT_EQ(inverse->Parameters().X().title, "Qx [1/\u00c5]");
    EXPECT_EQ(inverse->Parameters().Y().title, "Qy [1/\u00c5]");
  }
}

TEST_F(TrafoViewTest, ARefusedStartSaysWhyInsteadOfCalculating) {
  // A run variable the file does not have: the HKL map is refused.
  CViewATrafo* view = nullptr;
  {
    ModalAnswers answers([&](QWidget* dialog) {
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        box->accept();
        return;
      }
      if (auto* other = qobject_cast<OtherRotationDlg*>(dialog)) {
        other->findChild<QLineEdit*>(QString::number(OtherRotationDlg::kPathId))
            ->setText(QStringLiteral("/sample/no_such_axis/value"));
        other->accept();
        return;
      }
      if (auto* trafo = qobject_cast<Para_LDET_TrafoDlg*>(dialog)) {
        // "Other..." with a path the file does not have.
        auto* run = trafo->findChild<QComboBox*>(QString::number(Para_LDET_TrafoDlg::kRunVariableId));
        ASSERT_NE(run, nullptr);
        const int other = run->findText(QString::fromUtf8(Para_LDET_TrafoDlg::kOther));
        ASSERT_GE(other, 0);
        run->setCurrentIndex(other);
        emit run->activated(other);
      }
      Fill(dialog, Input("Reciprocal Space (3D)", 8, 8, 3));
    });
    Frame().ActivateFrame(app_->FramesOf(document_).front());
    tree_->setFocus();
    ASSERT_TRUE(tree_->SelectPath("Root/entry_1/Q4/ADET1"));
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kDetectorTransformations));
  }
  for (CChildFrame* frame : app_->Frames())
    if (auto* v = dynamic_cast<CViewATrafo*>(frame->View())) view = v;
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !view->Busy(); }, 60000));
  EXPECT_FALSE(view->IsUpToDate()) << view->Record().runVariable << " " << view->Record().runVariablePath;
  EXPECT_NE(view->NotCalculatedReason().find("run variable"), std::string::npos) << view->NotCalculatedReason();
}

TEST_F(TrafoViewTest, CancelLeavesAnEmptyViewThatNeverCalculates) {
  DialogInput in;
  in.cancel = true;
  CViewATrafo* view = Open(in);
  ASSERT_NE(view, nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->Closing());
  EXPECT_TRUE(view->Busy());
  EXPECT_FALSE(view->IsUpToDate());
  EXPECT_STREQ(CViewGraphic::kWaitingText, "Double Map is not Up-To-Date. It is calculating now.");
  // What the window shows: the waiting text, not a plot.
  const QImage shown = view->grab().toImage();
  EXPECT_FALSE(shown.isNull());
  // Refresh does nothing.
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kRefresh));
  QCoreApplication::processEvents();
  EXPECT_EQ(view->Engine(), nullptr);
  EXPECT_EQ(view->Map().CellCount(), 0);
  EXPECT_FALSE(view->IsUpToDate());
}

TEST_F(TrafoViewTest, RefreshWhileBusyIsRefusedAndTheFlagClearsAtTheEnd) {
  CViewATrafo* view = Open(Input("Reciprocal Space (3D)", 20, 20, 6));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
  const CThreadLDET* first = view->Engine();
  ASSERT_NE(first, nullptr);
  // Two refreshes one after the other: the second finds the view busy.
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kRefresh));
  const CThreadLDET* second = view->Engine();
  EXPECT_NE(second, first);
  EXPECT_TRUE(view->Busy());
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kRefresh));
  EXPECT_EQ(view->Engine(), second);
  // The end of the job clears the flag: the view calculates again.
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kRefresh));
  EXPECT_NE(view->Engine(), second);
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));

  // A refused start (a wavelength of 0) clears it as well.
  view->Record().wavelength = 0.0;
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kRefresh));
  EXPECT_FALSE(view->Busy());
  view->Record().transformationType = "_Old: Reciprocal Space (3D)";
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kRefresh));
  EXPECT_FALSE(view->Busy());
  EXPECT_NE(view->LastError().find("wavelength"), std::string::npos) << view->LastError();
  bool told = false;
  for (const std::string& m : Messages()) told = told || m.find("wavelength") != std::string::npos;
  EXPECT_TRUE(told);
}

TEST_F(TrafoViewTest, MultiOpensTheSameTransformationForTheOtherDocument) {
  std::filesystem::copy_file(Path("crystal.nxs"), Path("second.nxs"));
  CKestrelDoc* second = app_->OpenDocumentFile(Path("second.nxs"));
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return second->Tree().IsTreeComplete(); }, 60000));
  DialogInput in = Input("_Old: Reciprocal Space (3D)", 12, 10, 4);
  in.multiDocument = "second.nxs";
  CViewATrafo* view = Open(in);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->FurtherViews().size(), 1u);
  CViewATrafo* other = view->FurtherViews().front();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(&other->Document(), second);
  ASSERT_TRUE(WaitUntil([&] { return Done(view) && Done(other); }, 60000));
  EXPECT_EQ(other->Record().transformationType, "_Old: Reciprocal Space (3D)");
  EXPECT_EQ(other->Title(), "HKL Transformation");
  EXPECT_EQ(other->Subtitle(), CViewPlus::DocumentTitle(*second));
  // The same data: the same map.
  ASSERT_EQ(other->Map().CellCount(), view->Map().CellCount());
  for (std::int64_t i = 0; i < view->Map().CellCount(); ++i) {
    ASSERT_EQ(other->Map().ValueArray()[i], view->Map().ValueArray()[i]) << i;
  }
}

TEST_F(TrafoViewTest, HeadlessHklPictureShowsTheMapAtItsBrightestSlice) {
  const QString png = QString::fromStdString(Path("hkl.png"));
  HeadlessCapture capture(*app_, png, true, QStringLiteral("hkl"));
  int exitCode = -1;
  QObject::connect(&capture, &HeadlessCapture::Finished, [&exitCode](int code) { exitCode = code; });
  capture.Start();
  ASSERT_TRUE(WaitUntil([&] { return exitCode >= 0; }, 120000));
  EXPECT_EQ(exitCode, 0);
  ASSERT_TRUE(QFileInfo::exists(png));
  // The file holds the window's picture pixel for pixel (above the status
  // bar, whose memory and CPU figures change on their own).
  CMainFrame* main = app_->MainFrame();
  const QRect still(0, 0, main->width(), main->statusBar()->y());
  const QImage written = QImage(png).convertToFormat(QImage::Format_RGB32);
  const QImage shown = main->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(written.size(), shown.size());
  ASSERT_GT(still.height(), 0);
  EXPECT_TRUE(written.copy(still) == shown.copy(still));
  CViewATrafo* view = nullptr;
  for (CChildFrame* frame : app_->FramesOf(document_))
    if (auto* v = dynamic_cast<CViewATrafo*>(frame->View())) view = v;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Title(), "HKL Transformation");
  EXPECT_EQ(view->Record().transformationType, "Reciprocal Space (3D)");
  ASSERT_EQ(view->Map().AxisSize(3), 100);
  // The shown slice holds the brightest cell; the colour range is the one
  // the view took from the data itself.
  const DoubleMap& map = view->Map();
  double brightest = EMPTY, inSlice = EMPTY;
  const std::int64_t plane = static_cast<std::int64_t>(map.AxisSize(1)) * map.AxisSize(2);
  for (std::int64_t c = 0; c < map.CellCount(); ++c) {
    const double v = map.ValueAt(c);
    if (v == EMPTY) continue;
    if (brightest == EMPTY || v > brightest) brightest = v;
    if (c / plane == view->Slice() && (inSlice == EMPTY || v > inSlice)) inSlice = v;
  }
  EXPECT_GT(view->Slice(), 0);
  EXPECT_EQ(inSlice, brightest);
  EXPECT_TRUE(view->FirstRangeSettled());
  EXPECT_FALSE(view->ColorScale()->rangeChosen);
}

TEST_F(TrafoViewTest, TheHklMapReadsOutInHklStepsThroughLAndTakesRegions) {
  CViewATrafo* view = Open(Input("Reciprocal Space (3D)", 40, 40, 9));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
  view->resize(800, 600);
  QCoreApplication::processEvents();
  view->RenderImage(QSize(800, 600));  // lays the plot out
  const DoubleMap& map = view->Map();
  EXPECT_EQ(view->SliceMaximum(), 8);

  // The brightest cell of the map (i, j, k).
  int bi = -1, bj = -1, bk = -1;
  double best = EMPTY;
  for (int k = 0; k < map.AxisSize(3); ++k)
    for (int j = 0; j < map.AxisSize(2); ++j)
      for (int i = 0; i < map.AxisSize(1); ++i) {
        const double v = map.ValueAt(map.LinearIndex(i, j, k));
        if (v != EMPTY && (best == EMPTY || v > best)) best = v, bi = i, bj = j, bk = k;
      }
  ASSERT_GE(bi, 0);
  // The view opens at the slice of that cell, not at an empty first slice.
  EXPECT_EQ(view->Slice(), bk);
  ASSERT_GT(bk, 0) << "the fixture's brightest cell should not lie in the first slice";
  for (CChildFrame* f : app_->Frames())
    if (f->View() == view) Frame().ActivateFrame(f);
  view->setFocus();
  while (view->Slice() > 0) QTest::keyClick(view, Qt::Key_Left);

  // The read-out names (h, k, l): l is the shown slice's.
  auto readOut = [&](double h, double k) {
    const QPoint at = view->RealToScreen(h, k);
    return view->StatusText(at, view->ScreenToReal(at)).toStdString();
  };
  const double l0 = map.Origin(3);
  char expected[64];
  std::snprintf(expected, sizeof expected, ", %.4f) ", l0);
  std::string text = readOut(0.5, -0.5);
  EXPECT_EQ(text.rfind("(h, k, l) = (", 0), 0u) << text;
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The next slice (Right) moves l by one step.
  for (CChildFrame* f : app_->Frames())
    if (f->View() == view) Frame().ActivateFrame(f);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Right);
  EXPECT_EQ(view->Slice(), 1);
  std::snprintf(expected, sizeof expected, ", %.4f) ", l0 + map.Step(3));
  text = readOut(0.5, -0.5);
  EXPECT_NE(text.find(expected), std::string::npos) << text;

  // Shift + double click with the region dialog shown: a sphere at the
  // point, its third coordinate the slice's l.
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kDeleteDialog));
  ASSERT_NE(Frame().DeleteDialog(), nullptr);
  for (CChildFrame* f : app_->Frames())
    if (f->View() == view) Frame().ActivateFrame(f);
  const QPoint at = view->RealToScreen(0.5, -0.5);
  graphictest::SendMouse(*view, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  const RegionSnapshot regions = Frame().Regions().Snapshot();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].kind, "Sphere");
  EXPECT_NEAR(regions[0].x.from, 0.5, 2 * map.Step(1));
  EXPECT_NEAR(regions[0].y.from, -0.5, 2 * map.Step(2));
  EXPECT_NEAR(regions[0].z.from, l0 + map.Step(3), 1e-9);

  // The map's HDF5 export is offered.
  EXPECT_TRUE(MenuAction(Frame(), cmd::kExportHdf5)->isEnabled());

  // Maximum search: the mouse over the brightest cell of the map, at its
  // slice (stepped to with the arrow keys).
  for (CChildFrame* f : app_->Frames())
    if (f->View() == view) Frame().ActivateFrame(f);
  view->setFocus();
  while (view->Slice() != bk) QTest::keyClick(view, view->Slice() < bk ? Qt::Key_Right : Qt::Key_Left);
  ASSERT_TRUE(ChooseMenuItem(Frame(), colorcmd::kMaximumSearch));
  EXPECT_EQ(view->MouseMode(), mousemode::kMaximum);
  const QPoint peak = view->RealToScreen(map.Origin(1) + bi * map.Step(1), map.Origin(2) + bj * map.Step(2));
  graphictest::SendMouse(*view, QEvent::MouseMove, peak, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(view->MaximumFound());
  EXPECT_NE(view->StatusText(peak, view->ScreenToReal(peak)).indexOf(QStringLiteral("Maximum found")), -1);
}

// "Use Delete List" with a frame region: the detector gains a "factor"
// dataset that reads EMPTY at the deleted pixel-frames and 1.0 elsewhere,
// shown in the tree; a later transformation without the list leaves the
// same pixels out; Save As writes the dataset, storing only the frames that
// hold deleted pixels (the others read as the fill value 1.0).
TEST_F(TrafoViewTest, DeletedPixelsAreKeptInAFactorThatLaterRunsAndSaveAsKeep) {
  constexpr const char* kFactor = "Root/entry_1/Q4/ADET1/factor";
  CViewATrafo* plain = Open(Input("Reciprocal Space (3D)", 20, 20, 5));
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(plain); }, 60000));
  EXPECT_EQ(document_->Tree().FindNode(kFactor, "", request::kNoChange), nullptr);

  // Frames 2 and 3 (counted from 1) of every detector, typed into the dialog.
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kDeleteDialog));
  CDeleteDialog* regions = Frame().DeleteDialog();
  ASSERT_NE(regions, nullptr);
  auto* kind = regions->findChild<QComboBox*>(QStringLiteral("1423"));
  kind->setCurrentIndex(kind->findText(QStringLiteral("Frame")));
  for (auto [id, text] : {std::pair{"1429", "2"}, std::pair{"1197", "3"}}) {
    auto* edit = regions->findChild<QLineEdit*>(QString::fromUtf8(id));
    edit->clear();
    QTest::keyClicks(edit, QString::fromUtf8(text));
  }
  regions->findChild<QPushButton*>(QStringLiteral("1444"))->click();
  ASSERT_EQ(Frame().Regions().Snapshot().size(), 1u);
  ASSERT_EQ(Frame().Regions().Snapshot()[0].kind, "Frame");

  DialogInput in = Input("Reciprocal Space (3D)", 20, 20, 5);
  in.useDeleteList = true;
  CViewATrafo* deleting = Open(in);
  ASSERT_NE(deleting, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(deleting); }, 60000));
  NXattribute* factor = document_->Tree().FindNode(kFactor, "", request::kNoChange);
  ASSERT_NE(factor, nullptr);
  const std::vector<std::int32_t> dims{4, 256, 256};
  EXPECT_EQ(AsNode(factor)->Dims(), dims);
  EXPECT_EQ(factor->Type(), nxtype::kFloat64);
  EXPECT_NE(factor->StateBits() & nodestate::kModified, 0u);
  // Deleted: the pixels of the detector's active window (X1, X2, Y1, Y2,
  // counted from 1) in frames 2 and 3.
  NXattribute* window = document_->Tree().FindNode("Root/entry_1/Q4/ADET1/active_window", "", request::kLoadNow);
  ASSERT_NE(window, nullptr);
  const int x1 = window->GetInt(0) - 1, x2 = window->GetInt(1) - 1, y1 = window->GetInt(2) - 1,
            y2 = window->GetInt(3) - 1;
  ASSERT_TRUE(x1 > 0 && x2 < 255 && y1 > 0 && y2 < 255) << "the window should leave pixels out";
  constexpr std::int32_t kFramePixels = 256 * 256;
  std::vector<double> expected(4 * kFramePixels, 1.0);
  for (int frame : {1, 2})
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) expected[static_cast<std::size_t>(frame * kFramePixels + x + 256 * y)] = EMPTY;
  for (std::int32_t i = 0; i < 4 * kFramePixels; ++i)
    ASSERT_EQ(factor->GetDouble(i), expected[static_cast<std::size_t>(i)]) << "element " << i;
  auto* widget = tree_->findChild<QTreeWidget*>();
  ASSERT_NE(widget, nullptr);
  EXPECT_NE(FindItemForNodePath(*widget, kFactor), nullptr);
  // The data list of the factor, from the tree view's menu: its first
  // cells (frame 1) read 1.0.
  {
    Frame().ActivateFrame(app_->FramesOf(document_).front());
    tree_->setFocus();
    ASSERT_TRUE(tree_->SelectPath(kFactor));
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kViewCreate8));
    CViewDataList* list = nullptr;
    for (CChildFrame* frame : app_->FramesOf(document_))
      if (auto* v = dynamic_cast<CViewDataList*>(frame->View())) list = v;
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return list->CellText(0, 0) == QStringLiteral("1.000000"); }, 30000))
        << list->CellText(0, 0).toStdString();
  }

  // A later transformation without the list: the deleted pixels stay out.
  CViewATrafo* later = Open(Input("Reciprocal Space (3D)", 20, 20, 5));
  ASSERT_NE(later, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(later); }, 60000));
  const DoubleMap& all = plain->Map();
  const DoubleMap& left = later->Map();
  ASSERT_EQ(left.CellCount(), all.CellCount());
  int same = 0, differ = 0;
  for (std::int64_t c = 0; c < left.CellCount(); ++c) {
    ASSERT_EQ(left.ValueAt(c), deleting->Map().ValueAt(c)) << c;
    (left.ValueAt(c) == all.ValueAt(c) ? same : differ) += 1;
  }
  EXPECT_GT(differ, 0);

  // Save As: the dataset in the copy, read with the HDF5 C API.
  const std::string copy = Path("deleted.nxs");
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(copy)); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kSaveAs));
  }
  ASSERT_TRUE(WaitUntil([&] { return !document_->IsSaving(); }, 60000));
  EXPECT_EQ(document_->LastSaveMessage(), "");
  // Read from a copy of its own: the document keeps the file open.
  const std::string other = Path("other.nxs");
  std::filesystem::copy_file(copy, other);
  const hid_t f = H5Fopen(other.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  const hid_t d = H5Dopen2(f, "/entry_1/Q4/ADET1/factor", H5P_DEFAULT);
  ASSERT_GE(d, 0);
  const hid_t space = H5Dget_space(d);
  hsize_t shape[3] = {0, 0, 0};
  EXPECT_EQ(H5Sget_simple_extent_dims(space, shape, nullptr), 3);
  EXPECT_EQ(shape[0], 4u);
  hsize_t chunks = 0;
  H5Dget_num_chunks(d, space, &chunks);
  EXPECT_EQ(chunks, 2u);  // frames 2 and 3
  std::vector<double> values(expected.size(), 0.0);
  EXPECT_GE(H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
  EXPECT_TRUE(values == expected);
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
}

TEST_F(TrafoViewTest, OmgxIsLookedForAtTheCradleFirstThenAtTheUnsavedPosition) {
  NexusTree& tree = document_->Tree();
  auto add = [&](const std::string& path) {
    const std::vector<double> values{0.0, 1.0, 2.0, 3.0};
    DataBuffer buffer = DataBuffer::Allocate(values.size() * sizeof(double));
    std::memcpy(buffer.data(), values.data(), values.size() * sizeof(double));
    ASSERT_NE(tree.Root()->InsertByPath(path, nxtype::kFloat64, std::move(buffer), {4}), nullptr) << path;
  };
  // A view for a further document: the parameters come with the request.
  auto open = [&]() -> CViewATrafo* {
    Para_LDET_Trafo parameters;
    parameters.transformationType = "_Old: Angle Space (3D)";
    parameters.runVariable = "OMGX";
    parameters.pixelsX = 6;
    parameters.pixelsY = 6;
    parameters.pixelsZ = 2;
    auto request = std::make_unique<ViewRequest>();
    request->type = CViewATrafo::kFurtherDocumentRequest;
    request->parameters = &parameters;
    CChildFrame* frame = CreateViewFrame(CViewATrafo::kSlot, document_, "", std::move(request));
    return frame ? dynamic_cast<CViewATrafo*>(frame->View()) : nullptr;
  };
  add("unsavedValues/VESTAL/POSITION_OMGX");
  CViewATrafo* unsaved = open();
  ASSERT_NE(unsaved, nullptr);
  EXPECT_EQ(unsaved->Record().runVariablePath, "Root/unsavedValues/VESTAL/POSITION_OMGX");
  add("entry_1/sample/cross_cradle/omega_additional");
  CViewATrafo* cradle = open();
  ASSERT_NE(cradle, nullptr);
  EXPECT_EQ(cradle->Record().runVariablePath, "Root/entry_1/sample/cross_cradle/omega_additional");
  ASSERT_TRUE(WaitUntil([&] { return Done(unsaved) && Done(cradle); }, 60000));
  // The run variable spans its values: axis 2 from 0 to 3.
  EXPECT_DOUBLE_EQ(cradle->Map().Origin(2), 0.0);
  EXPECT_DOUBLE_EQ(cradle->Map().Step(2), 3.0 / 5);
}

TEST_F(TrafoViewTest, ClosingTheViewWhileItCalculatesStopsTheJobFirst) {
  CViewATrafo* view = Open(Input("Reciprocal Space (3D)", 300, 300, 60));
  ASSERT_NE(view, nullptr);
  QPointer<CViewATrafo> watched(view);
  for (CChildFrame* f : app_->Frames())
    if (f->View() == view) f->close();
  ASSERT_TRUE(WaitUntil([&] { return watched.isNull(); }));
  EXPECT_EQ(document_->RunningJobs().load(), 0);
  // The document goes on: another view calculates.
  CViewATrafo* next = Open(Input("_Old: Angle Space (3D)", 6, 6, 2));
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return Done(next); }, 60000));
}

TEST_F(TrafoViewTest, ALineCutRunsAlongLThroughTheSlices) {
  CViewATrafo* view = Open(Input("Reciprocal Space (3D)", 30, 30, 12));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
  const DoubleMap& map = view->Map();
  // The column of cells (i, j) with the most counts, cut from the first
  // slice to the last at the cells' centres.
  int bi = 0, bj = 0;
  double most = -1.0;
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 30; ++i) {
      double sum = 0.0;
      for (int k = 0; k < 12; ++k)
        if (map.Data(i, j, k) != EMPTY) sum += map.Data(i, j, k);
      if (sum > most) most = sum, bi = i, bj = j;
    }
  ASSERT_GT(most, 0.0);
  // A quarter of a cell off the cells' coordinates: inside the cell by
  // either reading of where a cell begins.
  const double h = map.Origin(1) + (bi + 0.25) * map.Step(1), k = map.Origin(2) + (bj + 0.25) * map.Step(2);
  const double l0 = map.Origin(3) + 0.25 * map.Step(3), l1 = map.Origin(3) + 11.25 * map.Step(3);
  for (CChildFrame* f : app_->Frames())
    if (f->View() == view) Frame().ActivateFrame(f);
  const std::size_t before = app_->Frames().size();
  {
    ModalAnswers answers([&](QWidget* dialog) {
      auto* cut = qobject_cast<CIntersectionDlg*>(dialog);
      ASSERT_NE(cut, nullptr);
      const double start[3] = {h, k, l0}, end[3] = {h, k, l1};
      for (int a = 0; a < 3; ++a) {
        cut->CoordinateEdit(0, a)->setText(QString::number(start[a], 'g', 17));
        cut->CoordinateEdit(1, a)->setText(QString::number(end[a], 'g', 17));
      }
      cut->PointsEdit()->setText(QStringLiteral("12"));
      cut->accept();
    });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kIntersection));
  }
  ASSERT_EQ(app_->Frames().size(), before + 1);
  auto* cut = dynamic_cast<CViewIntersection*>(app_->Frames().back()->View());
  ASSERT_NE(cut, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return cut->IsUpToDate(); }));
  ASSERT_EQ(cut->Map().AxisSize(1), 12);
  for (int p = 0; p < 12; ++p) {
    const double expected = map.Data(bi, bj, p);
    EXPECT_EQ(cut->Map().Data(p), expected) << p;
  }
}

TEST_F(TrafoViewTest, CheckRangeBeforeStartLetsTheUserMoveAnAxis) {
  DialogInput in = Input("Reciprocal Space (3D)", 20, 20, 5);
  in.checkRange = true;
  CViewATrafo* view = nullptr;
  {
    // The range check (dialog 170) comes from the running job, once the
    // transformation dialog has closed; its answer moves the origin of X.
    // One set of answers for both dialogs: two living at once would race
    // for the first.
    ModalAnswers answers([&](QWidget* dialog) { Fill(dialog, in); });
    view = Open(in, false);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
    ASSERT_FALSE(answers.Seen().empty());
    EXPECT_EQ(answers.Seen().front(), "kestrel::Para_LDET_TrafoDlg");
    EXPECT_EQ(answers.Seen().size(), 2u);
  }
  EXPECT_DOUBLE_EQ(view->Map().Origin(1), -1.0);
  EXPECT_DOUBLE_EQ(view->Map().Axis(1)->Value(0), -1.0);
}

TEST_F(TrafoViewTest, PloverWritesTheMapOfTheView) {
  CViewATrafo* view = Open(Input("_Old: Angle Space (Linear Det)", 12, 5, 2));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Done(view); }, 60000));
  for (CChildFrame* f : app_->Frames())
    if (f->View() == view) Frame().ActivateFrame(f);
  const std::string out = Path("map.plv");
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(out)); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExportPlover));
    EXPECT_EQ(answers.Seen(), std::vector<std::string>{"QFileDialog"});
  }
  QFile file(QString::fromStdString(out));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.startsWith("PloverFile Typ 2: Kestrel "));
  EXPECT_TRUE(text.contains("\r\nChannel 12\r\nSteps 5\r\n")) << text.left(400).toStdString();
  EXPECT_TRUE(text.contains(QByteArray::fromStdString(view->Record().runVariable))) << text.left(400).toStdString();
}

}  // namespace
}  // namespace kestrel::test
