// The command line of kestrel-cli as its users meet it: --help on the tool
// and on every command, --version, usage errors (exit code 2, one line of
// reason and a pointer to the help), failures of the work (exit code 1 with
// a message naming what failed), and the lookups reading FILE and PATH.
#include <gtest/gtest.h>

#include "CliRun.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simulate/NexusWriter.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;

// Every run starts from the process's own working folder; only the relative-name lookup in
// LookupsReadFileAndPathAndTakeOptionsAnywhere calls RunCli directly to pass a folder.
CliRun Cli(const std::string& args) { return kestrel::clitest::RunCli(args); }

// The commands that --help must list and that each must answer --help, -h and "help COMMAND"; the
// README test takes its list from the tool's output instead.
const std::vector<std::string> kCommands = {"tree", "text",  "value",  "simulate", "project",
                                            "copy", "curve", "powder", "cut"};

// Splits on '\n' and drops the empty piece after a final newline, so "a\nb\n" gives {"a", "b"} and
// "a\n\nb" gives {"a", "", "b"}; an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

class CliCommandLine : public ::testing::Test {
 protected:
  // Each test gets a freshly emptied folder holding m.nxs, whose entry_1 has a title text and a
  // three-element counts dataset; the lookup test reads both back.
  void SetUp() override {
    // A skip here leaves the test body unrun; the tests cannot run without the built tool.
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::testsupport::CurrentTestFolder("kestrel_cmdline");
    // Clears anything an earlier run left behind, so no file in the folder predates this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = (dir / "m.nxs").string();
    kestrel::sim::NexusWriter w;
    ASSERT_TRUE(w.Create(file, false));
    w.OpenGroup("entry_1", "NXentry");
    w.WriteText("title", "lookup fixture");
    w.WriteDoubles("counts", {3.0, 0.0, 12.25});
    w.CloseGroup();
    ASSERT_TRUE(w.Close()) << w.Error();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string file;
};

TEST_F(CliCommandLine, HelpAndVersionGoToStdoutWithExitCode0) {
  const CliRun tool = Cli("--help");
  EXPECT_EQ(tool.status, 0);
  EXPECT_EQ(tool.err, "");
  for (const std::string& command : kCommands)
    EXPECT_NE(tool.out.find("\n  " + command + " "), std::string::npos) << command << " missing in\n" << tool.out;
  EXPECT_NE(tool.out.find("--version"), std::string::npos);

  for (const std::string& command : kCommands) {
    for (const char* flag : {"--help", "-h"}) {
      const CliRun run = Cli(command + " " + flag);
      EXPECT_EQ(run.status, 0) << command << " " << flag;
      EXPECT_EQ(run.err, "") << command << " " << flag;
      EXPECT_NE(run.out.find("Usage: kestrel-cli " + command + " "), std::string::npos) << run.out;
    }
    // "help COMMAND" says the same.
    EXPECT_EQ(Cli("help " + command).out, Cli(command + " --help").out) << command;
  }
  // "help" with no command prints exactly what --help prints.
  EXPECT_EQ(Cli("help").out, tool.out);
  // --help wins over missing or wrong arguments.
  const CliRun wrong = Cli("project --mode 4 --help");
  EXPECT_EQ(wrong.status, 0);
  EXPECT_EQ(wrong.out, Cli("project --help").out);
  // The options the commands document.
  const std::string project = Cli("project --help").out;
  for (const char* option : {"--mode", "--bin", "--frame", "--detectors", "--size", "--copies", "--out"})
    EXPECT_NE(project.find(option), std::string::npos) << option;

  const CliRun version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  // The whole of standard output must be this one line: tool name, the build's version, a newline.
  EXPECT_EQ(version.out, std::string("kestrel-cli ") + KESTREL_VERSION + "\n");
}

TEST_F(CliCommandLine, UsageErrorsGiveOneLineOfReasonAndExitCode2) {
  struct Case {
    std::string args;
    std::string command;  // the command the line names ("" for the tool)
    std::string reason;   // part of the reason
  };
  // Every case that names an output names this file; none may create it, which the check after the
  // loop confirms.
  const std::string out = (dir / "x.h5").string();
  const std::vector<Case> cases = {
      {"", "", "a command is required"},
      {"bogus " + file, "", "unknown command 'bogus'"},
      {"--bogus", "", "unknown option '--bogus'"},
      {"tree", "tree", "FILE is required"},
      {"tree --deep " + file, "tree", "--deep"},
      {"tree " + file + " " + file, "tree", "not expected"},
      {"value " + file, "value", "PATH is required"},
      {"project " + file + " --out " + out, "project", "--mode is required"},
      {"project --mode 4 " + file + " --out " + out, "project", "--mode: must be 0 to 3 or 5 to 9, not '4'"},
      {"project --mode 5 --bin 0 " + file + " --out " + out, "project", "--bin"},
      {"project --mode 5 --frame 010x " + file + " --out " + out, "project", "--frame"},
      {"project --mode 5 " + file + " --out", "project", "--out"},
      {"project --mode 5 " + file + " --out ''", "project", "--out: needs a file name"},
      {"project --mode 5 " + file + " --out " + file, "project", "the map file must not be the measurement"},
      {"simulate --kind glass --out " + out, "simulate", "--kind: is crystal or powder, not 'glass'"},
      {"copy " + file + " --out " + out, "copy", "give FILE and DATASET"},
      {"curve " + file + " Root/entry_1/counts --monitor x", "curve", "--monitor"},
      {"cut " + file + " Root/entry_1/counts --from 0 --to 1,1", "cut", "--from: needs X,Y[,Z], not '0'"},
      {"powder --step 0 " + file, "powder", "--step"},
      {"help bogus", "help", "unknown command 'bogus'"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    const std::vector<std::string> lines = Lines(run.err);
    // An ASSERT inside the loop ends the whole test at the first case whose stderr is not exactly
    // two lines.
    ASSERT_EQ(lines.size(), 2u) << c.args << "\n" << run.err;
    const std::string tool = c.command.empty() ? "kestrel-cli" : "kestrel-cli " + c.command;
    // rfind from position 0 is a starts-with test: the line must begin "kestrel-cli: " or
    // "kestrel-cli COMMAND: ".
    EXPECT_EQ(lines[0].rfind(tool + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.args << "\n" << lines[0];
    // The second line points to the help of the command named in the first, or of the tool itself.
    EXPECT_EQ(lines[1], "Run '" + tool + " --help' for more information.");
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliCommandLine, FailedWorkExitsWith1AndNamesWhatFailed) {
  const std::string missing = (dir / "missing.nxs").string();
  const std::string out = (dir / "x.h5").string();
  // Every command given a file that does not exist must exit 1 and name that path on stderr.
  for (const std::string& args :
       {"tree " + missing, "text " + missing + " Root:file_name", "value " + missing + " Root/entry_1/counts",
        "project --mode 5 " + missing + " --out " + out, "copy " + missing + " Root/entry_1/counts --out " + out,
        "curve " + missing + " Root/entry_1/counts", "powder " + missing,
        "cut " + missing + " Root/entry_1/counts --from 0,0 --to 1,0"}) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 1) << args;
    EXPECT_NE(run.err.find(missing), std::string::npos) << args << "\n" << run.err;
  }
  // A file without area detectors cannot be projected.
  const CliRun run = Cli("project --mode 5 " + file + " --out " + out);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no area detector"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliCommandLine, LookupsReadFileAndPathAndTakeOptionsAnywhere) {
  CliRun run = Cli("value " + file + " Root/entry_1/counts[2]");
  EXPECT_EQ(run.status, 0);
  // Index [2] picks the third element of counts, written as 12.25 in SetUp.
  EXPECT_EQ(run.out, "12.25\n");
  run = Cli("text " + file + " Root/entry_1/title");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "lookup fixture\n");
  // A name relative to the working folder, and the flag after the file.
  run = kestrel::clitest::RunCli("tree m.nxs --load", dir.string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("    title "), std::string::npos) << run.out;
  // An option given twice counts with its last value.
  run = Cli("curve " + file + " Root/entry_1/counts --monitor x --monitor 4");
  EXPECT_EQ(run.status, 0) << run.err;
}

// Every command the tool lists has its row in the README's command table, so
// that a newcomer finds it there.
TEST_F(CliCommandLine, TheReadmeTableListsEveryCommand) {
  const CliRun run = Cli("--help");
  ASSERT_EQ(run.status, 0);
  // README.md is looked for two folders above the test data folder.
  std::ifstream file(std::string(KESTREL_TESTDATA_DIR) + "/../../README.md");
  ASSERT_TRUE(file) << "README.md beside tests/";
  const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  bool inCommands = false;
  int listed = 0;
  for (const std::string& line : Lines(run.out)) {
    if (line == "Commands:") {
      inCommands = true;
      continue;
    }
    // After the "Commands:" heading every line indented with a space counts as a command row;
    // inCommands is never reset, so later indented lines count too.
    if (!inCommands || line.size() < 3 || line[0] != ' ') continue;
    // The name runs from column 2 to the next space: "  tree FILE" gives "tree"; with no later
    // space, the rest of the line.
    const std::string command = line.substr(2, line.find(' ', 2) - 2);
    ++listed;
    // A table row starts with it, or names it after a comma ("`text FILE PATH`, `value ...`").
    const bool inTable = readme.find("| `" + command + " ") != std::string::npos ||
                         readme.find("| `" + command + "`") != std::string::npos ||
                         readme.find(", `" + command + " ") != std::string::npos ||
                         readme.find(", `" + command + "`") != std::string::npos;
    EXPECT_TRUE(inTable) << command;
  }
  EXPECT_GE(listed, 20);
}

}  // namespace
