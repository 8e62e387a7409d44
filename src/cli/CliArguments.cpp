// Argument parsing, messages and the job queue of the sub-commands.
#include "CliArguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"

namespace kestrel::cli {

// hardware_concurrency may report 0 when the count is unknown; the clamp turns that into 1 and
// caps a larger machine at 64.
int DefaultThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)); }
namespace {

// An empty command gives "kestrel-cli" alone, a command "map" gives "kestrel-cli map".
std::string Prefix(const std::string& command) {
  return command.empty() ? std::string("kestrel-cli") : "kestrel-cli " + command;
}

// A question answered No because --force was not given.
std::atomic<bool> declined{false};

}  // namespace

CLI::Option* AddForce(CLI::App& command, bool& force) {
  return command.add_flag("--force", force,
                          "replace an existing file Kestrel did not write, or a read-only file (never a measurement, "
                          "a folder or a device)");
}

// With force every question is answered Yes; without it the hook answers No and sets declined, so
// the next Failure message can add that --force replaces the file.
void AnswerReplaceQuestions(bool force) {
  if (force) {
    SetQuestionHook([](const std::string&) { return true; });
  } else {
    SetQuestionHook([](const std::string&) {
      declined = true;
      return false;
    });
  }
}

int UsageError(const std::string& command, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", Prefix(command).c_str(), why.c_str(),
               Prefix(command).c_str());
  return kExitUsage;
}

int Failure(const std::string& command, const std::string& why) {
  // exchange(false) reads and clears the flag in one step, so the hint is added to just the next
  // failure message after a question was answered No.
  std::fprintf(stderr, "%s: %s%s\n", Prefix(command).c_str(), why.c_str(),
               declined.exchange(false) ? " (--force replaces it)" : "");
  return kExitFailure;
}

// errno is cleared first because strtol only sets it (ERANGE) on overflow; end must reach the
// terminator, so "12x" is refused while a leading blank as in " 5" is skipped by strtol and
// accepted; the range is checked on the long before the cast to int.
bool ParseInt(const std::string& text, long lo, long hi, int& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// As ParseInt, and isfinite also refuses "inf" and "nan", which strtod reads as numbers, while
// ERANGE refuses an overflow such as "1e999".
bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || !end || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// There is at least one part: "" gives one empty part, "a," gives "a" and "".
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

CLI::Option* AddWholeNumber(CLI::App& command, const std::string& name, int& target, long lo, long hi,
                            const std::string& help) {
  return command
      .add_option_function<std::string>(
          name,
          [&target, name, lo, hi](const std::string& text) {
            // A refused value throws ValidationError, which CLI11 reports with the option's name
            // and this reason.
            if (!ParseInt(text, lo, hi, target))
              throw CLI::ValidationError(
                  name, FormatText("must be a whole number from %ld to %ld, not '%s'", lo, hi, text.c_str()));
          },
          help)
      ->type_name("N");
}

CLI::Option* AddNumber(CLI::App& command, const std::string& name, double& target, double lo, double hi,
                       const std::string& help) {
  return command
      .add_option_function<std::string>(
          name,
          [&target, name, lo, hi](const std::string& text) {
            double v = 0.0;
            if (ParseDouble(text, v) && v >= lo && v <= hi) {
              target = v;
              return;
            }
            // With both bounds infinite, as in the overload below, the range is left out of the
            // message, which would otherwise read "-inf to inf".
            throw CLI::ValidationError(name, std::isinf(lo) && std::isinf(hi)
                                                 ? "must be a number, not '" + text + "'"
                                                 : FormatText("must be a number from %g to %g, not '%s'", lo, hi,
                                                              text.c_str()));
          },
          help)
      ->type_name("X");
}

CLI::Option* AddNumber(CLI::App& command, const std::string& name, double& target, const std::string& help) {
  return AddNumber(command, name, target, -HUGE_VAL, HUGE_VAL, help);
}

const CLI::Validator& FileName() {
  // The validator returns an empty string to accept and the reason to refuse; being static, every
  // option shares the one object.
  static const CLI::Validator check([](std::string& name) { return name.empty() ? "needs a file name" : ""; }, "");
  return check;
}

namespace {
std::string& StoredCommandLine() {
  static std::string line;
  return line;
}
}  // namespace

void KeepCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    // argv[0] is replaced by the tool's name, so the kept line does not depend on the path the
    // program was started by.
    std::string arg = i == 0 ? std::string("kestrel-cli") : std::string(argv[i]);
    // Arguments with blanks or quotes are quoted as a shell would take them.
    const bool plain = !arg.empty() && arg.find_first_of(" \t\n'\"\\$`") == std::string::npos;
    if (!plain) {
      std::string quoted = "'";
      // Each single quote becomes '\'' (close, escaped quote, reopen): it's is written as
      // 'it'\''s'.
      for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      arg = quoted + "'";
    }
    line += (line.empty() ? "" : " ") + arg;
  }
  StoredCommandLine() = line;
}

const std::string& CommandLine() { return StoredCommandLine(); }

MapOrigin CliMapOrigin(const std::string& inputFile) {
  MapOrigin origin;
  origin.command = CommandLine();
  std::error_code ec;
  // An empty name stays empty without calling absolute; if absolute fails, ec is set and the name
  // is kept as given.
  const std::filesystem::path absolute = inputFile.empty() ? std::filesystem::path() : std::filesystem::absolute(inputFile, ec);
  origin.inputFile = ec ? inputFile : absolute.lexically_normal().string();
  return origin;
}

// The scope owns the queue through queue_ and installs it as the job queue for as long as the
// scope lives.
JobQueueScope::JobQueueScope() : queue_(ThreadQ::Create()) { SetJobQueue(queue_); }

void JobQueueScope::SetThreads(int threads) {
  // A value of 0 or below keeps the queue's own limit, yet it is still passed on to
  // SetMapWriteThreads.
  if (threads > 0) queue_->SetMaxThreads(threads);
  // The map file's chunks are compressed by as many threads.
  SetMapWriteThreads(threads);
}

// The constructor's steps are undone: the write threads are set back to 0 and the job queue is
// removed before the queue's timer is stopped.
JobQueueScope::~JobQueueScope() {
  SetMapWriteThreads(0);
  SetJobQueue(nullptr);
  queue_->StopTimer();
}

}  // namespace kestrel::cli
