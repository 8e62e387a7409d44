/*
 * Runs the peak search as a queued job on the job's own copy of the map and keeps the outcome for
 * other threads. The constructor copies the map, and Calculate searches it. Succeeded, Peaks and
 * Message then read the stored result under the same mutex that Calculate writes it under.
 */
#include "regions/PeakSearchJob.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace kestrel {

PeakSearchJob::PeakSearchJob(const DoubleMap& map, const PeakSearchSettings& settings,
                             std::array<std::string, 3> axisNames, double monitor)
    : settings_(settings), axisNames_(std::move(axisNames)), monitor_(monitor) {
  copied_ = map_.CopyFrom(&map);
}

bool PeakSearchJob::Calculate() {
  RegionSnapshot peaks;
  // This text stays as the message only when the copy failed; otherwise SearchPeaks sets or clears
  // it.
  std::string message = "There was no memory for a copy of the map.";
  bool searched = false;
  if (copied_) {
    PeakSearchControl control;
    // hardware_concurrency may report 0 when unknown, so at least one thread is used.
    control.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    control.progress = &progress_;
    // The search stops on either a Cancel call or a stop asked of the queue.
    control.stop = [this] { return cancelled_.load() || StopRequested(); };
    searched = SearchPeaks(map_, settings_, axisNames_, monitor_, peaks, message, control);
  }
  // The flag, peaks and message are stored together under the lock, so a reader never sees them
  // from different searches.
  std::lock_guard lock(mutex_);
  succeeded_ = searched;
  peaks_ = std::move(peaks);
  message_ = std::move(message);
  return searched;
}

bool PeakSearchJob::Succeeded() const {
  std::lock_guard lock(mutex_);
  return succeeded_;
}

RegionSnapshot PeakSearchJob::Peaks() const {
  std::lock_guard lock(mutex_);
  return peaks_;
}

std::string PeakSearchJob::Message() const {
  std::lock_guard lock(mutex_);
  return message_;
}

}  // namespace kestrel
