/*
 * Runs the built kestrel-cli through the shell with "simulate" arguments and checks only its exit
 * status, with all output discarded. Usage errors must give 2, a refused write 1, and success 0.
 * The test is skipped when the binary has not been built.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

// KESTREL_BIN_DIR comes from the build. The arguments reach the shell unquoted, so they must not
// need quoting. std::system returns a wait status; a process that did not exit normally, such as
// one killed by a signal, maps to -1.
int RunSimulate(const std::string& args) {
  const std::string cli = std::string(KESTREL_BIN_DIR) + "/kestrel-cli";
  const int status = std::system((cli + " simulate " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SimulateCommand, ExitCodes) {
  if (!fs::exists(std::string(KESTREL_BIN_DIR) + "/kestrel-cli")) GTEST_SKIP() << "kestrel-cli not built";
  const fs::path dir = kestrel::testsupport::CurrentTestFolder("kestrel_simcli");
  // Empties the folder, so files from an earlier run of this test cannot change the outcomes
  // below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string out = (dir / "m.nxs").string();

  struct Case {
    std::string args;
    int code;
  };
  // Every case expects 2 except the path inside the nonexistent folder "no", which is a valid
  // request that fails at write time and expects 1.
  const Case bad[] = {
      {"--out " + out, 2},                                   // no kind
      {"--kind crystal", 2},                                 // no output
      {"--kind glass --out " + out, 2},                      // unknown kind
      {"--kind powder --frames 0 --out " + out, 2},          // out of range
      {"--kind powder --frames 12x --out " + out, 2},        // not a number
      {"--kind powder --detectors 99 --out " + out, 2},
      {"--kind powder --seed -1 --out " + out, 2},
      {"--kind powder --out " + out + " --frames", 2},       // missing value
      {"--kind powder --colour red --out " + out, 2},        // unknown option
      {"--kind powder --out " + (dir / "no" / "m.nxs").string(), 1},  // unwritable
      {"--kind powder --distance -5 --out " + out, 2},       // geometry out of range
      {"--kind powder --distance far --out " + out, 2},
      {"--kind powder --beam 128 --out " + out, 2},          // one number of two
      {"--kind powder --pixel-size 0.1,x --out " + out, 2},
      {"--kind powder --wavelength 50 --out " + out, 2},
      {"--kind powder --angle-step 45 --out " + out, 2},
      {"--kind powder --detectors 2 --detector-angles 30 --out " + out, 2},
      {"--kind powder --detector-angles 30,abc --out " + out, 2},
  };
  for (const Case& c : bad) EXPECT_EQ(RunSimulate(c.args), c.code) << c.args;
  // No refused run may leave m.nxs behind.
  EXPECT_FALSE(fs::exists(out));

  EXPECT_EQ(RunSimulate("--kind powder --frames 2 --detectors 1 --hdf4 --seed 9 --out " + out), 0);
  EXPECT_TRUE(fs::exists(out));
  // m.nxs now exists, so this run must fail with 1 and leave the earlier file in place.
  EXPECT_EQ(RunSimulate("--kind powder --frames 2 --detectors 1 --out " + out), 1);  // never replaced
  // Every geometry option at once, with two detector angles for two detectors, written to g.nxs so
  // the existing m.nxs does not refuse it.
  EXPECT_EQ(RunSimulate("--kind powder --frames 2 --detectors 2 --distance 160 --beam 130,75 --pixel-size "
                        "0.1277,0.1277 --wavelength 2.36 --recorded-wavelength 2.35 --detector-angles 35,80 "
                        "--angle-step 1 --out " + (dir / "g.nxs").string()),
            0);
  fs::remove_all(dir);
}
