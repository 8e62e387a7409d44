/*
 * Writes simulated measurements into a fresh folder for each test and reads them back with
 * NapiReader. The tests check the group layout, the recorded values, and the geometry and counts
 * against a SimulatedInstrument rebuilt from the same settings. They also check that the same seed
 * gives identical data. Others check that the brightest pixels land on integer hkl for a crystal,
 * or on silicon rings for a powder. The last cases check that invalid settings are refused without
 * leaving files behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "NapiReader.h"
#include "geometry/DetectorGeometry.h"
#include "geometry/HklTransform.h"
#include "simulate/FrameSource.h"
#include "simulate/MeasurementSimulator.h"
#include "simulate/SimulatedInstrument.h"
#include "support/TestFolder.h"

using namespace kestrel;
using namespace kestrel::sim;
using kestrel::test::NapiReader;
namespace fs = std::filesystem;

namespace {

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NewFolder gives each test a uniquely named folder; TearDown removes it, even after a failed
    // assertion.
    dir_ = kestrel::testsupport::NewFolder("kestrel_sim");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Only the listed fields are set, the rest keep their defaults. EXPECT_TRUE records a failure
  // but still returns the path, so the later reads then fail too.
  std::string Write(SampleKind kind, int frames, int detectors, std::uint64_t seed, bool hdf4,
                    const std::string& name) {
    SimulationSettings s;
    s.kind = kind;
    s.frames = frames;
    s.detectors = detectors;
    s.seed = seed;
    s.hdf4 = hdf4;
    s.out = (dir_ / name).string();
    std::string error;
    EXPECT_TRUE(SimulateMeasurement(s, error)) << error;
    return s.out;
  }

  fs::path dir_;
};

// The first detector, used by the tests that read a single detector.
const char* const kDet = "/entry_1/Q4/ADET1";

// The detector geometry as the file describes it.
DetectorValues ReadGeometry(NapiReader& r, const std::string& det) {
  DetectorValues g;
  // at(0) throws std::out_of_range when a dataset is missing, which fails the test instead of
  // reading past an empty vector. Only these five fields are filled.
  g.distance = r.Doubles(det + "/distance").at(0);
  g.referenceX = r.Doubles(det + "/x_pixel_offset").at(0);
  g.referenceY = r.Doubles(det + "/y_pixel_offset").at(0);
  g.pixelSizeX = r.Doubles(det + "/x_pixel_size").at(0);
  g.pixelSizeY = r.Doubles(det + "/y_pixel_size").at(0);
  return g;
}

}  // namespace

TEST_F(SimulatorTest, BothFormatsHoldTheWrittenValues) {
  for (bool hdf4 : {false, true}) {
    SCOPED_TRACE(hdf4 ? "HDF4" : "HDF5");
    // Crystal sample, 3 frames, 2 detectors, seed 7, with the file extension chosen by format.
    const std::string path = Write(SampleKind::Crystal, 3, 2, 7, hdf4, hdf4 ? "c.hdf" : "c.nxs");
    NapiReader r(path);
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Attribute("/", "file_name"), path);
    EXPECT_FALSE(r.Attribute("/", "file_time").empty());
    EXPECT_EQ(r.GroupClass("/entry_1"), "NXentry");
    EXPECT_EQ(r.GroupClass("/entry_1/Q4"), "NXinstrument");
    EXPECT_EQ(r.GroupClass("/entry_1/sample"), "NXsample");
    EXPECT_EQ(r.GroupClass("/entry_1/monitor"), "NXmonitor");
    EXPECT_EQ(r.GroupClass("/entry_1/Q4/ADET2"), "NXdetector");
    EXPECT_EQ(r.Text("/entry_1/datacollector/version"), "Datacollector V 2.0");
    EXPECT_EQ(r.Text("/entry_1/sample/chemical_formula"), "Fe2SiO4");

    const std::vector<double> cell = r.Doubles("/entry_1/sample/unit_cell");
    const std::vector<double> expected{4.82, 10.48, 6.09, 90, 90, 90};
    // Exact equality: the cell must survive the file unchanged.
    EXPECT_EQ(cell, expected);
    EXPECT_EQ(r.Doubles("/entry_1/Q4/monochromator/wavelength"), std::vector<double>{2.36});
    EXPECT_EQ(r.Attribute("/entry_1/Q4/monochromator/wavelength", "units"), "Angstrom");
    const std::vector<double> ub = r.Doubles("/entry_1/sample/orientation_matrix");
    ASSERT_EQ(ub.size(), 9u);
    // With all cell angles at 90, the matrix diagonal is 1/a, 1/b and 1/c.
    EXPECT_NEAR(ub[0], 1 / 4.82, 1e-12);
    EXPECT_NEAR(ub[4], 1 / 10.48, 1e-12);
    EXPECT_NEAR(ub[8], 1 / 6.09, 1e-12);

    // Every value the experiment parameters and transformations look up.
    for (const char* p :
         {"/entry_1/Q4/premonochromator_collimator/soller_angle",
          "/entry_1/sample/temperature", "/entry_1/sample/magnetic_field", "/entry_1/sample/cross_cradle/chi_sample1",
          "/entry_1/sample/cross_cradle/chi_sample2", "/entry_1/sample/cross_cradle/phi_sample",
          "/entry_1/run_number", "/entry_1/Q4/ADET2/x_pixel_number", "/entry_1/Q4/ADET2/y_pixel_number"})
      EXPECT_EQ(r.Doubles(p).size(), 1u) << p;
    // One value per frame, so 3 values for 3 frames.
    for (const char* p : {"/entry_1/sample/cross_cradle/omega_sample", "/entry_1/sample/irelec_cradle/OMGS/value",
                          "/entry_1/Q4/flat_cone_angle/value", "/entry_1/Q4/ADET1/polar_angle",
                          "/entry_1/Q4/ADET2/detector_house/value", "/entry_1/monitor/data"})
      EXPECT_EQ(r.Doubles(p).size(), 3u) << p;
    EXPECT_EQ(r.Doubles("/entry_1/Q4/ADET1/active_window"), (std::vector<double>{5, 250, 5, 250}));
    EXPECT_FALSE(r.Text("/entry_1/vestal_file").empty());
    EXPECT_EQ(r.Text("/entry_1/datacollector/config_file"), "config/Q4_inst.xml");

    // Geometry of the second detector and the detector array's shape.
    SimulationSettings s;
    s.frames = 3;
    s.detectors = 2;
    s.seed = 7;
    // Rebuilt from the same frame count, detector count and seed, so it gives the geometry and
    // counts the file should hold.
    const SimulatedInstrument inst(s);
    const DetectorValues g = ReadGeometry(r, "/entry_1/Q4/ADET2");
    // Detector(1) is the second detector, ADET2.
    EXPECT_EQ(g.referenceX, inst.Detector(1).geometry.referenceX);
    EXPECT_EQ(g.pixelSizeY, inst.Detector(1).geometry.pixelSizeY);
    std::vector<std::int64_t> dims;
    const std::vector<double> all = r.Doubles("/entry_1/Q4/ADET2/data", &dims);
    EXPECT_EQ(dims, (std::vector<std::int64_t>{3, 256, 256}));

    // Pixel (x, y) of frame f sits at x + 256 y + 65536 f.
    FrameSource source(inst);
    source.Prepare(1);
    std::vector<std::int32_t> counts(FRAME_PIXELS);
    std::vector<double> mean(FRAME_PIXELS);
    // Regenerates the counts of frame 2 on ADET2, which the file holds at offset 2 * 65536. A
    // match requires the generated data to depend only on these settings.
    source.Generate(1, 2, counts.data(), mean.data());
    ASSERT_EQ(all.size(), 3u * 65536u);
    // Flat indices within a frame: 300 + 256 * 17 = 4652 is pixel (44, 18), and 65535 is (255,
    // 255).
    for (int i : {0, 1, 256, 300 + 256 * 17, 65535})
      EXPECT_EQ(all[static_cast<std::size_t>(i) + 2 * 65536], counts[static_cast<std::size_t>(i)]) << i;
    // The slab read must equal the whole regenerated frame, not just the sampled pixels.
    EXPECT_EQ(r.Frame("/entry_1/Q4/ADET2/data", 2), counts);
  }
}

TEST_F(SimulatorTest, SameSeedSameDataOtherSeedOtherNoise) {
  const std::string a = Write(SampleKind::Powder, 2, 1, 11, false, "a.nxs");
  const std::string b = Write(SampleKind::Powder, 2, 1, 11, false, "b.nxs");
  const std::string c = Write(SampleKind::Powder, 2, 1, 12, false, "c.nxs");
  NapiReader ra(a), rb(b), rc(c);
  const std::string data = std::string(kDet) + "/data";
  const std::vector<double> da = ra.Doubles(data), db = rb.Doubles(data), dc = rc.Doubles(data);
  ASSERT_EQ(da.size(), 2u * 65536u);
  // Seed 11 twice gives identical detector and monitor data.
  EXPECT_EQ(da, db);
  EXPECT_EQ(ra.Doubles("/entry_1/monitor/data"), rb.Doubles("/entry_1/monitor/data"));
  EXPECT_NE(da, dc);
  // Only the noise differs: the totals agree within a few standard deviations.
  double sa = 0, sc = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < da.size(); ++i) {
    sa += da[i];
    sc += dc[i];
    differing += da[i] != dc[i];
  }
  // More than a third of the 131072 pixels must differ, so the seed changes noise across the frame
  // and not only in a few pixels.
  EXPECT_GT(differing, da.size() / 3);
  // 8 sqrt(sa) allows for counting noise on the total, and 2 % of sa for the rest. For sa = 1e6
  // the limit is 8000 + 20000 = 28000.
  EXPECT_LT(std::abs(sa - sc), 8.0 * std::sqrt(sa) + 0.02 * sa);
}

TEST_F(SimulatorTest, CrystalSpotsMapToIntegerHkl) {
  // 120 frames, so enough spots pass through the scan for the check at the end.
  const std::string path = Write(SampleKind::Crystal, 120, 1, 3, false, "crystal.nxs");
  NapiReader r(path);
  const DetectorValues geo = ReadGeometry(r, kDet);
  const std::vector<double> omega = r.Doubles("/entry_1/sample/irelec_cradle/OMGS/value");
  const std::vector<double> flatCone = r.Doubles("/entry_1/Q4/flat_cone_angle/value");
  const std::vector<double> alpha = r.Doubles(std::string(kDet) + "/polar_angle");
  const std::vector<double> cell = r.Doubles("/entry_1/sample/unit_cell");
  const double lambda = r.Doubles("/entry_1/Q4/monochromator/wavelength").at(0);
  ASSERT_EQ(omega.size(), 120u);
  ASSERT_EQ(cell.size(), 6u);
  // Built from the wavelength and cell lengths the file records, so the check uses the file's
  // values rather than the simulator's.
  const HklTransform t({lambda, cell[0], cell[1], cell[2]});

  // The brightest pixel of each frame that shows a spot: background is about 2 counts.
  int checked = 0;
  for (int f = 0; f < 120; ++f) {
    const std::vector<std::int32_t> frame = r.Frame(std::string(kDet) + "/data", f);
    ASSERT_EQ(frame.size(), 65536u);
    const auto best = std::max_element(frame.begin(), frame.end());
    // Frames with no pixel at 60 counts or more are taken to show no spot.
    if (*best < 60) continue;
    const int index = static_cast<int>(best - frame.begin());
    const int x = index % 256, y = index / 256;
    // The frame's omega and flat-cone angle, together with the horizontal two-theta of column x at
    // this frame's polar angle and the vertical angle of row y, give fractional hkl.
    const Hkl p = t.FromAngles(HklTransform::Frame(omega[f], flatCone[f]),
                               HorizontalTwoTheta(geo, alpha[f], x), VerticalAngle(geo, y));
    // Frames are 3 degrees apart: a spot's brightest frame is up to 1.5 degrees off.
    EXPECT_NEAR(p.h, std::round(p.h), 0.15) << "frame " << f << " pixel " << x << "," << y;
    EXPECT_NEAR(p.k, std::round(p.k), 0.15) << "frame " << f << " pixel " << x << "," << y;
    // l is held to 0.05, tighter than h and k, which keep 0.15 for the omega offset noted above.
    EXPECT_NEAR(p.l, std::round(p.l), 0.05) << "frame " << f << " pixel " << x << "," << y;
    ++checked;
  }
  // At least 5 frames must show a spot, so the test cannot pass with no checks.
  EXPECT_GE(checked, 5);
}

TEST_F(SimulatorTest, PowderBrightestPixelsLieOnSiliconRings) {
  const std::string path = Write(SampleKind::Powder, 10, 2, 5, false, "powder.nxs");
  NapiReader r(path);
  const double lambda = r.Doubles("/entry_1/Q4/monochromator/wavelength").at(0);
  // The cubic cell edge is the first cell value.
  const double a = r.Doubles("/entry_1/sample/unit_cell").at(0);
  // Silicon: h^2 + k^2 + l^2 of the allowed reflections.
  std::vector<double> rings;
  // Bragg's law gives 2θ = 2 asin(λ sqrt(n) / 2a). Values of n with λ sqrt(n) / 2a ≥ 1 have no
  // ring and are skipped.
  for (int n : {3, 8, 11, 16, 19, 24, 27, 32, 35, 40})
    if (lambda * std::sqrt(n) / (2 * a) < 1) rings.push_back(2 * std::asin(lambda * std::sqrt(n) / (2 * a)) * RAD_TO_DEG);

  int checked = 0;
  for (const std::string det : {"/entry_1/Q4/ADET1", "/entry_1/Q4/ADET2"}) {
    const DetectorValues geo = ReadGeometry(r, det);
    const std::vector<double> alpha = r.Doubles(det + "/polar_angle");
    for (int f = 0; f < 10; ++f) {
      std::vector<std::int32_t> frame = r.Frame(det + "/data", f);
      std::vector<int> order(frame.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
      // Moves the indices of the 10 brightest pixels to the front, brightest first; the remaining
      // order is unspecified.
      std::partial_sort(order.begin(), order.begin() + 10, order.end(),
                        [&](int p, int q) { return frame[static_cast<std::size_t>(p)] > frame[static_cast<std::size_t>(q)]; });
      // No pixel at 40 counts or more is taken to mean no ring on this frame.
      if (frame[static_cast<std::size_t>(order[0])] < 40) continue;  // no ring on this frame
      for (int i = 0; i < 10; ++i) {
        // Column order[i] % 256 and row order[i] / 256, at the detector's polar angle for frame f.
        const double tt = PixelTwoTheta(geo, alpha[f], order[i] % 256, order[i] / 256);
        double nearest = 1e9;
        for (double ring : rings) nearest = std::min(nearest, std::abs(tt - ring));
        EXPECT_LT(nearest, 0.4) << det << " frame " << f << " 2theta " << tt;
        ++checked;
      }
    }
  }
  // 60 checks means at least six of the 20 detector frames must show a ring.
  EXPECT_GE(checked, 60);
}

TEST_F(SimulatorTest, GeometryOptionsAreWrittenAndTheRingsFollowThem) {
  SimulationSettings s;
  s.kind = SampleKind::Powder;
  s.frames = 6;
  s.detectors = 2;
  s.seed = 4;
  s.distance = 158.0;
  s.beamX = 131.5;
  s.beamY = 70.25;
  s.pixelSizeX = 0.125;
  s.pixelSizeY = 0.13;
  s.wavelength = 2.4;
  s.recordedWavelength = 2.3;
  s.detectorAngles = {38.0, 85.0};
  s.angleStep = 1.5;
  s.out = (dir_ / "geometry.nxs").string();
  std::string error;
  ASSERT_TRUE(SimulateMeasurement(s, error)) << error;
  NapiReader r(s.out);
  // The file names the recorded wavelength; the rings follow the true one.
  EXPECT_EQ(r.Doubles("/entry_1/Q4/monochromator/wavelength"), std::vector<double>{2.3});
  std::vector<double> rings;
  for (int n : {3, 8, 11, 16, 19, 24}) {
    // With λ = 2.4 and this silicon edge, n = 3 gives x ≈ 0.383 and a ring near 45.0 degrees, and
    // n = 19 one near 148.8. n = 24 gives x ≈ 1.08 and is dropped, leaving five rings.
    const double x = 2.4 * std::sqrt(n) / (2 * 5.431);
    if (x < 1) rings.push_back(2 * std::asin(x) * RAD_TO_DEG);
  }
  int checked = 0;
  for (int d = 0; d < 2; ++d) {
    const std::string det = d == 0 ? "/entry_1/Q4/ADET1" : "/entry_1/Q4/ADET2";
    const DetectorValues geo = ReadGeometry(r, det);
    // Exact equality: each option must reach the file unchanged.
    EXPECT_EQ(geo.distance, 158.0);
    EXPECT_EQ(geo.referenceX, 131.5);
    EXPECT_EQ(geo.referenceY, 70.25);
    EXPECT_EQ(geo.pixelSizeX, 0.125);
    EXPECT_EQ(geo.pixelSizeY, 0.13);
    // The detector's angle on the house, the house turning frame by frame,
    // and their sum as the polar angle.
    EXPECT_EQ(r.Doubles(det + "/position/value"), std::vector<double>{d == 0 ? 38.0 : 85.0});
    const std::vector<double> house = r.Doubles(det + "/detector_house/value");
    const std::vector<double> polar = r.Doubles(det + "/polar_angle");
    ASSERT_EQ(house.size(), 6u);
    ASSERT_EQ(polar.size(), 6u);
    for (int f = 0; f < 6; ++f) {
      // The house turns by angleStep per frame, so frame 4 is at 6.0 and ADET1's polar angle is
      // then 38 + 6 = 44.
      EXPECT_DOUBLE_EQ(house[static_cast<std::size_t>(f)], 1.5 * f);
      EXPECT_DOUBLE_EQ(polar[static_cast<std::size_t>(f)], (d == 0 ? 38.0 : 85.0) + 1.5 * f);
      // The brightest pixels lie on rings of the true wavelength at the
      // frame's angle.
      std::vector<std::int32_t> frame = r.Frame(det + "/data", f);
      std::vector<int> order(frame.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
      std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                        [&](int p, int q) { return frame[static_cast<std::size_t>(p)] > frame[static_cast<std::size_t>(q)]; });
      if (frame[static_cast<std::size_t>(order[0])] < 40) continue;
      for (int i = 0; i < 5; ++i) {
        const double tt = PixelTwoTheta(geo, polar[static_cast<std::size_t>(f)], order[i] % 256, order[i] / 256);
        double nearest = 1e9;
        for (double ring : rings) nearest = std::min(nearest, std::abs(tt - ring));
        EXPECT_LT(nearest, 0.4) << det << " frame " << f << " 2theta " << tt;
        ++checked;
      }
    }
  }
  // At least four of the 12 detector frames must show a ring.
  EXPECT_GE(checked, 20);
  // Detector angles must match the detectors.
  s.out = (dir_ / "wrong.nxs").string();
  s.detectorAngles = {38.0};
  EXPECT_FALSE(SimulateMeasurement(s, error));
  // A single angle for two detectors must be refused with exactly this message.
  EXPECT_EQ(error, "1 detector angles for 2 detectors");
}

TEST_F(SimulatorTest, RefusalsLeaveNoFileBehind) {
  SimulationSettings s;
  std::string error;
  s.out = (dir_ / "x.nxs").string();
  // Each combination must be refused with a message. Other fields keep their defaults, and every
  // case targets x.nxs, which the file count below must not find.
  for (auto [frames, detectors, hdf4] :
       {std::tuple{0, 1, false}, std::tuple{MAX_FRAMES + 1, 1, false}, std::tuple{5, 0, false},
        std::tuple{5, MAX_DETECTORS + 1, false}, std::tuple{MAX_FRAMES, 8, true}}) {
    s.frames = frames;
    s.detectors = detectors;
    s.hdf4 = hdf4;
    EXPECT_FALSE(SimulateMeasurement(s, error)) << frames << " " << detectors;
    EXPECT_FALSE(error.empty());
  }
  // An existing file is never replaced.
  s.frames = 1;
  s.detectors = 1;
  s.hdf4 = false;
  { std::FILE* f = std::fopen(s.out.c_str(), "w"); std::fputs("keep", f); std::fclose(f); }
  EXPECT_FALSE(SimulateMeasurement(s, error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  EXPECT_EQ(fs::file_size(s.out), 4u);
  // A directory that does not exist.
  s.out = (dir_ / "missing" / "y.nxs").string();
  EXPECT_FALSE(SimulateMeasurement(s, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  std::size_t files = 0;
  // Counts regular files only; the kept x.nxs must be the sole one.
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // only the kept file
}
