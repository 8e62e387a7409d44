// The ring model of the alignment fit at chosen pixels, computed here from
// the pixel's scattering angle (the geometry's own PixelTwoTheta) and the
// Gaussian rings; its analytic derivatives against central differences;
// and the 521 parameters made from the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EngineTestSupport.h"
#include "fit/Fit_Q4Alignment.h"
#include "fit/Q4RingModel.h"
#include "geometry/DetectorGeometry.h"

namespace kestrel {
namespace {

// Used by ByHand to convert between degrees and radians.
constexpr double kPi = 3.14159265358979323846;

// p is indexed 1..kParameterCount with slot 0 unused; positions are -1 except for the two lines
// set below, the only ones ByHand sums. Read through ByHand, detector parameter 0 is an offset
// added to the house angle, 1 multiplies it, 2 scales the rings, 3 is added as background, 4
// shifts reference Y, and 5 and 6 scale the pixel sizes; peak parameters 0 to 2 are the across
// width, the along width and the amplitude.
struct ModelCase {
  std::vector<double> p = std::vector<double>(q4::kParameterCount + 1, 0.0);
  std::vector<double> positions = std::vector<double>(kQ4Peaks, -1.0);
  ModelCase() {
    p[q4::kYsd] = 160.5;
    p[q4::kOffsetX] = 130.2;
    p[q4::kOffsetY] = 77.1;
    p[q4::kPixelX] = 0.128;
    p[q4::kPixelY] = 0.127;
    p[q4::kWavelength] = 2.36;
    for (int d = 0; d < kQ4Detectors; ++d) {
      // Neutral factors of 1 for every detector, so detectors other than 1 scale nothing.
      p[static_cast<std::size_t>(q4::DetectorParameter(d, 1))] = 1.0;
      p[static_cast<std::size_t>(q4::DetectorParameter(d, 2))] = 1.0;
      p[static_cast<std::size_t>(q4::DetectorParameter(d, 5))] = 1.0;
      p[static_cast<std::size_t>(q4::DetectorParameter(d, 6))] = 1.0;
    }
    // Detector 1 with every value of its own.
    p[static_cast<std::size_t>(q4::DetectorParameter(1, 0))] = 0.3;
    p[static_cast<std::size_t>(q4::DetectorParameter(1, 1))] = 1.02;
    p[static_cast<std::size_t>(q4::DetectorParameter(1, 2))] = 1.1;
    p[static_cast<std::size_t>(q4::DetectorParameter(1, 3))] = 3.5;
    p[static_cast<std::size_t>(q4::DetectorParameter(1, 4))] = 0.4;
    p[static_cast<std::size_t>(q4::DetectorParameter(1, 5))] = 1.01;
    p[static_cast<std::size_t>(q4::DetectorParameter(1, 6))] = 0.99;
    // Silicon 111 and 220, widths different across and along the ring.
    positions[0] = 5.431 / std::sqrt(3.0);
    positions[1] = 5.431 / std::sqrt(8.0);
    for (int j = 0; j < 2; ++j) {
      p[static_cast<std::size_t>(q4::PeakParameter(j, 0))] = 0.3;
      p[static_cast<std::size_t>(q4::PeakParameter(j, 1))] = 0.4;
    }
    p[static_cast<std::size_t>(q4::PeakParameter(0, 2))] = 100.0;
    p[static_cast<std::size_t>(q4::PeakParameter(1, 2))] = 50.0;
  }
};

// The model value computed from the pixel's scattering angle and azimuth.
double ByHand(const ModelCase& c, int x, int y, int d, double a, double g) {
  const auto P = [&](int i) { return c.p[static_cast<std::size_t>(i)]; };
  DetectorValues geometry;
  geometry.distance = P(q4::kYsd);
  geometry.referenceX = P(q4::kOffsetX);
  // The detector's Y offset moves the reference row, and the pixel sizes take the per-detector
  // factors.
  geometry.referenceY = P(q4::kOffsetY) + P(q4::DetectorParameter(d, 4));
  geometry.pixelSizeX = P(q4::kPixelX) * P(q4::DetectorParameter(d, 5));
  geometry.pixelSizeY = P(q4::kPixelY) * P(q4::DetectorParameter(d, 6));
  // Detector angle: 40 + (4 + 0.3) * 1.02 = 44.386 degrees for detector 1 in the tests.
  const double alpha = a + (g + P(q4::DetectorParameter(d, 0))) * P(q4::DetectorParameter(d, 1));
  // PixelTwoTheta returns degrees; everything below works in radians.
  const double tt = PixelTwoTheta(geometry, alpha, x, y) * kPi / 180;
  // Azimuth: the vertical offset against the horizontal one across the beam.
  const double X = (x - geometry.referenceX) * geometry.pixelSizeX;
  const double Y = (y - geometry.referenceY) * geometry.pixelSizeY;
  // gamma is the horizontal angle of the pixel from the beam; across is the pixel's distance
  // across the beam, so h = atan(Y / across) is the azimuth around the ring.
  const double gamma = std::asin(X / geometry.distance) + alpha * kPi / 180;
  const double across = std::sin(gamma) * std::hypot(geometry.distance, X);
  const double h = std::atan(Y / across);
  double sum = 0;
  for (int j = 0; j < 2; ++j) {
    // Ring angle from Bragg's law, 2 asin(lambda / 2d), in radians.
    const double T = 2 * std::asin(P(q4::kWavelength) / (2 * c.positions[static_cast<std::size_t>(j)]));
    const double fx = P(q4::PeakParameter(j, 0)) * kPi / 180, fy = P(q4::PeakParameter(j, 1)) * kPi / 180;
    // The width mixes by azimuth: at h = 0 it is fx alone, at h = 90 degrees fy alone.
    const double w2 = std::pow(std::sin(h) * fy, 2) + std::pow(std::cos(h) * fx, 2);
    sum += P(q4::PeakParameter(j, 2)) * std::exp(-(tt - T) * (tt - T) / (2 * w2));
  }
  // The ring sum is scaled by the efficiency factor, and the background is added after scaling.
  return P(q4::DetectorParameter(d, 2)) * sum + P(q4::DetectorParameter(d, 3));
}

TEST(Q4ModelTest, ValuesAtChosenPixelsFollowTheFormulas) {
  ModelCase c;
  // Detector 1 at 40 degrees on a house at 4: the 111 ring (44.2 degrees)
  // crosses the middle of the detector.
  struct Pixel {
    int x, y;
  } pixels[] = {{130, 77}, {100, 30}, {200, 200}, {20, 240}, {131, 77}};
  for (const Pixel& px : pixels) {
    const double expected = ByHand(c, px.x, px.y, 1, 40.0, 4.0);
    const double value = Q4ModelValue(c.p.data(), c.positions.data(), px.x, px.y, 1, 40.0, 4.0, 0, 360);
    EXPECT_NEAR(value, expected, 1e-9 * std::fabs(expected)) << px.x << "," << px.y;
  }
  // Near the ring the model is well above the background.
  EXPECT_GT(Q4ModelValue(c.p.data(), c.positions.data(), 130, 77, 1, 40.0, 4.0, 0, 360), 3.5 + 10);
}

TEST(Q4ModelTest, OutsideTheTwoThetaRangeThereIsNoValue) {
  ModelCase c;
  // v of the middle column is about 44.3 degrees.
  EXPECT_EQ(Q4ModelValue(c.p.data(), c.positions.data(), 130, 77, 1, 40.0, 4.0, 50, 360), EMPTY);
  EXPECT_EQ(Q4ModelValue(c.p.data(), c.positions.data(), 130, 77, 1, 40.0, 4.0, 0, 40), EMPTY);
  EXPECT_NE(Q4ModelValue(c.p.data(), c.positions.data(), 130, 77, 1, 40.0, 4.0, 40, 50), EMPTY);
}

TEST(Q4ModelTest, NotANumberMeansNoValue) {
  ModelCase c;
  // A pixel farther from the beam than the distance has no angle.
  c.p[q4::kYsd] = 5.0;
  EXPECT_EQ(Q4ModelValue(c.p.data(), c.positions.data(), 250, 77, 1, 40.0, 4.0, 0, 360), EMPTY);
}

TEST(Q4ModelTest, FrameModelGivesTheSameValuesAndDerivativesAsDifferences) {
  ModelCase c;
  // Pixel size Y follows X, FWHM Y of line 0 follows its FWHM X, the angle
  // factor of detector 1 follows detector 0.
  std::vector<int> links(q4::kParameterCount + 1, 0);
  links[q4::kPixelY] = q4::kPixelX;
  links[static_cast<std::size_t>(q4::PeakParameter(0, 1))] = q4::PeakParameter(0, 0);
  links[static_cast<std::size_t>(q4::DetectorParameter(1, 1))] = q4::DetectorParameter(0, 1);
  // links[i] = j copies p[j] into p[i]; one pass suffices because no source is itself a follower.
  auto applyLinks = [&](std::vector<double>& p) {
    for (int i = 1; i <= q4::kParameterCount; ++i)
      if (links[static_cast<std::size_t>(i)] > 0) p[static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(links[static_cast<std::size_t>(i)])];
  };
  c.p[static_cast<std::size_t>(q4::DetectorParameter(0, 1))] = 1.02;
  applyLinks(c.p);
  // The leading 0 makes fitted[m] line up with derivative slot m, 1..mfit. The three followers are
  // left out while their sources are fitted, so each source's derivative must include its
  // followers' share.
  std::vector<int> fitted = {0,
                             q4::kYsd,
                             q4::kOffsetX,
                             q4::kOffsetY,
                             q4::kPixelX,
                             q4::kWavelength,
                             q4::DetectorParameter(1, 0),
                             q4::DetectorParameter(0, 1),
                             q4::DetectorParameter(1, 2),
                             q4::DetectorParameter(1, 3),
                             q4::DetectorParameter(1, 4),
                             q4::DetectorParameter(1, 5),
                             q4::DetectorParameter(1, 6),
                             q4::PeakParameter(0, 0),
                             q4::PeakParameter(0, 2),
                             q4::PeakParameter(1, 0),
                             q4::PeakParameter(1, 1),
                             q4::PeakParameter(1, 2)};
  const int mfit = static_cast<int>(fitted.size()) - 1;
  Q4FrameModel model;
  model.Setup(c.p, links, fitted, c.positions.data(), 0, 360, 256);
  // The frame and row arguments match those given to Q4ModelValue: detector 1, angle 40, house 4.
  // BeginRow must precede Pixel.
  model.BeginFrame(1, 40.0, 4.0);
  std::vector<double> derivatives(static_cast<std::size_t>(mfit) + 1);
  for (int y : {30, 77, 120}) {
    model.BeginRow(y);
    for (int x : {60, 128, 131, 190}) {
      const double value = model.Pixel(x, derivatives.data());
      const double expected = Q4ModelValue(c.p.data(), c.positions.data(), x, y, 1, 40.0, 4.0, 0, 360);
      ASSERT_NEAR(value, expected, 1e-10 * std::fabs(expected)) << x << "," << y;
      for (int m = 1; m <= mfit; ++m) {
        const std::size_t i = static_cast<std::size_t>(fitted[static_cast<std::size_t>(m)]);
        // The step is relative with a floor: for YSD 160.5, h = 1.605e-4; for values below 1, h =
        // 1e-6.
        const double h = 1e-6 * std::max(1.0, std::fabs(c.p[i]));
        std::vector<double> plus = c.p, minus = c.p;
        plus[i] += h;
        minus[i] -= h;
        // Reapplying the links carries each perturbed source to its followers, as the analytic
        // derivative does.
        applyLinks(plus);
        applyLinks(minus);
        const double difference = (Q4ModelValue(plus.data(), c.positions.data(), x, y, 1, 40.0, 4.0, 0, 360) -
                                   Q4ModelValue(minus.data(), c.positions.data(), x, y, 1, 40.0, 4.0, 0, 360)) /
                                  (2 * h);
        EXPECT_NEAR(derivatives[static_cast<std::size_t>(m)], difference, 1e-5 * std::max(1.0, std::fabs(difference)))
            << "parameter " << i << " at " << x << "," << y;
      }
    }
  }
}

TEST(Q4ModelTest, RowsGiveWhatSinglePixelsGive) {
  ModelCase c;
  c.p[static_cast<std::size_t>(q4::PeakParameter(1, 1))] = 0.3;  // line 1 round, line 0 not
  std::vector<int> links(q4::kParameterCount + 1, 0);
  std::vector<int> fitted = {0, q4::kYsd, q4::kOffsetY, q4::kWavelength, q4::DetectorParameter(1, 0),
                             q4::DetectorParameter(1, 3), q4::PeakParameter(0, 0), q4::PeakParameter(0, 1),
                             q4::PeakParameter(1, 2), q4::DetectorParameter(0, 3)};
  const int mfit = static_cast<int>(fitted.size()) - 1;
  Q4FrameModel model;
  // Columns beyond 250 lie outside the two-theta range.
  model.Setup(c.p, links, fitted, c.positions.data(), 0, 49.0, 256);
  model.BeginFrame(1, 40.0, 4.0);
  constexpr int kStride = 256;
  // Row derivatives are laid out per parameter, with slot m at m * kStride + k; one holds the
  // derivatives of a single pixel.
  std::vector<double> rowDerivs((static_cast<std::size_t>(mfit) + 1) * kStride), one((static_cast<std::size_t>(mfit) + 1));
  std::vector<double> f(kStride);
  int outside = 0;
  for (int y : {0, 77, 200}) {
    model.BeginRow(y);
    // Computes 250 pixels starting at x = 3, so entry k belongs to column 3 + k.
    model.Row(3, 250, f.data(), rowDerivs.data(), kStride);
    for (int k = 0; k < 250; ++k) {
      const double single = model.Pixel(3 + k, one.data(), 1);
      if (single == EMPTY) {
        ++outside;
        EXPECT_EQ(f[static_cast<std::size_t>(k)], EMPTY) << k;
        // A pixel out of range has an EMPTY value and every derivative set to exactly 0.
        for (int m = 1; m <= mfit; ++m) EXPECT_EQ(rowDerivs[static_cast<std::size_t>(m * kStride + k)], 0.0);
        continue;
      }
      ASSERT_NEAR(f[static_cast<std::size_t>(k)], single, 1e-12 * std::fabs(single)) << y << "," << k;
      for (int m = 1; m <= mfit; ++m)
        EXPECT_NEAR(rowDerivs[static_cast<std::size_t>(m * kStride + k)], one[static_cast<std::size_t>(m)],
                    1e-10 * std::max(1.0, std::fabs(one[static_cast<std::size_t>(m)])))
            << "m " << m << " at " << k << "," << y;
    }
  }
  EXPECT_GT(outside, 0);
}

TEST(Q4ModelTest, ParametersFromTheSettings) {
  FitQ4Settings s = FitQ4Settings::Defaults();
  s.peaks[0].position = 3.1355;
  s.peaks[1].position = 1.92;
  s.peaks[1].intensity = 0;        // no intensity: not fitted
  s.peaks[2].position = 1.6375;
  s.peaks[2].constrain = 0;
  // This line lies beyond the number of lines in use, so it should take no part.
  s.peaks[12].position = 1.1;      // beyond the used lines (11)
  auto holder = std::make_shared<Q4FitSettingsHolder>(s);
  FitData data;
  data.CreateDataSets(1);
  Fit_Q4Alignment fit(&data, holder);
  fit.SetDetectorCount(2);
  ASSERT_TRUE(fit.InitParameters());
  ASSERT_EQ(data.ParameterCount(), 521);
  EXPECT_EQ(data.name[1], "YSD");
  EXPECT_EQ(data.name[6], "Wavelength");
  EXPECT_EQ(data.name[7 + 7 * 3 + 2], "Det[ 3]: Eff.-Fact.");
  EXPECT_EQ(data.name[44 + 3 * 12], "Peak[12]: Intensity");
  EXPECT_EQ(data.name[521], "Peak[159]: Intensity");
  // Pixel Y follows pixel X.
  EXPECT_EQ(data.link[q4::kPixelY], q4::kPixelX);
  EXPECT_EQ(data.fit[q4::kPixelY], 0);
  // A follower takes its leader's value and is never fitted itself.
  EXPECT_EQ(data.value[q4::kPixelY], s.pixelX);
  // Detector 1's factor follows detector 0's; only detector 0's is fitted.
  EXPECT_EQ(data.link[static_cast<std::size_t>(q4::DetectorParameter(1, 1))], q4::DetectorParameter(0, 1));
  EXPECT_EQ(data.fit[static_cast<std::size_t>(q4::DetectorParameter(0, 1))], 1);
  EXPECT_EQ(data.value[static_cast<std::size_t>(q4::DetectorParameter(1, 2))], 1.02972);
  // Detectors the measurement lacks have nothing to fit.
  EXPECT_EQ(data.fit[static_cast<std::size_t>(q4::DetectorParameter(2, 0))], 0);
  // Line 0: fitted, FWHM Y follows X; line 1 (no intensity) and 12 (beyond
  // the used ones) take no part.
  EXPECT_EQ(data.fit[static_cast<std::size_t>(q4::PeakParameter(0, 2))], 1);
  EXPECT_EQ(data.fit[static_cast<std::size_t>(q4::PeakParameter(0, 0))], 1);
  EXPECT_EQ(data.link[static_cast<std::size_t>(q4::PeakParameter(0, 1))], q4::PeakParameter(0, 0));
  EXPECT_EQ(data.value[static_cast<std::size_t>(q4::PeakParameter(0, 2))], 0.03451);
  EXPECT_EQ(data.fit[static_cast<std::size_t>(q4::PeakParameter(1, 2))], 0);
  EXPECT_EQ(data.value[static_cast<std::size_t>(q4::PeakParameter(1, 2))], 0.0);
  EXPECT_EQ(data.link[static_cast<std::size_t>(q4::PeakParameter(2, 1))], 0);
  EXPECT_EQ(data.value[static_cast<std::size_t>(q4::PeakParameter(12, 2))], 0.0);
  EXPECT_EQ(data.fit[static_cast<std::size_t>(q4::PeakParameter(12, 0))], 0);
  // Line widths get a positive lower bound rather than the wide default.
  EXPECT_EQ(data.lower[static_cast<std::size_t>(q4::PeakParameter(5, 1))], 2e-308);
  EXPECT_EQ(fit.MaxIterations(), 100);

  // The links and rules before each pass, and the values back into the settings.
  data.value[q4::kWavelength] = 7.0;
  data.value[static_cast<std::size_t>(q4::PeakParameter(2, 1))] = 0.0;
  data.value[static_cast<std::size_t>(q4::PeakParameter(2, 0))] = -0.25;
  data.value[q4::kYsd] = 161.25;
  fit.ApplyLinks(data);
  EXPECT_EQ(data.value[q4::kWavelength], 3.0);
  EXPECT_EQ(data.value[static_cast<std::size_t>(q4::PeakParameter(2, 1))], 0.1);
  EXPECT_EQ(data.value[static_cast<std::size_t>(q4::PeakParameter(2, 0))], 0.25);
  // ApplyLinks also writes the values back into the shared settings holder.
  const FitQ4Settings back = holder->Get();
  EXPECT_EQ(back.ysd, 161.25);
  EXPECT_EQ(back.wavelength, 3.0);
  EXPECT_EQ(back.peaks[2].fwhmX, 0.25);
  // A line that takes no part keeps its settings.
  EXPECT_EQ(back.peaks[12].intensity, 0.05);
  EXPECT_EQ(back.peaks[1].intensity, 0.0);
}

TEST(Q4ModelTest, FramesWithoutCountsAreToldInsteadOfFitted) {
  FitQ4Settings s = FitQ4Settings::Defaults();
  s.peaks[0].position = 3.1355;
  auto holder = std::make_shared<Q4FitSettingsHolder>(s);
  DoubleMap observed, calculated, difference, sigma;
  ASSERT_TRUE(observed.Create(8, 8, 2, 1));
  for (std::int64_t i = 0; i < observed.CellCount(); ++i) {
    // Every third cell is EMPTY and the rest are 0, so no frame has a single count.
    observed.ValueArray()[i] = i % 3 == 0 ? EMPTY : 0.0;  // outside the windows, or no counts
    observed.ReferenceArray()[i] = 1.0;
  }
  ASSERT_TRUE(calculated.CreateLike(&observed) && difference.CreateLike(&observed) && sigma.CreateLike(&observed));
  FitData data;
  data.CreateDataSets(1);
  data.sets[0].observed = &observed;
  data.sets[0].calculated = &calculated;
  data.sets[0].difference = &difference;
  data.sets[0].sigma = &sigma;
  auto capture = std::make_shared<test::ProtocolCapture>();
  data.protocol = capture;
  Fit_Q4Alignment fit(&data, holder);
  // Calculate refuses the fit. The protocol explains why, no worker is started (no "Fit-Thread"
  // text), and the settings are still marked done.
  EXPECT_FALSE(fit.Calculate());
  const std::string text = capture->Text();
  EXPECT_NE(text.find("Die Detektorbilder enthalten keine Zählereignisse"), std::string::npos) << text;
  EXPECT_EQ(text.find("Fit-Thread"), std::string::npos) << text;
  EXPECT_EQ(holder->Get().done, 1);
}

}  // namespace
}  // namespace kestrel
