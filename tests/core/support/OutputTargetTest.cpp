// Where files are written: what stands at a target, the consent a foreign or
// read-only file needs, the compare-and-rename of a temporary file, and the
// temporary files of killed or interrupted writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/Hooks.h"
#include "support/OutputTarget.h"
#include "support/TemporaryFile.h"
#include "support/FolderFiles.h"
#include "support/TestFolder.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// Answers every question with `yes` and keeps what was asked.
struct Questions {
  explicit Questions(bool yes) {
    SetQuestionHook([this, yes](const std::string& text) {
      asked.push_back(text);
      return yes;
    });
  }
  ~Questions() { SetQuestionHook(nullptr); }
  std::vector<std::string> asked;
};

bool WriteText(TemporaryFile& file, const std::string& text) {
  return ::write(file.Descriptor(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

// Every kind of target: what is found, and whether a file may be written
// there without a question, after one, or never.
TEST(OutputTarget, EveryKindOfTarget) {
  testsupport::TestFolder folder("kestrel-target");
  const std::string fifo = folder.File("fifo"), socket = folder.File("socket");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A socket's name must be short; the folder's is.
  const bool haveSocket = testsupport::MakeSocket(socket);
  fs::create_directory(folder.File("folder"));
  fs::create_symlink("/dev/null", folder.File("to-null"));
  fs::create_symlink(fifo, folder.File("to-fifo"));
  fs::create_symlink(folder.File("nothing"), folder.File("dangling"));
  const std::string notes = folder.Write("notes.txt", "my notes\n");
  const std::string ours = folder.Write("ours.dat", "OURS");
  fs::create_symlink(ours, folder.File("to-ours"));
  folder.Write("empty.txt", "");
  const OwnFileTest isOurs = [](const std::string& path) { return testsupport::ReadBytes(path) == "OURS"; };

  struct Case {
    std::string name;
    TargetKind kind;
    bool withoutQuestion;  // permitted when every question is answered No
    bool withConsent;      // permitted when it is answered Yes
    std::string message;   // the refusal names this
  };
  std::vector<Case> cases = {
      {"absent", TargetKind::Absent, true, true, ""},
      {"ours.dat", TargetKind::RegularFile, true, true, ""},
      {"to-ours", TargetKind::RegularFile, true, true, ""},
      {"empty.txt", TargetKind::RegularFile, true, true, ""},
      {"notes.txt", TargetKind::RegularFile, false, true, "is not a file written by Kestrel"},
      {"folder", TargetKind::Folder, false, false, "is a folder"},
      {"fifo", TargetKind::Special, false, false, "is a FIFO"},
      {"to-null", TargetKind::Special, false, false, "is a link to a character device"},
      {"to-fifo", TargetKind::Special, false, false, "is a link to a FIFO"},
      {"dangling", TargetKind::BrokenLink, false, false, "a link to a file that does not exist"},
  };
  if (haveSocket) cases.push_back({"socket", TargetKind::Special, false, false, "is a socket"});
  for (const Case& c : cases) {
    const std::string path = folder.File(c.name);
    EXPECT_EQ(InspectOutputTarget(path).kind, c.kind) << c.name;
    for (const bool yes : {false, true}) {
      Questions questions(yes);
      std::string error;
      OutputTarget found;
      const bool permitted = PermitOutput(path, isOurs, error, &found);
      EXPECT_EQ(permitted, yes ? c.withConsent : c.withoutQuestion) << c.name << (yes ? " Yes" : " No");
      if (!permitted) {
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
      }
      // Only a regular file that is not the writer's own is asked about.
      EXPECT_EQ(questions.asked.size(), c.name == "notes.txt" ? 1u : 0u) << c.name;
    }
  }
  // Through a link the file it names is written.
  OutputTarget found;
  std::string error;
  ASSERT_TRUE(PermitOutput(folder.File("to-ours"), isOurs, error, &found));
  EXPECT_EQ(fs::path(found.path), fs::canonical(ours));

  // A read-only file of our own is asked about too.
  fs::permissions(ours, fs::perms::owner_read);
  {
    Questions questions(false);
    EXPECT_FALSE(PermitOutput(ours, isOurs, error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(questions.asked.size(), 1u);
  }
  EXPECT_EQ(testsupport::ReadBytes(notes), "my notes\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The temporary file itself never replaces what is not a regular file, and
// writes through a link into the file the link names.
TEST(OutputTarget, WritesOnlyRegularFilesAndFollowsLinks) {
  testsupport::TestFolder folder("kestrel-target");
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/null", folder.File("to-null"));
  std::string error;
  for (const std::string& target : {fifo, folder.File("to-null"), folder.Str()}) {
    TemporaryFile file;
    EXPECT_FALSE(file.Create(target, error)) << target;
    EXPECT_NE(error.find("only a regular file is written"), std::string::npos) << error;
    EXPECT_FALSE(WriteWholeFile(target, "x", error)) << target;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(folder.File("to-null")));

  const std::string real = folder.Write("real.txt", "old");
  fs::create_symlink("real.txt", folder.File("link.txt"));
  ASSERT_TRUE(WriteWholeFile(folder.File("link.txt"), "new", error)) << error;
  EXPECT_TRUE(fs::is_symlink(folder.File("link.txt")));
  EXPECT_EQ(testsupport::ReadBytes(real), "new");
  EXPECT_EQ(testsupport::NamesIn(folder.Path()), (std::vector<std::string>{"fifo", "link.txt", "real.txt", "to-null"}));
}

// Two writers of one file: the one that finishes second finds the file
// changed (or newly made) and fails, leaving the first one's file.
TEST(OutputTarget, CommitFailsWhenTheTargetChangedMeanwhile) {
  testsupport::TestFolder folder("kestrel-target");
  const std::string target = folder.Write("copy.dat", "first");
  std::string reason;
  TemporaryFile mine;
  ASSERT_TRUE(mine.Create(target, reason)) << reason;
  ASSERT_TRUE(WriteText(mine, "mine"));
  // Another writer replaces the file in the meantime.
  std::string error;
  ASSERT_TRUE(WriteWholeFile(target, "theirs", error)) << error;
  EXPECT_FALSE(mine.Commit(reason));
  EXPECT_NE(reason.find("was changed by another program while this was written"), std::string::npos) << reason;
  EXPECT_EQ(testsupport::ReadBytes(target), "theirs");

  // Absent when the write began, made by another writer before it ended.
  const std::string fresh = folder.File("fresh.dat");
  TemporaryFile late;
  ASSERT_TRUE(late.Create(fresh, reason)) << reason;
  ASSERT_TRUE(WriteWholeFile(fresh, "early", error)) << error;
  EXPECT_FALSE(late.Commit(reason));
  EXPECT_NE(reason.find("was created by another program"), std::string::npos) << reason;
  EXPECT_EQ(testsupport::ReadBytes(fresh), "early");

  // The state given to Expect is what counts.
  TemporaryFile agreed;
  ASSERT_TRUE(agreed.Create(target, reason)) << reason;
  ASSERT_TRUE(WriteText(agreed, "agreed"));
  agreed.Expect(StampOf(target));
  EXPECT_TRUE(agreed.Commit(reason)) << reason;
  EXPECT_EQ(testsupport::ReadBytes(target), "agreed");
  EXPECT_EQ(testsupport::NamesIn(folder.Path()), (std::vector<std::string>{"copy.dat", "fresh.dat"}));
}

// What a killed write leaves (a temporary file nobody holds, with or without
// a process id in its name) goes at the next write into the folder, whatever
// file that writes; a temporary file a live write holds stays.
TEST(OutputTarget, StaleTemporariesOfTheFolderAreRemoved) {
  testsupport::TestFolder folder("kestrel-target");
  const std::vector<std::string> stale = {".a.nxs.kestrel-999999-Ab12Cd", ".b.h5.kestrel-Xy34Zw"};
  for (const std::string& name : stale) folder.Write(name, "half a file");
  folder.Write(".notes.kestrel-draft", "not a temporary file's name");
  folder.Write("a.nxs", "kept");
  TemporaryFile live;
  std::string reason;
  ASSERT_TRUE(live.Create(folder.File("a.nxs"), reason)) << reason;
  const std::string liveName = fs::path(live.Name()).filename().string();
  EXPECT_EQ(liveName.rfind(".a.nxs.kestrel-" + std::to_string(::getpid()) + "-", 0), 0u) << liveName;

  std::string error;
  ASSERT_TRUE(WriteWholeFile(folder.File("other.csv"), "1;2\n", error)) << error;
  std::vector<std::string> expected{".notes.kestrel-draft", liveName, "a.nxs", "other.csv"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testsupport::NamesIn(folder.Path()), expected);
  live.Discard();
  EXPECT_EQ(testsupport::NamesIn(folder.Path()), (std::vector<std::string>{".notes.kestrel-draft", "a.nxs", "other.csv"}));
}

// SIGINT and SIGTERM end the process as before, without its temporary files.
TEST(OutputTarget, InterruptedWritesLeaveNoTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    testsupport::TestFolder folder("kestrel-target");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TemporaryFile file;
      std::string reason;
      if (!file.Create(folder.File("map.h5"), reason)) ::_exit(3);
      (void)!::write(file.Descriptor(), "partial", 7);
      ::raise(signal);
      ::_exit(4);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(testsupport::NamesIn(folder.Path()).empty());
  }
}
