#include "app/HeadlessCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QPixmap>
#include <QScrollBar>
#include <QTreeWidget>
#include <cstdio>

#include "app/CChildFrame.h"
#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "views/CKestrelView.h"

namespace kestrel {

HeadlessCapture::HeadlessCapture(CKestrelApp& app, QString pngPath, bool withDocument, std::chrono::seconds timeout)
    : app_(app), pngPath_(std::move(pngPath)), withDocument_(withDocument), timeout_(timeout) {
  poll_.setInterval(100);
  connect(&poll_, &QTimer::timeout, this, &HeadlessCapture::Poll);
}

void HeadlessCapture::Start() {
  // A picture of a roomy desktop window, whatever the screen.
  app_.MainFrame()->resize(1440, 900);
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  poll_.start();
}

bool HeadlessCapture::DocumentReady() const {
  const auto documents = app_.Documents();
  if (documents.empty()) return false;
  CKestrelDoc* document = documents.front();
  return document->Tree().IsTreeComplete() && !app_.FramesOf(document).empty();
}

void HeadlessCapture::Poll() {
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
    if (!prepared_) {
      PrepareViews();
      prepared_ = true;
      return;  // one more round of events lays the views out
    }
  }
  poll_.stop();
  Capture();
}

void HeadlessCapture::PrepareViews() {
  CKestrelDoc* document = app_.Documents().front();
  const auto frames = app_.FramesOf(document);
  auto* tree = dynamic_cast<CKestrelView*>(frames.front()->View());
  CMainFrame* main = app_.MainFrame();
  if (tree == nullptr) return;
  tree->ExpandAll();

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

void HeadlessCapture::Capture() {
  CMainFrame* main = app_.MainFrame();
  const QPixmap picture = main->grab();
  const QString path = QFileInfo(pngPath_).absoluteFilePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!picture.save(path, "PNG")) {
    std::fprintf(stderr, "kestrel: cannot write the picture %s\n", path.toLocal8Bit().constData());
    emit Finished(4);
    return;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  std::fflush(stdout);
  emit Finished(0);
}

}  // namespace kestrel
