// The headless picture's scenes of a dialog and of a result: the menu
// command runs as a user chooses it, its dialogs are answered through a
// ModalWatch, and the picture shows the dialog over the main window or the
// window once the result is there.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

#include "app/CChildFrame.h"
#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/HeadlessCapture.h"
#include "app/ModalWatch.h"
#include "fit/CViewFit.h"
#include "fit/CViewFitProjection.h"
#include "fit/CViewQ4alignment.h"
#include "fit/FitQ4Dlg.h"
#include "fit/efficiency/CViewEfficiency.h"
#include "graphics/color/CViewColor.h"
#include "graphics/shared/CViewGraphic.h"
#include "jobs/ThreadQ.h"
#include "views/CKestrelView.h"

namespace kestrel {
namespace {

// "Load Peak List" of the alignment fit dialog.
constexpr int kLoadPeakListId = 1163;
// The peak list the fit scenes load, beside the measurement.
constexpr const char* kPeakListName = "peaks.txt";

bool IsFitScene(const QString& scene) {
  return scene == QLatin1String("fit-dialog") || scene == QLatin1String("fit");
}

bool IsResultScene(const QString& scene) {
  return scene == QLatin1String("fit") || scene == QLatin1String("efficiency");
}

// The command of the export scenes (0 for the other scenes).
int ExportCommand(const QString& scene) {
  if (scene == QLatin1String("export-fullprof")) return cmd::kExportFullprof;
  if (scene == QLatin1String("export-csv")) return cmd::kExportTupleCsv;
  if (scene == QLatin1String("export-pov")) return cmd::kExportPovRay;
  return 0;
}

}  // namespace

bool HeadlessCapture::IsDialogScene(const QString& scene) {
  return scene == QLatin1String("transformation-dialog") || IsFitScene(scene) ||
         scene == QLatin1String("efficiency") || ExportCommand(scene) != 0 ||
         scene == QLatin1String("instrument-editor") || scene == QLatin1String("damaged");
}

bool HeadlessCapture::ShowsMessages(const QString& scene) { return scene == QLatin1String("damaged"); }

void HeadlessCapture::Fail(int exitCode, const char* message) {
  poll_.stop();
  std::fprintf(stderr, "kestrel: %s; no picture written.\n", message);
  emit Finished(exitCode);
}

void HeadlessCapture::StartDialogWatch() {
  // Every dialog of the scene is answered once it runs its own event loop,
  // counted from the program's main loop (which runs once Start returns).
  watch_ = std::make_unique<ModalWatch>([this](QWidget* dialog) { AnswerDialog(dialog); },
                                        QThread::currentThread()->loopLevel() + 1);
  // A fit or an efficiency calculation takes longer than a file to load.
  if (IsResultScene(scene_)) deadline_ += timeout_ * 4;
}

void HeadlessCapture::PollDialogScene() {
  const bool late = std::chrono::steady_clock::now() > deadline_;
  if (pictured_ || late) {
    // The program ends once the command that opened the dialog has returned.
    if (watch_->InDialog()) {
      if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()); open && late) open->reject();
      return;
    }
    if (pictured_) {
      poll_.stop();
      emit Finished(0);
    } else {
      Fail(2, "the scene did not finish in time");
    }
    return;
  }
  if (scene_ == QLatin1String("damaged")) {
    // The message comes as the file is given up.
    if (!withDocument_) Fail(3, "the scene needs a file that does not open");
    else if (DocumentReady()) Fail(3, "the file opened: there is no message to show");
    return;
  }
  if (withDocument_) {
    if (app_.Documents().empty()) {
      Fail(3, "the file could not be opened");
      return;
    }
    if (!DocumentReady()) return;
  }
  if (step_ == 0) {
    StartDialogScene();
    step_ = 1;
    return;
  }
  if (withDocument_ && !PlotsReady()) return;
  if (const int command = ExportCommand(scene_); command != 0 && step_ == 1) {
    // The view the export is of, active as the user left it.
    CChildFrame* last = app_.FramesOf(app_.Documents().front()).back();
    app_.MainFrame()->ActivateFrame(last);
    RunCommandLater(command);
    step_ = 2;
    return;
  }
  if (!IsResultScene(scene_) || !ResultReady()) return;
  if (step_ < 3) {
    ArrangeResult();
    step_ = 3;  // the views get one more round to draw
    return;
  }
  poll_.stop();
  Capture();
}

void HeadlessCapture::StartDialogScene() {
  CMainFrame* main = app_.MainFrame();
  if (scene_ == QLatin1String("instrument-editor")) {
    RunCommandLater(cmd::kNxInstrument);
    return;
  }
  if (scene_ == QLatin1String("export-fullprof")) {
    PreparePowder();
    return;
  }
  if (ExportCommand(scene_) != 0) {
    OpenColorMap();
    return;
  }
  const SceneStart start = StartScene();
  if (start.tree == nullptr) return;
  const QSize area = main->MdiArea()->viewport()->size();
  start.frames.front()->setGeometry(0, 0, area.width() / 3, area.height());
  main->ActivateFrame(start.frames.front());
  start.tree->Tree()->setFocus();
  if (scene_ == QLatin1String("transformation-dialog")) RunCommandLater(cmd::kDetectorTransformations);
  if (IsFitScene(scene_)) RunCommandLater(cmd::kQ4Alignment);
  if (scene_ == QLatin1String("efficiency")) RunCommandLater(cmd::kCreateEfficiency);
}

void HeadlessCapture::OpenColorMap() {
  const SceneStart start = StartScene();
  if (start.tree == nullptr) return;
  CMainFrame* main = start.main;
  const QSize area = main->MdiArea()->viewport()->size();
  start.frames.front()->setGeometry(0, 0, area.width() / 3, area.height());
  main->ActivateFrame(start.frames.front());
  if (start.document->Detectors().empty()) return;
  if (!start.tree->SelectPath(start.document->Detectors().front().nexusPath + "/data")) return;
  main->ExecuteCommand(cmd::kViewCreate2);  // "Color View"
  const auto all = app_.FramesOf(start.document);
  if (all.size() > start.frames.size())
    all.back()->setGeometry(area.width() / 3, 0, area.width() - area.width() / 3, area.height());
}

void HeadlessCapture::RunCommandLater(int command) {
  // From an event of its own: the command's dialog runs its loop outside
  // the poll.
  QTimer::singleShot(0, this, [this, command] { app_.MainFrame()->ExecuteCommand(command); });
}

void HeadlessCapture::AnswerDialog(QWidget* dialog) {
  if (pictured_) {
    if (auto* modal = qobject_cast<QDialog*>(dialog)) modal->reject();
    return;
  }
  if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
    // The fit scenes' peak list, chosen as a user picks it; any other file
    // dialog is cancelled.
    if (!IsFitScene(scene_) || app_.Documents().empty()) {
      files->reject();
      return;
    }
    const QString folder = QFileInfo(QString::fromStdString(app_.Documents().front()->PathName())).absolutePath();
    const QString file = QDir(folder).filePath(QString::fromLatin1(kPeakListName));
    files->selectFile(file);
    // The dialog's list fills in the background: when the selection did not
    // take, the name is typed instead.
    if (!files->selectedFiles().contains(file)) {
      for (auto* view : files->findChildren<QAbstractItemView*>()) view->clearSelection();
      if (auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(file);
    }
    static_cast<QDialog*>(files)->accept();
    return;
  }
  if (auto* settings = qobject_cast<FitQ4Dlg*>(dialog); settings && IsFitScene(scene_)) {
    if (!answeredSettings_) {
      answeredSettings_ = true;
      if (auto* load = settings->findChild<QAbstractButton*>(QString::number(kLoadPeakListId))) load->click();
    }
    if (scene_ == QLatin1String("fit"))
      settings->accept();
    else
      CaptureDialog(settings);
    return;
  }
  // The result scenes confirm their dialogs as they stand.
  if (IsResultScene(scene_)) {
    if (auto* modal = qobject_cast<QDialog*>(dialog)) modal->accept();
    return;
  }
  CaptureDialog(dialog);
}

void HeadlessCapture::CaptureDialog(QWidget* dialog) {
  CMainFrame* main = app_.MainFrame();
  const QSize window = main->size();
  QPixmap picture;
  if (dialog->width() * 10 >= window.width() * 9 || dialog->height() * 10 >= window.height() * 9) {
    // A window of its own (the instrument editor): alone, at the picture's size.
    // A window that cannot become that small is scaled down to its width.
    dialog->resize(window.expandedTo(dialog->minimumSize()));
    picture = dialog->grab();
    if (picture.width() > window.width()) picture = picture.scaledToWidth(window.width(), Qt::SmoothTransformation);
  } else {
    // Over the main window, centred as a dialog opens over its parent, with
    // a line round it where a window manager draws its frame.
    picture = main->grab();
    const QPixmap shown = dialog->grab();
    const QPoint at((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2);
    QPainter painter(&picture);
    painter.drawPixmap(at, shown);
    painter.setPen(dialog->palette().color(QPalette::Shadow));
    painter.drawRect(QRect(at, shown.size()).adjusted(-1, -1, 0, 0));
  }
  if (auto* modal = qobject_cast<QDialog*>(dialog)) modal->reject();
  if (SavePicture(picture)) pictured_ = true;
}

void HeadlessCapture::ArrangeResult() {
  // The protocol down the left third, the first four maps of the result in
  // a grid of two by two beside it (smaller ones leave no room for the
  // plot), the others behind them: as a user lays the windows out to read.
  CMainFrame* main = app_.MainFrame();
  const QSize area = main->MdiArea()->viewport()->size();
  CChildFrame* protocol = nullptr;
  std::vector<CChildFrame*> maps;
  for (CChildFrame* frame : app_.FramesOf(app_.Documents().front())) {
    if (dynamic_cast<CViewFit*>(frame->View()) != nullptr) {
      protocol = frame;
    } else if (protocol != nullptr && dynamic_cast<CViewGraphic*>(frame->View()) != nullptr &&
               dynamic_cast<CViewFitProjection*>(frame->View()) == nullptr) {
      maps.push_back(frame);
    }
  }
  if (protocol == nullptr || maps.empty()) return;
  const int left = area.width() / 3;
  protocol->setGeometry(0, 0, left, area.height());
  const std::size_t shown = std::min<std::size_t>(maps.size(), 4);
  const int rows = shown > 2 ? 2 : 1;
  const int width = (area.width() - left) / 2;
  const int height = area.height() / rows;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // The maps beyond the fourth lie under the first.
    const std::size_t slot = i < shown ? i : 0;
    const int column = static_cast<int>(slot % 2), row = static_cast<int>(slot / 2);
    maps[i]->setGeometry(left + column * width, row * height, width, height);
  }
  // Activated in turn, as clicking them would bring each to the front.
  for (std::size_t i = 0; i < shown; ++i) main->ActivateFrame(maps[i]);
  main->ActivateFrame(protocol);
}

bool HeadlessCapture::ResultReady() const {
  if (app_.Documents().empty() || app_.MainFrame()->Queue().Count() > 0) return false;
  for (CChildFrame* frame : app_.FramesOf(app_.Documents().front())) {
    if (auto* efficiency = dynamic_cast<CViewEfficiency*>(frame->View())) return efficiency->Finished();
    if (auto* alignment = dynamic_cast<CViewQ4alignment*>(frame->View()))
      return alignment->Text().contains(QStringLiteral("Referenzmonitor"));
  }
  return false;
}

}  // namespace kestrel
