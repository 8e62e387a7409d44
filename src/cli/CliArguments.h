#pragma once
// What the sub-commands share: options that read numbers and lists with a
// one-line reason for a refused value, the messages and exit codes of usage
// errors and failures, and the application's thread queue for the time of a
// command.

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace kestrel {
class ThreadQ;
struct MapOrigin;
}

namespace kestrel::cli {

// Exit codes: 0 done, 1 the work failed (a file cannot be read, a path is not
// found, nothing could be computed), 2 the command line is wrong.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "kestrel-cli COMMAND: why" and a pointer to the command's help on stderr;
// returns kExitUsage. An empty command stands for the tool itself.
// The default of --threads: the machine's cores, 1 to 64.
int DefaultThreads();

int UsageError(const std::string& command, const std::string& why);
// "kestrel-cli COMMAND: why" on stderr; returns kExitFailure.
int Failure(const std::string& command, const std::string& why);

// A whole decimal number within lo ... hi.
bool ParseInt(const std::string& text, long lo, long hi, int& out);
// A whole finite number (no trailing characters).
bool ParseDouble(const std::string& text, double& out);
// The comma-separated parts of a list ("a,,b" has an empty middle part).
std::vector<std::string> Split(const std::string& list);

// An option taking a whole decimal number lo ... hi into `target` (read in
// base 10: "010" is ten); other values are refused with the option's name
// and the allowed range.
CLI::Option* AddWholeNumber(CLI::App& command, const std::string& name, int& target, long lo, long hi,
                            const std::string& help);
// An option taking a finite number lo ... hi into `target`.
CLI::Option* AddNumber(CLI::App& command, const std::string& name, double& target, double lo, double hi,
                       const std::string& help);
// An option taking any finite number into `target`.
CLI::Option* AddNumber(CLI::App& command, const std::string& name, double& target, const std::string& help);

// --force: the questions asked before a file is replaced (a file Kestrel did
// not write, a read-only file, a copy changed on the disk since it was opened)
// are answered Yes. Without it they are answered No, and the command's failure
// message says that --force replaces the file.
CLI::Option* AddForce(CLI::App& command, bool& force);
// Installs the answers of those questions (Yes with force).
void AnswerReplaceQuestions(bool force);

// Refuses an empty file name ("--out ''").
const CLI::Validator& FileName();

// The command line as typed (kept by main) and, for the map files a command
// writes, where the map came from: that command line and the measurement.
void KeepCommandLine(int argc, char** argv);
const std::string& CommandLine();
MapOrigin CliMapOrigin(const std::string& inputFile);

// Installs a thread queue as the application's job queue and removes it
// again when the command ends.
class JobQueueScope {
 public:
  JobQueueScope();
  ~JobQueueScope();
  JobQueueScope(const JobQueueScope&) = delete;
  JobQueueScope& operator=(const JobQueueScope&) = delete;

  // At most `threads` jobs of the queue run at once (0: the default).
  void SetThreads(int threads);

 private:
  std::shared_ptr<ThreadQ> queue_;
};

}  // namespace kestrel::cli
