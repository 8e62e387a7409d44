// kestrel-cli ended by SIGINT or SIGTERM while it writes: the signal ends
// the process as it would have (no exit code of its own), and the folder
// holds what it held before, without hidden temporary files and without a
// part of a set of files (the slices of an export).
//
// The process is signalled as soon as its write is seen (a temporary file,
// or the first finished file of a set), however long that takes; when the
// process has finished before, that case is left out.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "Hdf5Fixture.h"
#include "support/FolderFiles.h"
#include "support/TestFolder.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// Starts kestrel-cli with `args` in `folder`, SIGINT and SIGTERM at their
// defaults (as in a terminal), its output thrown away.
pid_t StartCli(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> all{clitest::CliPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child != 0) return child;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM}) ::sigaction(s, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (::chdir(folder.c_str()) != 0) ::_exit(126);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

bool HasTemporary(const std::string& folder) {
  for (const std::string& name : testsupport::NamesIn(folder))
    if (name.find(".kestrel-") != std::string::npos) return true;
  return false;
}

class InterruptedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli is not built";
    dir_ = folder_.Str();
    // A measurement and a map large enough that their writes take a while.
    const clitest::CliRun made = clitest::RunCli("simulate --kind crystal --frames 80 --out run.nxs", dir_);
    ASSERT_EQ(made.status, 0) << made.err;
    test::Hdf5Writer w(dir_ + "/cube.h5");
    const int n = 120, slices = 60;
    std::vector<double> values(static_cast<std::size_t>(n) * n * slices);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0 + static_cast<double>(i % 977);
    std::vector<double> axis(n), slice(slices);
    for (int i = 0; i < n; ++i) axis[static_cast<std::size_t>(i)] = 0.5 * i;
    for (int i = 0; i < slices; ++i) slice[static_cast<std::size_t>(i)] = i;
    const hsize_t hn = n, hslices = slices;
    w.Doubles(w.root(), "Data", {hslices, hn, hn}, values);
    w.Doubles(w.root(), "Axes0", {hn}, axis);
    w.Doubles(w.root(), "Axes1", {hn}, axis);
    w.Doubles(w.root(), "Axes2", {hslices}, slice);
  }
  testsupport::TestFolder folder_{"kestrel-cli-interrupted"};
  std::string dir_;
};

}  // namespace

TEST_F(InterruptedWrite, LeavesNoTemporaryAndNoPartOfASet) {
  const struct {
    std::vector<std::string> args;
    std::string seen;  // "": a temporary file; else the first file of the set
  } cases[] = {
      {{"transform", "run.nxs", "--type", "Angle Space (3D)", "--size", "300,300,40", "--out", "t.h5"}, ""},
      {{"copy", "run.nxs", "--detectors", "all", "--out", "c.h5"}, ""},
      {{"save", "run.nxs", "--as", "s.nxs"}, ""},
      {{"export", "cube.h5", "--format", "csv-tuple", "--out", "slices"}, "slices_0000.csv"},
      {{"export", "cube.h5", "--format", "png", "--out", "pictures"}, "pictures_0000.png"},
  };
  const std::vector<std::string> before = testsupport::NamesIn(dir_);
  int signalled = 0;
  for (const auto& c : cases) {
    for (const int signal : {SIGINT, SIGTERM}) {
      const std::string what = c.args[0] + " " + c.args.back() + " / " + strsignal(signal);
      const pid_t child = StartCli(dir_, c.args);
      ASSERT_GT(child, 0);
      int status = 0;
      bool sent = false;
      for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        ASSERT_GE(done, 0) << what;
        if (done == child) break;
        if (c.seen.empty() ? HasTemporary(dir_) : fs::exists(dir_ + "/" + c.seen)) {
          ::kill(child, signal);
          sent = true;
          ASSERT_EQ(::waitpid(child, &status, 0), child) << what;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (sent && WIFSIGNALED(status)) {
        ++signalled;
        EXPECT_EQ(WTERMSIG(status), signal) << what;
        EXPECT_EQ(testsupport::NamesIn(dir_), before) << what;
      } else {
        // Finished before the signal came: a whole result, no temporary.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": " << status;
        EXPECT_FALSE(HasTemporary(dir_)) << what;
        std::cout << "[   NOTE   ] " << what << ": finished before the signal\n";
      }
      for (const std::string& name : testsupport::NamesIn(dir_))
        if (std::find(before.begin(), before.end(), name) == before.end()) fs::remove(dir_ + "/" + name);
    }
  }
  if (signalled == 0) GTEST_SKIP() << "every run finished before it could be signalled";
}
