#pragma once
// CMainFrame: the main window. It holds the child frames in its MDI area,
// the menus and the toolbar built from the command table, the status bar
// with four panes, the modeless thread-queue dialog and timer 16, which lets
// the thread queue refresh itself, and the region list with its modeless
// dialog.
//
// Commands go first to the active view, then to the application (document
// and application commands), then to the main window itself.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>

#include "app/CSplashScreenEx.h"
#include "dialogs/ThreadQDlg.h"
#include "views/CViewPlus.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;

namespace kestrel {

// The status bar's memory pane: the program's resident memory ("Mem: 412 MB",
// "Mem: 1.3 GB"; "Mem: -" when unknown).
QString MemoryPaneText(unsigned long residentKb);

class CChildFrame;
class CDeleteDialog;
class CKestrelApp;
class RegionList;
class CKestrelDoc;
class CSplashScreenEx;
class CViewPlus;
class ThreadQ;
class ThreadQDlg;

// Timer 16 of the main window: the thread queue's refresh.
inline constexpr int kQueueTimerId = 16;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(CKestrelApp& app);
  ~CMainFrame() override;

  // --- child frames ---------------------------------------------------------
  QMdiArea* MdiArea() const { return mdiArea_; }
  void AddChildFrame(CChildFrame* frame);
  void ActivateFrame(CChildFrame* frame);
  CChildFrame* ActiveChildFrame() const;
  CViewPlus* ActiveView() const;
  void UpdateTitle();

  // --- commands ---------------------------------------------------------------
  // Runs a command as the menus do; false when nobody handled it.
  bool ExecuteCommand(int id);
  // Enables and checks every action.
  void UpdateCommands();
  // Enables and checks the toolbar's actions (kept current by a timer).
  void UpdateToolbarCommands();
  QAction* Action(int id) const;

  // --- status bar ------------------------------------------------------------
  // Shows the text in the first pane and redraws it at once.
  void SetStatusText(const QString& text);
  QString StatusText() const;

  // --- thread queue ---------------------------------------------------------
  ThreadQ& Queue() const { return *queue_; }
  // Shows the dialog when hidden, hides it when shown (message 1034).
  void ToggleThreadQueue();
  bool IsThreadQueueShown() const { return threadQueueShown_; }
  ThreadQDlg* ThreadQueueDialog() const { return threadQueueDialog_; }
  // Restarts timer 16 with the period.
  void SetQueueRefreshSeconds(double seconds);
  int QueueTimerInterval() const { return queueTimer_.interval(); }

  // --- region list ----------------------------------------------------------
  // The regions the calculations leave out (shared with them).
  RegionList& Regions() const { return *regions_; }
  // Shows the region dialog when hidden (creating it the first time), hides
  // it when shown (message 1031).
  void ToggleDeleteDialog();
  bool IsDeleteDialogShown() const { return deleteDialogShown_; }
  // The region dialog; null until it was first shown.
  CDeleteDialog* DeleteDialog() const;

  void ShowSplash();
  // The loader has delivered a document's tree.
  void OnDocumentLoaded(CKestrelDoc* document);

 public:
  // The smallest tile "Tile" makes (a plot stays readable at this size).
  static constexpr int kMinimumTileWidth = 360;
  static constexpr int kMinimumTileHeight = 280;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  void RebuildRecentEntries();
  void RebuildWindowMenu();
  void OnSubWindowActivated(QMdiSubWindow* window);
  // "Tile": the windows side by side in a grid, none smaller than
  // kMinimumTile; those that do not fit cascade over the grid.
  void TileWindows();
  void OnQueueTimer();
  void OnQueueChanged();
  void UpdateLoadPanes();
  void ScheduleCommandUpdate();
  void UpdateCommand(int id, QAction* action, CViewPlus* view);
  bool OnFrameCommand(int id);
  bool UpdateFrameCommand(int id, bool& enabled, bool& checked) const;
  void CloseAllViews();
  void AllToIcons();

  CKestrelApp& app_;
  QMdiArea* mdiArea_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  std::map<int, QAction*> actions_;
  std::map<QString, QMenu*> menus_;
  QMenu* windowMenu_ = nullptr;
  QAction* windowListSeparator_ = nullptr;
  QLabel* messagePane_ = nullptr;
  QLabel* jobsPane_ = nullptr;
  QLabel* memoryPane_ = nullptr;
  QLabel* cpuPane_ = nullptr;
  QTimer queueTimer_;    // timer 16
  QTimer commandTimer_;  // keeps the toolbar's states current
  QTimer memoryTimer_;   // gives memory kept for new maps back after a while
  bool commandUpdatePending_ = false;
  int queueTicks_ = 0;
  std::shared_ptr<ThreadQ> queue_;
  int jobListener_ = 0;
  std::atomic<bool> queueChangePending_{false};
  QPointer<ThreadQDlg> threadQueueDialog_;
  bool threadQueueShown_ = false;
  std::shared_ptr<RegionList> regions_;
  QPointer<CDeleteDialog> deleteDialog_;
  bool deleteDialogShown_ = false;
  QPointer<CSplashScreenEx> splash_;
  QPointer<CViewPlus> activeView_;
};

}  // namespace kestrel
