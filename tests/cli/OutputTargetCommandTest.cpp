// Where kestrel-cli writes: never into a FIFO, a device, a socket or a
// folder, over another file of the user's only with --force; two saves of one
// copy at once never both claim success; a full disk or a file-size limit is
// named and leaves nothing behind.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "CliRun.h"
#include "Hdf5Fixture.h"
#include "SaveFixture.h"
#include "support/FolderFiles.h"
#include "support/TestFolder.h"

using namespace kestrel;
using clitest::CliRun;
using clitest::RunCli;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWavelength = "Root/entry_1/Q4/monochromator/wavelength";
constexpr const char* kDistance = "Root/entry_1/Q4/ADET1/distance";

// No hidden temporary file is left in the folder.
bool NoTemporaries(const fs::path& folder) {
  for (const std::string& name : testsupport::NamesIn(folder))
    if (name.find(".kestrel-") != std::string::npos) return false;
  return true;
}

// The library's own error printing, which the commands keep to themselves.
bool HasLibraryDump(const std::string& err) {
  return err.find("HDF5-DIAG") != std::string::npos || err.find("infinite loop") != std::string::npos;
}

class OutputTargetCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli is not built";
    dir_ = folder_.Str();
    ASSERT_FALSE(test::SimulatedMeasurement(dir_, "run.nxs", false).empty());
    sum_ = test::FileChecksum(dir_ + "/run.nxs");
    test::Hdf5Writer w(dir_ + "/curve.h5");
    w.Doubles(w.root(), "Data", {3}, {2.0, 3.0, 4.0});
    w.Doubles(w.root(), "Axes0", {3}, {10.0, 20.0, 30.0});
  }
  void TearDown() override {
    if (!dir_.empty()) {
      EXPECT_EQ(test::FileChecksum(dir_ + "/run.nxs"), sum_);
    }
  }
  testsupport::TestFolder folder_{"kestrel-cli-targets"};
  std::string dir_, sum_;
};

}  // namespace

// Target kind x command: what may not be written over is refused (exit 1,
// with the reason), before any work and without changing what stands there.
TEST_F(OutputTargetCommand, SpecialTargetsAndForeignFilesAreRefused) {
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  const bool socket = testsupport::MakeSocket(dir_ + "/socket");
  fs::create_directory(dir_ + "/folder");
  fs::create_symlink("/dev/null", dir_ + "/to-null");
  fs::create_symlink("fifo", dir_ + "/to-fifo");

  const std::vector<std::string> commands = {
      "save run.nxs --as T",
      "project --mode 5 run.nxs --out T",
      "powder run.nxs --out T",
      "copy run.nxs --detectors all --out T",
      "export curve.h5 --format fullprof --no-weight --out T",
      "export curve.h5 --format csv-tuple --out T",
  };
  struct Kind {
    std::string target, reason;
  };
  std::vector<Kind> kinds = {
      {"fifo", "fifo is a FIFO; only a regular file is written"},
      {"to-null", "to-null is a link to a character device; only a regular file is written"},
      {"to-fifo", "to-fifo is a link to a FIFO; only a regular file is written"},
      {"folder", "folder is a folder; only a regular file is written"},
  };
  if (socket) kinds.push_back({"socket", "socket is a socket; only a regular file is written"});
  for (const std::string& command : commands) {
    for (const Kind& kind : kinds) {
      std::string args = command;
      args.replace(args.find(" T"), 2, " " + kind.target);
      // csv writes base_0000.csv: its special file stands there.
      if (command.find("csv") != std::string::npos) {
        if (kind.target == "folder" || kind.target == "socket") continue;
        fs::create_symlink(kind.target, dir_ + "/" + kind.target + "_0000.csv");
      }
      const CliRun run = RunCli(args + " --force", dir_);
      EXPECT_EQ(run.status, 1) << args << "\n" << run.err;
      // csv: the slice's name is a link to the special file.
      const std::string reason =
          command.find("csv") != std::string::npos ? kind.target + "_0000.csv is a link to " : kind.reason;
      EXPECT_NE(run.err.find(reason), std::string::npos) << args << "\n" << run.err;
      if (command.find("csv") != std::string::npos) fs::remove(dir_ + "/" + kind.target + "_0000.csv");
    }
  }
  // transform checks its target before it reads the measurement.
  for (const Kind& kind : kinds) {
    const CliRun run = RunCli("transform --type \"Angle Space (3D)\" run.nxs --force --out " + kind.target, dir_);
    EXPECT_EQ(run.status, 1) << kind.target << "\n" << run.err;
    EXPECT_NE(run.err.find(kind.reason), std::string::npos) << kind.target << "\n" << run.err;
  }
  EXPECT_TRUE(fs::is_fifo(dir_ + "/fifo"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/to-null"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/folder"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/folder"));
  EXPECT_TRUE(NoTemporaries(dir_));

  // A file of the user's that Kestrel did not write: refused without
  // --force, replaced with it; an earlier result of the command is replaced
  // without a question.
  for (const std::string& command : commands) {
    const bool csv = command.find("csv") != std::string::npos;
    const std::string notes = csv ? "notes_0000.csv" : "notes.txt";
    std::ofstream(dir_ + "/" + notes) << "my notes\n";
    std::string args = command;
    args.replace(args.find(" T"), 2, " notes.txt");
    CliRun run = RunCli(args, dir_);
    EXPECT_EQ(run.status, 1) << args << "\n" << run.err;
    EXPECT_NE(run.err.find(notes + " exists and is not a file written by Kestrel; it is not replaced"),
              std::string::npos)
        << args << "\n" << run.err;
    EXPECT_NE(run.err.find("(--force replaces it)"), std::string::npos) << run.err;
    EXPECT_EQ(testsupport::ReadBytes(dir_ + "/" + notes), "my notes\n") << args;
    run = RunCli(args + " --force", dir_);
    EXPECT_EQ(run.status, 0) << args << "\n" << run.err;
    EXPECT_NE(testsupport::ReadBytes(dir_ + "/" + notes), "my notes\n") << args;
    run = RunCli(args, dir_);
    EXPECT_EQ(run.status, 0) << args << " (its own result)\n" << run.err;
    fs::remove(dir_ + "/" + notes);
  }
  // A measurement is never replaced, --force or not.
  const CliRun run = RunCli("powder run.nxs --out run.nxs --force", dir_);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(NoTemporaries(dir_));
}

// Exports and map writes onto a read-only file need --force, as saves do.
TEST_F(OutputTargetCommand, ReadOnlyResultsNeedForce) {
  for (const char* command : {"powder run.nxs --out p.h5", "export curve.h5 --format fullprof --no-weight --out p.h5"}) {
    const std::string args = command;
    ASSERT_EQ(RunCli(args, dir_).status, 0) << args;
    fs::permissions(dir_ + "/p.h5", fs::perms::owner_read);
    const std::string sum = test::FileChecksum(dir_ + "/p.h5");
    const std::string other = args.find("export") == 0 ? " --monitor 2" : " --step 0.5";
    CliRun run = RunCli(args + other, dir_);
    EXPECT_EQ(run.status, 1) << args;
    EXPECT_NE(run.err.find("p.h5 is read-only; it is not replaced (--force replaces it)"), std::string::npos)
        << run.err;
    EXPECT_EQ(test::FileChecksum(dir_ + "/p.h5"), sum);
    run = RunCli(args + other + " --force", dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(test::FileChecksum(dir_ + "/p.h5"), sum);
    EXPECT_EQ(fs::status(dir_ + "/p.h5").permissions() & fs::perms::all, fs::perms::owner_read);
    fs::remove(dir_ + "/p.h5");
  }
}

// Two saves of one copy started together, each changing another value: a
// save that says it saved has its value in the copy; the other one fails
// and says why. Without a check between the processes both said "saved" and
// one value was lost.
TEST_F(OutputTargetCommand, ConcurrentSavesNeverLoseAnEditSilently) {
  ASSERT_EQ(RunCli("save run.nxs --as copy.nxs", dir_).status, 0);
  const std::string cli = clitest::CliPath();
  int conflicts = 0;
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(RunCli("save copy.nxs --as copy.nxs --force --set " + std::string(kWavelength) + "=1 --set " +
                         kDistance + "=1",
                     dir_)
                  .status,
              0);
    const std::string wavelength = std::to_string(2 + round), distance = std::to_string(100 + round);
    const std::string script = "cd '" + dir_ + "' || exit 1; (" + cli + " save copy.nxs --as copy.nxs --set " + kWavelength +
                               "=" + wavelength + " >a.out 2>a.err; echo \\$? >a.rc) & (" + cli +
                               " save copy.nxs --as copy.nxs --set " + kDistance + "=" + distance +
                               " >b.out 2>b.err; echo \\$? >b.rc) & wait";
    ASSERT_EQ(std::system(("sh -c \"" + script + "\"").c_str()), 0);
    const int a = std::atoi(testsupport::ReadBytes(dir_ + "/a.rc").c_str()), b = std::atoi(testsupport::ReadBytes(dir_ + "/b.rc").c_str());
    const std::string gotWavelength = RunCli(std::string("value copy.nxs ") + kWavelength, dir_).out;
    const std::string gotDistance = RunCli(std::string("value copy.nxs ") + kDistance, dir_).out;
    EXPECT_TRUE(a == 0 || b == 0) << "round " << round << "\n" << testsupport::ReadBytes(dir_ + "/a.err") << testsupport::ReadBytes(dir_ + "/b.err");
    if (a == 0) {
      EXPECT_EQ(gotWavelength, wavelength + "\n") << "round " << round;
    }
    if (b == 0) {
      EXPECT_EQ(gotDistance, distance + "\n") << "round " << round;
    }
    for (const auto& [rc, err] : {std::pair{a, testsupport::ReadBytes(dir_ + "/a.err")}, std::pair{b, testsupport::ReadBytes(dir_ + "/b.err")}}) {
      if (rc == 0) continue;
      ++conflicts;
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(err.find("changed by another program while this was written") != std::string::npos ||
                  err.find("has been changed on the disk") != std::string::npos)
          << err;
    }
    EXPECT_TRUE(NoTemporaries(dir_));
  }
  std::printf("%d of 6 rounds met a concurrent save\n", conflicts);
}

// A file-size limit (EFBIG, with SIGXFSZ ignored as kestrel-cli does) stops
// every kind of write: the cause is named, the library prints nothing, no
// handle is left to crash the process at its end, nothing is left behind.
TEST_F(OutputTargetCommand, WriteFailuresAreNamedAndLeaveNothing) {
  const std::vector<std::string> commands = {
      "save run.nxs --as copy.nxs",
      "powder run.nxs --out p.h5",
      "project --mode 5 run.nxs --out m.h5",
      "copy run.nxs --detectors all --out c.h5",
  };
  const std::vector<std::string> before = testsupport::NamesIn(dir_);
  for (const std::string& command : commands) {
    const CliRun run = RunCli(command, dir_ + "' && ulimit -f 1 && cd '" + dir_);
    EXPECT_EQ(run.status, 1) << command << "\n" << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << command << "\n" << run.err;
    EXPECT_FALSE(HasLibraryDump(run.err)) << command << "\n" << run.err;
    EXPECT_EQ(testsupport::NamesIn(dir_), before) << command;
  }
  // save --append: the copy stays as it was.
  ASSERT_EQ(RunCli("save run.nxs --as copy.nxs", dir_).status, 0);
  const std::string sum = test::FileChecksum(dir_ + "/copy.nxs");
  const CliRun run = RunCli("save copy.nxs --as copy.nxs --append run.nxs", dir_ + "' && ulimit -f 300 && cd '" + dir_);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_FALSE(HasLibraryDump(run.err)) << run.err;
  EXPECT_EQ(test::FileChecksum(dir_ + "/copy.nxs"), sum);
  EXPECT_TRUE(NoTemporaries(dir_));
}

// A full disk, where the test may mount a small one of its own (a user
// namespace): "No space left on device", no library dump, nothing left.
TEST_F(OutputTargetCommand, AFullDiskIsNamed) {
  const std::string disk = dir_ + "/disk";
  fs::create_directory(disk);
  const std::string mount = "unshare -Urm sh -c \"mount -t tmpfs -o size=256k none '" + disk + "' && ";
  if (std::system((mount + "true\" 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no small file system to fill here";
  const std::string cli = clitest::CliPath();
  const std::vector<std::string> commands = {
      "save run.nxs --as disk/copy.nxs",
      "powder run.nxs --out disk/p.h5",
      "copy run.nxs --detectors all --out disk/c.h5",
      "export curve.h5 --format csv-tuple --out disk/c.csv",
  };
  for (const std::string& command : commands) {
    // The disk is filled first; what the command leaves is listed before the
    // namespace (and the disk with it) goes.
    const std::string script = mount + "cd '" + dir_ + "' && (dd if=/dev/zero of=disk/fill bs=4k 2>/dev/null; " + cli +
                               " " + command + " 2>err.txt; echo \\$? >rc.txt; ls -A disk >left.txt)\"";
    ASSERT_EQ(std::system(script.c_str()), 0) << command;
    const std::string err = testsupport::ReadBytes(dir_ + "/err.txt");
    EXPECT_EQ(std::atoi(testsupport::ReadBytes(dir_ + "/rc.txt").c_str()), 1) << command << "\n" << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << command << "\n" << err;
    EXPECT_FALSE(HasLibraryDump(err)) << command << "\n" << err;
    EXPECT_EQ(testsupport::ReadBytes(dir_ + "/left.txt"), "fill\n") << command;
  }
  // A disk with room for the first slices of a CSV export but not for all of
  // them: the slices written before go again.
  {
    test::Hdf5Writer w(dir_ + "/cube.h5");
    const hsize_t n = 40, slices = 8;
    std::vector<double> values(n * n * slices), axis(n), planes(slices);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 12345.678 + static_cast<double>(i);
    for (std::size_t i = 0; i < n; ++i) axis[i] = 0.25 * static_cast<double>(i);
    for (std::size_t i = 0; i < slices; ++i) planes[i] = static_cast<double>(i);
    w.Doubles(w.root(), "Data", {slices, n, n}, values);
    w.Doubles(w.root(), "Axes0", {n}, axis);
    w.Doubles(w.root(), "Axes1", {n}, axis);
    w.Doubles(w.root(), "Axes2", {slices}, planes);
  }
  const std::string script = mount + "cd '" + dir_ + "' && (" + cli +
                             " export cube.h5 --format csv-tuple --out disk/c >out.txt 2>err.txt; echo \\$? >rc.txt; "
                             "ls -A disk >left.txt)\"";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const std::string err = testsupport::ReadBytes(dir_ + "/err.txt");
  EXPECT_EQ(std::atoi(testsupport::ReadBytes(dir_ + "/rc.txt").c_str()), 1) << err;
  EXPECT_NE(err.find("disk/c_000"), std::string::npos) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  // Slices were written before the disk was full, and are gone.
  EXPECT_NE(testsupport::ReadBytes(dir_ + "/out.txt").find("disk/c_0000.csv"), std::string::npos);
  EXPECT_EQ(testsupport::ReadBytes(dir_ + "/left.txt"), "");
}

// A CSV export of several slices that fails on a later slice removes the
// slices it wrote before (here the third slice's name is taken by a folder).
TEST_F(OutputTargetCommand, AFailedExportLeavesNoSlices) {
  {
    test::Hdf5Writer w(dir_ + "/cube.h5");
    std::vector<double> values(12);
    for (int i = 0; i < 12; ++i) values[static_cast<std::size_t>(i)] = i + 1;
    w.Doubles(w.root(), "Data", {3, 2, 2}, values);
    w.Doubles(w.root(), "Axes0", {2}, {0.0, 0.5});
    w.Doubles(w.root(), "Axes1", {2}, {10.0, 20.0});
    w.Doubles(w.root(), "Axes2", {3}, {-1.0, 0.0, 1.0});
  }
  fs::create_directory(dir_ + "/c_0002.csv");
  const std::vector<std::string> before = testsupport::NamesIn(dir_);
  for (const char* format : {"csv-tuple", "png"}) {
    if (std::string(format) == "png") {
      fs::remove(dir_ + "/c_0002.csv");
      fs::create_directory(dir_ + "/c_0002.png");
    }
    const CliRun run = RunCli("export cube.h5 --format " + std::string(format) + " --out c", dir_);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
  }
  std::vector<std::string> after = testsupport::NamesIn(dir_);
  std::replace(after.begin(), after.end(), std::string("c_0002.png"), std::string("c_0002.csv"));
  EXPECT_EQ(after, before);
}

// Every export format knows its own earlier file: exporting twice to one
// name needs no --force.
TEST_F(OutputTargetCommand, EveryExportReplacesItsOwnEarlierFile) {
  {
    test::Hdf5Writer w(dir_ + "/plane.h5");
    w.Doubles(w.root(), "Data", {2, 3}, {1, 2, 3, 4, 5, 6});
    w.Doubles(w.root(), "Axes0", {3}, {0.0, 0.5, 1.0});
    w.Doubles(w.root(), "Axes1", {2}, {10.0, 20.0});
  }
  const std::vector<std::string> exports = {
      "curve.h5 --format fullprof --no-weight --out out.xy", "curve.h5 --format plover --out out.plv",
      "plane.h5 --format svg --out out.svg",     "plane.h5 --format png --out out.png",
      "plane.h5 --format bmp --out out.bmp",     "plane.h5 --format pov-plane --out out.inc",
      "plane.h5 --format csv-array --out out.csv",
  };
  for (const std::string& args : exports) {
    ASSERT_EQ(RunCli("export " + args, dir_).status, 0) << args;
    const CliRun again = RunCli("export " + args + " --monitor 3", dir_);
    EXPECT_EQ(again.status, 0) << args << "\n" << again.err;
  }
}
