#pragma once
// Running kestrel-cli from a test: its exit status and what it printed on
// standard output and standard error.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrel::clitest {

struct CliRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

inline std::string CliPath() { return std::string(KESTREL_BIN_DIR) + "/kestrel-cli"; }

inline bool CliBuilt() { return std::filesystem::exists(CliPath()); }

// Runs "kestrel-cli ARGS" through the shell (ARGS may quote), in the folder
// `workDir` when one is given.
inline CliRun RunCli(const std::string& args, const std::string& workDir = {}) {
  CliRun run;
  char errName[] = "/tmp/kestrel-cli-stderr-XXXXXX";
  const int fd = ::mkstemp(errName);
  if (fd < 0) return run;
  ::close(fd);
  const std::string cd = workDir.empty() ? std::string() : "cd '" + workDir + "' && ";
  FILE* pipe = ::popen((cd + CliPath() + " " + args + " 2>" + errName).c_str(), "r");
  if (pipe) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream err(errName, std::ios::binary);
  std::ostringstream text;
  text << err.rdbuf();
  run.err = text.str();
  ::unlink(errName);
  return run;
}

}  // namespace kestrel::clitest
