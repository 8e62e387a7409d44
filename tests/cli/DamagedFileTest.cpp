// kestrel-cli on damaged files: the HDF4 library's own crash and a group
// that cannot be read (wholly or in part) end with a message naming the file
// and exit code 1, never with a signal or with 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CliRun.h"
#include "support/TestFolder.h"

namespace {

using kestrel::clitest::CliRun;
using kestrel::clitest::RunCli;

// A small test file (the HDF4 one unless named) with `bytes` written over it
// at `offset`.
std::string DamagedCopy(const kestrel::testsupport::TestFolder& folder, std::size_t offset, const std::string& bytes,
                        const std::string& name = "code_hdf4_NXtest.hdf") {
  std::ifstream in(KESTREL_TESTDATA_DIR "/nexus/" + name, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  all.replace(offset, bytes.size(), bytes);
  return folder.Write("damaged-" + name, all);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DamagedFile, Hdf4FileTheLibraryDiesOnEndsWithAMessage) {
  if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  kestrel::testsupport::TestFolder folder("kestrel_damaged4");
  // The first vdata header overwritten: the HDF4 library faults on it.
  const std::string file = DamagedCopy(folder, 27314, std::string("\xff\xff\xff\xff", 4));
  for (const char* command : {"tree ", "tree --load "}) {
    SCOPED_TRACE(command);
    const CliRun run = RunCli(command + file);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, file + ": the file is damaged (the HDF4 library failed on it)")) << run.err;
  }
}

TEST(DamagedFile, TheHdf4ProbeIsAProgramOfItsOwn) {
  // kestrel-hdf4-probe, started afresh for every HDF4 file: 0 for a file it
  // walked, 3 for one the library refuses, a signal where the library died.
  const std::string probe = std::string(KESTREL_BIN_DIR) + "/kestrel-hdf4-probe";
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "kestrel-hdf4-probe not built";
  kestrel::testsupport::TestFolder folder("kestrel_probe4");
  const std::string damaged = DamagedCopy(folder, 27314, std::string("\xff\xff\xff\xff", 4));
  const std::string text = folder.Write("text.hdf", "no HDF4 file");
  auto run = [&](const std::string& file) { return std::system(("'" + probe + "' '" + file + "' 30").c_str()); };
  EXPECT_EQ(run(KESTREL_TESTDATA_DIR "/nexus/code_hdf4_NXtest.hdf"), 0);
  const int refused = run(text);
  EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 3) << refused;
  const int died = run(damaged);
  EXPECT_FALSE(WIFEXITED(died) && (WEXITSTATUS(died) == 0 || WEXITSTATUS(died) == 3)) << died;
}

TEST(DamagedFile, GroupThatCannotBeReadFailsTheTree) {
  if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  kestrel::testsupport::TestFolder folder("kestrel_damagedgroup");
  const struct {
    const char* what;
    std::string file;
    const char* group;
    const char* listed;  // what could be read is still printed
  } cases[] = {
      // One byte of Root/entry/data's directory: the group lists only part
      // of its entries.
      {"HDF4 directory", DamagedCopy(folder, 6024, "9"), "Root/entry/data", "    data (NXdata)\n"},
      // One byte of an HDF5 object header: Root/entry/ch_data does not open.
      {"HDF5 object header", DamagedCopy(folder, 1962, "4", "code_hdf5_NXtest.h5"), "Root/entry",
       "    data (NXdata)\n"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"tree ", "tree --load "}) {
      SCOPED_TRACE(std::string(c.what) + ": " + command);
      const CliRun run = RunCli(command + c.file);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(Contains(run.err, "kestrel-cli tree: " + c.file + ": group " + c.group + " cannot be read"))
          << run.err;
      EXPECT_TRUE(Contains(run.out, c.listed)) << run.out;
    }
  }
  // The undamaged file: nothing to tell.
  const CliRun whole = RunCli(std::string("tree --load ") + KESTREL_TESTDATA_DIR "/nexus/code_hdf4_NXtest.hdf");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
}

}  // namespace
