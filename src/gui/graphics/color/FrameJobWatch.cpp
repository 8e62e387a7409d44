/*
 * Runs a FrameBlockJob from the window's thread. The constructor builds a non-modal progress
 * dialog and a 100 ms timer. Start queues the job and starts the timer. Each tick of Poll passes
 * the percentage to the dialog and to the progress callback until the job is neither running nor
 * queued; Poll then stops the timer, removes the dialog and calls ended once. Cancel from the
 * dialog only asks the job to stop, so ended still arrives through Poll.
 */
#include "graphics/color/FrameJobWatch.h"

#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "geometry/projection/FrameBlockJobs.h"

namespace kestrel {

FrameJobWatch::FrameJobWatch(std::shared_ptr<FrameBlockJob> job, const QString& label, QWidget* owner,
                             std::function<void(int)> progress, std::function<void(FrameBlockJob&)> ended)
    : QObject(owner), job_(std::move(job)), progress_(std::move(progress)), ended_(std::move(ended)) {
  // The range 0 to 100 matches Percent, and with auto close and reset off, reaching 100 neither
  // hides nor resets the dialog before Poll removes it.
  dialog_ = new QProgressDialog(label, QStringLiteral("Cancel"), 0, 100, owner);
  dialog_->setObjectName(QStringLiteral("frameJobProgress"));
  dialog_->setWindowTitle(QStringLiteral("Kestrel"));
  dialog_->setWindowModality(Qt::NonModal);
  dialog_->setMinimumDuration(500);
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  dialog_->setValue(0);
  connect(dialog_, &QProgressDialog::canceled, this, &FrameJobWatch::Cancel);
  poll_ = new QTimer(this);
  poll_->setInterval(100);
  connect(poll_, &QTimer::timeout, this, &FrameJobWatch::Poll);
}

FrameJobWatch::~FrameJobWatch() {
  // The job reads the document's dataset: it must have let go of it.
  job_->Cancel();
  job_->WaitUntilEnded();
  if (dialog_) dialog_->deleteLater();
}

bool FrameJobWatch::Start() {
  if (!job_->Start("", nullptr)) return false;
  poll_->start();
  return true;
}

void FrameJobWatch::Cancel() { job_->Cancel(); }

int FrameJobWatch::Percent() const {
  const std::int64_t frames = job_->FrameCount();
  // Clamping to the frame count keeps the result at most 100. For example, 30 of 120 frames gives
  // 100*30/120 = 25, and an unknown count of 0 gives 0.
  return frames > 0 ? static_cast<int>(100 * std::min(job_->FramesDone(), frames) / frames) : 0;
}

void FrameJobWatch::Poll() {
  const int percent = Percent();
  if (dialog_) dialog_->setValue(percent);
  if (progress_) progress_(percent);
  // endedCalled_ stops a timeout that was already queued when the timer stopped from calling ended
  // a second time.
  if (job_->IsRunning() || job_->IsQueued() || endedCalled_) return;
  poll_->stop();
  endedCalled_ = true;
  if (dialog_) {
    dialog_->hide();
    dialog_->deleteLater();
  }
  if (ended_) ended_(*job_);
}

}  // namespace kestrel
