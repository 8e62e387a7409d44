// Frames at the same detector angles fitted combined: the same chi-square,
// points, fitted values and deviations as the single frames; frames that
// all differ are fitted as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "EngineTestSupport.h"
#include "fit/Fit_Q4Alignment.h"
#include "fit/Q4FrameCombination.h"
#include "fit/Q4RingModel.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

constexpr int kSize = 64;
constexpr double kReference = 10000.0;
const std::vector<double> kSpacings = {3.1355, 2.7154};

FitQ4Settings StartSettings() {
  FitQ4Settings s = FitQ4Settings::Defaults();
  s.ysd = 100.0;
  s.pixelX = s.pixelY = 0.5;
  s.offsetX = 32.0;
  s.offsetY = 30.0;
  s.wavelength = 2.36;
  s.fitYsd = s.fitOffsetX = s.fitOffsetY = s.fitWavelength = 1;
  for (Q4DetectorSettings& det : s.detectors) det.fitOffset = det.fitFactor = 0;
  for (auto& peak : s.peaks) peak.position = -1;
  for (std::size_t j = 0; j < kSpacings.size(); ++j) {
    s.peaks[j].position = kSpacings[j];
    s.peaks[j].fwhmX = s.peaks[j].fwhmY = 0.8;
    s.peaks[j].intensity = 50;
  }
  return s;
}

struct Measurement {
  DoubleMap observed;
  std::shared_ptr<Q4FitContext> context = std::make_shared<Q4FitContext>();
};

// Counts of one detector at 48 degrees on a house at the given angle per
// frame, from the ring model with values beside the start, Poisson noise and
// monitors that differ from frame to frame.
void Measure(Measurement& m, const std::vector<double>& house) {
  const int frames = static_cast<int>(house.size());
  std::vector<double> p(q4::kParameterCount + 1, 0.0);
  p[q4::kYsd] = 100.6;
  p[q4::kOffsetX] = 32.7;
  p[q4::kOffsetY] = 29.6;
  p[q4::kPixelX] = p[q4::kPixelY] = 0.5;
  p[q4::kWavelength] = 2.368;
  for (int k : {1, 2, 5, 6}) p[static_cast<std::size_t>(q4::DetectorParameter(0, k))] = 1.0;
  p[static_cast<std::size_t>(q4::DetectorParameter(0, 3))] = 4.0;
  for (std::size_t j = 0; j < kSpacings.size(); ++j) {
    m.context->positions[j] = kSpacings[j];
    p[static_cast<std::size_t>(q4::PeakParameter(static_cast<int>(j), 0))] = 0.6;
    p[static_cast<std::size_t>(q4::PeakParameter(static_cast<int>(j), 1))] = 0.6;
    p[static_cast<std::size_t>(q4::PeakParameter(static_cast<int>(j), 2))] = j == 0 ? 60.0 : 35.0;
  }
  for (std::size_t j = kSpacings.size(); j < kQ4Peaks; ++j) m.context->positions[j] = -1;
  m.context->angle[0].assign(house.size(), 48.0);
  m.context->house[0] = house;
  ASSERT_TRUE(m.observed.Create(kSize, kSize, frames, 1));
  std::mt19937 random(7);
  for (int f = 0; f < frames; ++f) {
    const double monitor = kReference + 150.0 * ((f * 7) % 5 - 2);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const std::int64_t q = (static_cast<std::int64_t>(f) * kSize + y) * kSize + x;
        // A window: the border stays outside.
        if (x < 4 || y < 4 || x >= kSize - 4 || y >= kSize - 4) continue;
        const double model = Q4ModelValue(p.data(), m.context->positions.data(), x, y, 0, 48.0,
                                          house[static_cast<std::size_t>(f)], 0, 360);
        std::poisson_distribution<int> counts(model * monitor / kReference);
        m.observed.ValueArray()[q] = counts(random);
        m.observed.ReferenceArray()[q] = monitor;
      }
  }
}

struct Result {
  std::vector<double> values, deviations;
  double chi = 0, reduced = 0;
  int frames = 0;
  Q4FitCheck check;
  std::string protocol;
};

Result Fit(Measurement& m, bool combine) {
  DoubleMap observed, calculated, difference, sigma;
  EXPECT_TRUE(observed.CopyFrom(&m.observed));
  EXPECT_TRUE(calculated.CreateLike(&observed) && difference.CreateLike(&observed) && sigma.CreateLike(&observed));
  FitData data;
  data.CreateDataSets(1);
  data.sets[0].observed = &observed;
  data.sets[0].calculated = &calculated;
  data.sets[0].difference = &difference;
  data.sets[0].sigma = &sigma;
  data.referenceMonitor = kReference;
  auto capture = std::make_shared<test::ProtocolCapture>();
  data.protocol = capture;
  Fit_Q4Alignment fit(&data, std::make_shared<Q4FitSettingsHolder>(StartSettings()));
  fit.UseContext(m.context, 1);
  fit.CombineEqualFrames(combine);
  fit.SetWorkerCount(1);  // one job: the sums in one order
  fit.Calculate();
  Result r;
  r.values = fit.FinalValues();
  r.deviations = fit.FinalDeviations();
  r.chi = fit.FinalChiSquare();
  r.reduced = fit.FinalReducedChiSquare();
  r.frames = observed.AxisSize(3);
  r.check = fit.LastCheck();
  r.protocol = capture->Text();
  return r;
}

void ExpectSameFit(const Result& a, const Result& b) {
  ASSERT_EQ(a.values.size(), b.values.size());
  ASSERT_FALSE(a.values.empty()) << a.protocol;
  // The same points: the reduced chi-square divides by the same degrees of freedom.
  EXPECT_NEAR(a.reduced, b.reduced, 1e-9 * std::fabs(a.reduced));
  EXPECT_NEAR(a.chi, b.chi, 1e-9 * std::fabs(a.chi));
  for (std::size_t i = 1; i < a.values.size(); ++i) {
    EXPECT_NEAR(a.values[i], b.values[i], 1e-8 * (std::fabs(a.values[i]) + 1e-6)) << Q4ParameterName(static_cast<int>(i));
    if (a.deviations[i] == EMPTY || b.deviations[i] == EMPTY) {
      EXPECT_EQ(a.deviations[i], b.deviations[i]) << Q4ParameterName(static_cast<int>(i));
    } else {
      EXPECT_NEAR(a.deviations[i], b.deviations[i], 1e-6 * std::fabs(a.deviations[i])) << Q4ParameterName(static_cast<int>(i));
    }
  }
}

TEST(Q4FrameCombinationTest, FramesAtTheSameAnglesFitAsTheSingleFrames) {
  Measurement m;
  // Two positions of the house, 18 frames each: runs of three frames (16
  // frames are kept for the check).
  std::vector<double> house(36, 0.0);
  for (std::size_t f = 18; f < house.size(); ++f) house[f] = 2.5;
  Measure(m, house);
  const Result single = Fit(m, false);
  const Result combined = Fit(m, true);
  EXPECT_EQ(single.frames, 36);
  EXPECT_EQ(combined.frames, 12);
  EXPECT_NE(combined.protocol.find("Bilder gleicher Detektorwinkel zusammengefasst: 36 Bilder -> 12"), std::string::npos)
      << combined.protocol;
  ExpectSameFit(single, combined);
  // The check against the measurement sees the counts of the single frames.
  EXPECT_EQ(single.check.points, combined.check.points);
  EXPECT_EQ(single.check.ringPoints, combined.check.ringPoints);
  EXPECT_GT(single.check.points, 0);
  EXPECT_NEAR(single.check.chi, combined.check.chi, 1e-8 * single.check.chi);
  EXPECT_NEAR(single.check.ringChi, combined.check.ringChi, 1e-8 * single.check.ringChi);
  ASSERT_EQ(single.check.rings.size(), combined.check.rings.size());
  for (std::size_t i = 0; i < single.check.rings.size(); ++i) {
    const Q4RingMeasurement &a = single.check.rings[i], &b = combined.check.rings[i];
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.found, b.found);
    EXPECT_NEAR(a.measured, b.measured, 1e-6);
    EXPECT_NEAR(a.significance, b.significance, 1e-6 * a.significance);
  }
  // (the expectation at the runs' mean monitor: monitors 1.5 % apart)
  EXPECT_NEAR(single.check.expected, combined.check.expected, 1e-3 * single.check.expected);
  // The fit came to the values it was measured with.
  EXPECT_NEAR(combined.values[q4::kYsd], 100.6, 0.3);
  EXPECT_NEAR(combined.values[q4::kWavelength], 2.368, 0.007);
}

TEST(Q4FrameCombinationTest, FramesThatAllDifferAreFittedAsTheyAre) {
  Measurement m;
  Measure(m, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  const Result single = Fit(m, false);
  const Result asked = Fit(m, true);
  EXPECT_EQ(asked.frames, 18);
  EXPECT_EQ(asked.protocol.find("zusammengefasst"), std::string::npos) << asked.protocol;
  EXPECT_EQ(single.chi, asked.chi);
  EXPECT_EQ(single.values, asked.values);
}

TEST(Q4FrameCombinationTest, RunsFollowTheAnglesOfEveryDetectorAndKeepSixteenFrames) {
  Q4FitContext c;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> first, second;  // house angles of detectors 0 and 1 (empty: no angles)
    int maxRun;
    std::vector<int> runs;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 1}, {}, 10, {0, 3}},
      {{0, 0, 0, 1, 1}, {5, 5, 6, 6, 6}, 10, {0, 2, 3}},  // the second detector moves at frame 2
      {{0, 0, 0, 0, 0}, {}, 2, {0, 2, 4}},                // runs cut at their length
      {{0, nan, nan, 1}, {}, 10, {0, 1, 2, 3}},           // angles that are not numbers stay apart
      {{0, 1, 0, 1}, {}, 10, {0, 1, 2, 3}},               // only frames in a row
  };
  for (const Case& t : cases) {
    c.angle[0].assign(t.first.size(), 30.0);
    c.house[0] = t.first;
    c.angle[1].assign(t.second.size(), 70.0);
    c.house[1] = t.second;
    EXPECT_EQ(Q4FrameRuns(c, 2, static_cast<int>(t.first.size()), t.maxRun), t.runs);
  }
  EXPECT_EQ(Q4CombinedRunLength(400), 25);
  EXPECT_EQ(Q4CombinedRunLength(16), 1);
  EXPECT_EQ(Q4CombinedRunLength(17), 2);
}

}  // namespace
}  // namespace kestrel
