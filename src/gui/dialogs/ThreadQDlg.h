#pragma once
// "Thread Q" (dialog 130): the modeless window of the thread queue. It lists
// the queued jobs, lets the user stop, halt, destroy and reorder them, set
// their priorities, the refresh time and the thread limit, and shows the
// load and the queue's protocol. The main window refreshes it with timer 16.

#include <QDialog>
#include <memory>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace kestrel {

class ThreadQ;

class ThreadQDlg : public QDialog {
  Q_OBJECT
 public:
  explicit ThreadQDlg(std::shared_ptr<ThreadQ> queue, QWidget* parent = nullptr);

  // Rebuilds the list (keeping the selection) and the load values.
  void Refresh();
  // The IDs of the selected rows.
  std::vector<int> SelectedIds() const;

  // The buttons, as the user presses them.
  void OnOk();          // 3: takes the values, asks to be hidden
  void OnFinish();      // 5
  void OnStop();        // 6
  void OnDestroy();     // 7
  void OnUp();          // 8
  void OnDown();        // 10
  void OnHaltRestart(); // 9
  void OnTest();        // 1004

 signals:
  // OK or Cancel: the main window hides the dialog (message 1034).
  void HideRequested();
  // The refresh time changed: the main window restarts timer 16.
  void RefreshTimeChanged(double seconds);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnSelectionChanged();
  void ApplyRefreshTime();
  void ApplyMaxThreads();
  void SelectIds(const std::vector<int>& ids);

  std::shared_ptr<ThreadQ> queue_;
  QTreeWidget* list_;             // 1239
  QPushButton* finish_;           // 5
  QPushButton* stop_;             // 6
  QPushButton* destroy_;          // 7
  QPushButton* up_;               // 8
  QPushButton* down_;             // 10
  QPushButton* halt_;             // 9
  QComboBox* threadPriority_;     // 1323
  QComboBox* startPriority_;      // 1007
  QLineEdit* refreshTime_;        // 1317
  QLineEdit* maxThreads_;         // 1318
  QLineEdit* memory_;             // 1186
  QLineEdit* cpu_;                // 1023
  QLineEdit* gpu_;                // 1024
  QPlainTextEdit* protocol_;
  double shownRefreshTime_ = 0;
  bool refreshing_ = false;
};

}  // namespace kestrel
