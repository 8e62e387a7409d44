#include "jobs/ThreadNice.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jobs/JobStates.h"

namespace kestrel {

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

int NiceForPriority(int priority) {
  // PRIO_PROCESS with the process id reads the main thread's nice value,
  // which is the process's base no matter which thread asks.
  errno = 0;
  int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (base == -1 && errno != 0) base = 0;
  return std::clamp(base + PriorityNiceOffset(priority), -20, 19);
}

bool ApplyThreadPriority(int tid, int priority, std::string* error) {
  if (tid <= 0) {
    if (error) *error = "no thread";
    return false;
  }
  int nice = NiceForPriority(priority);
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return true;
  if (error) *error = "nice " + std::to_string(nice) + ": " + std::strerror(errno);
  return false;
}

}  // namespace kestrel
