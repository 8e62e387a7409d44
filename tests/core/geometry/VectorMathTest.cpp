// The vector paths of the pixel-angle rows against the portable one: the
// widest path the processor has, every narrower one, and the projections
// that use them (powder diagram, flat-cone plane) computed once on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Q4Tree.h"
#include "geometry/AngleUnits.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_DetProjection.h"
#include "geometry/projection/VectorMath.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Puts the path in force back when the test ends.
class LevelGuard {
 public:
  LevelGuard() : saved_(ActiveVectorLevel()) {}
  ~LevelGuard() { SetVectorLevel(saved_); }

 private:
  VectorLevel saved_;
};

std::vector<VectorLevel> Levels() {
  std::vector<VectorLevel> levels;
  for (VectorLevel l : {VectorLevel::Portable, VectorLevel::Sse2, VectorLevel::Avx512})
    if (l <= DetectedVectorLevel()) levels.push_back(l);
  return levels;
}

TEST(VectorMath, TheRunTimeChoiceCanBeNarrowedButNotWidened) {
  LevelGuard guard;
  EXPECT_EQ(SetVectorLevel(VectorLevel::Portable), VectorLevel::Portable);
  EXPECT_EQ(ActiveVectorLevel(), VectorLevel::Portable);
  EXPECT_EQ(SetVectorLevel(VectorLevel::Avx512), DetectedVectorLevel());
  EXPECT_EQ(ActiveVectorLevel(), DetectedVectorLevel());
#if defined(__x86_64__)
  EXPECT_GE(DetectedVectorLevel(), VectorLevel::Sse2);
#endif
  EXPECT_STREQ(VectorLevelName(VectorLevel::Avx512), "avx512");
}

TEST(VectorMath, EveryPathAgreesWithThePortableArithmetic) {
  LevelGuard guard;
  // Rows of odd lengths, so that every path also takes its scalar tail.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> ratio(-40.0, 40.0), positive(1e-3, 5e4), cosine(-300.0, 300.0);
  for (int n : {0, 1, 7, 8, 17, 257}) {
    std::vector<double> z(static_cast<std::size_t>(n)), s2r2(z.size()), r2(z.size()), cR(z.size()), inverseCR(z.size());
    for (std::size_t i = 0; i < z.size(); ++i) {
      z[i] = i % 5 == 0 ? 1e-300 * ratio(random) : ratio(random);
      s2r2[i] = positive(random);
      r2[i] = s2r2[i] + positive(random);
      cR[i] = cosine(random);
      inverseCR[i] = 1.0 / cR[i];
    }
    if (n > 3) z[3] = std::numeric_limits<double>::infinity(), z[2] = 0.0, z[1] = -0.0;
    const double yy = 37.25;
    struct Rows {
      std::vector<double> angle, ratio, sin, cos;
    };
    auto compute = [&](VectorLevel level) {
      SetVectorLevel(level);
      Rows r{std::vector<double>(z.size()), std::vector<double>(z.size()), std::vector<double>(z.size()),
             std::vector<double>(z.size())};
      AtanDegreesFolded(z.data(), r.angle.data(), n);
      RatioRow(s2r2.data(), inverseCR.data(), yy, n, r.ratio.data());
      SinCosRow(s2r2.data(), r2.data(), cR.data(), yy, n, r.sin.data(), r.cos.data());
      return r;
    };
    const Rows portable = compute(VectorLevel::Portable);
    for (std::size_t i = 0; i < z.size(); ++i) {
      double a = std::atan(z[i]) * RAD_TO_DEG;
      if (a < 0.0) a += 180.0;
      ASSERT_EQ(portable.angle[i], a) << i;
    }
    for (VectorLevel level : Levels()) {
      SCOPED_TRACE(VectorLevelName(level));
      const Rows r = compute(level);
      for (std::size_t i = 0; i < z.size(); ++i) {
        // The vector arctangent is exact to two units of the last place.
        EXPECT_NEAR(r.angle[i], portable.angle[i], 4 * std::numeric_limits<double>::epsilon() * 180.0) << n << " " << i;
        // Square roots, products and quotients are correctly rounded on every path.
        EXPECT_EQ(r.ratio[i], portable.ratio[i]) << n << " " << i;
        EXPECT_EQ(r.sin[i], portable.sin[i]) << n << " " << i;
        EXPECT_EQ(r.cos[i], portable.cos[i]) << n << " " << i;
      }
    }
  }
}

// A measurement whose detector turns by 0.7 degrees per frame: 40 columns
// (so that the eight-wide path runs) by 6 rows, counts 0 .. 96.
void BuildMeasurement(Q4Tree& q4) {
  q4.Monitor({1000, 1100, 900, 1000, 1200});
  q4.Wavelength(2.36);
  Q4Detector d;
  d.frames = 5;
  d.rows = 6;
  d.columns = 40;
  d.referenceX = 19.5;
  d.referenceY = 2.5;
  d.sizeX = 1.3;
  d.sizeY = 2.0;
  d.distance = 80.0;
  d.angle.clear();
  for (int f = 0; f < d.frames; ++f) d.angle.push_back(35.0 + 0.7 * f);
  d.data.resize(static_cast<std::size_t>(d.frames * d.rows * d.columns));
  for (std::size_t i = 0; i < d.data.size(); ++i) d.data[i] = static_cast<std::int32_t>((i * 37) % 97);
  q4.Detector(d);
  q4.Values("entry_1/sample/rotation_angle", {0.0, 3.0, 6.0, 9.0, 12.0});
}

struct ProjectionRun {
  DoubleMap map;
  bool ok = false;
};

void RunProjection(int mode, VectorLevel level, ProjectionRun& out) {
  SetVectorLevel(level);
  Q4Tree q4;
  BuildMeasurement(q4);
  ParameterDocument doc{&q4.tree, 2};
  ExperimentParameterLayer sheet(&doc);
  sheet.CreateDetectors(doc);
  CalcViewLink view;
  view.map = &out.map;
  auto manager = std::make_shared<CL_DetProjection>();
  manager->SetViewLink(&view);
  manager->SetDataTree(&q4.tree);
  manager->SetParameters(&sheet);
  manager->SetDetectorFlags({{1, 0, 0}});
  PowderParameter powder;
  powder.stepSize = 0.05;
  manager->SetPowderParameter(&powder);
  ProjectionMapRecord record;
  record.pixelsX = 61;
  record.pixelsY = 61;
  record.latticeA = 4.0;
  record.latticeB = 5.0;
  record.wavelength = 2.36;
  record.multiplication = 2;
  record.runVariablePath = "Root/entry_1/sample/rotation_angle";
  manager->SetMapRecord(&record);
  manager->SetMode(mode);
  out.ok = manager->Run() > 0;
}

TEST(VectorMath, ProjectionsComeOutTheSameOnEveryPath) {
  LevelGuard guard;
  for (int mode : {5, 8}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ProjectionRun portable;
    RunProjection(mode, VectorLevel::Portable, portable);
    ASSERT_TRUE(portable.ok);
    ASSERT_GT(portable.map.CellCount(), 0);
    for (VectorLevel level : Levels()) {
      SCOPED_TRACE(VectorLevelName(level));
      ProjectionRun run;
      RunProjection(mode, level, run);
      ASSERT_TRUE(run.ok);
      ASSERT_EQ(run.map.CellCount(), portable.map.CellCount());
      int filled = 0;
      // The flat-cone plane takes only square roots, products and quotients
      // from the vector paths. The powder diagram splits each pixel between
      // two bins by the fraction of its angle over the step, which scales the
      // last-place differences of the arctangent by the angle over the step
      // (here 40 / 0.05).
      const double tolerance = mode == 5 ? 1e-10 : 1e-12;
      auto same = [tolerance](double a, double b) {
        if (a == EMPTY || b == EMPTY) return a == b;
        const double d = std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1.0});
        return d <= tolerance;
      };
      for (std::int64_t c = 0; c < portable.map.CellCount(); ++c) {
        const double v = portable.map.ValueArray()[c], r = portable.map.ReferenceArray()[c];
        if (v != EMPTY) ++filled;
        ASSERT_TRUE(same(run.map.ValueArray()[c], v)) << c << ": " << run.map.ValueArray()[c] << " vs " << v;
        ASSERT_TRUE(same(run.map.ReferenceArray()[c], r)) << c << ": " << run.map.ReferenceArray()[c] << " vs " << r;
      }
      EXPECT_GT(filled, 50);
    }
  }
}

}  // namespace
