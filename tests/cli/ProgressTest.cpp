// Progress of long work: on a terminal kestrel-cli redraws one line on
// stderr and erases it at the end; into a pipe or a file it writes none.
#include <gtest/gtest.h>

#include "CliRun.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;

struct TerminalRun {
  int status = -1;
  std::string screen;  // stdout and stderr as the terminal received them
};

// Runs kestrel-cli with a pseudo-terminal as its stdin, stdout and stderr.
TerminalRun RunOnTerminal(const std::vector<std::string>& args) {
  TerminalRun run;
  std::vector<char*> argv;
  const std::string path = kestrel::clitest::CliPath();
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.screen.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

class CliProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::testsupport::CurrentTestFolder("kestrel_progress");
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string In(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(CliProgress, ShownOnATerminalOnly) {
  // Simulating: the frames written of all detectors.
  TerminalRun sim = RunOnTerminal({"simulate", "--kind", "powder", "--frames", "12", "--detectors", "2", "--out",
                                   In("p.nxs")});
  ASSERT_EQ(sim.status, 0) << sim.screen;
  EXPECT_NE(sim.screen.find("\r\033[Kkestrel-cli simulate: 1 of 24 frames (4 %)"), std::string::npos) << sim.screen;
  EXPECT_NE(sim.screen.find("kestrel-cli simulate: 24 of 24 frames (100 %)"), std::string::npos) << sim.screen;
  // The line is erased before the result is printed.
  EXPECT_NE(sim.screen.find("\r\033[K" + In("p.nxs") + ": powder sample"), std::string::npos) << sim.screen;

  // Projecting: the frames of both detectors counted as they finish.
  TerminalRun project = RunOnTerminal({"project", "--mode", "5", In("p.nxs"), "--out", In("a.h5")});
  ASSERT_EQ(project.status, 0) << project.screen;
  EXPECT_NE(project.screen.find("\r\033[Kkestrel-cli project: "), std::string::npos) << project.screen;
  EXPECT_NE(project.screen.find("kestrel-cli project: 24 of 24 frames (100 %)\r\033[Kmode 5: 2 workers"),
            std::string::npos)
      << project.screen;

  // Into pipes: nothing but the results.
  CliRun piped = kestrel::clitest::RunCli("simulate --kind powder --frames 12 --detectors 2 --out " + In("q.nxs"));
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  for (const std::string& args : {"project --mode 5 " + In("q.nxs") + " --out " + In("b.h5"), "powder " + In("q.nxs"),
                                  "copy " + In("q.nxs") + " --detectors all --out " + In("c.h5"),
                                  "cut " + In("q.nxs") + " Root/entry_1/Q4/ADET1/data --from 0,0,0 --to 9,0,0"}) {
    piped = kestrel::clitest::RunCli(args);
    EXPECT_EQ(piped.status, 0) << args << "\n" << piped.err;
    EXPECT_EQ(piped.err.find("frames"), std::string::npos) << args << "\n" << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << args;
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << args;
  }
}

}  // namespace
