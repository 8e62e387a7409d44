#pragma once
// A window's watch over a job that walks the frames of a dataset
// (FrameBlockJob): it hands the job to the thread queue, shows the share of
// frames done in a progress window with Cancel (after half a second, so that
// short jobs pass unseen) and tells its owner, on the window's thread, when
// the job has ended. The window stays usable meanwhile. Deleting the watch
// cancels the job and waits until it has let go of the dataset.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QProgressDialog;
class QTimer;
class QWidget;

namespace kestrel {

class FrameBlockJob;

class FrameJobWatch : public QObject {
  Q_OBJECT
 public:
  // `progress` is told the percentage of frames done while the job runs;
  // `ended` once, after the job has ended (also when it was cancelled or
  // failed: the job says which).
  FrameJobWatch(std::shared_ptr<FrameBlockJob> job, const QString& label, QWidget* owner,
                std::function<void(int percent)> progress, std::function<void(FrameBlockJob& job)> ended);
  ~FrameJobWatch() override;

  // Queues the job; false when the queue refused it.
  bool Start();
  // The user's Cancel: the job stops within a block of frames.
  void Cancel();
  FrameBlockJob& Job() { return *job_; }
  int Percent() const;

 private:
  void Poll();

  std::shared_ptr<FrameBlockJob> job_;
  QPointer<QProgressDialog> dialog_;
  QTimer* poll_ = nullptr;
  std::function<void(int)> progress_;
  std::function<void(FrameBlockJob&)> ended_;
  bool endedCalled_ = false;
};

}  // namespace kestrel
