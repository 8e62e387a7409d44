#pragma once
// Test support for walking the user's path through the real main window:
// commands are given through their QAction (after the menu that holds it
// was brought up to date, as opening it does), and the modal dialogs they
// open are answered from a timer while they run.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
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

// Answers the modal dialogs that open while it lives: every new modal
// widget is handed once to the answer, which must close it (accept, reject,
// or fill and accept). The class names of the dialogs seen are kept in order.
class ModalAnswers {
 public:
  using Answer = std::function<void(QWidget* dialog)>;
  explicit ModalAnswers(Answer answer) : answer_(std::move(answer)) {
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
    for (const QPointer<QWidget>& done : handled_)
      if (done == modal) return;
    handled_.emplace_back(modal);
    seen_.push_back(modal->metaObject()->className());
    answer_(modal);
  }

  Answer answer_;
  QTimer timer_;
  std::vector<QPointer<QWidget>> handled_;
  std::vector<std::string> seen_;
};

// Closes a dialog with Cancel.
inline void Reject(QWidget* dialog) {
  if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
}

// Answers a file dialog with the file; other dialogs are cancelled.
inline void ChooseFile(QWidget* dialog, const QString& file) {
  auto* files = qobject_cast<QFileDialog*>(dialog);
  if (files == nullptr) {
    Reject(dialog);
    return;
  }
  files->selectFile(file);
  files->accept();
}

}  // namespace kestrel::test
