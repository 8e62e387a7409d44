#include "jobs/JobNotices.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrel {
namespace {

struct Listener {
  int id = 0;
  JobListener call;
  int active = 0;  // calls in progress
};

struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<Listener>> listeners;
  int nextId = 1;
};

Registry& Listeners() {
  static Registry registry;
  return registry;
}

// Listeners this thread is running right now (to let one unsubscribe itself).
thread_local std::vector<int> t_running;

}  // namespace

int JobNotices::Subscribe(JobListener listener) {
  if (!listener) return 0;
  auto& r = Listeners();
  auto entry = std::make_shared<Listener>();
  entry->call = std::move(listener);
  std::lock_guard lock(r.mutex);
  entry->id = r.nextId++;
  r.listeners.push_back(entry);
  return entry->id;
}

void JobNotices::Unsubscribe(int id) {
  auto& r = Listeners();
  std::unique_lock lock(r.mutex);
  std::shared_ptr<Listener> gone;
  for (auto it = r.listeners.begin(); it != r.listeners.end(); ++it) {
    if ((*it)->id == id) {
      gone = *it;
      r.listeners.erase(it);
      break;
    }
  }
  if (!gone) return;
  int own = 0;
  for (int running : t_running) own += running == id;
  r.idle.wait(lock, [&] { return gone->active <= own; });
}

void JobNotices::Notify(const JobNotice& notice) {
  auto& r = Listeners();
  std::vector<std::shared_ptr<Listener>> snapshot;
  {
    std::lock_guard lock(r.mutex);
    if (r.listeners.empty()) return;
    snapshot = r.listeners;
  }
  for (auto& l : snapshot) {
    {
      // A listener removed meanwhile is skipped; one that is called counts as
      // active until it returns, so Unsubscribe can wait for it.
      std::lock_guard lock(r.mutex);
      bool subscribed = false;
      for (auto& s : r.listeners) subscribed |= s == l;
      if (!subscribed) continue;
      ++l->active;
    }
    t_running.push_back(l->id);
    try {
      l->call(notice);
    } catch (...) {
      // A listener's failure must not end the job that raised the notice.
    }
    t_running.pop_back();
    {
      std::lock_guard lock(r.mutex);
      --l->active;
    }
    r.idle.notify_all();
  }
}

}  // namespace kestrel
