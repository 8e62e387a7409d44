#pragma once
// Thread-safe notices from jobs and the thread queue to whoever listens
// (the desktop program's main window). Listeners are called on the thread
// that raised the notice -- a job's worker thread or the queue's service
// thread -- and must hand the notice over to their own thread themselves;
// they must not block on the user interface.

#include <functional>
#include <string>

namespace kestrel {

struct JobNotice {
  enum Kind : int {
    kJobEnded = 1035,      // a job reached its final state
    kQueueChanged = 1036,  // the thread queue's list or protocol changed
  };
  Kind kind = kJobEnded;
  std::string name;        // the job's name
  std::string className;   // the job's class
  int state = 0;           // the final state (kJobEnded)
  void* view = nullptr;    // the job's view and document (opaque)
  void* document = nullptr;
};

using JobListener = std::function<void(const JobNotice&)>;

class JobNotices {
 public:
  // Registers a listener; returns its id (> 0), 0 for an empty function.
  static int Subscribe(JobListener listener);
  // Removes a listener. When it returns, the listener is no longer running on
  // any other thread (it may be called from inside the listener itself).
  static void Unsubscribe(int id);
  // Calls every listener with the notice.
  static void Notify(const JobNotice& notice);
};

}  // namespace kestrel
