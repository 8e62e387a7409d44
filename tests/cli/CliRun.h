#pragma once
// Running kestrel-cli from a test: its exit status and what it printed on
// standard output (standard error is dropped).

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace kestrel::clitest {

struct CliRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  std::string out;
};

inline std::string CliPath() { return std::string(KESTREL_BIN_DIR) + "/kestrel-cli"; }

inline bool CliBuilt() { return std::filesystem::exists(CliPath()); }

inline CliRun RunCli(const std::string& args) {
  CliRun run;
  FILE* pipe = ::popen((CliPath() + " " + args + " 2>/dev/null").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kestrel::clitest
