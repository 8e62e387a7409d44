#pragma once
// Watches the program's modal dialogs for a run without a user (the headless
// picture): every dialog that is shown and runs its own event loop is handed
// once to the answer, from an event of its own, so that a dialog the answer
// opens in turn is watched for while the answer waits.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

class QWidget;

namespace kestrel {

class ModalWatch : public QObject {
  Q_OBJECT
 public:
  using Answer = std::function<void(QWidget* dialog)>;
  // `baseLevel`: the level of the event loop the dialogs' own loops are
  // counted from (the loop that runs while no dialog is open).
  ModalWatch(Answer answer, int baseLevel, QObject* parent = nullptr);

  // True while a dialog's own event loop runs (one that returns to the
  // code that opened the dialog).
  bool InDialog() const;

 private:
  void Poll();

  Answer answer_;
  int baseLevel_;
  std::vector<QPointer<QWidget>> handled_;
  QTimer timer_;
};

}  // namespace kestrel
