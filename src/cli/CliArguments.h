#pragma once
// What the sub-commands share: reading numbers and lists from their
// arguments, and the application's thread queue for the time of a command.

#include <memory>
#include <string>
#include <vector>

namespace kestrel {
class ThreadQ;
}

namespace kestrel::cli {

// A whole decimal number within lo ... hi.
bool ParseInt(const std::string& text, long lo, long hi, int& out);
// A whole finite number (no trailing characters).
bool ParseDouble(const std::string& text, double& out);
// The comma-separated parts of a list ("a,,b" has an empty middle part).
std::vector<std::string> Split(const std::string& list);

// Installs a thread queue as the application's job queue and removes it
// again when the command ends.
class JobQueueScope {
 public:
  JobQueueScope();
  ~JobQueueScope();
  JobQueueScope(const JobQueueScope&) = delete;
  JobQueueScope& operator=(const JobQueueScope&) = delete;

 private:
  std::shared_ptr<ThreadQ> queue_;
};

}  // namespace kestrel::cli
