#pragma once
// Test support for walking the user's path through the real main window:
// commands are given through their QAction (after the menu that holds it
// was brought up to date, as opening it does), and the modal dialogs they
// open are answered from a timer while they run.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/CMainFrame.h"

namespace kestrel::test {

// The menu item of a command, brought up to date as opening its menu does.
inline QAction* MenuAction(CMainFrame& frame, int id) {
  QAction* action = frame.findChild<QAction*>(QStringLiteral("cmd%1").arg(id));
  if (action == nullptr) return nullptr;
  for (QObject* owner : action->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(owner)) emit menu->aboutToShow();
  return action;
}

// Clicks the menu item; false when it is disabled (nothing happens then).
inline bool ChooseMenuItem(CMainFrame& frame, int id) {
  QAction* action = MenuAction(frame, id);
  if (action == nullptr || !action->isEnabled()) return false;
  action->trigger();
  return true;
}

// Closes a dialog with Cancel.
inline void Reject(QWidget* dialog) {
  if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
}

// Answers the modal dialogs that open while it lives: every new modal
// widget is handed once to the answer, which must close it (accept, reject,
// or fill and accept). The class names of the dialogs seen are kept in order.
// A dialog is answered only once its own event loop runs (one loop level per
// modal dialog shown): closed before, its loop would never end.
class ModalAnswers {
 public:
  using Answer = std::function<void(QWidget* dialog)>;
  explicit ModalAnswers(Answer answer) : answer_(std::move(answer)), baseLevel_(QThread::currentThread()->loopLevel()) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  ~ModalAnswers() { timer_.stop(); }
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    for (const Handled& done : handled_) {
      if (done.dialog != modal) continue;
      // An answer that did not close its dialog would leave the test
      // waiting for ever: fail and cancel it.
      if (done.when.elapsed() > 5000) {
        ADD_FAILURE() << modal->metaObject()->className() << " stayed open after its answer";
        Reject(modal);
        modal->close();
      }
      return;
    }
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible() && window->isModal()) ++shown;
    if (QThread::currentThread()->loopLevel() - baseLevel_ < shown) return;
    handled_.push_back({modal, {}});
    handled_.back().when.start();
    seen_.push_back(modal->metaObject()->className());
    // Answered from an event of its own: a dialog that the answer opens in
    // turn is polled for while the answer waits (a timer never fires again
    // inside its own slot).
    QPointer<QWidget> dialog(modal);
    QMetaObject::invokeMethod(
        &timer_, [this, dialog] { if (dialog) answer_(dialog); }, Qt::QueuedConnection);
  }

  Answer answer_;
  int baseLevel_;
  QTimer timer_;
  struct Handled {
    QPointer<QWidget> dialog;
    QElapsedTimer when;
  };
  std::vector<Handled> handled_;
  std::vector<std::string> seen_;
};

// Answers a file dialog with the file; other dialogs are cancelled.
inline void ChooseFile(QWidget* dialog, const QString& file) {
  auto* files = qobject_cast<QFileDialog*>(dialog);
  if (files == nullptr) {
    Reject(dialog);
    return;
  }
  files->selectFile(file);
  // The dialog's list fills in the background: when the selection did not
  // take, the name is typed instead, as a user would.
  if (!files->selectedFiles().contains(file)) {
    for (auto* view : files->findChildren<QAbstractItemView*>()) view->clearSelection();
    if (auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(file);
  }
  static_cast<QDialog*>(files)->accept();
}

}  // namespace kestrel::test
