// kestrel-cli project: the cells of the map file of row sums, row sums per
// frame, per-detector diffractograms and the 2theta maps against the run
// variable and against the frame, for a small measurement whose pixels,
// monitors and angles are chosen so that every expected cell follows by hand
// from the projection rules.
#include <gtest/gtest.h>

#include "CliRun.h"
#include "MapFileReader.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "simulate/NexusWriter.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

using kestrel::test::MapDataset;
using kestrel::test::ReadMapDataset;

constexpr int kFrames = 4;
// Monitor of each frame; the map file scales by the first one.
const std::vector<std::int32_t> kMonitor = {2, 4, 5, 8};
constexpr double kFileMonitor = 2.0;
// The run variable (the sample's rotation angle), not in frame order.
const std::vector<double> kRun = {20.0, 0.0, 30.0, 10.0};

// ADET1: 4 columns x 3 rows, active window columns 1 .. 3, every row.
double Counts1(int f, int x, int y) { return 100 * f + 10 * y + x + 1; }
// ADET2 and ADET3: 3 x 3 pixels with the reference channel (1, 1); their
// active window is the reference row alone, where a pixel's scattering angle
// is the detector angle plus asin((x - 1) * pixel size X / distance):
// ADET2 (size 1, distance 2) -30, 0 and +30 degrees, ADET3 (size 2 sqrt 2,
// distance 4) -45, 0 and +45 degrees.
double Counts2(int f, int x, int y) { return 5 + 13 * f + 3 * x + 17 * y; }
double Counts3(int f, int x, int y) { return 9 + 2 * f + 5 * x + 17 * y; }
double Angle2(int f) { return 40.25 + f; }
double Angle3(int f) { return 100.5 + f; }
const double kOffset2[3] = {-30.0, 0.0, 30.0};
const double kOffset3[3] = {-45.0, 0.0, 45.0};

// One pixel of the reference rows: frame, column, scattering angle, counts.
struct AnglePixel {
  int frame, x;
  double twoTheta, counts;
};

std::vector<AnglePixel> ReferenceRow(int detector) {
  std::vector<AnglePixel> pixels;
  for (int f = 0; f < kFrames; ++f)
    for (int x = 0; x < 3; ++x) {
      if (detector == 2)
        pixels.push_back({f, x, Angle2(f) + kOffset2[x], Counts2(f, x, 1)});
      else
        pixels.push_back({f, x, Angle3(f) + kOffset3[x], Counts3(f, x, 1)});
    }
  return pixels;
}

// A map as the file should hold it: summed values and weights per cell, the
// datasets' shape (slowest axis first) and the axis coordinates.
struct ExpectedMap {
  std::vector<hsize_t> dims;
  std::vector<double> value, weight;
  std::vector<std::vector<double>> axes;

  ExpectedMap(std::vector<hsize_t> shape, std::vector<std::vector<double>> axisValues)
      : dims(std::move(shape)), axes(std::move(axisValues)) {
    std::size_t n = 1;
    for (hsize_t d : dims) n *= d;
    value.assign(n, 0.0);
    weight.assign(n, 0.0);
  }
  void Add(std::size_t cell, double v, double w) {
    value.at(cell) += v;
    weight.at(cell) += w;
  }
  // "Data": value / weight x monitor, 0 for a cell nothing reached.
  double Data(std::size_t i) const { return weight[i] != 0.0 ? value[i] / weight[i] * kFileMonitor : 0.0; }
  // "Sigma": sqrt(value + 1) x monitor / weight where both are above 0.
  double Sigma(std::size_t i) const {
    return value[i] > 0.0 && weight[i] > 0.0 ? std::sqrt(value[i] + 1.0) * kFileMonitor / weight[i] : 1.0;
  }
};

std::vector<double> Range(int n, double origin = 0.0, double step = 1.0) {
  std::vector<double> v;
  for (int k = 0; k < n; ++k) v.push_back(origin + k * step);
  return v;
}

// Modes 2 and 3, ADET1: the sum over the window's columns 1 .. 3 of a row,
// weighted by the frame's monitor once per pixel.
ExpectedMap RowSums(bool perFrame, int onlyFrame = -1) {
  ExpectedMap m(perFrame ? std::vector<hsize_t>{kFrames, 3} : std::vector<hsize_t>{3},
                perFrame ? std::vector<std::vector<double>>{Range(3), Range(kFrames)}
                         : std::vector<std::vector<double>>{Range(3)});
  for (int f = 0; f < kFrames; ++f) {
    if (onlyFrame >= 0 && f != onlyFrame) continue;
    for (int y = 0; y < 3; ++y) {
      const double sum = Counts1(f, 1, y) + Counts1(f, 2, y) + Counts1(f, 3, y);
      m.Add(static_cast<std::size_t>(perFrame ? f * 3 + y : y), sum, 3.0 * kMonitor[f]);
    }
  }
  return m;
}

// Mode 2 with ADET1 and ADET2: rows x detectors; ADET2 sums row 1 only.
ExpectedMap RowSumsOfTwoDetectors() {
  ExpectedMap m({2, 3}, {Range(3), Range(2)});
  const ExpectedMap first = RowSums(false);
  for (std::size_t y = 0; y < 3; ++y) m.Add(y, first.value[y], first.weight[y]);
  for (int f = 0; f < kFrames; ++f)
    m.Add(3 + 1, Counts2(f, 0, 1) + Counts2(f, 1, 1) + Counts2(f, 2, 1), 3.0 * kMonitor[f]);
  return m;
}

// Mode 6 with bins of 1 degree: 181 bins at 0, 1, ... 180 degrees; a pixel at
// 2theta = h + l (0 <= l < 1) gives l of its counts and weight to bin h + 1
// and 1 - l to bin h.
ExpectedMap Diffractogram(int detector) {
  ExpectedMap m({181}, {Range(181)});
  for (const AnglePixel& p : ReferenceRow(detector)) {
    const int h = static_cast<int>(std::floor(p.twoTheta));
    const double l = p.twoTheta - h;
    m.Add(static_cast<std::size_t>(h + 1), l * p.counts, l * kMonitor[p.frame]);
    m.Add(static_cast<std::size_t>(h), (1 - l) * p.counts, (1 - l) * kMonitor[p.frame]);
  }
  return m;
}

// Modes 7 and 9 with 130 columns from -10 degrees (1 degree each) and 4
// rows: column int(2theta + 10); rows of the run variable 0 .. 30 in steps
// of 7.5, the largest value in the last row (mode 7), or row = frame (mode 9).
ExpectedMap TwoThetaMap(bool byRunVariable, const std::vector<int>& detectors) {
  ExpectedMap m({4, 130}, {Range(130, -10.0), byRunVariable ? Range(4, 0.0, 7.5) : Range(4)});
  const int runRow[kFrames] = {2, 0, 3, 1};  // int(run / 7.5), and 30 in row 3
  for (int detector : detectors)
    for (const AnglePixel& p : ReferenceRow(detector)) {
      const int column = static_cast<int>(p.twoTheta + 10.0);
      if (column >= 130) continue;  // beyond the map
      const int row = byRunVariable ? runRow[p.frame] : p.frame;
      m.Add(static_cast<std::size_t>(row * 130 + column), p.counts, kMonitor[p.frame]);
    }
  return m;
}

class ProjectCommandContent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    dir = kestrel::testsupport::CurrentTestFolder("kestrel_projectcontent");
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = (dir / "m.nxs").string();
    WriteMeasurement();
  }
  void TearDown() override { fs::remove_all(dir); }

  struct Detector {
    const char* name;
    int columns, rows;
    double (*counts)(int, int, int);
    double (*angle)(int);
    double referenceX, referenceY, sizeX, sizeY, distance;
    std::vector<std::int32_t> window;  // X1, X2, Y1, Y2
  };

  static double Fixed20(int) { return 20.0; }

  void WriteMeasurement() {
    const std::vector<Detector> detectors = {
        {"ADET1", 4, 3, Counts1, Fixed20, 1.5, 1.0, 1.0, 1.0, 2.0, {1, 4, 0, 3}},
        {"ADET2", 3, 3, Counts2, Angle2, 1.0, 1.0, 1.0, 1.0, 2.0, {0, 3, 1, 2}},
        {"ADET3", 3, 3, Counts3, Angle3, 1.0, 1.0, 2.0 * std::sqrt(2.0), 1.0, 4.0, {0, 3, 1, 2}},
    };
    kestrel::sim::NexusWriter w;
    ASSERT_TRUE(w.Create(file, false));
    w.OpenGroup("entry_1", "NXentry");
    w.OpenGroup("monitor", "NXmonitor");
    w.WriteInts("data", kMonitor, "counts");
    w.CloseGroup();
    w.OpenGroup("sample", "NXsample");
    w.WriteDoubles("rotation_angle", kRun, "degrees");
    w.CloseGroup();
    w.OpenGroup("Q4", "NXinstrument");
    w.OpenGroup("monochromator", "NXmonochromator");
    w.WriteDouble("wavelength", 1.0, "Angstrom");
    w.CloseGroup();
    for (const Detector& d : detectors) {
      w.OpenGroup(d.name, "NXdetector");
      w.BeginFrames("data", kFrames, d.rows, d.columns, false, "counts");
      for (int f = 0; f < kFrames; ++f) {
        std::vector<std::int32_t> frame;
        for (int y = 0; y < d.rows; ++y)
          for (int x = 0; x < d.columns; ++x) frame.push_back(static_cast<std::int32_t>(d.counts(f, x, y)));
        w.PutFrame(f, frame.data());
      }
      w.EndFrames();
      std::vector<double> angles;
      for (int f = 0; f < kFrames; ++f) angles.push_back(d.angle(f));
      w.WriteDoubles("polar_angle", angles, "degrees");
      w.WriteDouble("x_pixel_offset", d.referenceX);
      w.WriteDouble("y_pixel_offset", d.referenceY);
      w.WriteDouble("x_pixel_size", d.sizeX);
      w.WriteDouble("y_pixel_size", d.sizeY);
      w.WriteInt("x_pixel_number", d.columns);
      w.WriteInt("y_pixel_number", d.rows);
      w.WriteDouble("distance", d.distance);
      w.WriteInts("active_window", d.window);
      w.CloseGroup();
    }
    w.CloseGroup();
    w.CloseGroup();
    ASSERT_TRUE(w.Close()) << w.Error();
  }

  fs::path dir;
  std::string file;
};

// Compares the datasets of one map of the file ("" the root, "Map1/", ...).
void ExpectMap(const std::string& out, const std::string& group, const ExpectedMap& expected,
               const std::string& what) {
  SCOPED_TRACE(what + " " + group);
  bool filled = false;  // the fixture reaches the map at all
  for (double w : expected.weight) filled = filled || w > 0.0;
  ASSERT_TRUE(filled);
  const MapDataset data = ReadMapDataset(out, group + "Data");
  const MapDataset sigma = ReadMapDataset(out, group + "Sigma");
  ASSERT_EQ(data.dims, expected.dims);
  ASSERT_EQ(sigma.dims, expected.dims);
  for (std::size_t i = 0; i < data.values.size(); ++i) {
    EXPECT_NEAR(data.values[i], expected.Data(i), 1e-9 * (1 + std::abs(expected.Data(i)))) << "cell " << i;
    EXPECT_NEAR(sigma.values[i], expected.Sigma(i), 1e-9 * (1 + std::abs(expected.Sigma(i)))) << "cell " << i;
  }
  for (std::size_t a = 0; a < expected.axes.size(); ++a) {
    const MapDataset axis = ReadMapDataset(out, group + "Axes" + std::to_string(a));
    ASSERT_EQ(axis.values.size(), expected.axes[a].size()) << "axis " << a;
    for (std::size_t k = 0; k < axis.values.size(); ++k)
      EXPECT_NEAR(axis.values[k], expected.axes[a][k], 1e-9) << "axis " << a << " index " << k;
  }
  EXPECT_FALSE(kestrel::test::MapFileHas(out, group + "Axes" + std::to_string(expected.axes.size())));
}

TEST_F(ProjectCommandContent, MapFilesHoldTheCellsOfTheProjectionRules) {
  struct Case {
    std::string options;
    std::vector<ExpectedMap> maps;  // the chain, first map first
  };
  const std::vector<Case> cases = {
      {"--mode 2 --detectors ADET1", {RowSums(false)}},
      {"--mode 2 --detectors ADET1,ADET2", {RowSumsOfTwoDetectors()}},
      {"--mode 3 --detectors ADET1", {RowSums(true)}},
      {"--mode 3 --detectors ADET1 --frame 2", {RowSums(true, 2)}},
      // One diffractogram per detector: a chain of two maps.
      {"--mode 6 --bin 1 --detectors ADET2,ADET3", {Diffractogram(2), Diffractogram(3)}},
      {"--mode 6 --bin 1 --detectors ADET3", {Diffractogram(3)}},
      // The frame with the largest run value (30) lands in the last row.
      {"--mode 7 --size 130,4 --detectors ADET2,ADET3", {TwoThetaMap(true, {2, 3})}},
      {"--mode 9 --size 130,4 --detectors ADET2", {TwoThetaMap(false, {2})}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string out = (dir / ("map" + std::to_string(k) + ".h5")).string();
    const kestrel::clitest::CliRun run = kestrel::clitest::RunCli("project " + c.options + " " + file + " --out " + out);
    ASSERT_EQ(run.status, 0) << c.options;
    std::size_t cells = 0;
    for (const ExpectedMap& m : c.maps) cells += m.value.size();
    EXPECT_NE(run.out.find(" " + std::to_string(cells) + " cells written"), std::string::npos) << run.out;
    for (std::size_t m = 0; m < c.maps.size(); ++m)
      ExpectMap(out, m == 0 ? "" : "Map" + std::to_string(m) + "/", c.maps[m], c.options);
    EXPECT_FALSE(kestrel::test::MapFileHas(out, "Map" + std::to_string(c.maps.size()))) << c.options;
  }
}

}  // namespace
