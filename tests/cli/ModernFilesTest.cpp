// kestrel-cli on files as today's HDF5 writers make them: 64-bit integers,
// compressed datasets (and one whose filter is missing), text values with
// line breaks.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Hdf5Fixture.h"

namespace {

using kestrel::test::Hdf5Writer;
using kestrel::test::PassThroughFilter;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool with `environment` (assignments, may be empty) in front; a
// run that hangs is ended after five minutes and fails with status 124.
ToolRun Cli(const std::string& args, const std::string& environment = "") {
  static const std::string errFile = kestrel::test::ScratchDir("cli_stderr") + "/stderr.txt";
  ToolRun run;
  const std::string command =
      environment + " timeout 300 " + kestrel::clitest::CliPath() + " " + args + " 2>" + errFile;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return run;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Element k of the 64-bit frames [2, 3, 4]: (k - 5) * 1000000007, beyond the
// 32-bit range for every k but 5 and still exact in a double.
std::int64_t Frame64(std::size_t k) { return (static_cast<std::int64_t>(k) - 5) * 1000000007LL; }

// Element i of the compressed frames [2, 8, 8]: (i * 7) % 23.
std::vector<std::int32_t> Counts() {
  std::vector<std::int32_t> counts(128);
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::int32_t>((i * 7) % 23);
  return counts;
}

class ModernFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::test::ScratchDir("modern");
    file = dir + "/modern.h5";
    PassThroughFilter filter;  // only while writing: no reader has it
    ASSERT_TRUE(filter.ok());
    Hdf5Writer w(file);
    hid_t entry = w.Group(w.root(), "entry", "NXentry");
    w.StringAttr(entry, "title", "Run 7\nsecond line\r\n");
    w.Strings(entry, "notes", {}, {"a\tb\nc"}, false);
    std::vector<std::int64_t> frames(24);
    for (std::size_t k = 0; k < frames.size(); ++k) frames[k] = Frame64(k);
    w.Int64s(entry, "counts64", {2, 3, 4}, frames);
    w.Int64s(entry, "line64", {3}, {4, 9, 40000000000LL});
    w.Uint64s(entry, "u64", {3}, {0, 4294967296ull, 18446744073709551615ull});
    ASSERT_TRUE(w.FilteredInts(entry, "lz4", {2, 8, 8}, Counts(), kestrel::test::kLz4Filter));
    ASSERT_TRUE(w.FilteredInts(entry, "blosc", {2, 8, 8}, Counts(), kestrel::test::kBloscFilter));
    ASSERT_TRUE(w.FilteredInts(entry, "missing", {2, 8, 8}, Counts(), PassThroughFilter::kId));
  }

  std::string dir, file;
};

const std::string kMissingReason =
    "the HDF5 filter \"kestrel test filter\" (id 511) is not available (no plugin for it is installed)";

TEST_F(ModernFiles, SixtyFourBitIntegersListValueCopyAndPlot) {
  ToolRun run = Cli("tree --load " + file);
  EXPECT_TRUE(Contains(run.out, "    counts64 (NX_INT64) [2,3,4] ... in memory ... \n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "    line64 (NX_INT64[3]) = [4 9 40000000000]\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "    u64 (NX_UINT64[3]) = [0 4294967296 18446744073709551615]\n")) << run.out;

  run = Cli("value " + file + " Root/entry/counts64[23]");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "18000000126\n");  // (23 - 5) * 1000000007
  run = Cli("value " + file + " Root/entry/u64[1]");
  EXPECT_EQ(run.out, "4294967296\n");

  // The line view's curve: value and its error sqrt(value).
  run = Cli("curve " + file + " Root/entry/line64");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "              0 \t               4 \t               2\n"
            "              1 \t               9 \t               3\n"
            "              2 \t           4e+10 \t          200000\n");

  // Frames copied into a map: without a monitor every cell is its element.
  const std::string map = dir + "/copy64.h5";
  run = Cli("copy " + file + " Root/entry/counts64 --out " + map);
  ASSERT_EQ(run.status, 0) << run.err;
  hid_t out = H5Fopen(map.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(out, 0);
  hid_t data = H5Dopen2(out, "Data", H5P_DEFAULT);
  ASSERT_GE(data, 0);
  hid_t space = H5Dget_space(data);
  ASSERT_EQ(H5Sget_simple_extent_npoints(space), 24);
  std::vector<double> cells(24);
  H5Dread(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, cells.data());
  H5Sclose(space);
  H5Dclose(data);
  H5Fclose(out);
  for (std::size_t k = 0; k < cells.size(); ++k) EXPECT_EQ(cells[k], static_cast<double>(Frame64(k))) << k;
}

TEST_F(ModernFiles, CompressedDataLoadAndAMissingFilterIsAClearFailure) {
  // Element 77 of either compressed stack: (77 * 7) % 23 = 10. Also when a
  // plugin path set for other programs replaces the library's default.
  for (const char* environment : {"", "HDF5_PLUGIN_PATH=/nonexistent"}) {
    SCOPED_TRACE(environment);
    for (const char* name : {"lz4", "blosc"}) {
      const ToolRun run = Cli("value " + file + " Root/entry/" + name + "[77]", environment);
      EXPECT_EQ(run.status, 0) << name << ": " << run.err;
      EXPECT_EQ(run.out, "10\n") << name;
    }
  }

  const std::string message = "Dataset \"Root/entry/missing\" of modern.h5 cannot be read: " + kMissingReason + ".";
  ToolRun run = Cli("value " + file + " Root/entry/missing[3]");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, message)) << run.err;

  run = Cli("tree --load " + file);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "    missing (NX_INT32) [2,8,8] ... load failed: " + kMissingReason + " ... \n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "    lz4 (NX_INT32) [2,8,8] ... in memory ... \n")) << run.out;
  EXPECT_TRUE(Contains(run.err, message)) << run.err;

  // Without --load nothing is read, so nothing fails.
  EXPECT_EQ(Cli("tree " + file).status, 0);
}

TEST_F(ModernFiles, LineBreaksInTextsKeepOneLinePerTreeItem) {
  const ToolRun run = Cli("tree " + file);
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.out, "    #title (NX_CHAR) = Run 7\\nsecond line\\r\\n\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "    notes (NX_CHAR[5]) = [a \\t b \\n c]\n")) << run.out;
  // Root, entry, title, notes, counts64, line64, u64, lz4, blosc, missing.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 10) << run.out;
}

// Links that lead nowhere stay in the tree and say where they point; a path
// that names nothing fails with the reason, while a record that exists
// without a value still prints as such.
TEST_F(ModernFiles, BrokenLinksShowAndPathsThatNameNothingFail) {
  const std::string linked = dir + "/links.h5";
  {
    Hdf5Writer w(linked);
    hid_t entry = w.Group(w.root(), "entry", "NXentry");
    w.Ints(entry, "x", {1}, {7});
    H5Lcreate_external("gone.nxs", "/entry/data", entry, "elsewhere", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_external("modern.h5", "/entry/nothing", entry, "no_object", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_external("modern.h5", "/entry/line64", entry, "line", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_soft("/entry/none", entry, "dangling", H5P_DEFAULT, H5P_DEFAULT);
  }
  ToolRun run = Cli("tree " + linked);
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* line : {
           "    dangling (NX_CHAR) =  ... load failed: broken link to /entry/none (no such object in the file) ... ]\n",
           "    elsewhere (NX_CHAR) =  ... load failed: broken external link to gone.nxs:/entry/data (the file is not "
           "found) ... ]\n",
           "    line (NX_INT64[3]) = [4 9 40000000000]\n",
           "    no_object (NX_CHAR) =  ... load failed: broken external link to modern.h5:/entry/nothing (the file does "
           "not hold that object or cannot be read) ... ]\n"}) {
    EXPECT_TRUE(Contains(run.out, line)) << line << run.out;
  }

  // Read whole, the broken links are named with their reasons, each once.
  run = Cli("tree --load " + linked);
  EXPECT_EQ(run.status, 1);
  for (const char* line :
       {"Dataset \"Root/entry/elsewhere\" of links.h5 cannot be read: broken external link to gone.nxs:/entry/data "
        "(the file is not found).\n",
        "Dataset \"Root/entry/dangling\" of links.h5 cannot be read: broken link to /entry/none (no such object in "
        "the file).\n",
        "3 dataset(s) could not be read\n"}) {
    EXPECT_TRUE(Contains(run.err, line)) << line << run.err;
    EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << line << run.err;
  }

  struct Case {
    const char* command;
    const char* path;
    int status;
    const char* out;
    const char* err;  // a part of stderr
  };
  const Case cases[] = {
      {"value", "Root/entry/nope", 1, "", "links.h5: no node or attribute Root/entry/nope in the file"},
      {"text", "Root/entry/nope", 1, "", "no node or attribute Root/entry/nope"},
      {"value", "Root/entry:nope[2]", 1, "", "no node or attribute Root/entry:nope[2]"},
      {"value", "Root/entry", 0, "EMPTY\n", ""},  // a group: there, without a value
      {"text", "Root/entry", 0, "NXentry\n", ""},  // a group's text is its class
      {"value", "Root/entry/x", 0, "7\n", ""},
      {"value", "Root/entry/line[2]", 0, "40000000000\n", ""},  // through a link that leads somewhere
      {"value", "Root/entry/line[99]", 1, "", "index 99 is not one of them"},  // beyond its elements
      {"value", "Root/entry/elsewhere", 1, "",
       "Dataset \"Root/entry/elsewhere\" of links.h5 cannot be read: broken external link to gone.nxs:/entry/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    run = Cli(std::string(c.command) + " " + linked + " '" + c.path + "'");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
}

}  // namespace
