#include "ProgressLine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "support/Hooks.h"
#include "jobs/CalcList.h"
#include "jobs/WorkerRecord.h"

namespace kestrel::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// One writer at a time on stderr: the line and the messages of the workers.
std::mutex& StderrMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

ProgressLine::ProgressLine(std::string command)
    : command_(std::move(command)), enabled_(::isatty(STDERR_FILENO) == 1), owner_(std::this_thread::get_id()) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Show(std::int64_t done, std::int64_t total) {
  if (enabled_) Draw(done, total, done == 0 || done == total);
}

void ProgressLine::Draw(std::int64_t done, std::int64_t total, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && *drawn_ && now - last_ < kRedrawEvery) return;
  last_ = now;
  std::lock_guard lock(StderrMutex());
  if (total > 0 && done <= total) {
    std::fprintf(stderr, "\r\033[Kkestrel-cli %s: %lld of %lld frames (%d %%)", command_.c_str(),
                 static_cast<long long>(done), static_cast<long long>(total), static_cast<int>(100 * done / total));
  } else {
    std::fprintf(stderr, "\r\033[Kkestrel-cli %s: %lld frames", command_.c_str(), static_cast<long long>(done));
  }
  std::fflush(stderr);
  drawn_->store(true);
}

void ProgressLine::Erase() {
  std::lock_guard lock(StderrMutex());
  if (!drawn_->exchange(false)) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

void ProgressLine::WatchWorkers(CalcList& manager, std::int64_t expected,
                                std::function<std::int64_t()> framesDone) {
  if (!enabled_) return;
  manager_ = &manager;
  expected_ = expected;
  framesDone_ = std::move(framesDone);
  watching_ = true;
  // The first count after a moment, when the manager has started its
  // workers; work done by then shows no line at all.
  last_ = std::chrono::steady_clock::now();
  // Other threads pump too, and one may still run a hook just after Finish
  // replaced it: only the owner's thread touches this object.
  SetPumpHook([this, owner = owner_] {
    if (std::this_thread::get_id() == owner) OnPump();
  });
  SetMessageHook([drawn = drawn_](const std::string& text) {
    std::lock_guard lock(StderrMutex());
    if (drawn->exchange(false)) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", text.c_str());
  });
}

void ProgressLine::OnPump() {
  // The manager's list belongs to the thread that runs it, the owner's.
  if (manager_ == nullptr || std::chrono::steady_clock::now() - last_ < kRedrawEvery) return;
  DrawWorkers(true);
}

void ProgressLine::DrawWorkers(bool force) {
  std::int64_t started = 0, done = 0;
  for (const WorkerNode& node : manager_->Workers()) {
    ++started;
    if (node.waitState == kWaitSeen) ++done;
  }
  if (framesDone_) {
    done = framesDone_();
    started = std::max(started, done);
  }
  // Nothing to show before the first frame has been started.
  if (started > 0) Draw(done, std::max(expected_, started), force);
}

void ProgressLine::Finish() {
  if (watching_) {
    // The count the work ended with, before the line goes.
    DrawWorkers(true);
    SetPumpHook(nullptr);
    SetMessageHook(nullptr);
    watching_ = false;
    manager_ = nullptr;
    framesDone_ = nullptr;
  }
  if (enabled_) Erase();
}

}  // namespace kestrel::cli
