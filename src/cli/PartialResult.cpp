/*
 * Decides, at the fixed points of a command, whether its result may be written: each check returns
 * -1 to go on, or else the code that Failure returns, with the message on stderr.
 * CheckUnreadGroups runs just after the measurement is opened, and its text is kept for the
 * written map. CheckPartial and CheckComputed run after the work. MissingParts::Text turns the
 * counts into the wording that the messages and the map share.
 */
#include "PartialResult.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "CliArguments.h"
#include "support/MemoryShortage.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel::cli {

namespace {
// Only n == 1 takes the singular, so 0 would read "0 detectors"; Text calls this only for counts
// above zero.
std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string MissingParts::Text() const {
  std::string text;
  if (detectors > 0) text = Count(detectors, "detector", "detectors");
  // " and " goes in only when an earlier part was added: detectors 1 and unreadFrames 2 give "1
  // detector and 2 failed reads of frame data".
  if (unreadFrames > 0) text += (text.empty() ? "" : " and ") + Count(unreadFrames, "failed read of frame data", "failed reads of frame data");
  if (uncomputedFrames > 0)
    text += (text.empty() ? "" : " and ") +
            Count(uncomputedFrames, "frame that could not be computed", "frames that could not be computed");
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
  // A shortage is checked before anything else, so --allow-partial cannot let it through.
  const std::string lacks = missing.Text();
  if (lacks.empty()) return -1;
  if (!allow)
    return Failure(command, "the result lacks requested data (" + lacks +
                                "); nothing was written (--allow-partial writes a partial result)");
  std::fprintf(stderr, "kestrel-cli %s: partial result, as allowed: it lacks %s\n", command.c_str(), lacks.c_str());
  return -1;
}

int CheckUnreadGroups(const std::string& command, const std::string& file,
                      const std::vector<std::pair<std::string, std::string>>& groups, bool allow, std::string* lacks) {
  if (groups.empty()) return -1;
  // Every group but the last is only named here; the last one carries the failure message or the
  // notice, so one group prints one line.
  for (std::size_t i = 0; i + 1 < groups.size(); ++i)
    std::fprintf(stderr, "kestrel-cli %s: %s: group %s cannot be read: %s\n", command.c_str(), file.c_str(),
                 groups[i].first.c_str(), groups[i].second.c_str());
  const auto& last = groups.back();
  const std::string text = file + ": group " + last.first + " cannot be read: " + last.second;
  if (!allow)
    return Failure(command, text + "; the command stops here (--allow-partial goes on without what it holds)");
  std::fprintf(stderr, "kestrel-cli %s: %s; going on without what it holds, as allowed\n", command.c_str(),
               text.c_str());
  if (lacks) {
    // Every group goes into `lacks`, the last one too, joined by "; " after any text already
    // there; a null `lacks` skips this.
    for (const auto& [group, reason] : groups)
      *lacks += (lacks->empty() ? "" : "; ") + ("what group " + group + " holds (" + reason + ")");
  }
  return -1;
}

int CheckComputed(const std::string& command, const DoubleMap& map) {
  // Walks the whole chain through Next and stops at the first map with a value; only when no map
  // in the chain has one does the run fail.
  for (const DoubleMap* m = &map; m; m = m->Next())
    if (m->HasValue()) return -1;
  return Failure(command, "nothing was computed: no cell of the result holds a value; nothing was written");
}

}  // namespace kestrel::cli
