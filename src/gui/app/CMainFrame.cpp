/*
 * Implements the main window: a multiple-document area holds the child frames, and menus, toolbar
 * and status bar are built once from the command table. A command, whether from a menu, the
 * toolbar or a shortcut, goes to the active view first, then to the application, then to the
 * window's own frame commands; the same order decides each action's enabled and checked state. The
 * window also owns the program's thread queue and region list, installs both as the current ones
 * while it lives, and refreshes the queue on a timer and on job notices. Closing the window asks
 * the application first and then closes all documents.
 */
#include "app/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/AppIcons.h"
#include "app/CChildFrame.h"
#include "app/CKestrelApp.h"
#include "app/CSplashScreenEx.h"
#include "app/CommandIds.h"
#include "app/CommandTable.h"
#include "app/UserPrompts.h"
#include "document/settings/HostInfo.h"
#include "dialogs/ThreadQDlg.h"
#include "jobs/JobContext.h"
#include "jobs/JobNotices.h"
#include "graphics/color/CViewColor.h"
#include "jobs/ThreadQ.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/NexusThread.h"
#include "numeric/CellArray.h"
#include "regions/CDeleteDialog.h"
#include "regions/RegionList.h"
#include "views/CViewPlus.h"

namespace kestrel {
namespace {

constexpr const char* kMainTitle = "Kestrel";
// How long memory released by a map is kept for the next one.
constexpr double kKeepReleasedMapsSeconds = 60.0;

QString MenuText(const CommandEntry& entry) { return QString::fromUtf8(entry.text); }

}  // namespace

// Besides the widgets, the constructor installs the shared job queue and region list and starts
// three timers: command state every 500 ms, released memory every 10 s, and the queue timer at the
// queue's own refresh time.
CMainFrame::CMainFrame(CKestrelApp& app) : app_(app) {
  setObjectName(QStringLiteral("MainFrame"));
  setWindowTitle(QString::fromUtf8(kMainTitle));
  setWindowIcon(AppIcons::ApplicationIcon());

  mdiArea_ = new QMdiArea(this);
  mdiArea_->setObjectName(QStringLiteral("MdiArea"));
  mdiArea_->setBackground(QColor(0x2b, 0x33, 0x3d));
  mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdiArea_);
  connect(mdiArea_, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);

  BuildActions();
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();
  setAcceptDrops(true);
  setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);

  // The thread queue of the application; timer 16 drives its refresh.
  queue_ = ThreadQ::Create();
  // The queue's own timer is stopped because the window's queueTimer_ drives Tick() instead
  // (OnQueueTimer).
  queue_->StopTimer();
  // Calculations that wait on this thread for their workers hold the timer
  // back; the queue then starts ready workers by itself.
  queue_->SetIdleLook(true);
  // Once installed, this queue is the one other code gets from JobQueue() until the destructor
  // removes it.
  SetJobQueue(queue_);
  jobListener_ = JobNotices::Subscribe([this](const JobNotice& notice) {
    // The listener may run on a worker thread, so it touches no widget: it only sets the atomic
    // flag and posts OnQueueChanged to this window's thread. If a refresh is already pending,
    // exchange returns true and the notice is dropped, so a burst of changes costs one refresh.
    if (notice.kind != JobNotice::kQueueChanged) return;
    // Any thread: one pending refresh at a time reaches the window.
    if (queueChangePending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { OnQueueChanged(); }, Qt::QueuedConnection);
  });
  connect(&queueTimer_, &QTimer::timeout, this, &CMainFrame::OnQueueTimer);
  // Starts queueTimer_; a refresh time that is not above zero leaves the timer stopped (see
  // SetQueueRefreshSeconds).
  SetQueueRefreshSeconds(queue_->RefreshTime());

  // The region list of the program; calculations take snapshots of it.
  regions_ = std::make_shared<RegionList>();
  // The region list is shared: calculations and the delete dialog hold the same RegionList through
  // shared pointers.
  InstallApplicationRegions(regions_);

  // Menus are brought up to date when they open and whenever the focus
  // moves; the toolbar, which is always in sight, also by a timer.
  connect(&commandTimer_, &QTimer::timeout, this, &CMainFrame::UpdateToolbarCommands);
  commandTimer_.start(500);
  connect(qApp, &QApplication::focusChanged, this, &CMainFrame::ScheduleCommandUpdate);

  // Large blocks released by maps are kept a while for the next map.
  connect(&memoryTimer_, &QTimer::timeout, this, [] { ReleaseRetainedBlocks(kKeepReleasedMapsSeconds); });
  memoryTimer_.start(10000);

  connect(&app_, &CKestrelApp::RecentListsChanged, this, &CMainFrame::RebuildRecentEntries);
  RebuildRecentEntries();

  // With no primary screen a 1600 x 1000 area is assumed. Example: an available area of 1920 x
  // 1080 gives min(1440, 1728) by min(900, 972), so a 1440 x 900 window.
  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1600, 1000);
  resize(std::min(1440, screen.width() * 9 / 10), std::min(900, screen.height() * 9 / 10));
  UpdateCommands();
}

// Unsubscribing first stops new posts of OnQueueChanged while the window is going away.
CMainFrame::~CMainFrame() {
  JobNotices::Unsubscribe(jobListener_);
  queueTimer_.stop();
  commandTimer_.stop();
  // The job queue and the region list are cleared only when they are still this window's, so one
  // installed by other code in the meantime is left in place.
  if (JobQueue() == queue_) SetJobQueue(nullptr);
  delete threadQueueDialog_.data();
  delete deleteDialog_.data();
  if (ApplicationRegions() == regions_) InstallApplicationRegions(nullptr);
}

// --- menus and toolbar ----------------------------------------------------------

void CMainFrame::BuildActions() {
  // Each non-zero entry becomes one QAction keyed by its id in actions_; BuildMenus, BuildToolBar
  // and RebuildRecentEntries then look actions up by id, so each id they use must have an entry
  // here.
  for (const CommandEntry& entry : CommandTable()) {
    if (entry.id == 0) continue;
    const QString text = MenuText(entry);
    // The text after a tab is the key. Example: "&Open...\tCtrl+O" gives the label "&Open..." and
    // the shortcut Ctrl+O. For a view key the whole text stays as the label and no shortcut is
    // set.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    // A view's key stays in the text: the menu shows it beside the item
    // while the focused view, not the main window, receives the key.
    auto* action = new QAction(tab < 0 || entry.viewKey ? text : text.left(tab), this);
    action->setObjectName(QStringLiteral("cmd%1").arg(entry.id));
    action->setData(entry.id);
    if (tab >= 0 && !entry.viewKey) action->setShortcut(QKeySequence(text.mid(tab + 1)));
    // Entries with an empty prompt get neither a status tip nor a tool tip.
    if (entry.prompt[0] != '\0') {
      action->setStatusTip(QString::fromUtf8(entry.prompt));
      action->setToolTip(QString::fromUtf8(entry.prompt));
    }
    action->setCheckable(entry.checkable);
    const QIcon icon = AppIcons::CommandIcon(entry.id);
    if (!icon.isNull()) action->setIcon(icon);
    const int id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
    actions_[id] = action;
  }
}

// Menus are created in table order and keyed by their path, for example "&File" or
// "&View/&Toolbars". A submenu's parent path must already be in menus_, so it has to appear
// earlier in the table. Entries with id 0 add a separator to their menu.
void CMainFrame::BuildMenus() {
  for (const CommandEntry& entry : CommandTable()) {
    const QString path = QString::fromUtf8(entry.menu);
    QMenu* menu = menus_[path];
    if (menu == nullptr) {
      const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
      if (slash < 0) {
        menu = menuBar()->addMenu(path);
      } else {
        QMenu* parent = menus_[path.left(slash)];
        menu = parent->addMenu(path.mid(slash + 1));
      }
      // Ampersands are removed from the object name, so "&File" gives "menuFile".
      menu->setObjectName(QStringLiteral("menu") + QString(path).remove(QLatin1Char('&')));
      menu->setToolTipsVisible(true);
      menus_[path] = menu;
      connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
    }
    if (entry.id == 0)
      menu->addSeparator();
    else
      menu->addAction(actions_.at(entry.id));
  }
  // The table must contain a "&Window" menu. The separator added here marks where
  // RebuildWindowMenu starts the list of open windows.
  windowMenu_ = menus_[QStringLiteral("&Window")];
  windowListSeparator_ = windowMenu_->addSeparator();
  connect(windowMenu_, &QMenu::aboutToShow, this, &CMainFrame::RebuildWindowMenu);
}

void CMainFrame::BuildToolBar() {
  toolBar_ = addToolBar(QStringLiteral("Standard"));
  toolBar_->setObjectName(QStringLiteral("ToolBar128"));
  toolBar_->setIconSize(QSize(22, 22));
  toolBar_->setMovable(true);
  // ToolbarCommands() uses 0 for a separator; every other id must have an action, or at() throws.
  for (int id : ToolbarCommands()) {
    if (id == 0)
      toolBar_->addSeparator();
    else
      toolBar_->addAction(actions_.at(id));
  }
}

void CMainFrame::BuildStatusBar() {
  auto* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  messagePane_ = new QLabel(QStringLiteral("Ready"), bar);
  messagePane_->setObjectName(QStringLiteral("StatusMessage"));
  messagePane_->setMinimumWidth(200);
  jobsPane_ = new QLabel(bar);
  jobsPane_->setObjectName(QStringLiteral("StatusJobs"));
  memoryPane_ = new QLabel(bar);
  memoryPane_->setObjectName(QStringLiteral("StatusMemory"));
  cpuPane_ = new QLabel(bar);
  cpuPane_->setObjectName(QStringLiteral("StatusCpu"));
  bar->addWidget(messagePane_, 1);
  for (QLabel* pane : {jobsPane_, memoryPane_, cpuPane_}) {
    pane->setAlignment(Qt::AlignCenter);
    pane->setMinimumWidth(90);
    bar->addPermanentWidget(pane);
  }
  // A prompt of a hovered menu item shows in the message pane while it lasts.
  connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
    // While the status bar shows a temporary message, such as a hovered item's prompt, the message
    // pane is hidden so the two do not overlap; when the message clears, the pane returns.
    messagePane_->setVisible(message.isEmpty());
  });
  UpdateLoadPanes();
}

// Each list owns 16 consecutive command ids starting at its first id. Slots with empty menu text
// are hidden, so a list of 3 files shows 3 items; the status tip holds the slot's path.
void CMainFrame::RebuildRecentEntries() {
  auto fill = [this](int first, RecentFileList& list) {
    for (int i = 0; i < 16; ++i) {
      QAction* action = actions_.at(first + i);
      const QString text = list.MenuText(i);
      action->setText(text);
      action->setVisible(!text.isEmpty());
      action->setStatusTip(list.At(i));
    }
  };
  fill(cmd::kRecentFirst, app_.RecentFiles());
  fill(cmd::kEfficiencyRecentFirst, app_.RecentEfficiencyFiles());
}

// Runs each time the Window menu opens. It deletes the items after the separator from the last
// build, then adds one checkable item per frame in creation order, with the active frame checked.
void CMainFrame::RebuildWindowMenu() {
  // Everything behind the separator is the list of open windows.
  const auto actions = windowMenu_->actions();
  bool behind = false;
  for (QAction* action : actions) {
    if (behind) {
      windowMenu_->removeAction(action);
      action->deleteLater();
    }
    if (action == windowListSeparator_) behind = true;
  }
  const auto windows = mdiArea_->subWindowList(QMdiArea::CreationOrder);
  windowListSeparator_->setVisible(!windows.isEmpty());
  int number = 1;
  for (QMdiSubWindow* window : windows) {
    QString text = window->windowTitle();
    // Ampersands in a title are doubled so the menu shows them instead of taking them as a
    // mnemonic.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Only the first nine windows get a mnemonic "&1" to "&9"; from the tenth on the title stands
    // alone.
    auto* action = windowMenu_->addAction(number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(text) : text);
    action->setCheckable(true);
    action->setChecked(window == mdiArea_->currentSubWindow());
    connect(action, &QAction::triggered, this, [this, window] { mdiArea_->setActiveSubWindow(window); });
    ++number;
  }
}

// Null for an id that has no action.
QAction* CMainFrame::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// --- child frames ---------------------------------------------------------------

void CMainFrame::AddChildFrame(CChildFrame* frame) {
  // The icon depends only on whether Menu() returns 129: if it does the frame gets the tree-view
  // icon, otherwise the kViewCreate2 icon.
  frame->setWindowIcon(AppIcons::CommandIcon(frame->Menu() == 129 ? cmd::kTreeView : cmd::kViewCreate2));
  mdiArea_->addSubWindow(frame);
  const QSize area = mdiArea_->viewport()->size();
  // A new frame covers 11/20 of the area's width and 3/4 of its height, but is never smaller than
  // 520 x 380.
  const int width = std::max(520, area.width() * 11 / 20);
  const int height = std::max(380, area.height() * 3 / 4);
  frame->resize(width, height);
  // New frames cascade from the top left like the framework's.
  const int index = static_cast<int>(mdiArea_->subWindowList().size()) - 1;
  const int step = 26;
  // The cascade wraps once the next step would push the frame past the bottom. Example: an 800
  // pixel high area and a 600 pixel frame give (800 - 600) / 26 = 7 positions, so the ninth frame
  // (index 8) goes to 8 % 7 = 1, that is (26, 26).
  const int positions = std::max(1, (area.height() - height) / step);
  frame->move((index % positions) * step, (index % positions) * step);
  frame->show();
}

void CMainFrame::ActivateFrame(CChildFrame* frame) {
  if (frame == nullptr) return;
  // A minimised frame is restored first, so activating it makes it visible.
  if (frame->isMinimized()) frame->showNormal();
  mdiArea_->setActiveSubWindow(frame);
  UpdateTitle();
}

CChildFrame* CMainFrame::ActiveChildFrame() const {
  return qobject_cast<CChildFrame*>(mdiArea_->currentSubWindow());
}

CViewPlus* CMainFrame::ActiveView() const {
  CChildFrame* frame = ActiveChildFrame();
  return frame != nullptr ? frame->View() : nullptr;
}

// The title is "Kestrel", followed by " - " and the active document's title when a frame is
// active.
void CMainFrame::UpdateTitle() {
  CChildFrame* frame = ActiveChildFrame();
  QString title = QString::fromUtf8(kMainTitle);
  if (frame != nullptr) title += QStringLiteral(" - ") + app_.DocumentTitle(frame->Document());
  setWindowTitle(title);
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow*) {
  UpdateTitle();
  UpdateCommands();
  // An open delete dialog follows the active frame's document, and gets null once no frame is
  // left.
  if (deleteDialog_) {
    CChildFrame* frame = ActiveChildFrame();
    deleteDialog_->SetDocument(frame != nullptr ? &frame->Document() : nullptr);
  }
}

// Only visible, non-minimised windows take part; with none, nothing moves.
void CMainFrame::TileWindows() {
  std::vector<QMdiSubWindow*> windows;
  for (QMdiSubWindow* window : mdiArea_->subWindowList(QMdiArea::StackingOrder))
    if (window->isVisible() && !window->isMinimized()) windows.push_back(window);
  if (windows.empty()) return;
  const QSize area = mdiArea_->viewport()->size();
  const int n = static_cast<int>(windows.size());
  // The grid of the framework's tiling (about square), unless its tiles would
  // be smaller than the minimum: then as many minimum tiles as fit.
  int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  // Example: 5 windows give columns = ceil(sqrt 5) = 3 and rows = (5 + 2) / 3 = 2. In a 1200 x 800
  // area the tiles are 400 x 400, provided 400 is not below the minimum sizes, and window k = 4
  // lands at column 1, row 1, that is (400, 400).
  int rows = (n + columns - 1) / columns;
  // When tiles would be too small, the grid becomes as many minimum tiles as fit and is then
  // shrunk while it still holds all windows. Example: a 4 x 3 fit with 5 windows goes from 4 to 3
  // to 2 columns (2 x 3 = 6 >= 5), and rows stay at 3 because 2 x 2 = 4 < 5.
  if (area.width() / columns < kMinimumTileWidth || area.height() / rows < kMinimumTileHeight) {
    columns = std::max(1, area.width() / kMinimumTileWidth);
    rows = std::max(1, area.height() / kMinimumTileHeight);
    while (columns * rows > n && (columns - 1) * rows >= n) --columns;
    while (columns * rows > n && columns * (rows - 1) >= n) --rows;
  }
  // When fewer tiles fit than there are windows, only the first `tiles` windows get a grid cell.
  const int tiles = std::min(n, columns * rows);
  const int width = std::max(kMinimumTileWidth, area.width() / columns);
  const int height = std::max(kMinimumTileHeight, area.height() / rows);
  // The newest windows on top: the last of the stacking order come first.
  for (int k = 0; k < n; ++k) {
    QMdiSubWindow* window = windows[static_cast<std::size_t>(n - 1 - k)];
    if (window->isMaximized()) window->showNormal();
    if (k < tiles) {
      window->setGeometry((k % columns) * width, (k / columns) * height, width, height);
    } else {
      // Beyond the grid: cascaded at the minimum size, over the tiles.
      const int step = 28;
      // Windows beyond the grid cascade in steps of 28 pixels while a minimum-size window still
      // fits inside the area, and wrap back to (0, 0) after that. At least one position is always
      // used.
      const int free = std::max(1, std::min(area.width() - kMinimumTileWidth, area.height() - kMinimumTileHeight) / step);
      const int offset = ((k - tiles) % free) * step;
      window->setGeometry(offset, offset, kMinimumTileWidth, kMinimumTileHeight);
      window->raise();
    }
  }
}

// Walks the whole tree depth first and counts the nodes that failed to load. With one failure its
// path and reason follow the "loaded" text; with several, only their number does.
void CMainFrame::OnDocumentLoaded(CKestrelDoc* document) {
  // Loaded, and what of it cannot be read, as the tree shows it.
  QString text = QStringLiteral("%1 loaded").arg(app_.DocumentTitle(*document));
  int failed = 0;
  NXdaten* first = nullptr;
  for (NXdaten* node = document->Tree().Root(); node != nullptr; node = node->NextInDepthFirstOrder()) {
    if (!node->LoadFailed()) continue;
    if (first == nullptr) first = node;
    ++failed;
  }
  if (failed == 1) {
    text += QStringLiteral("; ") + QString::fromStdString(LoadFailureMessage(first->GetPath(), {}, first->LoadFailure()));
  } else if (failed > 1) {
    text += QStringLiteral("; %1 datasets cannot be read (marked \"load failed\" in the tree)").arg(failed);
  }
  SetStatusText(text);
  // The detector and entry lists of the region dialog come from the tree.
  CChildFrame* frame = ActiveChildFrame();
  // The dialog is refreshed only when the loaded document is the active frame's one, so loading in
  // the background leaves it on the active document.
  if (deleteDialog_ && frame != nullptr && &frame->Document() == document) deleteDialog_->SetDocument(document);
}

// --- commands -------------------------------------------------------------------

bool CMainFrame::ExecuteCommand(int id) {
  // The first of the three handlers that claims the id wins; the others are not asked.
  bool handled = false;
  if (CViewPlus* view = ActiveView(); view != nullptr && view->OnCommand(id))
    handled = true;
  else if (app_.OnCommand(id))
    handled = true;
  else
    handled = OnFrameCommand(id);
  // The user acted: the queue gets a round (its state may have changed).
  if (queue_) queue_->RequestTick();
  UpdateCommands();
  // A command may have changed a setting (a dialog's values, a folder, a
  // colour default): it is stored now, not only at exit.
  if (handled) app_.SaveSettings();
  return handled;
}

// The state comes from the same view, application and frame chain as ExecuteCommand uses. An id
// that none of them knows is shown disabled and unchecked.
void CMainFrame::UpdateCommand(int id, QAction* action, CViewPlus* view) {
  bool enabled = false;
  bool checked = false;
  if (view != nullptr && view->UpdateCommand(id, enabled, checked)) {
  } else if (app_.UpdateCommand(id, enabled, checked)) {
  } else if (UpdateFrameCommand(id, enabled, checked)) {
  } else {
    enabled = false;
    checked = false;
  }
  action->setEnabled(enabled);
  if (action->isCheckable()) action->setChecked(checked);
}

void CMainFrame::UpdateCommands() {
  // The flag is cleared before the update, so a focus change after this point can schedule the
  // next one.
  commandUpdatePending_ = false;
  CViewPlus* view = ActiveView();
  for (auto& [id, action] : actions_) UpdateCommand(id, action, view);
}

void CMainFrame::UpdateToolbarCommands() {
  CViewPlus* view = ActiveView();
  for (int id : ToolbarCommands())
    if (id != 0) UpdateCommand(id, actions_.at(id), view);
}

// A burst of focus changes turns into one deferred UpdateCommands on the next pass of the event
// loop.
void CMainFrame::ScheduleCommandUpdate() {
  if (commandUpdatePending_) return;
  commandUpdatePending_ = true;
  QTimer::singleShot(0, this, &CMainFrame::UpdateCommands);
}

bool CMainFrame::OnFrameCommand(int id) {
  switch (id) {
    case cmd::kCloseAll:
      CloseAllViews();
      return true;
    case cmd::kExit:
      close();
      return true;
    case cmd::kToolbar:
      toolBar_->setVisible(!toolBar_->isVisible());
      return true;
    case cmd::kStatusBar:
      statusBar()->setVisible(!statusBar()->isVisible());
      return true;
    case cmd::kThreadQueue:
      ToggleThreadQueue();
      return true;
    case cmd::kDeleteDialog:
      ToggleDeleteDialog();
      return true;
    case cmd::kWindowNew:
      if (CChildFrame* frame = ActiveChildFrame())
        app_.CreateViewFrame(kDocumentTemplateSlot, &frame->Document(), {});
      return true;
    case cmd::kWindowCascade:
      mdiArea_->cascadeSubWindows();
      return true;
    case cmd::kWindowTileHorz:
      TileWindows();
      return true;
    case cmd::kWindowArrange: {
      // Minimised windows line up along the bottom edge.
      int x = 0;
      // y is the bottom edge of the area. Minimised windows are placed left to right in creation
      // order, each with its lower edge on that line.
      const int y = mdiArea_->viewport()->height();
      for (QMdiSubWindow* window : mdiArea_->subWindowList(QMdiArea::CreationOrder)) {
        if (!window->isMinimized()) continue;
        window->move(x, y - window->height());
        x += window->width();
      }
      return true;
    }
    case cmd::kAllToIcons:
      AllToIcons();
      return true;
    default:
      return false;
  }
}

// checked is reset for every id, so only the toggles below report it. Commands that act on windows
// need at least one frame.
bool CMainFrame::UpdateFrameCommand(int id, bool& enabled, bool& checked) const {
  const bool anyFrame = !mdiArea_->subWindowList().isEmpty();
  checked = false;
  switch (id) {
    case cmd::kExit:
      enabled = true;
      return true;
    case cmd::kToolbar:
      enabled = true;
      checked = toolBar_->isVisible();
      return true;
    case cmd::kStatusBar:
      enabled = true;
      checked = statusBar()->isVisible();
      return true;
    case cmd::kThreadQueue:
      enabled = true;
      checked = threadQueueShown_;
      return true;
    case cmd::kDeleteDialog:
      enabled = true;
      checked = deleteDialogShown_;
      return true;
    case cmd::kCloseAll:
    case cmd::kWindowCascade:
    case cmd::kWindowTileHorz:
    case cmd::kWindowArrange:
    case cmd::kAllToIcons:
      enabled = anyFrame;
      return true;
    case cmd::kWindowNew:
      enabled = ActiveChildFrame() != nullptr;
      return true;
    default:
      return false;
  }
}

void CMainFrame::CloseAllViews() {
  // Nothing closes unless the user answers Yes.
  if (!AskUser("Close ALL Views?", QStringLiteral("Caution!"), QMessageBox::Warning, PromptButtons::YesNo)) return;
  // Destroy the active child again and again until none is left.
  for (int guard = 0; guard < 100000; ++guard) {
    QMdiSubWindow* window = mdiArea_->currentSubWindow();
    if (window == nullptr) {
      const auto windows = mdiArea_->subWindowList();
      if (windows.isEmpty()) break;
      window = windows.front();
    }
    delete window;
  }
}

void CMainFrame::AllToIcons() {
  // Windows are minimised in activation-history order, at most 500 of them.
  const auto windows = mdiArea_->subWindowList(QMdiArea::ActivationHistoryOrder);
  int steps = 0;
  for (QMdiSubWindow* window : windows) {
    if (++steps > 500) break;
    window->showMinimized();
  }
}

// --- status bar -----------------------------------------------------------------

void CMainFrame::SetStatusText(const QString& text) {
  // The temporary message is cleared first so that the pane, which is hidden while a message
  // shows, becomes visible. The repaint makes the text appear at once, before control returns to
  // the event loop.
  statusBar()->clearMessage();
  messagePane_->setText(text);
  messagePane_->repaint();
}

QString CMainFrame::StatusText() const { return messagePane_->text(); }

// Zero means no reading. Example: 512000 kB is 500 MB and shows "Mem: 500 MB"; 1536000 kB is 1500
// MB, which is not below 1024, so it shows 1500 / 1024 rounded to one decimal, "Mem: 1.5 GB".
QString MemoryPaneText(unsigned long residentKb) {
  if (residentKb == 0) return QStringLiteral("Mem: -");
  const double mb = residentKb / 1024.0;
  if (mb < 1024.0) return QStringLiteral("Mem: %1 MB").arg(std::lround(mb));
  return QStringLiteral("Mem: %1 GB").arg(mb / 1024.0, 0, 'f', 1);
}

void CMainFrame::UpdateLoadPanes() {
  // "Mem": the program's own memory (resident); the machine's share in use
  // is the thread queue's business and shows in the tool tip.
  memoryPane_->setText(MemoryPaneText(CurrentMemoryStatus().residentKb));
  // Without a queue, the panes show fixed texts and the tool tip leaves out the machine's share.
  if (!queue_) {
    jobsPane_->setText(QStringLiteral("Jobs: 0"));
    memoryPane_->setToolTip(QStringLiteral("Memory of Kestrel"));
    cpuPane_->setText(QStringLiteral("CPU: -"));
    return;
  }
  jobsPane_->setText(QStringLiteral("Jobs: %1").arg(queue_->Count()));
  memoryPane_->setToolTip(
      QStringLiteral("Memory of Kestrel; the machine's memory is %1 % in use").arg(std::lround(queue_->MemoryUsage())));
  // The CPU meter needs two rounds before it knows the load.
  if (queueTicks_ < 2)
    cpuPane_->setText(QStringLiteral("CPU: -"));
  else
    cpuPane_->setText(QStringLiteral("CPU: %1 %").arg(std::lround(queue_->CpuUsage())));
}

// --- thread queue ---------------------------------------------------------------

void CMainFrame::ToggleThreadQueue() {
  // The dialog is created on first show and only hidden afterwards, so it keeps its state. Its
  // HideRequested goes through this toggle so that threadQueueShown_ stays in step with what is on
  // screen.
  if (threadQueueShown_) {
    threadQueueShown_ = false;
    if (threadQueueDialog_) threadQueueDialog_->hide();
  } else {
    threadQueueShown_ = true;
    if (!threadQueueDialog_) {
      threadQueueDialog_ = new ThreadQDlg(queue_, this);
      connect(threadQueueDialog_, &ThreadQDlg::HideRequested, this, [this] {
        if (threadQueueShown_) ToggleThreadQueue();
      });
      connect(threadQueueDialog_, &ThreadQDlg::RefreshTimeChanged, this, &CMainFrame::SetQueueRefreshSeconds);
    }
    threadQueueDialog_->show();
    threadQueueDialog_->raise();
    threadQueueDialog_->Refresh();
  }
  UpdateCommands();
}

void CMainFrame::SetQueueRefreshSeconds(double seconds) {
  if (!(seconds > 0)) return;
  queueTimer_.start(static_cast<int>(std::lround(seconds * 1000.0)));
}

void CMainFrame::OnQueueTimer() {
  // queueTicks_ counts the rounds; UpdateLoadPanes shows a CPU value only from the second round
  // on.
  queue_->Tick();
  ++queueTicks_;
  UpdateLoadPanes();
}

void CMainFrame::OnQueueChanged() {
  // The flag is cleared before the refresh, so a notice that arrives during it posts another
  // refresh and is not lost.
  queueChangePending_.store(false);
  if (threadQueueDialog_ && threadQueueShown_) threadQueueDialog_->Refresh();
  UpdateLoadPanes();
}

// --- region list -----------------------------------------------------------------

CDeleteDialog* CMainFrame::DeleteDialog() const { return deleteDialog_.data(); }

// Works like ToggleThreadQueue. The dialog gets the active view as a colour view through a
// callback, which returns null when the active view is not a CViewColor, and is given the active
// document each time it is shown.
void CMainFrame::ToggleDeleteDialog() {
  if (deleteDialogShown_) {
    deleteDialogShown_ = false;
    if (deleteDialog_) deleteDialog_->hide();
  } else {
    deleteDialogShown_ = true;
    if (!deleteDialog_) {
      deleteDialog_ = new CDeleteDialog(regions_, this);
      deleteDialog_->SetActiveColourView([this] { return dynamic_cast<CViewColor*>(ActiveView()); });
      connect(deleteDialog_, &CDeleteDialog::HideRequested, this, [this] {
        if (deleteDialogShown_) ToggleDeleteDialog();
      });
    }
    CChildFrame* frame = ActiveChildFrame();
    deleteDialog_->SetDocument(frame != nullptr ? &frame->Document() : nullptr);
    deleteDialog_->show();
    deleteDialog_->raise();
  }
  UpdateCommands();
}

// --- splash, closing, dropping ----------------------------------------------------

void CMainFrame::ShowSplash() {
  // At most one splash is shown; a second call while it exists does nothing.
  if (splash_) return;
  splash_ = new CSplashScreenEx();
  splash_->ShowCentered(this);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open when the user declines.
  if (!app_.ConfirmQuit()) {
    event->ignore();
    return;
  }
  if (splash_) splash_->close();
  if (threadQueueDialog_) threadQueueDialog_->hide();
  if (deleteDialog_) deleteDialog_->hide();
  // The dialogs are hidden before the documents close, so none of them stays on screen.
  app_.CloseAllDocuments();
  event->accept();
}

// Any drag that carries URLs is accepted; which of them are local files is checked on drop.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const auto urls = event->mimeData()->urls();
  // Each local file opens as its own document (or activates the document that already has it
  // open); non-local URLs are skipped.
  for (const QUrl& url : urls)
    if (url.isLocalFile()) app_.OpenDocumentFile(url.toLocalFile().toStdString());
  event->acceptProposedAction();
}

}  // namespace kestrel
