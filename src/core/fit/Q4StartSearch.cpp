/*
 * Finds a start distance and wavelength for the ring fit by scoring every pair on a grid around
 * the start values. For each trial distance it computes every read pixel's two-theta once, bins
 * the normalised counts into a profile and turns it into prefix sums. It then scores each trial
 * wavelength against that profile by adding, over the lines, the core counts above the mean level
 * of their sides. The best pair is kept; abort is checked once per distance.
 */
#include "fit/Q4StartSearch.h"

#include <algorithm>
#include <cmath>

#include "fit/Q4PixelAngles.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

constexpr double kBin = 0.02;  // degrees of two-theta per profile bin
// 180 / 0.02 = 9000 bins plus two, so angles up to about 180 degrees have a bin.
constexpr int kBins = static_cast<int>(180.0 / kBin) + 2;
// Pixels read per distance at most (rows are skipped beyond it).
constexpr std::int64_t kPixelBudget = 1500000;

struct Line {
  double d = 0;     // spacing (Angstrom)
  double half = 0;  // half-width of the core (degrees)
};

// Prefix sums of the mean counts and of the pixels over the bins.
struct Profile {
  std::vector<double> sum, count;
  double Sum(double from, double to) const { return At(sum, to) - At(sum, from); }
  double Count(double from, double to) const { return At(count, to) - At(count, from); }
  // prefix[k] is the total of bins 0 .. k-1, so Sum(from, to) covers the bins from
  // floor(from/kBin) up to but not including floor(to/kBin). Ends outside the profile are clamped
  // to 0 or kBins.
  static double At(const std::vector<double>& prefix, double angle) {
    const int k = std::clamp(static_cast<int>(std::floor(angle / kBin)), 0, kBins);
    return prefix[static_cast<std::size_t>(k)];
  }
};

// The counts of the ring cores above the level of their sides.
double Score(const Profile& profile, const std::vector<Line>& lines, double lambda) {
  double score = 0;
  for (const Line& line : lines) {
    // Bragg's law: sin(theta) = lambda / (2d). A line whose s is 1 or more, or not a number, has
    // no ring and adds nothing.
    const double s = lambda / (2 * line.d);
    if (!(s < 1)) continue;
    const double T = 2 * std::asin(s) * 180.0 / 3.14159265358979323846;
    const double h = line.half;
    const double coreCount = profile.Count(T - h, T + h);
    // The sides are the bands from 2h to 4h on each side of the ring, which leaves a gap between
    // them and the core of +-h.
    const double sideCount = profile.Count(T - 4 * h, T - 2 * h) + profile.Count(T + 2 * h, T + 4 * h);
    if (coreCount <= 0 || sideCount <= 0) continue;
    const double side = (profile.Sum(T - 4 * h, T - 2 * h) + profile.Sum(T + 2 * h, T + 4 * h)) / sideCount;
    // side is the mean normalised count per pixel beside the ring, so side * coreCount is the
    // background expected under the core; the difference is the ring's excess.
    score += profile.Sum(T - h, T + h) - side * coreCount;
  }
  return score;
}

}  // namespace

Q4StartSearch SearchQ4Start(const DoubleMap& observed, const Q4FitContext& context, const std::vector<double>& start,
                            bool freeDistance, bool freeWavelength, const std::atomic<bool>* abort) {
  Q4StartSearch result;
  result.startDistance = result.distance = start[q4::kYsd];
  result.startWavelength = result.wavelength = start[q4::kWavelength];
  std::vector<Line> lines;
  for (int j = 0; j < kQ4Peaks; ++j) {
    const double d = context.positions[static_cast<std::size_t>(j)];
    // Only lines with a positive spacing and a positive intensity (peak parameter 2) take part;
    // peak parameter 0, clamped to 0.1 .. 1 degree, sets their half-width.
    if (!(d > 0) || !(start[static_cast<std::size_t>(q4::PeakParameter(j, 2))] > 0)) continue;
    lines.push_back({d, std::clamp(start[static_cast<std::size_t>(q4::PeakParameter(j, 0))], 0.1, 1.0)});
  }
  // Returns the start values unchanged, with searched still false, when there is nothing to
  // search.
  if (lines.empty() || (!freeDistance && !freeWavelength) || !(result.startDistance > 0)) return result;

  const std::int64_t cells = observed.CellCount();
  // Rounded-up division. Example: 4,000,000 cells give a row step of 3.
  result.rowStep = static_cast<int>(std::max<std::int64_t>(1, (cells + kPixelBudget - 1) / kPixelBudget));
  // With the constants in the header this gives 12 steps each way: 25 distances and 961
  // wavelengths.
  const int steps = static_cast<int>(std::lround(Q4StartSearch::kRange / Q4StartSearch::kDistanceStep));
  const int lambdaSteps = static_cast<int>(std::lround(Q4StartSearch::kRange / Q4StartSearch::kWavelengthStep));
  std::vector<double> p = start;
  const double* ov = observed.ValueArray();
  const double* orf = observed.ReferenceArray();
  bool any = false;
  for (int k = freeDistance ? -steps : 0; k <= (freeDistance ? steps : 0); ++k) {
    // On abort the result is returned as it stands, with searched still false.
    if (abort && abort->load()) return result;
    p[q4::kYsd] = result.startDistance * (1 + Q4StartSearch::kDistanceStep * k);
    ++result.distanceValues;
    Profile profile;
    profile.sum.assign(kBins + 1, 0.0);
    profile.count.assign(kBins + 1, 0.0);
    std::int64_t pixels = 0;
    Q4PixelAngles angles(observed, context, p);
    angles.ForEach(
        [&](const Q4Pixel& px) {
          // Bins at index b are stored at b + 1, leaving entry 0 at zero for the prefix sums.
          const int bin = static_cast<int>(px.twoTheta / kBin);
          if (bin < 0 || bin >= kBins) return;
          profile.sum[static_cast<std::size_t>(bin) + 1] += ov[px.index] / orf[px.index];
          profile.count[static_cast<std::size_t>(bin) + 1] += 1;
          ++pixels;
        },
        result.rowStep);
    result.pixels = std::max(result.pixels, pixels);
    // Turns the bin totals into the prefix sums that Profile::At reads.
    for (int b = 1; b <= kBins; ++b) {
      profile.sum[static_cast<std::size_t>(b)] += profile.sum[static_cast<std::size_t>(b) - 1];
      profile.count[static_cast<std::size_t>(b)] += profile.count[static_cast<std::size_t>(b) - 1];
    }
    int wavelengthValues = 0;
    for (int l = freeWavelength ? -lambdaSteps : 0; l <= (freeWavelength ? lambdaSteps : 0); ++l) {
      const double lambda = result.startWavelength * (1 + Q4StartSearch::kWavelengthStep * l);
      // Wavelengths outside 0.5 .. 3.0 are skipped, and startScore is only set when the start
      // wavelength lies inside this window.
      if (!(lambda > 0.5 && lambda < 3.0)) continue;
      ++wavelengthValues;
      const double score = Score(profile, lines, lambda);
      if (k == 0 && l == 0) result.startScore = score;
      // The strict comparison keeps the first pair found when scores tie.
      if (!any || score > result.score) {
        any = true;
        result.score = score;
        result.distance = p[q4::kYsd];
        result.wavelength = lambda;
      }
    }
    // The wavelength grid does not depend on the distance, so each distance counts the same number
    // of wavelengths.
    result.wavelengthValues = wavelengthValues;
  }
  result.searched = any;
  return result;
}

}  // namespace kestrel
