/*
 * A 10 ms timer drives Poll, which hands each newly active modal widget to the answer through a
 * queued call. `handled_` holds QPointers, so each dialog is answered only once. InDialog also
 * reports a nested event loop that has no modal widget.
 */
#include "app/ModalWatch.h"

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <algorithm>

namespace kestrel {

ModalWatch::ModalWatch(Answer answer, int baseLevel, QObject* parent)
    : QObject(parent), answer_(std::move(answer)), baseLevel_(baseLevel) {
  connect(&timer_, &QTimer::timeout, this, &ModalWatch::Poll);
  timer_.start(10);
}

bool ModalWatch::InDialog() const {
  return QApplication::activeModalWidget() != nullptr || QThread::currentThread()->loopLevel() > baseLevel_;
}

void ModalWatch::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return;
  if (std::find(handled_.begin(), handled_.end(), QPointer<QWidget>(modal)) != handled_.end()) return;
  // The dialog is answered once its own event loop runs: one loop for
  // every modal window shown.
  int shown = 0;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->isModal()) ++shown;
  // Example: with a base level of 1 and two modal windows shown, the answer waits until the loop
  // level reaches 3.
  if (QThread::currentThread()->loopLevel() - baseLevel_ < shown) return;
  handled_.emplace_back(modal);
  QPointer<QWidget> dialog(modal);
  QMetaObject::invokeMethod(
      this, [this, dialog] { if (dialog) answer_(dialog); }, Qt::QueuedConnection);
}

}  // namespace kestrel
