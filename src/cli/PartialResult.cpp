#include "PartialResult.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "CliArguments.h"
#include "app/MemoryShortage.h"

namespace kestrel::cli {

namespace {
std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string MissingParts::Text() const {
  std::string text;
  if (detectors > 0) text = Count(detectors, "detector", "detectors");
  if (unreadFrames > 0) text += (text.empty() ? "" : " and ") + Count(unreadFrames, "failed read of frame data", "failed reads of frame data");
  return text;
}

void AddAllowPartial(CLI::App& command, bool& allow) {
  command.add_flag("--allow-partial", allow,
                   "write the result even when requested detector data are missing or unreadable (exit code 0; "
                   "otherwise such a run fails with exit code 1)");
}

int CheckPartial(const std::string& command, const MissingParts& missing, bool allow) {
  // Work that ran out of memory fails the run in any case.
  if (MemoryShortages() > 0)
    return Failure(command, "there was not enough memory for all of the work; nothing was written");
  const std::string lacks = missing.Text();
  if (lacks.empty()) return -1;
  if (!allow)
    return Failure(command, "the result lacks requested data (" + lacks +
                                "); nothing was written (--allow-partial writes a partial result)");
  std::fprintf(stderr, "kestrel-cli %s: partial result, as allowed: it lacks %s\n", command.c_str(), lacks.c_str());
  return -1;
}

}  // namespace kestrel::cli
