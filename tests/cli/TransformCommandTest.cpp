// kestrel-cli transform: the Bragg reflections of a simulated crystal land
// at integer (h, k, l) of the HKL map; options reach the engine (size,
// copies, detectors, regions); bad input is refused with a message and no
// map file.
#include <gtest/gtest.h>
#include <hdf5.h>

#include "CliRun.h"
#include "MapFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/MapFileNexus.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::clitest::CliRun;
using kestrel::test::MapDataset;
using kestrel::test::ReadMapDataset;

CliRun Cli(const std::string& args) { return kestrel::clitest::RunCli(args); }

// One simulated crystal for every test: 240 frames, so that a reflection's
// frames lie 1.5 degrees of rotation apart.
class TransformCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kestrel::clitest::CliBuilt()) return;
    folder = kestrel::testsupport::NewFolder("kestrel_transformcli");
    fs::remove_all(folder);
    fs::create_directories(folder);
    kestrel::sim::SimulationSettings s;
    s.kind = kestrel::sim::SampleKind::Crystal;
    s.frames = 240;
    s.detectors = 2;
    s.out = (folder / "crystal.nxs").string();
    std::string error;
    if (kestrel::sim::SimulateMeasurement(s, error)) measurement = s.out;
  }
  static void TearDownTestSuite() { fs::remove_all(folder); }

  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    ASSERT_FALSE(measurement.empty()) << "the crystal could not be simulated";
    dir = folder / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    file = measurement;
  }

  std::string Out(const std::string& name) const { return (dir / name).string(); }

  static inline fs::path folder;
  static inline std::string measurement;
  fs::path dir;
  std::string file;
};

struct Map3 {
  std::size_t n1 = 0, n2 = 0, n3 = 0;
  std::vector<double> data, axis1, axis2, axis3;
  double At(std::size_t i, std::size_t j, std::size_t k) const { return data[i + n1 * (j + n2 * k)]; }
};

Map3 ReadMap3(const std::string& name) {
  Map3 m;
  const MapDataset data = ReadMapDataset(name, "Data");
  if (data.dims.size() != 3) return m;
  m.n3 = data.dims[0], m.n2 = data.dims[1], m.n1 = data.dims[2];  // slowest axis first in the file
  m.data = data.values;
  m.axis1 = ReadMapDataset(name, "Axes0").values;
  m.axis2 = ReadMapDataset(name, "Axes1").values;
  m.axis3 = ReadMapDataset(name, "Axes2").values;
  return m;
}

TEST_F(TransformCommand, BraggPeaksOfTheCrystalLandAtIntegerHkl) {
  const std::string out = Out("hkl.h5");
  const CliRun run = Cli("transform --type \"Reciprocal Space (3D)\" --size 241,241,61 " + file + " --out " + out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("241 x 241 x 61"), std::string::npos) << run.out;
  const Map3 m = ReadMap3(out);
  ASSERT_EQ(m.n1, 241u);
  ASSERT_EQ(m.axis3.size(), 61u);
  // The NeXus view names all three axes (the slowest first).
  kestrel::MapAnnotations notes;
  ASSERT_TRUE(kestrel::ReadMapAnnotations(out, notes));
  EXPECT_EQ(notes.axisNames, (std::vector<std::string>{"H", "K", "L"}));

  // The strongest local maxima (over their 3 x 3 x 3 neighbourhood) stand
  // for reflections: they lie at integer (h, k, l) within a cell and a half
  // (the frame nearest to a reflection shows it turned by up to 0.75
  // degrees, which moves (2, 3, 1) by 0.07 in k).
  struct Peak {
    double value;
    std::size_t i, j, k;
  };
  std::vector<Peak> peaks;
  for (std::size_t k = 1; k + 1 < m.n3; ++k)
    for (std::size_t j = 1; j + 1 < m.n2; ++j)
      for (std::size_t i = 1; i + 1 < m.n1; ++i) {
        const double v = m.At(i, j, k);
        if (!(v > 0)) continue;
        bool top = true;
        for (int dk = -1; dk <= 1 && top; ++dk)
          for (int dj = -1; dj <= 1 && top; ++dj)
            for (int di = -1; di <= 1 && top; ++di)
              if ((di || dj || dk) && m.At(i + di, j + dj, k + dk) > v) top = false;
        if (top) peaks.push_back({v, i, j, k});
      }
  std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.value > b.value; });
  ASSERT_GE(peaks.size(), 10u);
  const double stepH = m.axis1[1] - m.axis1[0], stepK = m.axis2[1] - m.axis2[0], stepL = m.axis3[1] - m.axis3[0];
  for (std::size_t p = 0; p < 10; ++p) {
    const double h = m.axis1[peaks[p].i], k = m.axis2[peaks[p].j], l = m.axis3[peaks[p].k];
    const std::string where = "peak " + std::to_string(p) + " at (" + std::to_string(h) + ", " + std::to_string(k) +
                              ", " + std::to_string(l) + ")";
    EXPECT_NEAR(h, std::round(h), 1.5 * stepH + 0.02) << where;
    EXPECT_NEAR(k, std::round(k), 1.5 * stepK + 0.02) << where;
    EXPECT_NEAR(l, std::round(l), 1.5 * stepL + 0.02) << where;
  }
}

TEST_F(TransformCommand, OptionsReachTheEngine) {
  // One detector of two: about half the pixels.
  const CliRun both = Cli("transform --type \"Angle Space (3D)\" --size 301,121,41 " + file + " --out " + Out("a.h5"));
  const CliRun one =
      Cli("transform --type \"Angle Space (3D)\" --size 301,121,41 --detectors ADET2 " + file + " --out " + Out("b.h5"));
  ASSERT_EQ(both.status, 0) << both.err;
  ASSERT_EQ(one.status, 0) << one.err;
  auto pixels = [](const std::string& out) { return std::atoll(out.substr(out.find(": ") + 2).c_str()); };
  EXPECT_EQ(pixels(both.out), 2 * pixels(one.out));
  // A two-dimensional type with its preset size: 2theta cells of one pixel
  // (the first detector's pixel of 0.1278 at 163.3 is 0.0448 degrees wide)
  // and 361 rows.
  const CliRun steps = Cli("transform --type \"TTH-Step Plot (Linear Det)\" --detectors ADET1 --tilt 0,0 " + file +
                           " --out " + Out("c.h5"));
  ASSERT_EQ(steps.status, 0) << steps.err;
  const int cells = static_cast<int>(130 / (std::atan(0.1278 / 163.3) * 57.29577951308232) + 1);
  EXPECT_NE(steps.out.find(std::to_string(cells) + " x 361)"), std::string::npos) << steps.out;
  EXPECT_EQ(ReadMapDataset(Out("c.h5"), "Data").dims, (std::vector<hsize_t>{361, static_cast<hsize_t>(cells)}));
}

TEST_F(TransformCommand, OlderTypesAndTheViewsOptionsAreReachable) {
  // Every older type makes its map: three axes for the area-detector types,
  // two for the linear-detector projections.
  struct Older {
    const char* type;
    std::size_t dims;
  } older[] = {{"_Old: Reciprocal Space (3D)", 3},         {"_Old: Oscillating (Rotation) Cystal", 3},
               {"_Old: Angle Space (3D)", 3},              {"_Old: TTH-Channel Plot (3D)", 3},
               {"_Old: Angle Space (Debye)", 3},           {"_Old: Angle Space (Linear Det)", 2},
               {"_Old: Reciprocal Space (Linear Det)", 2}, {"_Old: TTH-Step Plot (Linear Det)", 2}};
  // A short run of one detector is enough to tell a map from none.
  kestrel::sim::SimulationSettings s;
  s.kind = kestrel::sim::SampleKind::Crystal;
  s.frames = 24;
  s.detectors = 1;
  s.out = Out("short.nxs");
  std::string error;
  ASSERT_TRUE(kestrel::sim::SimulateMeasurement(s, error)) << error;
  for (const Older& t : older) {
    const std::string out = Out(std::string("older") + std::to_string(&t - older) + ".h5");
    const CliRun run =
        Cli(std::string("transform --type \"") + t.type + "\" --size 41,31,11 --rows 2,250 " + s.out + " --out " + out);
    ASSERT_EQ(run.status, 0) << t.type << "\n" << run.err;
    const MapDataset data = ReadMapDataset(out, "Data");
    ASSERT_EQ(data.dims.size(), t.dims) << t.type;
    EXPECT_EQ(data.dims.back(), 41u) << t.type;
    EXPECT_TRUE(std::any_of(data.values.begin(), data.values.end(), [](double v) { return v > 0; })) << t.type;
  }
  // N,M for a three-dimensional type keeps the preset Z (256).
  const CliRun twoSizes = Cli("transform --type \"Reciprocal Space (3D)\" --size 41,41 --detectors ADET1 " + file +
                              " --out " + Out("z.h5"));
  ASSERT_EQ(twoSizes.status, 0) << twoSizes.err;
  EXPECT_EQ(ReadMapDataset(Out("z.h5"), "Data").dims, (std::vector<hsize_t>{256, 41, 41}));
  // Reciprocal Angstrom: h and k both span 2 pi sqrt(3) / lambda, whatever
  // the lattice.
  const std::string hkl = "transform --type \"Reciprocal Space (3D)\" --size 41,41,41 --detectors ADET1 ";
  const CliRun plain = Cli(hkl + file + " --out " + Out("plain.h5"));
  const CliRun inverse = Cli(hkl + "--reciprocal-angstrom " + file + " --out " + Out("inverse.h5"));
  const CliRun flipped = Cli(hkl + "--flip horizontal " + file + " --out " + Out("flipped.h5"));
  ASSERT_EQ(plain.status + inverse.status + flipped.status, 0) << plain.err << inverse.err << flipped.err;
  auto span = [this](const std::string& name, const char* axis) {
    const std::vector<double> v = ReadMapDataset(Out(name), axis).values;
    return v.empty() ? 0.0 : v.back() - v.front();
  };
  EXPECT_NEAR(span("inverse.h5", "Axes0"), span("inverse.h5", "Axes1"), 1e-9);
  EXPECT_GT(std::abs(span("plain.h5", "Axes0") - span("plain.h5", "Axes1")), 1e-3);
  // The flip keeps the axes where they are and moves the data among them.
  for (const char* axis : {"Axes0", "Axes1", "Axes2"}) EXPECT_EQ(span("flipped.h5", axis), span("plain.h5", axis));
  EXPECT_NE(ReadMapDataset(Out("flipped.h5"), "Data").values, ReadMapDataset(Out("plain.h5"), "Data").values);
}

TEST_F(TransformCommand, RegionsOfAManipulationFileAreLeftOut) {
  // An inverse cuboid far from every reflection deletes every pixel: the
  // map stays empty.
  const std::string regions = Out("regions.xml");
  std::ofstream(regions) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manipulate>\n<delete>\n"
                            "<InvCuboid>\n<XAxis name=\"H\" from=\"9.0\" to=\"10.0\" />\n"
                            "<YAxis name=\"K\" from=\"9.0\" to=\"10.0\" />\n<ZAxis name=\"L\" from=\"9.0\" to=\"10.0\" />\n"
                            "</InvCuboid>\n</delete>\n</manipulate>\n";
  const std::string out = Out("none.h5");
  const CliRun run = Cli("transform --type \"Reciprocal Space (3D)\" --size 61,61,21 --copies 2 --regions " + regions + " " +
                         file + " --out " + out);
  ASSERT_EQ(run.status, 0) << run.err;
  const MapDataset data = ReadMapDataset(out, "Data");
  ASSERT_FALSE(data.values.empty());
  for (double v : data.values) ASSERT_EQ(v, 0.0);  // every cell empty
  // The measurement itself is never written.
  EXPECT_FALSE(kestrel::test::MapFileHas(file, "entry_1/Q4/ADET1/factor"));
}

TEST_F(TransformCommand, BadInputIsRefusedWithAMessage) {
  const std::string notXml = Out("regions.txt");
  std::ofstream(notXml) << "this is no XML <<<";
  const std::string otherXml = Out("efficiency.xml");
  std::ofstream(otherXml) << "<efficiency><delete><Sphere/></delete></efficiency>";
  struct Row {
    std::string args;
    int status;
    std::string message;
  } rows[] = {
      {"transform --type HKL " + file + " --out " + Out("x.h5"), 2, "no transformation type"},
      {"transform --type \"Reciprocal Space (3D)\" --wavelength 0 " + file + " --out " + Out("x.h5"), 1,
       "wavelength"},
      {"transform --type \"Reciprocal Space (3D)\" --size 100000,100000,5000 " + file + " --out " + Out("x.h5"), 1,
       "does not fit into the memory"},
      {"transform --type \"Angle Space (Linear Det)\" --size 1,10 " + file + " --out " + Out("x.h5"), 1,
       "at least 2 x 2"},
      {"transform --type \"Reciprocal Space (3D)\" --regions " + notXml + " " + file + " --out " + Out("x.h5"), 1,
       "Can not load file."},
      // An XML file of another kind, and regions with a type that has none.
      {"transform --type \"Reciprocal Space (3D)\" --regions " + otherXml + " " + file + " --out " + Out("x.h5"), 1,
       "<efficiency>"},
      {"transform --type \"Angle Space (3D)\" --regions " + otherXml + " " + file + " --out " + Out("x.h5"), 2,
       "leaves out no regions"},
      // A run variable that is not there: no map turned by 0 degrees.
      {"transform --type \"Reciprocal Space (3D)\" --run-variable /sample/no_such_axis/value " + file + " --out " +
           Out("x.h5"),
       1, "run variable"},
      {"transform --type \"Reciprocal Space (3D)\" --flip sideways " + file + " --out " + Out("x.h5"), 2, "--flip"},
      {"transform --type \"_Old: Angle Space (Linear Det)\" --rows 9,3 " + file + " --out " + Out("x.h5"), 2,
       "--rows"},
      {"transform --type \"Reciprocal Space (3D)\" --detectors ADET9 " + file + " --out " + Out("x.h5"), 2,
       "no detector"},
      {"transform --type \"Reciprocal Space (3D)\" --size 0,3,3 " + file + " --out " + Out("x.h5"), 2, "--size"},
      {"transform --type \"Reciprocal Space (3D)\" " + Out("missing.nxs") + " --out " + Out("x.h5"), 1, ""},
  };
  for (const Row& row : rows) {
    const CliRun run = Cli(row.args);
    EXPECT_EQ(run.status, row.status) << row.args << "\n" << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << row.args << "\n" << run.err;
    EXPECT_FALSE(fs::exists(Out("x.h5"))) << row.args;
  }
}

}  // namespace

// The map file tells where it came from, and the Plover file exported from
// it names the view's monitor and the run variable as the window's does.
TEST_F(TransformCommand, TheMapNamesItsOriginAndThePloverHeaderItsMonitorAndAxes) {
  const std::string out = Out("angles.h5"), plover = Out("angles.plv");
  auto run = Cli("transform --type 'Angle Space (Linear Det)' --size 200,60 '" + file + "' --out '" + out + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  double monitor = 0.0;
  std::vector<std::string> texts;
  {
    const hid_t f = H5Fopen(out.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t a = H5Aopen(f, "monitor", H5P_DEFAULT);
    EXPECT_GE(H5Aread(a, H5T_NATIVE_DOUBLE, &monitor), 0);
    H5Aclose(a);
    for (const char* path : {"/entry/process/command", "/entry/process/input_file", "/entry/data/OMGS"}) {
      const hid_t d = H5Dopen2(f, path, H5P_DEFAULT);
      EXPECT_GE(d, 0) << path;
      const hid_t type = H5Dget_type(d);
      std::string text(H5Tget_class(type) == H5T_STRING ? H5Tget_size(type) : 0, '\0');
      if (!text.empty()) H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data());
      texts.push_back(text.c_str());
      H5Tclose(type);
      H5Dclose(d);
    }
    H5Fclose(f);
  }
  EXPECT_GT(monitor, 1.0);
  EXPECT_EQ(texts[0].rfind("kestrel-cli transform --type 'Angle Space (Linear Det)' --size 200,60 ", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1], fs::path(file).lexically_normal().string());

  run = Cli("export '" + out + "' --format plover --out '" + plover + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(plover, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char mon[128];
  std::snprintf(mon, sizeof mon, "\r\nMON %f %f 0.0000\r\n", monitor, monitor);
  EXPECT_NE(text.find(mon), std::string::npos) << text.substr(0, 800);
  std::snprintf(mon, sizeof mon, "\r\nMM1  MON=%d\r\n", static_cast<int>(monitor));
  EXPECT_NE(text.find(mon), std::string::npos);
  EXPECT_NE(text.find("\r\nSETV STEP=  OMGS\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Y-Achse"), std::string::npos);
}
