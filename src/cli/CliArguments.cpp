// Argument parsing and the job queue of the sub-commands.
#include "CliArguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"

namespace kestrel::cli {

bool ParseInt(const std::string& text, long lo, long hi, int& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || !end || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    parts.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

JobQueueScope::JobQueueScope() : queue_(ThreadQ::Create()) { SetJobQueue(queue_); }

JobQueueScope::~JobQueueScope() {
  SetJobQueue(nullptr);
  queue_->StopTimer();
}

}  // namespace kestrel::cli
