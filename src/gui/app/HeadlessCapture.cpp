#include "app/HeadlessCapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QPixmap>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <unistd.h>

#include "app/CChildFrame.h"
#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/ModalWatch.h"
#include "graphics/intersection/CIntersectionDlg.h"
#include "graphics/color/CViewColor.h"
#include "graphics/shared/CViewGraphic.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "transform/CViewATrafo.h"
#include "transform/Para_LDET_TrafoDlg.h"
#include "numeric/LineCut.h"
#include "numeric/MapCellReads.h"
#include "regions/ManipulationFile.h"
#include "regions/RegionList.h"
#include "views/CKestrelView.h"

namespace kestrel {

namespace {

// Seconds since the process started (its start time in /proc against the
// clock that counts from boot); -1 where that cannot be read.
double SecondsSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1.0;
  const QByteArray line = stat.readAll();
  // The fields after the command name (which may hold spaces) in brackets;
  // the start time is field 22 of the line, the 20th after the bracket.
  const int bracket = line.lastIndexOf(')');
  if (bracket < 0) return -1.0;
  const QList<QByteArray> fields = line.mid(bracket + 2).split(' ');
  if (fields.size() < 20) return -1.0;
  bool ok = false;
  const double ticks = fields[19].toDouble(&ok);
  const long perSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (!ok || perSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1.0;
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 - ticks / static_cast<double>(perSecond);
}

}  // namespace

HeadlessCapture::HeadlessCapture(CKestrelApp& app, QString pngPath, bool withDocument, QString scene,
                                 std::chrono::seconds timeout)
    : app_(app), pngPath_(std::move(pngPath)), withDocument_(withDocument), scene_(std::move(scene)), timeout_(timeout) {
  // Often enough that the time to the picture is the program's, not the poll's.
  poll_.setInterval(10);
  connect(&poll_, &QTimer::timeout, this, &HeadlessCapture::Poll);
  timing_ = qEnvironmentVariableIsSet("KESTREL_TIMING");
}

void HeadlessCapture::Mark(const char* what) {
  if (timing_) marks_.emplace_back(what, SecondsSinceProcessStart());
}

void HeadlessCapture::Start() {
  // A picture of a roomy desktop window, whatever the screen; another size
  // when KESTREL_SCREENSHOT_SIZE asks for one ("820x620": the user guide's
  // pictures fit its window).
  QSize size(1440, 900);
  const QStringList asked = qEnvironmentVariable("KESTREL_SCREENSHOT_SIZE").split(QLatin1Char('x'));
  if (asked.size() == 2) {
    const int w = asked[0].toInt();
    const int h = asked[1].toInt();
    if (w >= 400 && w <= 4000 && h >= 300 && h <= 4000) size = QSize(w, h);
  }
  app_.MainFrame()->resize(size);
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  Mark("window made");
  if (IsDialogScene(scene_)) StartDialogWatch();
  poll_.start();
}

bool HeadlessCapture::DocumentReady() const {
  const auto documents = app_.Documents();
  if (documents.empty()) return false;
  CKestrelDoc* document = documents.front();
  return document->Tree().IsTreeComplete() && !app_.FramesOf(document).empty();
}

HeadlessCapture::~HeadlessCapture() = default;

void HeadlessCapture::Poll() {
  if (IsDialogScene(scene_)) {
    PollDialogScene();
    return;
  }
  if (std::chrono::steady_clock::now() > deadline_) {
    poll_.stop();
    std::fprintf(stderr, "kestrel: the file did not finish loading in time; no picture written.\n");
    emit Finished(2);
    return;
  }
  if (withDocument_) {
    if (app_.Documents().empty()) {
      // The document closed again: the file could not be opened.
      poll_.stop();
      std::fprintf(stderr, "kestrel: the file could not be opened; no picture written.\n");
      emit Finished(3);
      return;
    }
    if (!DocumentReady()) return;
    if (step_ == 0) {
      Mark("tree complete");
      if (scene_ == QLatin1String("powder")) {
        PreparePowder();
      } else if (scene_ == QLatin1String("intersection")) {
        PrepareIntersection();
      } else if (scene_ == QLatin1String("hkl")) {
        PrepareHkl();
      } else {
        PrepareViews();
      }
      step_ = 1;
      Mark("views opened");
      return;  // one more round of events lays the views out
    }
    if (!PlotsReady()) return;
    if (scene_ == QLatin1String("intersection") && step_ == 1) {
      OpenCut();
      step_ = 2;
      return;
    }
    if (scene_ == QLatin1String("hkl") && step_ == 1) {
      ShowBrightestSlice();
      step_ = 2;
      return;
    }
    if (step_ < 3) {
      step_ = 3;  // the last views get one more round to draw
      return;
    }
  }
  poll_.stop();
  Capture();
}

bool HeadlessCapture::PlotsReady() const {
  for (CKestrelDoc* document : app_.Documents()) {
    for (CChildFrame* frame : app_.FramesOf(document)) {
      const auto* plot = dynamic_cast<const CViewGraphic*>(frame->View());
      if (plot && (!plot->IsUpToDate() || plot->RunningJobs() > 0)) return false;
    }
  }
  return true;
}

HeadlessCapture::SceneStart HeadlessCapture::StartScene() const {
  SceneStart start;
  start.document = app_.Documents().front();
  start.frames = app_.FramesOf(start.document);
  start.main = app_.MainFrame();
  start.tree = start.frames.empty() ? nullptr : dynamic_cast<CKestrelView*>(start.frames.front()->View());
  if (start.tree != nullptr) start.tree->ExpandAll();
  return start;
}

void HeadlessCapture::PrepareViews() {
  const SceneStart start = StartScene();
  if (start.tree == nullptr) return;
  CKestrelDoc* document = start.document;
  const auto& frames = start.frames;
  CKestrelView* tree = start.tree;
  CMainFrame* main = start.main;

  // The first detector: its group, or any ADET/LDET line of the tree.
  std::string detector;
  if (!document->Detectors().empty()) detector = document->Detectors().front().nexusPath;
  bool selected = !detector.empty() && tree->SelectPath(detector);
  if (!selected) {
    for (QTreeWidgetItem* item = tree->Tree()->topLevelItem(0); item; item = tree->Tree()->itemBelow(item)) {
      if (item->text(0).startsWith(QLatin1String("ADET")) || item->text(0).startsWith(QLatin1String("LDET"))) {
        tree->Tree()->setCurrentItem(item);
        selected = true;
        break;
      }
    }
  }

  // The tree fills the left part of the window; a table of the detector's
  // counts the right part.
  const QSize area = main->MdiArea()->viewport()->size();
  const int split = area.width() * 9 / 20;
  frames.front()->setGeometry(0, 0, split, area.height());
  if (!detector.empty() && tree->SelectPath(detector + "/data")) {
    main->ExecuteCommand(cmd::kViewCreate8);  // "Data List View"
    tree->SelectPath(detector);
  }
  // Below the table, the detector's counts as a colour map ("Color View").
  const std::size_t framesBefore = app_.FramesOf(document).size();
  main->ActivateFrame(frames.front());
  if (!detector.empty() && tree->SelectPath(detector + "/data")) {
    main->ExecuteCommand(cmd::kViewCreate2);
    tree->SelectPath(detector);
  } else if (detector.empty() && !selected &&
             (tree->SelectPath("Root/entry/data/data") || tree->SelectPath("Root/Data"))) {
    // A map file (its cells in "Data" at the root, shown with their axes
    // by the NeXus view of the map): the map as a colour map.
    main->ExecuteCommand(cmd::kViewCreate2);
  }
  const auto all = app_.FramesOf(document);
  const bool withColor = all.size() > framesBefore;
  if (withColor && all.size() > 2) {
    const int tableHeight = area.height() / 3;
    all[all.size() - 2]->setGeometry(split, 0, area.width() - split, tableHeight);
    all.back()->setGeometry(split, tableHeight, area.width() - split, area.height() - tableHeight);
  } else if (all.size() > 1) {
    all.back()->setGeometry(split, 0, area.width() - split, area.height());
  }
  main->ActivateFrame(frames.front());
  tree->Tree()->setFocus();
  if (QTreeWidgetItem* current = tree->Tree()->currentItem())
    tree->Tree()->scrollToItem(current, QAbstractItemView::PositionAtCenter);
  tree->Tree()->horizontalScrollBar()->setValue(0);
}

void HeadlessCapture::PreparePowder() {
  const SceneStart start = StartScene();
  if (start.tree == nullptr) return;
  CKestrelDoc* document = start.document;
  const auto& frames = start.frames;
  CMainFrame* main = start.main;
  const QSize area = main->MdiArea()->viewport()->size();
  const int split = area.width() / 3;
  frames.front()->setGeometry(0, 0, split, area.height());
  main->ActivateFrame(frames.front());
  main->ExecuteCommand(cmd::kPowderDirect);  // "Powder Diffraction (direct)"
  const auto all = app_.FramesOf(document);
  if (all.size() > frames.size()) all.back()->setGeometry(split, 0, area.width() - split, area.height());
}

void HeadlessCapture::PrepareIntersection() {
  const SceneStart start = StartScene();
  if (start.tree == nullptr) return;
  CKestrelDoc* document = start.document;
  const auto& frames = start.frames;
  CKestrelView* tree = start.tree;
  CMainFrame* main = start.main;
  const QSize area = main->MdiArea()->viewport()->size();
  // The tree stays behind the colour map and the cut.
  frames.front()->setGeometry(0, 0, area.width() / 4, area.height());
  std::string detector;
  if (!document->Detectors().empty()) detector = document->Detectors().front().nexusPath;
  main->ActivateFrame(frames.front());
  if (!detector.empty() && tree->SelectPath(detector + "/data")) main->ExecuteCommand(cmd::kViewCreate2);
  const auto all = app_.FramesOf(document);
  if (all.size() > frames.size()) {
    all.back()->setGeometry(0, 0, area.width() * 9 / 20, area.height());
  }
}

void HeadlessCapture::PrepareHkl() {
  const SceneStart start = StartScene();
  if (start.tree == nullptr) return;
  CKestrelDoc* document = start.document;
  const auto& frames = start.frames;
  CMainFrame* main = start.main;
  const QSize area = main->MdiArea()->viewport()->size();
  frames.front()->setGeometry(0, 0, area.width() / 4, area.height());
  // The lattice of the file, as the user types it into the dialog.
  ExperimentParameterLayer& parameters = document->Parameters();
  const double lattice[3] = {parameters.lattice.A(), parameters.lattice.B(), parameters.lattice.C()};
  // The dialog is answered once it is shown: "Reciprocal Space (3D)", the
  // lattice, a map of 300 x 300 x 100 cells (KESTREL_SCREENSHOT_MAP_SIZE
  // "750x750x256" asks for another size: measurements of large maps), OK.
  std::array<int, 3> sizes{300, 300, 100};
  const QStringList asked = qEnvironmentVariable("KESTREL_SCREENSHOT_MAP_SIZE").split(QLatin1Char('x'));
  if (asked.size() == 3) {
    std::array<int, 3> wanted{};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      wanted[static_cast<std::size_t>(i)] = asked[i].toInt(&ok);
      ok = ok && wanted[static_cast<std::size_t>(i)] >= 2 && wanted[static_cast<std::size_t>(i)] <= 4000;
      if (!ok) break;
    }
    if (ok) sizes = wanted;
  }
  // KESTREL_SCREENSHOT_REGIONS names a manipulation file whose regions the
  // transformation deletes ("Use Delete List"): measurements of region
  // deletion in the window.
  const QString regionsFile = qEnvironmentVariable("KESTREL_SCREENSHOT_REGIONS");
  bool deleteList = false;
  if (!regionsFile.isEmpty()) {
    RegionSnapshot regions;
    std::string message;
    if (ReadManipulationFile(regionsFile.toStdString(), regions, message)) {
      main->Regions().AddAll(regions);
      deleteList = true;
    } else {
      std::fprintf(stderr, "kestrel: %s\n", message.c_str());
    }
  }
  QTimer::singleShot(0, this, [lattice0 = lattice[0], lattice1 = lattice[1], lattice2 = lattice[2], sizes, deleteList] {
    auto* dialog = qobject_cast<Para_LDET_TrafoDlg*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    auto* type = dialog->findChild<QComboBox*>(QString::number(Para_LDET_TrafoDlg::kTypeId));
    if (type != nullptr) type->setCurrentText(QStringLiteral("Reciprocal Space (3D)"));
    for (int i = 0; i < 3; ++i)
      if (auto* edit = dialog->findChild<QLineEdit*>(QString::number(Para_LDET_TrafoDlg::kSizeIds[i])))
        edit->setText(QString::number(sizes[static_cast<std::size_t>(i)]));
    const double values[3] = {lattice0, lattice1, lattice2};
    for (int i = 0; i < 3; ++i)
      if (auto* edit = dialog->findChild<QLineEdit*>(QString::number(Para_LDET_TrafoDlg::kLatticeIds[i])))
        if (values[i] != EMPTY && values[i] > 0.0) edit->setText(QString::number(values[i], 'g', 10));
    if (auto* check = dialog->findChild<QCheckBox*>(QString::number(Para_LDET_TrafoDlg::kUseDeleteListId)))
      check->setChecked(deleteList);
    dialog->accept();
  });
  main->ActivateFrame(frames.front());
  main->ExecuteCommand(cmd::kDetectorTransformations);
  const auto all = app_.FramesOf(document);
  if (all.size() > frames.size()) all.back()->setGeometry(area.width() / 4, 0, area.width() * 3 / 4, area.height());
}

void HeadlessCapture::ShowBrightestSlice() {
  for (CChildFrame* frame : app_.FramesOf(app_.Documents().front())) {
    auto* view = dynamic_cast<CViewATrafo*>(frame->View());
    if (view == nullptr || view->Map().Dims() < 3) continue;
    const DoubleMap& map = view->Map();
    std::int64_t best = -1;
    double brightest = EMPTY;
    // The cells that hold something, in their order (a tiled map stays tiled).
    ForEachStoredRun(map, [&](std::int64_t first, std::int64_t count, const double* v, const double* r) {
      for (std::int64_t k = 0; k < count; ++k) {
        const double ratio = v[k] == EMPTY || r[k] == EMPTY ? EMPTY : v[k] / r[k];
        if (ratio != EMPTY && (brightest == EMPTY || ratio > brightest)) {
          brightest = ratio;
          best = first + k;
        }
      }
    });
    if (best < 0) return;
    const std::int64_t plane = static_cast<std::int64_t>(map.AxisSize(1)) * map.AxisSize(2);
    view->SetSlice(static_cast<int>(best / plane), 0, graphichint::kSlice);
  }
}

HeadlessCapture::BrightestCell HeadlessCapture::FindBrightest() const {
  BrightestCell cell;
  for (CChildFrame* frame : app_.FramesOf(app_.Documents().front())) {
    if (auto* view = dynamic_cast<CViewColor*>(frame->View())) cell.view = view;
  }
  CViewColor* color = cell.view;
  if (color == nullptr || color->Map().Dims() < 2) return BrightestCell{};
  // The brightest cell of the slice the view shows; the view itself is left
  // as it opened.
  const DoubleMap& map = color->Map();
  const int nx = map.AxisSize(1);
  const int ny = map.AxisSize(2);
  const int k = map.Dims() >= 3 ? std::clamp(color->Slice(), 0, map.AxisSize(3) - 1) : 0;
  const std::int64_t first = static_cast<std::int64_t>(k) * nx * ny;
  std::int64_t best = -1;
  double brightest = EMPTY;
  for (std::int64_t c = first; c < first + static_cast<std::int64_t>(nx) * ny && c < map.CellCount(); ++c) {
    const double v = map.ValueAt(c);
    if (v != EMPTY && (brightest == EMPTY || v > brightest)) {
      brightest = v;
      best = c;
    }
  }
  if (best < 0) return BrightestCell{};
  cell.i = static_cast<int>((best - first) % nx);
  cell.j = static_cast<int>((best - first) / nx);
  cell.k = k;
  return cell;
}

void HeadlessCapture::OpenCut() {
  CKestrelDoc* document = app_.Documents().front();
  // The cut runs diagonally through the brightest cell of the shown slice.
  const BrightestCell cell = FindBrightest();
  CViewColor* color = cell.view;
  if (color == nullptr) return;
  const DoubleMap& map = color->Map();
  const int i = cell.i, j = cell.j, k = cell.k;
  IntersectionValues values;
  values.grid = LineCutGrid::Of(map);
  const double x = values.grid.origin[0] + i * values.grid.step[0];
  const double y = values.grid.origin[1] + j * values.grid.step[1];
  const double half = 24.0 * std::max(values.grid.step[0], values.grid.step[1]);
  values.cut.start = {x - half, y - half, map.Dims() >= 3 ? values.grid.origin[2] + k * values.grid.step[2] : 0.0};
  values.cut.end = {x + half, y + half, values.cut.start[2]};
  values.cut.width = {2.0 * values.grid.step[0], 2.0 * values.grid.step[1], 0.0};
  values.cut.xAxis = 0;
  values.cut.points = values.cut.OptimalPoints(values.grid);
  values.source = color;
  CIntersectionDlg dialog(color);
  dialog.SetValues(values, &map);
  color->Intersection(false, &dialog);
  CMainFrame* main = app_.MainFrame();
  const QSize area = main->MdiArea()->viewport()->size();
  const auto all = app_.FramesOf(document);
  if (all.size() > 2) {
    all.back()->setGeometry(area.width() * 9 / 20, 0, area.width() - area.width() * 9 / 20, area.height());
  }
}

void HeadlessCapture::Capture() {
  const QPixmap picture = app_.MainFrame()->grab();
  Mark("picture drawn");
  if (SavePicture(picture)) emit Finished(0);
}

bool HeadlessCapture::SavePicture(const QPixmap& picture) {
  const QString path = QFileInfo(pngPath_).absoluteFilePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // PNG keeps every pixel at any compression; the fastest deflate level
  // (Qt's quality 80 to 89) encodes in half the time of its default for a
  // file less than 1 % larger.
  constexpr int kPngQuality = 80;
  if (!picture.save(path, "PNG", kPngQuality)) {
    std::fprintf(stderr, "kestrel: cannot write the picture %s\n", path.toLocal8Bit().constData());
    poll_.stop();
    emit Finished(4);
    return false;
  }
  Mark("PNG written");
  std::printf("%s\n", path.toLocal8Bit().constData());
  std::fflush(stdout);
  if (timing_) {
    std::string text = "kestrel timing (s since the process started):";
    for (const auto& [what, seconds] : marks_) text += " " + std::string(what) + " " + QString::number(seconds, 'f', 3).toStdString() + ";";
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  return true;
}

}  // namespace kestrel
