// Every command of the menus, given the way a user gives it: through its
// menu item in the real main window (or its key), with the view it belongs
// to active. Each command is either disabled there or does what it is for;
// the table below holds one row per command, and a command without a row
// fails the test.
#include <hdf5.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <functional>
#include <map>

#include "../instrument/InstrumentTestSupport.h"
#include "AppFixture.h"
#include "UserPath.h"
#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "app/CommandTable.h"
#include "dialogs/AppOptionsDlg.h"
#include "dialogs/ArrayCopy.h"
#include "dialogs/AutoProtDlg.h"
#include "dialogs/CsvDialog.h"
#include "dialogs/FullprofExportDlg.h"
#include "dialogs/PovExportDlg.h"
#include "dialogs/CAboutDlg.h"
#include "dialogs/CLoadDlg.h"
#include "dialogs/DialogControls.h"
#include "dialogs/DocumentChooserDlg.h"
#include "dialogs/ThreadQDlg.h"
#include "dialogs/UserGuideWindow.h"
#include "fit/CViewQ4alignment.h"
#include "fit/background/CPropSheet_Background.h"
#include "fit/background/CViewFitBackground.h"
#include "fit/efficiency/CViewEfficiency.h"
#include "geometry/projection/NodeElements.h"
#include "graphics/shared/CEditDoubleDlg.h"
#include "graphics/intersection/CIntersectionDlg.h"
#include "graphics/color/CPasteDlg.h"
#include "graphics/shared/CSetWindowDlg.h"
#include "graphics/curves/CView2D.h"
#include "graphics/color/CViewColor.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/curves/CViewPowder.h"
#include "graphics/shared/GraphicParameterSheet.h"
#include "instrument/CNXinstrument2Dlg.h"
#include "instrument/Datenbankauszug.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "regions/CDeleteDialog.h"
#include "transform/CViewATrafo.h"
#include "transform/Para_LDET_TrafoDlg.h"
#include "parameters/ExperimentParameter.h"
#include "parameters/PowderParameterDlg.h"
#include "views/CKestrelView.h"
#include "views/CViewDataList.h"
#include "views/CViewEdit.h"

namespace kestrel::test {
namespace {

// kFrames and kDetectors set the simulated measurement's size; the HDF5 export and sum checks
// below also rely on each frame being 256 by 256 cells.
constexpr int kFrames = 3;
constexpr int kDetectors = 2;
// kData holds the first detector's counts. The colour view and several tree rows start from it.
const std::string kData = "Root/entry_1/Q4/ADET1/data";
// kAngles is the numeric node that the edit-box row changes and the list view is opened on.
const std::string kAngles = "Root/entry_1/Q4/ADET1/polar_angle";
// kTitle is the node that the edit view is opened on in SetUp.
const std::string kTitle = "Root/entry_1/title";

// Where a command is given: the view that is active (and for the tree view
// the node selected in it).
enum class Where { Anywhere, Tree, Colour, Detectors, Powder, Edit };

// SetUp opens a simulated powder measurement and opens four views on it from the tree view. Rows
// builds one check per command, and the single test runs them in command-table order. After each
// row, CleanUp goes back to the frames recorded in baseline_.
class CommandReachTest : public AppFixture {
 protected:
  // The view to activate before the command, the tree node to select first, and the check that
  // gets the command id.
  struct Row {
    Where where;
    std::string select;  // the node selected first (tree view only)
    std::function<void(int id)> check;
  };

  // Every test starts with the files written here in a fresh work folder: the measurement, a copy
  // of it, a copy in raw/ and a flat efficiency file.
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    sim::SimulationSettings settings;
    settings.kind = sim::SampleKind::Powder;
    settings.frames = kFrames;
    settings.detectors = kDetectors;
    settings.out = Path("measurement.nxs");
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;
    // A second file with the same contents, and one in the raw-data folder.
    std::filesystem::copy_file(settings.out, Path("second.nxs"));
    ASSERT_TRUE(QDir(workDir_.path()).mkpath(QStringLiteral("raw")));
    std::filesystem::copy_file(settings.out, Path("raw/current.nxs"));
    WriteEfficiency(Path("efficiency.xml"));

    // The measurement is given as if on the command line, so it opens in a tree view in the first
    // frame of the document.
    StartApp(QString::fromStdString(settings.out));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    // The timeout here is 60 s instead of the default 20 s, since three frames from two detectors
    // take longer to load.
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
    // The document's first frame holds the tree view, through which the other views are opened.
    tree_ = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    ASSERT_NE(tree_, nullptr);
    // Menu shortcuts and key clicks only reach a window that is active, so the main window must be
    // active before any row runs.
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));

    // The views the commands are given in, opened from the menus.
    colour_ = OpenFromTree<CViewColor>(cmd::kViewCreate2, kData);
    detectors_ = OpenFromTree<CViewColorMon>(cmd::kViewCreate6, "");
    {
      // The ModalAnswers object lives only in this block, so only the powder dialog is accepted
      // this way; later dialogs are answered row by row.
      ModalAnswers answers([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
      powder_ = OpenFromTree<CViewPowder>(cmd::kPowderDialog, "");
    }
    // The edit view is opened on the title node.
    edit_ = OpenFromTree<CViewEdit>(cmd::kViewCreate8, kTitle);
    ASSERT_TRUE(colour_ && detectors_ && powder_ && edit_);
    ASSERT_NE(powder_->Powder(), nullptr);
    // The rows must find the views' maps filled, so the test waits up to 60 s for all three views.
    ASSERT_TRUE(WaitUntil([&] { return colour_->IsUpToDate() && detectors_->IsUpToDate() && powder_->IsUpToDate(); },
                          60000));
    // The colour view shows one frame at a time; the commands over all
    // frames find the whole map there, as after the first of them (which
    // builds it in the background).
    if (colour_->ShowsSingleFrames()) {
      // The whole map is built by a background job; the wait ends when the job has stopped and the
      // view no longer shows single frames.
      ASSERT_TRUE(colour_->StartWholeMap(0));
      ASSERT_TRUE(WaitUntil([&] { return !colour_->RunsFrameJob() && !colour_->ShowsSingleFrames(); }, 60000));
    }
    // Every frame open now is kept; CleanUp closes every frame opened after this point.
    for (CChildFrame* frame : app_->Frames()) baseline_.insert(frame);
  }

  // Path turns a name relative to the work folder into an absolute path string.
  std::string Path(const char* name) const { return workDir_.filePath(QString::fromUtf8(name)).toStdString(); }
  CMainFrame& Frame() { return *app_->MainFrame(); }

  // The file holds 256 lines of 256 values, each 1.5, for ADET1 under the Q4 group. It is the file
  // the efficiency rows load.
  static void WriteEfficiency(const std::string& path) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Efficiency path=\"Root/entry_1/Q4\">\n"
                      "<ADET1 dimx=\"256\" dimy=\"256\">\n";
    for (int y = 0; y < 256; ++y) {
      text += "<LINE" + QByteArray::number(y) + ">\n";
      for (int x = 0; x < 256; ++x) text += "1.5 ";
      text += "\n</LINE" + QByteArray::number(y) + ">\n";
    }
    text += "<NOTE>\nflat\n</NOTE>\n</ADET1>\n</Efficiency>\n";
    file.write(text);
  }

  // FrameOf searches the frames in a linear scan and returns null for a view whose frame is gone.
  CChildFrame* FrameOf(CViewPlus* view) {
    for (CChildFrame* frame : app_->Frames())
      if (frame->View() == view) return frame;
    return nullptr;
  }

  // Makes the view (and its frame) active, as a click into it does.
  void Activate(CViewPlus* view) {
    // Activate asserts that the frame exists, so a row whose view was closed fails here instead of
    // acting on another view.
    CChildFrame* frame = FrameOf(view);
    ASSERT_NE(frame, nullptr);
    // Rows such as Arrange and All to Icons minimise frames; one is restored before it is used.
    if (frame->isMinimized()) frame->showNormal();
    // Back in the main window after a dialog, the user clicks into the view.
    if (!Frame().isActiveWindow()) {
      Frame().activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    }
    // The frame is activated first and the view focused after, because the slice checks assert
    // that the view itself holds the focus.
    Frame().ActivateFrame(frame);
    view->setFocus();
  }

  // Go makes the row's view active. For Anywhere nothing is changed. For Tree a given path is
  // selected, and a path that is not found fails the row.
  void Go(Where where, const std::string& select) {
    switch (where) {
      case Where::Anywhere:
        break;
      case Where::Tree:
        Activate(tree_);
        if (!select.empty()) {
          ASSERT_TRUE(tree_->SelectPath(select)) << select;
        }
        break;
      case Where::Colour:
        Activate(colour_);
        break;
      case Where::Detectors:
        Activate(detectors_);
        break;
      case Where::Powder:
        Activate(powder_);
        break;
      case Where::Edit:
        Activate(edit_);
        break;
    }
  }

  // OpenFromTree gives the command with the tree view active and an optional node selected.
  template <class View>
  View* OpenFromTree(int id, const std::string& select) {
    Go(Where::Tree, select);
    return OpenedBy<View>(id);
  }

  // Gives the command and returns the view of the one frame it opened.
  template <class View>
  View* OpenedBy(int id) {
    // Exactly one new frame must appear, and it is taken from the back of the list. The result is
    // null if the item could not be chosen, the count rose by anything else, or the view has
    // another type.
    const std::vector<CChildFrame*> before = app_->Frames();
    if (!ChooseMenuItem(Frame(), id)) return nullptr;
    const std::vector<CChildFrame*> after = app_->Frames();
    if (after.size() != before.size() + 1) return nullptr;
    return dynamic_cast<View*>(after.back()->View());
  }

  // Enabled and Checked read the state of the main window's menu action for the id.
  bool Enabled(int id) { return MenuAction(Frame(), id)->isEnabled(); }
  bool Checked(int id) { return MenuAction(Frame(), id)->isChecked(); }

  // Closes what a row opened: frames, documents, windows of its own.
  void CleanUp() {
    for (CChildFrame* frame : app_->Frames())
      if (!baseline_.count(frame)) frame->close();
    // The wait result is not asserted; a timeout leaves the extra frames for the next row to meet.
    WaitUntil([&] { return app_->Frames().size() == baseline_.size() && app_->Documents().size() == 1; });
    // Visible dialogs left open are closed, except the thread-queue dialog, which is toggled by
    // its own row.
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window != &Frame() && window->isVisible() && qobject_cast<QDialog*>(window) &&
          !qobject_cast<ThreadQDlg*>(window))
        window->close();
    // Minimised subwindows are restored, so the next row finds normal windows.
    for (QMdiSubWindow* window : Frame().MdiArea()->subWindowList())
      if (window->isMinimized()) window->showNormal();
  }

  // ---- The checks ----

  std::function<void(int)> Disabled() {
    // Disabled checks three things: the action is off, choosing it is refused, and the frame count
    // stays the same.
    return [this](int id) {
      const std::size_t frames = app_->Frames().size();
      EXPECT_FALSE(Enabled(id));
      EXPECT_FALSE(ChooseMenuItem(Frame(), id));
      EXPECT_EQ(app_->Frames().size(), frames);
    };
  }

  // The command opens a frame whose view is a View titled `title` (when given).
  template <class View>
  std::function<void(int)> Opens(std::string title = {}) {
    // Opens compares the title through the view's request; a view without a request counts as
    // having an empty title.
    return [this, title](int id) {
      View* view = OpenedBy<View>(id);
      ASSERT_NE(view, nullptr) << "no " << typeid(View).name();
      if (!title.empty()) {
        EXPECT_EQ(view->Request() ? view->Request()->title : std::string(), title);
      }
    };
  }

  // The command shows a modal dialog of class Dialog, answered by `answer`
  // (Cancel by default); `after` checks the outcome.
  template <class Dialog>
  std::function<void(int)> Asks(std::function<void(Dialog&)> answer = {}, std::function<void()> after = {}) {
    // Asks expects exactly one modal dialog. right records whether it has the expected class. The
    // answer runs only on a dialog of that class; any other dialog is rejected. The language of
    // its cancel button is checked in both cases.
    return [this, answer, after](int id) {
      bool right = false;
      ModalAnswers answers([&](QWidget* dialog) {
        auto* typed = qobject_cast<Dialog*>(dialog);
        right = typed != nullptr;
        CheckCancelLanguage(*dialog);
        if (typed && answer)
          answer(*typed);
        else
          Reject(dialog);
      });
      ASSERT_TRUE(ChooseMenuItem(Frame(), id));
      // A second dialog, or none, fails the row before the outcome is checked.
      ASSERT_EQ(answers.Seen().size(), 1u);
      EXPECT_TRUE(right) << answers.Seen().front();
      if (after) after();
    };
  }

  // Does passes the check through unchanged; it makes table rows with their own checks read like
  // the others.
  std::function<void(int)> Does(std::function<void(int)> check) { return check; }

  // One language per dialog: the cancel button ("2") of a dialog whose
  // labels are German says "Abbrechen", of every other one "Cancel".
  static void CheckCancelLanguage(QWidget& dialog) {
    // Names as metaObject()->className() gives them, with the namespace, so they match the
    // dialogs' class names.
    static const std::set<std::string> german = {
        "kestrel::CLoadDlg",   "kestrel::AppOptionsDlg",      "kestrel::AutoProtDlg",      "kestrel::ArrayCopy",
        "kestrel::SelectTree", "kestrel::CCheckRangeDlg",     "kestrel::CProcessDataDialog", "kestrel::Datenbankauszug"};
    // A dialog with no button of control id 2, or a file dialog, is left unchecked.
    auto* cancel = dialog.findChild<QPushButton*>(ControlName(2));
    if (cancel == nullptr || qobject_cast<QFileDialog*>(&dialog)) return;
    const std::string name = dialog.metaObject()->className();
    EXPECT_EQ(cancel->text().toStdString(), german.count(name) ? "Abbrechen" : "Cancel") << name;
  }

  // A slice command by menu and by key: each moves the slice (or the second
  // index) of `view` by delta within its range.
  std::function<void(int)> Slices(CViewGraphic** view, int delta, bool second, Qt::Key key,
                                   Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The expected index is clamped to 0..maximum. For example, slice 0 with delta -1 stays 0, and
    // slice 1 with delta +10 and maximum 2 becomes 2. The key press then moves again from the new
    // index.
    return [=, this](int id) {
      CViewGraphic* v = *view;
      auto index = [&] { return second ? v->Second() : v->Slice(); };
      const int maximum = second ? v->SecondMaximum() : v->SliceMaximum();
      // A map with only one slice could not show a move, so it fails the row.
      ASSERT_GT(maximum, 0);
      int expected = std::clamp(index() + delta, 0, maximum);
      ASSERT_TRUE(ChooseMenuItem(Frame(), id));
      EXPECT_EQ(index(), expected);
      // The key goes to the view that has the focus.
      expected = std::clamp(index() + delta, 0, maximum);
      // The key is sent to the focus widget, so the view must hold the focus, as Activate
      // arranged.
      ASSERT_EQ(QApplication::focusWidget(), v);
      QTest::keyClick(QApplication::focusWidget(), key, modifiers);
      EXPECT_EQ(index(), expected);
    };
  }

  // A toggle: the check mark and `on` follow the command both ways.
  std::function<void(int)> Toggles(std::function<bool()> on) {
    // The command is given twice, so the row ends in the state it started in and later rows are
    // not affected.
    return [this, on](int id) {
      const bool before = Checked(id);
      EXPECT_EQ(on(), before);
      ASSERT_TRUE(ChooseMenuItem(Frame(), id));
      EXPECT_EQ(Checked(id), !before);
      EXPECT_EQ(on(), !before);
      ASSERT_TRUE(ChooseMenuItem(Frame(), id));
      EXPECT_EQ(Checked(id), before);
      EXPECT_EQ(on(), before);
    };
  }

  // A recent-file entry: enabled exactly when the list has the entry; given,
  // it opens (or activates) the file of the entry.
  std::function<void(int)> Recent(int first, RecentFileList& list, std::function<void(const QString&)> check) {
    // The item's place in the list is id minus first. An empty name means the list has no entry
    // there, so the item must be disabled and is not chosen.
    return [this, first, &list, check](int id) {
      const QString file = list.At(id - first);
      EXPECT_EQ(Enabled(id), !file.isEmpty());
      if (file.isEmpty()) return;
      ASSERT_TRUE(ChooseMenuItem(Frame(), id));
      check(file);
    };
  }

  // QFileInfo equality compares entries on the file system, so different spellings of the same
  // path match.
  CKestrelDoc* DocumentOf(const std::string& path) {
    for (CKestrelDoc* document : app_->Documents())
      if (QFileInfo(QString::fromStdString(document->PathName())) == QFileInfo(QString::fromStdString(path)))
        return document;
    return nullptr;
  }

  // All frames are read. Cell k belongs to frame k / 65536; for example, k = 70000 adds to the
  // second sum. One sum is returned per frame.
  std::vector<double> Frame0Sums() {
    NXattribute* node = document_->Tree().FindNode(kData, "", request::kLoadNow);
    std::vector<double> values;
    EXPECT_TRUE(ReadElements(node, 0, static_cast<std::int64_t>(kFrames) * 256 * 256, values));
    std::vector<double> sums(kFrames, 0.0);
    for (std::size_t k = 0; k < values.size(); ++k) sums[k / (256 * 256)] += values[k];
    return sums;
  }

  std::map<int, Row> Rows();

  CKestrelDoc* document_ = nullptr;
  CKestrelView* tree_ = nullptr;
  CViewColor* colour_ = nullptr;
  CViewColorMon* detectors_ = nullptr;
  CViewPowder* powder_ = nullptr;
  CViewEdit* edit_ = nullptr;
  std::set<CChildFrame*> baseline_;
};

// The rows are kept in a map keyed by command id; adding an id a second time replaces its earlier
// row.
std::map<int, CommandReachTest::Row> CommandReachTest::Rows() {
  using W = Where;
  std::map<int, Row> rows;
  auto add = [&](int id, Where where, std::function<void(int)> check, std::string select = {}) {
    rows[id] = Row{where, std::move(select), std::move(check)};
  };
  CViewGraphic** colour = reinterpret_cast<CViewGraphic**>(&colour_);
  CViewGraphic** detectors = reinterpret_cast<CViewGraphic**>(&detectors_);

  // ---- File ----
  add(cmd::kNew, W::Tree, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(app_->Documents().size(), 2u);
        EXPECT_NE(dynamic_cast<CKestrelView*>(app_->Frames().back()->View()), nullptr);
      }));
  // The dialog's start folder is checked before a file is entered. The second file is then opened
  // by typing its path into the data-file field and accepting.
  add(cmd::kOpen, W::Tree, Asks<CLoadDlg>(
                               [this](CLoadDlg& dialog) {
                                 // "Browse..." starts in the open document's folder.
                                 EXPECT_EQ(dialog.StartFolder(),
                                           QFileInfo(QString::fromStdString(document_->PathName())).absolutePath());
                                 dialog.findChild<QLineEdit*>(QStringLiteral("DataFile"))
                                     ->setText(QString::fromStdString(Path("second.nxs")));
                                 dialog.accept();
                               },
                               [this] { EXPECT_NE(DocumentOf(Path("second.nxs")), nullptr); }));
  // The main directory is pointed at raw/, so "open current file" picks up raw/current.nxs.
  add(cmd::kOpenCurrentFile, W::Tree, Does([this](int id) {
        app_->Options().mainDirectory = Path("raw");
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_NE(DocumentOf(Path("raw/current.nxs")), nullptr);
      }));
  // One row per recent-file entry. Only entries that exist are chosen, and each must leave its
  // file open and active.
  for (int id = cmd::kRecentFirst; id <= cmd::kRecentLast; ++id)
    add(id, W::Tree, Recent(cmd::kRecentFirst, app_->RecentFiles(), [this](const QString& file) {
          CKestrelDoc* opened = DocumentOf(file.toStdString());
          ASSERT_NE(opened, nullptr);
          EXPECT_EQ(app_->ActiveDocument(), opened);
        }));
  // Save, Save As and Append are walked through in tests/gui/export; here
  // the measurement is refused and the dialogs are cancelled.
  add(cmd::kAppend, W::Tree, Asks<QFileDialog>());
  // The measurement is an original data file, so saving is refused with this text once the
  // background save has ended.
  add(cmd::kSave, W::Tree, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        ASSERT_TRUE(WaitUntil([&] { return !document_->IsSaving(); }, 60000));
        EXPECT_EQ(document_->LastSaveMessage(), "Kestrel don't overwrite a original data set.\nFile is not saved.");
      }));
  add(cmd::kSaveAs, W::Tree, Asks<QFileDialog>());
  // The Plover file belongs to the transformation view.
  add(cmd::kExportPlover, W::Colour, Disabled());
  // Before the second click, the subfolder named in field 1455 does not exist. The first click on
  // 1457 creates it and the button's label changes; the second click exports.
  add(cmd::kExportFullprof, W::Powder, Asks<FullprofExport>(
                                          [this](FullprofExport& dialog) {
                                            dialog.findChild<QLineEdit*>(ControlName(1455))
                                                ->setText(QString::fromStdString(Path("fullprof")));
                                            dialog.findChild<QCheckBox*>(ControlName(1458))->setChecked(false);
                                            // The first OK makes the folder, the second exports.
                                            auto* ok = dialog.findChild<QAbstractButton*>(ControlName(1457));
                                            EXPECT_EQ(ok->text(), QStringLiteral("Make Directory"));
                                            ok->click();
                                            EXPECT_EQ(ok->text(), QStringLiteral("OK"));
                                            ok->click();
                                          },
                                          [this] {
                                            // The export is named after the measurement with an
                                            // .XY ending, and its lines end in CR LF.
                                            QFile file(QString::fromStdString(Path("fullprof/measurement.XY")));
                                            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                                            EXPECT_TRUE(file.readLine().endsWith("\r\n"));
                                          }));
  // The scene export writes its file on accept, and the file begins with a triangle.
  add(cmd::kExportPovRay, W::Colour, Asks<POVexport>(
                                         [this](POVexport& dialog) {
                                           dialog.findChild<QLineEdit*>(ControlName(1186))
                                               ->setText(QString::fromStdString(Path("scene.inc")));
                                           dialog.accept();
                                         },
                                         [this] {
                                           QFile file(QString::fromStdString(Path("scene.inc")));
                                           ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                                           EXPECT_TRUE(file.readLine().startsWith("triangle { <"));
                                         }));
  add(cmd::kExportArrayCsv, W::Colour, Asks<CcsvDialog>());
  // The CSV dialog comes first and the file dialog second. One file is written per slice, with a
  // four-digit index, and a first line of four comma-separated fields.
  add(cmd::kExportTupleCsv, W::Colour, Does([this](int id) {
        // The dialog with "," as delimiter, then the name: one file per slice.
        const std::string chosen = Path("slices.csv");
        {
          ModalAnswers answers([&](QWidget* dialog) {
            if (auto* csv = qobject_cast<CcsvDialog*>(dialog)) {
              csv->findChild<QLineEdit*>(ControlName(1510))->setText(QStringLiteral(","));
              csv->accept();
            } else {
              ChooseFile(dialog, QString::fromStdString(chosen));
            }
          });
          ASSERT_TRUE(ChooseMenuItem(Frame(), id));
          ASSERT_EQ(answers.Seen(), (std::vector<std::string>{"kestrel::CcsvDialog", "QFileDialog"}));
        }
        QFile first(QString::fromStdString(Path("slices_0000.csv")));
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        const QByteArray line = first.readLine();
        EXPECT_TRUE(line.endsWith("\r\n"));
        EXPECT_EQ(line.count(','), 3);
      }));
  // The chosen name "pic.BMP" leads to files with a lowercase ".bmp" ending, one per slice of a
  // three-axis map with a four-digit index. The view's slice is checked afterwards to be
  // unchanged.
  add(cmd::kExportBitmap, W::Colour, Does([this](int id) {
        CViewGraphic* view = colour_;
        ASSERT_NE(view, nullptr);
        const int slice = view->Slice();
        {
          ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(Path("pic.BMP"))); });
          ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        }
        // One file per slice of the three-axis map; the view keeps its slice.
        const int slices = view->Map().Dims() == 3 ? view->Map().AxisSize(3) : 0;
        for (int s = 0; s < slices; ++s) {
          QFile file(QString::fromStdString(Path(QString::asprintf("pic_%04d.bmp", s).toStdString().c_str())));
          ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << s;
          EXPECT_EQ(file.read(2), QByteArray("BM"));
        }
        if (slices == 0) {
          EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("pic.bmp"))));
        } else {
          // Where the pictures went.
          ASSERT_FALSE(Messages().empty());
          // The last message reports "N of N slices", the first file name and the folder they went
          // to.
          const std::string told = Messages().back();
          EXPECT_NE(told.find(std::to_string(slices) + " of " + std::to_string(slices) + " slices"), std::string::npos)
              << told;
          EXPECT_NE(told.find("pic_0000.bmp"), std::string::npos) << told;
          EXPECT_NE(told.find(QFileInfo(QString::fromStdString(Path("pic.bmp"))).absolutePath().toStdString()),
                    std::string::npos)
              << told;
        }
        // PNG when the name asks for it.
        {
          ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(Path("pic.png"))); });
          ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        }
        QFile png(QString::fromStdString(Path(slices > 0 ? "pic_0000.png" : "pic.png")));
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        EXPECT_EQ(png.read(4), QByteArray("\x89PNG"));
        EXPECT_EQ(view->Slice(), slice);
        // A name without an ending takes the chosen filter's format and ending.
        {
          // A name without an ending takes the chosen filter's format, so PNG files appear and no
          // BMP file is written.
          ModalAnswers answers([&](QWidget* dialog) {
            if (auto* files = qobject_cast<QFileDialog*>(dialog)) files->selectNameFilter(QStringLiteral("PNG (*.png)"));
            ChooseFile(dialog, QString::fromStdString(Path("shot")));
          });
          ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        }
        QFile shot(QString::fromStdString(Path(slices > 0 ? "shot_0000.png" : "shot.png")));
        ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
        EXPECT_EQ(shot.read(4), QByteArray("\x89PNG"));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Path(slices > 0 ? "shot_0000.bmp" : "shot.bmp"))));
      }));
  // Exactly one file dialog is seen, then the written file is opened with the HDF5 C API and its
  // dataset is read whole.
  add(cmd::kExportHdf5, W::Colour, Does([this](int id) {
        const std::string target = Path("map.hdf");
        {
          ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(target)); });
          ASSERT_TRUE(ChooseMenuItem(Frame(), id));
          ASSERT_EQ(answers.Seen(), std::vector<std::string>{"QFileDialog"});
        }
        // The file holds the map: three frames of 256 x 256, each cell the
        // count of its pixel times one factor (the monitor).
        hid_t file = H5Fopen(target.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        hid_t set = H5Dopen2(file, "Data", H5P_DEFAULT);
        ASSERT_GE(set, 0);
        hid_t space = H5Dget_space(set);
        hsize_t dims[3] = {};
        ASSERT_EQ(H5Sget_simple_extent_ndims(space), 3);
        H5Sget_simple_extent_dims(space, dims, nullptr);
        EXPECT_EQ(dims[0], hsize_t{kFrames});
        EXPECT_EQ(dims[1], 256u);
        EXPECT_EQ(dims[2], 256u);
        std::vector<double> data(kFrames * 256 * 256);
        ASSERT_GE(H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), 0);
        H5Sclose(space);
        H5Dclose(set);
        // Besides "Data", the file must hold "Sigma" and "Axes2" links.
        EXPECT_GT(H5Lexists(file, "Sigma", H5P_DEFAULT), 0);
        EXPECT_GT(H5Lexists(file, "Axes2", H5P_DEFAULT), 0);
        H5Fclose(file);
        std::vector<double> counts;
        ASSERT_TRUE(ReadElements(document_->Tree().FindNode(kData, "", request::kLoadNow), 0,
                                 static_cast<std::int64_t>(data.size()), counts));
        double factor = 0.0;
        int compared = 0;
        // Every 997th cell is compared, about 197 cells out of 196608. Cells with zero counts are
        // skipped. The first nonzero cell fixes the factor, and every other sampled cell must
        // match counts times that factor to a relative 1e-9.
        for (std::size_t k = 0; k < data.size(); k += 997) {
          if (counts[k] == 0.0) continue;
          if (factor == 0.0) factor = data[k] / counts[k];
          EXPECT_NEAR(data[k], counts[k] * factor, 1e-9 * std::abs(data[k])) << k;
          ++compared;
        }
        EXPECT_GT(compared, 100);
        EXPECT_GT(factor, 0.0);

        // The measurement file itself is refused and stays as it was.
        const std::string measurement = Path("measurement.nxs");
        const auto size = std::filesystem::file_size(measurement);
        const auto time = std::filesystem::last_write_time(measurement);
        {
          ModalAnswers answers([&](QWidget* dialog) {
            if (qobject_cast<QFileDialog*>(dialog)) return ChooseFile(dialog, QString::fromStdString(measurement));
            auto* box = qobject_cast<QMessageBox*>(dialog);  // "replace it?" -- yes
            ASSERT_NE(box, nullptr);
            box->button(QMessageBox::Yes)->click();
          });
          ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        }
        EXPECT_EQ(std::filesystem::file_size(measurement), size);
        EXPECT_EQ(std::filesystem::last_write_time(measurement), time);
        ASSERT_FALSE(Messages().empty());
        EXPECT_NE(Messages().back().find("is a measurement file"), std::string::npos) << Messages().back();
      }));
  // The efficiency file is listed first in its recent list and is attached under the detector's
  // efficiency group.
  add(cmd::kEfficiencyOpen, W::Tree, Does([this](int id) {
        ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(Path("efficiency.xml"))); });
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(app_->RecentEfficiencyFiles().At(0).toStdString(), Path("efficiency.xml"));
        EXPECT_EQ(document_->Detectors().at(0).efficiencyPath, "Root/entry_1/Q4/ADET1/efficiency/efficiency");
      }));
  // The document chooser is accepted before the file dialog. The file is attached again under a
  // second group name.
  add(cmd::kEfficiencyMultiOpen, W::Tree, Does([this](int id) {
        ModalAnswers answers([&](QWidget* dialog) {
          if (qobject_cast<DocumentChooserDlg*>(dialog)) return static_cast<QDialog*>(dialog)->accept();
          ChooseFile(dialog, QString::fromStdString(Path("efficiency.xml")));
        });
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(answers.Seen(), (std::vector<std::string>{"kestrel::DocumentChooserDlg", "QFileDialog"}));
        EXPECT_EQ(document_->Detectors().at(0).efficiencyPath, "Root/entry_1/Q4/ADET1/efficiency2/efficiency");
      }));
  // A recent-efficiency entry is attached under a third group name. The expected names depend on
  // how many efficiency loads ran earlier in the run order.
  for (int id = cmd::kEfficiencyRecentFirst; id <= cmd::kEfficiencyRecentLast; ++id)
    add(id, W::Tree, Recent(cmd::kEfficiencyRecentFirst, app_->RecentEfficiencyFiles(), [this](const QString&) {
          EXPECT_EQ(document_->Detectors().at(0).efficiencyPath, "Root/entry_1/Q4/ADET1/efficiency3/efficiency");
        }));
  // "Create Efficiency": the window step confirmed, the calculation runs to
  // its end in the new view.
  auto createEfficiency = [this]() -> CViewEfficiency* {
    ModalAnswers answers([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
    const std::size_t before = app_->Frames().size();
    if (!ChooseMenuItem(Frame(), cmd::kCreateEfficiency) || app_->Frames().size() <= before) return nullptr;
    auto* view = dynamic_cast<CViewEfficiency*>(app_->Frames()[before]->View());
    if (view == nullptr || !WaitUntil([&] { return view->Finished(); }, 60000)) return nullptr;
    return view;
  };
  add(cmd::kCreateEfficiency, W::Tree, Does([createEfficiency](int) {
        CViewEfficiency* view = createEfficiency();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->Text().contains(QStringLiteral("====== Efficiency Berechnung beendet. ======")));
        // The finished efficiency view has five child views.
        for (int k = 0; k < 5; ++k) EXPECT_NE(view->ChildView(k), nullptr) << k;
      }));
  // "Save..." belongs to the efficiency view: there it writes the file.
  add(cmd::kEfficiencySave, W::Tree, Does([this, createEfficiency](int id) {
        EXPECT_FALSE(Enabled(id));
        CViewEfficiency* view = createEfficiency();
        ASSERT_NE(view, nullptr);
        Activate(view);
        const QString file = QString::fromStdString(Path("saved_efficiency.xml"));
        ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, file); });
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        ASSERT_EQ(answers.Seen(), (std::vector<std::string>{"QFileDialog"}));
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().contains("<Efficiency path=\"Root/entry_1/Q4\">"));
      }));
  add(cmd::kPrint, W::Colour, Asks<QPrintDialog>());
  add(cmd::kPrintPreview, W::Colour, Asks<QPrintPreviewDialog>());
  // The landscape choice must reach the printer that the print commands share.
  add(cmd::kPrintSetup, W::Tree, Asks<QPageSetupDialog>(
                                     [](QPageSetupDialog& dialog) {
                                       auto* landscape = dialog.findChild<QAbstractButton*>(QStringLiteral("landscape"));
                                       ASSERT_NE(landscape, nullptr);
                                       landscape->click();
                                       dialog.accept();
                                     },
                                     [] {
                                       EXPECT_EQ(SharedPrinter().pageLayout().orientation(), QPageLayout::Landscape);
                                     }));
  // With the shared printer set to PDF output, printing directly shows no dialog and writes a
  // non-empty file.
  add(cmd::kPrintDirect, W::Colour, Does([this](int id) {
        // The printer chosen before: a file. Printing goes there at once.
        const QString pdf = QString::fromStdString(Path("direct.pdf"));
        SharedPrinter().setOutputFormat(QPrinter::PdfFormat);
        SharedPrinter().setOutputFileName(pdf);
        ModalAnswers answers(Reject);
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_TRUE(answers.Seen().empty());
        EXPECT_GT(QFileInfo(pdf).size(), 0);
      }));

  // ---- Edit ----
  for (int id : {cmd::kEditUndo, cmd::kEditCut, cmd::kEditClear, cmd::kEditReplace}) add(id, W::Edit, Disabled());
  // In the colour view, Copy puts the frame's title on the clipboard.
  add(cmd::kEditCopy, W::Colour, Does([this](int id) {
        QApplication::clipboard()->clear();
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(QApplication::clipboard()->text(), FrameOf(colour_)->windowTitle());
      }));
  add(cmd::kEditPaste, W::Colour, Asks<CPasteDlg>());
  add(cmd::kEditSelectAll, W::Edit, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(edit_->Editor()->textCursor().selectedText(), edit_->Editor()->toPlainText());
      }));
  // Find opens a visible dialog titled "Find" inside the edit view. Find Next is clicked from the
  // start of the text.
  add(cmd::kEditFind, W::Edit, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        QDialog* find = nullptr;
        for (QDialog* dialog : edit_->findChildren<QDialog*>())
          if (dialog->isVisible() && dialog->windowTitle() == QStringLiteral("Find")) find = dialog;
        ASSERT_NE(find, nullptr);
        // Searching from the dialog selects the word in the text.
        find->findChild<QLineEdit*>()->setText(QStringLiteral("flat"));
        QTextCursor start = edit_->Editor()->textCursor();
        start.movePosition(QTextCursor::Start);
        edit_->Editor()->setTextCursor(start);
        for (QAbstractButton* button : find->findChildren<QAbstractButton*>())
          if (button->text() == QStringLiteral("&Find Next")) button->click();
        EXPECT_EQ(edit_->Editor()->textCursor().selectedText(), QStringLiteral("flat"));
      }));
  add(cmd::kEditRepeat, W::Edit, Does([this](int id) {
        // The shared search text is set directly and the cursor is moved to the start, so Repeat
        // must select the next "cone".
        CViewEdit::SharedFindState().what = QStringLiteral("cone");
        QTextCursor start = edit_->Editor()->textCursor();
        start.movePosition(QTextCursor::Start);
        edit_->Editor()->setTextCursor(start);
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(edit_->Editor()->textCursor().selectedText(), QStringLiteral("cone"));
      }));
  // One tab-separated line per cell, 65536 in all, with three columns; the first line's
  // coordinates are 0 and 0.
  add(cmd::kCopyDataTuple, W::Colour, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        const QStringList lines = QApplication::clipboard()->text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 256 * 256);  // every cell of the slice holds a count
        const QStringList first = lines.value(0).split(QLatin1Char('\t'));
        ASSERT_EQ(first.size(), 3);
        EXPECT_EQ(first[0].trimmed().toDouble(), 0.0);
        EXPECT_EQ(first[1].trimmed().toDouble(), 0.0);
      }));
  // The array form is 256 lines of 256 tab-separated values.
  add(cmd::kCopyDataArray, W::Colour, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        const QStringList lines = QApplication::clipboard()->text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 256);
        EXPECT_EQ(lines[0].split(QLatin1Char('\t'), Qt::SkipEmptyParts).size(), 256);
      }));
  add(cmd::kCopyGraphicMeta, W::Colour, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        const QByteArray svg = QApplication::clipboard()->mimeData()->data(QStringLiteral("image/svg+xml"));
        EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
      }));
  add(cmd::kCopyBitmap, W::Colour, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_FALSE(QApplication::clipboard()->image().isNull());
      }));
  add(cmd::kDataArrayCopy, W::Tree, Asks<ArrayCopy>(), kData);
  add(cmd::kDataArrayCutOut, W::Tree, Asks<ArrayCopy>(), kData);
  // 12.5 is typed into the edit box. The first element of the angle node must then read 12.5
  // without reloading, and carry the modified bit.
  add(cmd::kEditbox, W::Tree, Asks<CEditDoubleDlg>(
                                  [](CEditDoubleDlg& dialog) {
                                    dialog.findChild<QLineEdit*>(ControlName(1197))->setText(QStringLiteral("12.5"));
                                    dialog.accept();
                                  },
                                  [this] {
                                    auto* node = AsNode(document_->Tree().FindNode(kAngles, "", request::kNoChange));
                                    ASSERT_NE(node, nullptr);
                                    EXPECT_EQ(node->GetDouble(0, request::kNoChange), 12.5);
                                    EXPECT_NE(node->StateBits() & nodestate::kModified, 0u);
                                  }),
      kAngles);

  // ---- Data ----
  add(cmd::kQ4Alignment, W::Tree, Does([this](int id) {
        // Answered No (the standard ranges); the settings dialog is cancelled,
        // so no fit starts.
        ModalAnswers answers([](QWidget* dialog) { Reject(dialog); });
        auto* view = OpenedBy<CViewQ4alignment>(id);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return answers.Seen().size() == 1 && QApplication::activeModalWidget() == nullptr; }));
        EXPECT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::FitQ4Dlg"});
        ASSERT_FALSE(Questions().empty());
        EXPECT_EQ(Questions().back(), CViewQ4alignment::kQuestion);
        EXPECT_TRUE(view->Text().startsWith(QStringLiteral("Start Q4 Alignment\n")));
        EXPECT_EQ(view->Fit(), nullptr);
      }));
  // Both size fields are set to 40 by key clicks. The new projection's first axis then has 40
  // cells.
  add(cmd::kDetectorTransformations, W::Tree, Does([this](int id) {
        // The transformation dialog first; OK fills the new view's map.
        ModalAnswers answers([](QWidget* dialog) {
          for (int i = 0; i < 2; ++i) {
            auto* size = dialog->findChild<QLineEdit*>(ControlName(Para_LDET_TrafoDlg::kSizeIds[i]));
            size->clear();
            QTest::keyClicks(size, QStringLiteral("40"));
          }
          static_cast<QDialog*>(dialog)->accept();
        });
        auto* view = OpenedBy<CViewATrafo>(id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::Para_LDET_TrafoDlg"});
        ASSERT_TRUE(WaitUntil([view] { return view->IsUpToDate() && !view->Busy(); }, 60000));
        EXPECT_EQ(view->Title(), "Linear Detector Projection");
        EXPECT_EQ(view->Map().AxisSize(1), 40);
      }));
  add(cmd::kAllAdetView, W::Tree, Opens<CViewColorMon>("All ADet View"));
  add(cmd::kPowderDirect, W::Tree, Opens<CViewPowder>("Powder Diffractogram"));
  add(cmd::kPowderDialog, W::Tree, Does([this](int id) {
        ModalAnswers answers([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        auto* view = OpenedBy<CViewPowder>(id);
        ASSERT_NE(view, nullptr);
        EXPECT_NE(view->Powder(), nullptr);
        EXPECT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::PowderParameterDlg"});
      }));
  add(cmd::kIntersection, W::Colour, Asks<CIntersectionDlg>());
  // The sum view opens when the job ends. Each of its kFrames values must equal the sum of that
  // frame's counts exactly.
  add(cmd::kSum, W::Colour, Does([this](int id) {
        // The window of the whole frame; one sum per frame in a new line view.
        // The sums are made by a job: the view opens when it has ended.
        ModalAnswers answers([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        const std::size_t before = app_->Frames().size();
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        ASSERT_TRUE(WaitUntil([&] { return app_->Frames().size() == before + 1; }));
        auto* sums = dynamic_cast<CView2D*>(app_->Frames().back()->View());
        ASSERT_NE(sums, nullptr);
        EXPECT_EQ(answers.Seen(), std::vector<std::string>{"kestrel::CSetWindowDlg"});
        const std::vector<double> expected = Frame0Sums();
        ASSERT_EQ(sums->Map().AxisSize(1), kFrames);
        for (int k = 0; k < kFrames; ++k) EXPECT_EQ(sums->Map().Data(k), expected[static_cast<std::size_t>(k)]) << k;
      }));
  // "Background" of the detector view: the background fit view on its map,
  // the sheet answered with a0 fitted; the fit comes to its end.
  add(cmd::kFitBackground, W::Detectors, Does([this](int id) {
        ModalAnswers answers([](QWidget* dialog) {
          auto* sheet = qobject_cast<CPropSheet_Background*>(dialog);
          ASSERT_NE(sheet, nullptr);
          sheet->findChild<QWidget*>(ControlName(CPropSheet_Background::kBackgroundPage))
              ->findChild<QAbstractButton*>(ControlName(1017))
              ->setChecked(true);
          sheet->accept();
        });
        const std::size_t before = app_->Frames().size();
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        ASSERT_GT(app_->Frames().size(), before);
        auto* view = dynamic_cast<CViewFitBackground*>(app_->Frames()[before]->View());
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return view->Settings()->Get().done == 1 && !view->Running(); }, 60000));
        EXPECT_EQ(answers.Seen(), (std::vector<std::string>{"kestrel::CPropSheet_Background"}));
        EXPECT_TRUE(view->Text().contains(QStringLiteral("**** DoubleMap Fit ****")));
      }));
  // These four data commands must be disabled in the colour view.
  for (int id : {cmd::kFlipHorizontal, cmd::kFlipVertical, cmd::kFillLinear, cmd::kDuplicate})
    add(id, W::Colour, Disabled());
  // The question is answered yes. The data node must then no longer be held in memory.
  add(cmd::kCleanUp, W::Tree, Does([this](int id) {
        Answer(true);
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(Questions().back(), "Test Function!\r\nOnly for Beta-Tester.");
        EXPECT_FALSE(document_->Tree().FindNode(kData, "", request::kNoChange)->InMemory());
      }));

  // ---- View ----
  add(cmd::kToolbar, W::Tree, Toggles([this] { return Frame().findChild<QToolBar*>()->isVisible(); }));
  add(cmd::kStatusBar, W::Tree, Toggles([this] { return Frame().statusBar()->isVisible(); }));
  add(cmd::kTreeView, W::Colour, Opens<CKestrelView>());
  add(cmd::kView2D, W::Tree, Opens<CView2D>("RAW Data View"), kData);
  add(cmd::kViewCreate2, W::Tree, Opens<CViewColor>("RAW Data View"), kData);
  add(cmd::kViewCreate8, W::Tree, Opens<CViewDataList>(), kAngles);
  add(cmd::kViewCreate6, W::Tree, Opens<CViewColorMon>("All ADet View"));
  add(cmd::kViewCreate7, W::Tree, Opens<CViewColorMon>("All ADet View (incl. Eff)"));
  add(cmd::kViewCreate3, W::Tree, Opens<CViewColorMon>("XY Plane"));
  add(cmd::kViewCreate4, W::Tree, Opens<CViewColorMon>("XZ Plane"));
  add(cmd::kViewCreate5, W::Tree, Opens<CViewColorMon>("YZ Plane"));
  // The first map cell is spoilt in place. Refresh must restore the stored value from the data.
  add(cmd::kRefresh, W::Colour, Does([this](int id) {
        // A cell spoilt behind the view's back comes back from the data.
        double& cell = colour_->Map().ValueArray()[0];
        const double stored = cell;
        cell = -7.0;
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_TRUE(WaitUntil([&] { return colour_->IsUpToDate() && colour_->Map().ValueArray()[0] == stored; }));
      }));
  // The title typed into field 1039 becomes the colour view's title.
  add(cmd::kGraphicParameter, W::Colour, Asks<GraphicParameter>(
                                             [](GraphicParameter& sheet) {
                                               sheet.findChild<QLineEdit*>(ControlName(1039))
                                                   ->setText(QStringLiteral("Counts of ADET1"));
                                               sheet.accept();
                                             },
                                             [this] { EXPECT_EQ(colour_->Title(), "Counts of ADET1"); }));
  add(cmd::kExperimentParameter, W::Colour, Asks<ExperimentParameter>());
  add(cmd::kPowderParameter, W::Powder, Asks<PowderParameterDlg>());
  add(cmd::kSigmaMap, W::Colour, Disabled());
  add(cmd::kSingleCrystalBar, W::Colour, Disabled());
  // The thread-queue and delete dialogs count as on only when they exist and are visible.
  add(cmd::kThreadQueue, W::Tree, Toggles([this] {
        return Frame().ThreadQueueDialog() != nullptr && Frame().ThreadQueueDialog()->isVisible();
      }));
  add(cmd::kDeleteDialog, W::Tree, Toggles([this] {
        return Frame().DeleteDialog() != nullptr && Frame().DeleteDialog()->isVisible();
      }));

  // ---- Graphic ----
  add(cmd::kColorMenu, W::Colour, Asks<GraphicParameter>([](GraphicParameter& sheet) {
        EXPECT_EQ(sheet.Tabs()->currentIndex(), GraphicParameter::kColorPage);
        sheet.reject();
      }));
  add(cmd::kMaximumSearch, W::Colour, Toggles([this] { return colour_->MouseMode() == mousemode::kMaximum; }));
  add(cmd::kLineIntersection, W::Colour, Toggles([this] { return colour_->MouseMode() == mousemode::kLine; }));
  add(cmd::kPreviousSlice, W::Colour, Slices(colour, -1, false, Qt::Key_Left));
  // The slice keys belong to the plot view with the focus: in the tree view
  // Right and Left still open and close the selected item.
  add(cmd::kNextSlice, W::Colour, [this, next = Slices(colour, +1, false, Qt::Key_Right)](int id) {
    next(id);
    Go(Where::Tree, "Root/entry_1/Q4/ADET1");
    auto* item = tree_->findChild<QTreeWidget*>()->currentItem();
    ASSERT_NE(item, nullptr);
    item->setExpanded(false);
    const int slice = colour_->Slice();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_TRUE(item->isExpanded());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_FALSE(item->isExpanded());
    EXPECT_EQ(colour_->Slice(), slice);
  });
  add(cmd::kSliceForward10, W::Colour, Slices(colour, +10, false, Qt::Key_Right, Qt::ShiftModifier));
  add(cmd::kSliceBack10, W::Colour, Slices(colour, -10, false, Qt::Key_Left, Qt::ShiftModifier));
  add(cmd::kSecondUp, W::Detectors, Slices(detectors, +1, true, Qt::Key_PageUp));
  add(cmd::kSecondDown, W::Detectors, Slices(detectors, -1, true, Qt::Key_PageDown));

  // ---- Options ----
  add(cmd::kOptions, W::Tree, Asks<AppOptionsDlg>());
  add(cmd::kAutomaticLogfile, W::Tree, Asks<AutoProtDlg>());
  // The source table has three semicolon-separated columns. Selecting list items 0 and 2 keeps the
  // Run and Temp columns, and the option must be left unchanged.
  add(cmd::kGenerateDataBase, W::Tree, Does([this](int id) {
        // The table of the option, two columns of it, the option kept.
        const std::string table = Path("table.csv");
        std::ofstream(table, std::ios::binary) << "Run;Title;Temp\n7;a;1\n8;b;2\n";
        app_->Options().databaseSourceTable = table;
        ModalAnswers answers([&](QWidget* dialog) {
          auto* extract = qobject_cast<Datenbankauszug*>(dialog);
          ASSERT_NE(extract, nullptr);
          auto* list = extract->findChild<QListWidget*>(ControlName(1531));
          ASSERT_EQ(list->count(), 5);
          list->item(0)->setSelected(true);
          list->item(2)->setSelected(true);
          extract->findChild<QLineEdit*>(ControlName(1563))->setText(QString::fromStdString(Path("out.csv")));
          Click(extract, 1);
        });
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(ReadAll(Path("out.csv")), "Run;Temp\n7;1\n8;2\n");
        EXPECT_EQ(app_->Options().databaseSourceTable, table);
      }));
  // The instrument file that the measurement names is written into a test folder. The editor's
  // title must show its path and its content must hold an NXroot entry.
  add(cmd::kNxInstrument, W::Tree, Does([this](int id) {
        // With the measurement active: the instrument file it names, in the
        // standard folder.
        InstrumentFolders folders(Path("instrument"));
        folders.SetOptions(app_->Options());
        const std::string named = document_->InstrumentFile();
        ASSERT_FALSE(named.empty());
        folders.Write(named, InstrumentFolders::MyInstrumentText());
        std::string title;
        const DefinitionNode* entry = nullptr;
        ModalAnswers answers([&](QWidget* dialog) {
          auto* editor = qobject_cast<CNXinstrument2Dlg*>(dialog);
          ASSERT_NE(editor, nullptr);
          title = editor->windowTitle().toStdString();
          entry = FindNodeByPath(editor->Editor().Content(), "NXroot/entry");
          Click(editor, 1);
        });
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(title, "NXinstrument - " + folders.Path(named));
        EXPECT_NE(entry, nullptr);
      }));
  add(cmd::kSetFont, W::Edit, Asks<QFontDialog>());

  // ---- Window ----
  add(cmd::kWindowNew, W::Colour, Does([this](int id) {
        auto* view = OpenedBy<CKestrelView>(id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(&view->Document(), document_);
      }));
  auto windows = [this] {
    std::vector<QRect> rects;
    for (QMdiSubWindow* window : Frame().MdiArea()->subWindowList()) rects.push_back(window->geometry());
    return rects;
  };
  // Each tile must be at least the main frame's minimum tile size.
  add(cmd::kWindowTileHorz, W::Tree, Does([this, windows](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        // No tile below the minimum size (the grid itself is tested with the frames).
        for (const QRect& r : windows()) {
          EXPECT_GE(r.width(), CMainFrame::kMinimumTileWidth);
          EXPECT_GE(r.height(), CMainFrame::kMinimumTileHeight);
        }
      }));
  // Cascading gives each window its own top-left corner, and every pair of windows overlaps.
  add(cmd::kWindowCascade, W::Tree, Does([this, windows](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        const std::vector<QRect> rects = windows();
        std::set<std::pair<int, int>> corners;
        for (const QRect& r : rects) corners.insert({r.x(), r.y()});
        EXPECT_EQ(corners.size(), rects.size());  // each window a step further
        for (std::size_t a = 0; a < rects.size(); ++a)
          for (std::size_t b = a + 1; b < rects.size(); ++b) EXPECT_TRUE(rects[a].intersects(rects[b])) << a << b;
      }));
  // Minimised frames are lined up along the bottom edge of the MDI viewport.
  add(cmd::kWindowArrange, W::Tree, Does([this](int id) {
        FrameOf(colour_)->showMinimized();
        FrameOf(edit_)->showMinimized();
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        const int bottom = Frame().MdiArea()->viewport()->height();
        for (CViewPlus* view : {static_cast<CViewPlus*>(colour_), static_cast<CViewPlus*>(edit_)})
          EXPECT_EQ(FrameOf(view)->geometry().bottom() + 1, bottom);
      }));
  // After All to Icons, every subwindow is minimised.
  add(cmd::kAllToIcons, W::Tree, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        for (QMdiSubWindow* window : Frame().MdiArea()->subWindowList()) EXPECT_TRUE(window->isMinimized());
      }));

  // ---- Help ----
  add(cmd::kAbout, W::Tree, Asks<CAboutDlg>());
  // The user guide is a visible child window of the main frame; it is closed here because CleanUp
  // only closes dialogs.
  add(cmd::kUserGuide, W::Tree, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        auto* guide = Frame().findChild<UserGuideWindow*>();
        ASSERT_NE(guide, nullptr);
        EXPECT_TRUE(guide->isVisible());
        guide->close();
      }));

  // ---- Closing (last) ----
  add(cmd::kClose, W::Tree, Does([this](int id) {
        // Given in the document opened for it.
        CKestrelDoc* other = app_->OpenDocumentFile(Path("second.nxs"));
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(app_->ActiveDocument(), other);
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_TRUE(WaitUntil([&] { return !app_->HasDocument(other); }));
        EXPECT_TRUE(app_->HasDocument(document_));
      }));
  // The question is answered yes. Frames go at once, documents asynchronously.
  add(cmd::kCloseAll, W::Tree, Does([this](int id) {
        Answer(true);
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_EQ(Questions().back(), "Close ALL Views?");
        EXPECT_TRUE(app_->Frames().empty());
        EXPECT_TRUE(WaitUntil([&] { return app_->Documents().empty(); }));
      }));
  // Exit hides the main window and leaves no document.
  add(cmd::kExit, W::Anywhere, Does([this](int id) {
        ASSERT_TRUE(ChooseMenuItem(Frame(), id));
        EXPECT_FALSE(Frame().isVisible());
        EXPECT_TRUE(app_->Documents().empty());
      }));
  return rows;
}

// The order of the rows: the commands that take the views away come last.
const std::vector<int> kLast = {cmd::kCleanUp, cmd::kClose, cmd::kCloseAll, cmd::kExit};

// Entries with id 0 are skipped. A command without a row fails but the walk goes on. The commands
// in kLast are moved to the end, in kLast's order.
TEST_F(CommandReachTest, EveryCommandIsDisabledOrDoesItsWork) {
  std::map<int, Row> rows = Rows();
  std::vector<int> order;
  for (const CommandEntry& entry : CommandTable()) {
    if (entry.id == 0) continue;
    EXPECT_TRUE(rows.count(entry.id)) << "command " << entry.id << " (" << entry.text << ") has no row";
    if (std::find(kLast.begin(), kLast.end(), entry.id) == kLast.end()) order.push_back(entry.id);
  }
  order.insert(order.end(), kLast.begin(), kLast.end());
  for (int id : order) {
    auto row = rows.find(id);
    if (row == rows.end()) continue;
    // The trace names the command's id and menu text in every failure inside the row.
    SCOPED_TRACE(testing::Message() << "command " << id << " (" << FindCommand(id)->text << ")");
    Go(row->second.where, row->second.select);
    row->second.check(id);
    // CleanUp waits for one document and the baseline frames, which no longer exist after Close
    // All or Exit, so it is skipped for those two.
    if (id != cmd::kCloseAll && id != cmd::kExit) CleanUp();
  }
}

}  // namespace
}  // namespace kestrel::test
