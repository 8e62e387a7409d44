/*
 * Holds the process-wide job queue and the loader-busy probe in one mutex-guarded context; setters
 * swap values under the lock, and getters copy the shared pointer out so the queue or probe is
 * used unlocked.
 */
#include "jobs/JobContext.h"

#include <mutex>

namespace kestrel {
namespace {

struct Context {
  std::mutex mutex;
  std::shared_ptr<ThreadQ> queue;
  std::shared_ptr<std::function<bool()>> loaderBusy;
};

Context& TheContext() {
  static Context context;
  return context;
}

}  // namespace

std::shared_ptr<ThreadQ> JobQueue() {
  auto& c = TheContext();
  std::lock_guard lock(c.mutex);
  return c.queue;
}

void SetJobQueue(std::shared_ptr<ThreadQ> queue) {
  auto& c = TheContext();
  std::shared_ptr<ThreadQ> old;
  {
    std::lock_guard lock(c.mutex);
    old = std::move(c.queue);
    c.queue = std::move(queue);
  }
  // `old` may be the last reference: release it outside the lock.
}

void SetLoaderBusyProbe(std::function<bool()> probe) {
  auto& c = TheContext();
  std::lock_guard lock(c.mutex);
  c.loaderBusy = probe ? std::make_shared<std::function<bool()>>(std::move(probe)) : nullptr;
}

bool LoaderBusy() {
  auto& c = TheContext();
  std::shared_ptr<std::function<bool()>> probe;
  {
    std::lock_guard lock(c.mutex);
    probe = c.loaderBusy;
  }
  // The copied probe is called outside the lock, so it can reach back into this context without
  // deadlock; no probe means not busy.
  return probe && (*probe)();
}

}  // namespace kestrel
