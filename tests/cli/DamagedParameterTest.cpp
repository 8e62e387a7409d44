// kestrel-cli powder, project, transform and copy on measurements whose
// parameters are damaged: a value made NaN or infinite, a dataset that cannot
// be read or has a type without numbers, an item or a group taken away. A
// present but unusable item fails the run naming the file, the item and the
// reason; --allow-defaults (or, where frames are left out, --allow-partial)
// lets the run go on, saying what stood in and recording it in the map file.
// An item the file lacks lets its default stand in, and stderr says so.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Hdf5Fixture.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;
using kestrel::clitest::RunCli;
using kestrel::test::MakeUnreadable;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Opens the file for writing, hands it to `edit`, closes it.
bool EditFile(const std::string& file, const std::function<bool(hid_t)>& edit) {
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  const bool ok = edit(f);
  return H5Fclose(f) >= 0 && ok;
}

// Element `index` of the dataset at `path` becomes `value`.
bool SetElement(const std::string& file, const char* path, int index, double value) {
  return EditFile(file, [&](hid_t f) {
    const hid_t set = H5Dopen2(f, path, H5P_DEFAULT);
    if (set < 0) return false;
    const hid_t space = H5Dget_space(set);
    std::vector<double> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    bool ok = index < static_cast<int>(values.size()) &&
              H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
    if (ok) {
      values[static_cast<std::size_t>(index)] = value;
      ok = H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
    }
    H5Sclose(space);
    H5Dclose(set);
    return ok;
  });
}


// The dataset is replaced by one of a compound type (a number and an int).
bool MakeCompound(const std::string& file, const char* path) {
  return EditFile(file, [&](hid_t f) {
    if (H5Ldelete(f, path, H5P_DEFAULT) < 0) return false;
    struct Pair {
      double value;
      int flag;
    } pair{163.3, 1};
    const hid_t type = H5Tcreate(H5T_COMPOUND, sizeof(Pair));
    H5Tinsert(type, "value", HOFFSET(Pair, value), H5T_NATIVE_DOUBLE);
    H5Tinsert(type, "flag", HOFFSET(Pair, flag), H5T_NATIVE_INT);
    const hsize_t one = 1;
    const hid_t space = H5Screate_simple(1, &one, nullptr);
    const hid_t set = H5Dcreate2(f, path, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = set >= 0 && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &pair) >= 0;
    if (set >= 0) H5Dclose(set);
    H5Sclose(space);
    H5Tclose(type);
    return ok;
  });
}

bool Remove(const std::string& file, const char* path) {
  return EditFile(file, [&](hid_t f) { return H5Ldelete(f, path, H5P_DEFAULT) >= 0; });
}

// A root attribute of a map file as text ("" when it is missing).
std::string MapAttribute(const std::string& file, const char* name) {
  std::string text;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return text;
  if (H5Aexists(f, name) > 0) {
    const hid_t attr = H5Aopen(f, name, H5P_DEFAULT);
    const hid_t type = H5Aget_type(attr);
    text.resize(H5Tget_size(type));
    H5Aread(attr, type, text.data());
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    H5Tclose(type);
    H5Aclose(attr);
  }
  H5Fclose(f);
  return text;
}

const char* kPowder = "powder";
const char* kProject = "project --mode 8 --size 32,32";
const char* kTransform = "transform --type \"Reciprocal Space (3D)\" --size 21,21,5";
const char* kCopy = "copy --detectors all";

class DamagedParameter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    kestrel::sim::SimulationSettings s;
    s.kind = kestrel::sim::SampleKind::Crystal;
    s.frames = 3;
    s.detectors = 2;
    s.out = folder.File("whole.nxs");
    std::string error;
    ASSERT_TRUE(kestrel::sim::SimulateMeasurement(s, error)) << error;
  }

  // A copy of the whole measurement named as a user would name it.
  std::string Copy(const std::string& name) {
    const std::string file = folder.File(name);
    fs::copy_file(folder.File("whole.nxs"), file, fs::copy_options::overwrite_existing);
    return file;
  }

  // "kestrel-cli COMMAND [OPTIONS] FILE" (with --out for the map commands).
  CliRun Run(const std::string& command, const std::string& file, const std::string& options = "") {
    std::string line = command;
    if (!options.empty()) line += " " + options;
    line += " " + file;
    fs::remove(out);
    if (command != kPowder) line += " --out " + out;
    return RunCli(line);
  }

  kestrel::testsupport::TestFolder folder{"kestrel_damagedparam"};
  std::string out = folder.File("map.h5");
};

TEST_F(DamagedParameter, AnUnusableItemFailsTheRunNamingFileItemAndReason) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> damage;
    const char* item;    // as named on stderr
    const char* reason;  // part of the reason
    std::vector<const char*> failing;  // commands that fail
    std::vector<const char*> unaffected;  // commands that do not use the item
    const char* allow;  // the option that lets the run go on
  };
  const Case cases[] = {
      {"NaN distance", [](const std::string& f) { return SetElement(f, "/entry_1/Q4/ADET1/distance", 0, NAN); },
       "Root/entry_1/Q4/ADET1/distance", "is not a finite number (nan)", {kPowder, kProject, kTransform}, {kCopy},
       "--allow-defaults"},
      {"infinite pixel size",
       [](const std::string& f) { return SetElement(f, "/entry_1/Q4/ADET2/x_pixel_size", 0, INFINITY); },
       "Root/entry_1/Q4/ADET2/x_pixel_size", "is not a finite number (inf)", {kPowder, kTransform}, {},
       "--allow-defaults"},
      {"NaN detector angle",
       [](const std::string& f) { return SetElement(f, "/entry_1/Q4/ADET1/polar_angle", 1, NAN); },
       "Root/entry_1/Q4/ADET1/polar_angle", "element 1 is not a finite number (nan)", {kPowder, kProject}, {},
       "--allow-partial"},
      {"NaN lattice length",
       [](const std::string& f) { return SetElement(f, "/entry_1/sample/unit_cell", 0, NAN); },
       "Root/entry_1/sample/unit_cell[0]", "is not a finite number (nan)", {kTransform, kProject}, {kPowder},
       "--allow-defaults"},
      {"-Inf wavelength",
       [](const std::string& f) { return SetElement(f, "/entry_1/Q4/monochromator/wavelength", 0, -INFINITY); },
       "Root/entry_1/Q4/monochromator/wavelength", "is not a finite number (-inf)", {kTransform}, {kPowder},
       "--allow-defaults"},
      {"NaN flat-cone angle",
       [](const std::string& f) { return SetElement(f, "/entry_1/Q4/flat_cone_angle/value", 2, NAN); },
       "Root/entry_1/Q4/flat_cone_angle/value", "element 2 is not a finite number (nan)", {kTransform, kProject},
       {kPowder}, "--allow-defaults"},
      {"NaN omega_sample",
       [](const std::string& f) { return SetElement(f, "/entry_1/sample/cross_cradle/omega_sample", 0, NAN); },
       "Root/entry_1/sample/cross_cradle/omega_sample", "element 0 is not a finite number (nan)", {kTransform},
       {kPowder}, "--allow-defaults"},
      {"unreadable distance", [](const std::string& f) { return MakeUnreadable(f, "/entry_1/Q4/ADET2/distance"); },
       "Root/entry_1/Q4/ADET2/distance", "is not available", {kPowder, kTransform}, {}, "--allow-defaults"},
      {"compound reference channel",
       [](const std::string& f) { return MakeCompound(f, "/entry_1/Q4/ADET1/x_pixel_offset"); },
       "Root/entry_1/Q4/ADET1/x_pixel_offset", "data type has no conversion", {kPowder, kTransform}, {},
       "--allow-defaults"},
      {"unreadable monitor", [](const std::string& f) { return MakeUnreadable(f, "/entry_1/monitor/data"); },
       "Root/entry_1/monitor/data", "is not available", {kPowder, kCopy, kTransform}, {}, "--allow-defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Copy("run 17.nxs");
    ASSERT_TRUE(c.damage(file));
    for (const char* command : c.failing) {
      SCOPED_TRACE(command);
      const CliRun refused = Run(command, "'" + file + "'");
      EXPECT_EQ(refused.status, 1) << refused.err;
      EXPECT_TRUE(Contains(refused.err, file + ": " + c.item)) << refused.err;
      EXPECT_TRUE(Contains(refused.err, c.reason)) << refused.err;
      EXPECT_TRUE(Contains(refused.err, c.allow)) << refused.err;
      EXPECT_EQ(refused.out, "");
      EXPECT_FALSE(fs::exists(out));

      const CliRun allowed = Run(command, "'" + file + "'", c.allow);
      EXPECT_EQ(allowed.status, 0) << allowed.err;
      EXPECT_TRUE(Contains(allowed.err, c.item)) << allowed.err;
      EXPECT_TRUE(Contains(allowed.err, "as allowed")) << allowed.err;
      if (command != kPowder) {
        EXPECT_TRUE(Contains(MapAttribute(out, "stand_ins"), c.item)) << MapAttribute(out, "stand_ins");
      }
    }
    for (const char* command : c.unaffected) {
      SCOPED_TRACE(command);
      const CliRun run = Run(command, "'" + file + "'");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_FALSE(Contains(run.err, c.item)) << run.err;
    }
  }
}

TEST_F(DamagedParameter, AnAbsentItemLetsItsDefaultStandInAndSaysSo) {
  const std::string file = Copy("older.nxs");
  ASSERT_TRUE(Remove(file, "/entry_1/Q4/ADET1/x_pixel_offset"));
  const CliRun run = Run(kPowder, file);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, file + ": Root/entry_1/Q4/ADET1/x_pixel_offset (or x_offset[1]) "
                                       "(Reference Channel X of ADET1) is absent; the default 128 stands in"))
      << run.err;
  EXPECT_NE(run.out, "");
  const CliRun map = Run(kProject, file);
  EXPECT_EQ(map.status, 0) << map.err;
  EXPECT_TRUE(Contains(MapAttribute(out, "stand_ins"), "x_pixel_offset")) << MapAttribute(out, "stand_ins");
}

TEST_F(DamagedParameter, WithoutASampleGroupTheFlatConePlaneIsNotComputed) {
  const std::string file = Copy("nosample.nxs");
  ASSERT_TRUE(Remove(file, "/entry_1/sample"));
  const CliRun run = Run(kProject, file);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "the sample's rotation axis) is absent")) << run.err;
  EXPECT_TRUE(Contains(run.err, "frames that could not be computed")) << run.err;
  EXPECT_FALSE(fs::exists(out));
  // Partial results allowed, still nothing is computed: no map either.
  const CliRun partial = Run(kProject, file, "--allow-partial");
  EXPECT_EQ(partial.status, 1) << partial.err;
  EXPECT_TRUE(Contains(partial.err, "nothing was computed")) << partial.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(DamagedParameter, CopyOfAnUnreadableDetectorFailsUnlessPartialResultsAreAllowed) {
  const std::string file = Copy("run.nxs");
  ASSERT_TRUE(MakeUnreadable(file, "/entry_1/Q4/ADET2/data"));
  const CliRun refused = Run(kCopy, file);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "Root/entry_1/Q4/ADET2/data")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "the result lacks requested data")) << refused.err;
  EXPECT_FALSE(fs::exists(out));
  const CliRun partial = Run(kCopy, file, "--allow-partial");
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_TRUE(Contains(MapAttribute(out, "lacks"), "frame")) << MapAttribute(out, "lacks");
}

}  // namespace

namespace {

TEST_F(DamagedParameter, CutOfAMapWhoseValuesCannotBeReadFails) {
  const CliRun made = Run(kProject, Copy("run.nxs"));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string map = folder.File("plane.h5");
  fs::rename(out, map);
  const std::string cut = "cut '" + map + "' Root/Data --from 2,2 --to 20,20 --points 5";
  const CliRun whole = RunCli(cut);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_TRUE(MakeUnreadable(map, "/Data"));
  const CliRun damaged = RunCli(cut);
  EXPECT_EQ(damaged.status, 1) << damaged.err;
  EXPECT_TRUE(Contains(damaged.err, map + ": Root/Data cannot be read")) << damaged.err;
  EXPECT_EQ(damaged.out, "");
}

}  // namespace

namespace {

// The efficiency and the alignment fit compute with every frame of every
// detector: frames that cannot be read, or a detector angle the file holds
// but that cannot be used, fail the run naming file, item and reason. The
// fit leaves the frames of such an angle out only with --allow-partial; the
// efficiency, which has no such option, does not point to one.
TEST_F(DamagedParameter, TheFitsFailOnFramesOrAnglesTheyCannotUse) {
  const std::string eff = folder.File("eff.xml");
  const std::string fit = folder.File("fit.xml");
  const std::string evaluate = folder.Write("evaluate.xml", "<Q4Fit><MaxInterations value=\"0\"/></Q4Fit>");
  const std::string fitAlignment = "fit-alignment --settings '" + evaluate + "' --peaks 3.1 --threads 1 ";

  const std::string unread = Copy("run.nxs");
  ASSERT_TRUE(MakeUnreadable(unread, "/entry_1/Q4/ADET2/data"));
  CliRun run = RunCli("efficiency --threads 1 '" + unread + "' --out '" + eff + "'");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "kestrel-cli efficiency: ADET2: \"Root/entry_1/Q4/ADET2/data\" of run.nxs cannot be read: "))
      << run.err;
  EXPECT_FALSE(fs::exists(eff));

  const std::string angle = Copy("angle.nxs");
  ASSERT_TRUE(SetElement(angle, "/entry_1/Q4/ADET1/polar_angle", 1, NAN));
  const std::string finding =
      angle + ": Root/entry_1/Q4/ADET1/polar_angle (the angle of ADET1) cannot be used: its element 1 is not a finite "
              "number (nan)";
  run = RunCli(fitAlignment + "'" + angle + "' --out '" + fit + "'");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "kestrel-cli fit-alignment: " + finding +
                                    "; nothing was computed (--allow-partial leaves out the frames that need it)"))
      << run.err;
  EXPECT_FALSE(fs::exists(fit));
  run = RunCli(fitAlignment + "--allow-partial '" + angle + "' --out '" + fit + "'");
  EXPECT_TRUE(Contains(run.err, finding + "; the frames that need it are left out, as allowed")) << run.err;
  EXPECT_TRUE(Contains(run.out, "Q4 Alignment")) << run.out.substr(0, 400);

  run = RunCli("efficiency --threads 1 '" + angle + "' --out '" + eff + "'");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "kestrel-cli efficiency: " + finding + "; nothing was computed (no default stands in for it)"))
      << run.err;
  EXPECT_FALSE(fs::exists(eff));
}

}  // namespace
