#pragma once
// Progress of long work as one line on stderr ("kestrel-cli project: 120 of
// 600 frames (20 %)"), redrawn in place at most five times a second and
// erased when the work ends. Drawn only when stderr is a terminal: a pipe, a
// file or a batch job's log gets nothing.

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kestrel {
class CalcList;
}

namespace kestrel::cli {

class ProgressLine {
 public:
  // `command` names the line ("project").
  explicit ProgressLine(std::string command);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }

  // `done` of `total` frames (total 0: not known).
  void Show(std::int64_t done, std::int64_t total);

  // While `manager` runs, shows how many of its workers (one per frame) have
  // finished; `expected` is the number of frames it will start, 0 when only
  // the manager knows. A manager whose workers take blocks of frames counts
  // its finished frames itself: `framesDone` then gives that count. The line
  // is drawn from the waits of the calling thread; messages of the core on
  // stderr erase it first.
  void WatchWorkers(CalcList& manager, std::int64_t expected,
                    std::function<std::int64_t()> framesDone = nullptr);

  // Stops watching and erases the line (before the command prints more).
  void Finish();

 private:
  void Draw(std::int64_t done, std::int64_t total, bool force);
  void Erase();
  void OnPump();
  void DrawWorkers(bool force);

  std::string command_;
  bool enabled_ = false;
  // Whether the line is on the screen; shared with the message hook, which
  // erases it from any thread (and may run a moment after Finish).
  std::shared_ptr<std::atomic<bool>> drawn_ = std::make_shared<std::atomic<bool>>(false);
  bool watching_ = false;
  CalcList* manager_ = nullptr;
  std::int64_t expected_ = 0;
  std::function<std::int64_t()> framesDone_;
  std::thread::id owner_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kestrel::cli
