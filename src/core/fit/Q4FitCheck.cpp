/*
 * Checks a finished fit of powder lines to detector frames. A first pass over the pixels sums the
 * weighted chi-square, overall and near the lines, beside its Poisson expectation, and records
 * each ring's frame range per detector. A second pass needs those ranges. It bins by two-theta the
 * residual with each line's own model share added back, for the whole ring, four halves about the
 * beam and sixteen frame/row segments. Each ring is then located by scanning a
 * Gaussian-plus-constant fit, checked half by half, and judged powder-like from its width and its
 * segments.
 */
#include "fit/Q4FitCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "support/FormatText.h"
#include "fit/Q4PixelAngles.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Counts 0 and 1 share one fixed weight. From 2 counts on the weight is 1/(n + 10), for example
// 1/110 at 100 counts.
double WeightOf(double n) { return n <= 1 ? 1.0 / (3.3 * 3.3) : 1.0 / (n + 10.0); }

// The expected value, over Poisson counts n with mean mu, of (n - mu)^2 times that weight.
// Probabilities are built from logarithms with lgamma, so large n never needs a factorial.
double ExpectationBySum(double mu) {
  if (!(mu > 0)) return 0.0;
  // The sum runs over mu ± (12 sqrt(mu) + 20), cut at 0; for mu = 100 that is n = 0 .. 240.
  const double spread = 12 * std::sqrt(mu) + 20;
  const int first = static_cast<int>(std::max(0.0, std::floor(mu - spread)));
  const int last = static_cast<int>(std::ceil(mu + spread));
  double sum = 0;
  for (int n = first; n <= last; ++n) {
    const double logP = n * std::log(mu) - mu - std::lgamma(n + 1.0);
    const double d = n - mu;
    sum += std::exp(logP) * d * d * WeightOf(n);
  }
  return sum;
}

// By the square root of the mean up to 1000 counts.
constexpr double kTableStep = 0.01;
// Entry k holds the expectation at sqrt(mu) = 0.01 k, so the 3201 entries reach mu = 32^2 = 1024.
constexpr int kTableSize = 3200;

const std::vector<double>& ExpectationTable() {
  static std::vector<double> table;
  static std::once_flag once;
  // call_once builds the table a single time, on first use, even when several threads ask at once.
  std::call_once(once, [] {
    table.resize(kTableSize + 1);
    for (int k = 0; k <= kTableSize; ++k) {
      const double r = k * kTableStep;
      table[static_cast<std::size_t>(k)] = ExpectationBySum(r * r);
    }
  });
  return table;
}

// One ring on one detector: the fine bins of its window, for the whole ring
// (part 0), the halves of the columns left and right of the beam (1, 2) and
// of the rows below and above it (3, 4), where a wrong distance or beam
// position puts the ring at different angles, and segments of frames and
// rows (5 ..), among which a powder ring is spread evenly.
struct RingBins {
  static constexpr int kFrameGroups = 8;
  static constexpr int kSegments = 2 * kFrameGroups;
  static constexpr int kParts = 5 + kSegments;
  // T is the model position, w the width, and step the bin size counted from `from`. frameMin and
  // frameMax start out of range, so the first pixel sets both; they stay so when no pixel was
  // seen.
  double T = 0, w = 0, from = 0, step = 0;
  int line = 0, detector = 0;
  double spacing = 0;
  int frameMin = 1 << 30, frameMax = -1;
  std::int64_t pixels = 0;
  // per part and bin: sum of weights, weighted residuals, weighted squares
  std::array<std::vector<double>, kParts> W, Wr, Wrr;
  int Bins() const { return static_cast<int>(W[0].size()); }
  double Center(int k) const { return from + (k + 0.5) * step; }
};

// sigma -1 marks a fit that could not be made.
struct Fit1D {
  double chi = 0, amplitude = 0, sigma = -1;
};

// Least squares of r = A G(t - T') + c on the bins of one part.
Fit1D FitAt(const RingBins& r, int part, double at) {
  const std::vector<double>& W = r.W[static_cast<std::size_t>(part)];
  const std::vector<double>& Wr = r.Wr[static_cast<std::size_t>(part)];
  const std::vector<double>& Wrr = r.Wrr[static_cast<std::size_t>(part)];
  // These are the normal equations for A and c at a fixed position. Wr and Wrr already hold the
  // weight times the residual and times its square, so they are summed directly.
  double sGG = 0, sG = 0, s1 = 0, sGr = 0, sr = 0, srr = 0;
  for (int k = 0; k < r.Bins(); ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    if (W[i] <= 0) continue;
    const double z = (r.Center(k) - at) / r.w;
    // Past z^2 = 60 the Gaussian is taken as 0.
    const double G = z * z < 60 ? std::exp(-0.5 * z * z) : 0.0;
    sGG += W[i] * G * G;
    sG += W[i] * G;
    s1 += W[i];
    sGr += G * Wr[i];
    sr += Wr[i];
    srr += Wrr[i];
  }
  Fit1D f;
  const double det = sGG * s1 - sG * sG;
  // With no usable Gaussian in range, amplitude stays 0 and sigma -1, which callers reject, and
  // chi is the plain residual sum.
  if (!(det > 0) || !(sGG > 0)) {
    f.chi = srr;
    return f;
  }
  // The 2x2 system is solved by Cramer's rule, and chi is the weighted residual sum of squares at
  // the solution. s1 / det is the amplitude's entry of the inverse normal matrix, so its root is
  // the amplitude's standard error.
  f.amplitude = (s1 * sGr - sG * sr) / det;
  const double c = (sGG * sr - sG * sGr) / det;
  f.chi = srr - f.amplitude * sGr - c * sr;
  f.sigma = std::sqrt(s1 / det);
  return f;
}

}  // namespace

double PoissonChiExpectation(double mu) {
  // Zero, negative and NaN means give 0.
  if (!(mu > 0)) return 0.0;
  const double r = std::sqrt(mu);
  // Below sqrt(mu) = 32 the value is interpolated linearly in sqrt(mu); at stays below 3200, so k
  // + 1 is within the table. Example: mu = 2 gives k = 141, f = 0.42.
  if (r < kTableStep * kTableSize) {
    const std::vector<double>& table = ExpectationTable();
    const double at = r / kTableStep;
    const int k = static_cast<int>(at);
    const double f = at - k;
    return table[static_cast<std::size_t>(k)] * (1 - f) + table[static_cast<std::size_t>(k) + 1] * f;
  }
  // n = mu + e: 1/(n + 10) expanded to the fourth moment of e.
  const double m = mu + 10;
  return (mu - mu / m + (3 * mu * mu + mu) / (m * m)) / m;
}

double Q4FitCheck::Allowed(double expectedReduced, std::int64_t n) const {
  // The point count is clamped to at least 1. For n = 200 the term 5 sqrt(2/200) = 0.5 is added to
  // kChiFactor before the multiplication.
  return expectedReduced * (kChiFactor + 5.0 * std::sqrt(2.0 / static_cast<double>(std::max<std::int64_t>(1, n))));
}

// Distinct line numbers are counted, so a line found powder-like on several detectors counts once.
int Q4FitCheck::PowderLines() const {
  std::vector<int> lines;
  for (const Q4RingMeasurement& m : rings)
    if (m.found && m.powderLike) lines.push_back(m.line);
  std::sort(lines.begin(), lines.end());
  return static_cast<int>(std::unique(lines.begin(), lines.end()) - lines.begin());
}

// Distinct lines with any measurement, found or not.
int Q4FitCheck::LinesInRange() const {
  std::vector<int> lines;
  for (const Q4RingMeasurement& m : rings) lines.push_back(m.line);
  std::sort(lines.begin(), lines.end());
  return static_cast<int>(std::unique(lines.begin(), lines.end()) - lines.begin());
}

namespace {
// The measured frame of a frame of the map: with frames combined the first
// (or last) one it holds.
int MeasuredFrame(const Q4FitContext& context, int frame, bool last) {
  // With no firstFrame list, or for a frame outside it, the frame is returned as it is.
  const std::vector<int>& first = context.firstFrame;
  if (first.empty() || frame < 0 || frame >= static_cast<int>(first.size())) return frame;
  const auto f = static_cast<std::size_t>(frame);
  if (!last) return first[f];
  // The last frame of a combined frame is one before the next one's first; for the final one it is
  // measuredFrames - 1 unless that is below its first. Example: {0, 3, 7} with 10 frames gives 6
  // for frame 1 and 9 for frame 2.
  return f + 1 < first.size() ? first[f + 1] - 1 : std::max(first[f], context.measuredFrames - 1);
}
}  // namespace

Q4FitCheck CheckQ4Fit(const DoubleMap& observed, const DoubleMap& calculated, const DoubleMap& sigma,
                      const Q4FitContext& context, const std::vector<double>& p, double a, int fitted,
                      const CombinedPoints* combined) {
  Q4FitCheck check;
  check.fitted = fitted;
  // Maps of different sizes give a check with nothing set but fitted.
  if (observed.CellCount() != calculated.CellCount() || observed.CellCount() != sigma.CellCount()) return check;
  // Combined frames that do not cover the map are ignored, and each point counts as one.
  if (combined && !combined->Holds(observed.CellCount())) combined = nullptr;
  const double* ov = observed.ValueArray();
  const double* orf = observed.ReferenceArray();
  const double* cv = calculated.ValueArray();
  const double* sv = sigma.ValueArray();
  const double* sr = sigma.ReferenceArray();
  const int detectors = std::min(Q4PixelAngles(observed, context, p).Detectors(), kQ4Detectors);
  const int ny = Q4PixelAngles(observed, context, p).Rows();

  // The lines of the model: position, width, the window of the measurement.
  struct Line {
    int j = 0;
    double spacing = 0, T = 0, fx = 0, fy = 0, intensity = 0, reach = 0, scan = 0;
  };
  std::vector<Line> lines;
  for (int j = 0; j < kQ4Peaks; ++j) {
    const double D = context.positions[static_cast<std::size_t>(j)];
    const double I = p[static_cast<std::size_t>(q4::PeakParameter(j, 2))];
    // A line takes part only with a positive spacing and intensity, lambda / 2D below 1 so the
    // Bragg angle exists, and a positive width. T = 2 asin(lambda / 2D), in degrees.
    if (!(D > 0) || !(I > 0)) continue;
    const double s = p[q4::kWavelength] / D * 0.5;
    if (!(s < 1)) continue;
    Line l;
    l.j = j;
    l.spacing = D;
    l.T = 2 * std::asin(s) * 180 / kPi;
    l.fx = std::fabs(p[static_cast<std::size_t>(q4::PeakParameter(j, 0))]);
    l.fy = std::fabs(p[static_cast<std::size_t>(q4::PeakParameter(j, 1))]);
    l.intensity = I;
    if (!(l.fx > 0)) continue;
    // The scan reaches a ring several widths (at least a degree) away.
    l.scan = std::max(5 * l.fx, 1.0);
    // Four more widths past the scan keep a Gaussian placed at the edge of the scan inside the
    // bins. Example: width 0.1 gives scan 1, reach 1.4, step 0.0125 and 224 bins.
    l.reach = l.scan + 4 * l.fx;
    lines.push_back(l);
  }
  std::vector<RingBins> bins(lines.size() * static_cast<std::size_t>(std::max(detectors, 0)));
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (int d = 0; d < detectors; ++d) {
      // Ring bins are kept at line * detectors + detector; both passes and the final loop use this
      // index.
      RingBins& r = bins[i * static_cast<std::size_t>(detectors) + static_cast<std::size_t>(d)];
      r.T = lines[i].T;
      r.w = lines[i].fx;
      r.line = lines[i].j;
      r.detector = d;
      r.spacing = lines[i].spacing;
      r.step = std::max(lines[i].fx / 8, 0.005);
      r.from = r.T - lines[i].reach;
      const int n = static_cast<int>(std::ceil(2 * lines[i].reach / r.step));
      for (int part = 0; part < RingBins::kParts; ++part) {
        r.W[static_cast<std::size_t>(part)].assign(static_cast<std::size_t>(n), 0.0);
        r.Wr[static_cast<std::size_t>(part)].assign(static_cast<std::size_t>(n), 0.0);
        r.Wrr[static_cast<std::size_t>(part)].assign(static_cast<std::size_t>(n), 0.0);
      }
    }

  double chi = 0, expected = 0, ringChi = 0, ringExpected = 0;
  // First pass: chi-square, and the frames each ring is seen in.
  Q4PixelAngles angles(observed, context, p);
  angles.ForEach([&](const Q4Pixel& px) {
    const std::int64_t q = px.index;
    // Points with a missing or non-finite model value, an EMPTY sigma or reference, or a sigma
    // that is not positive take no part in either pass.
    if (cv[q] == EMPTY || !std::isfinite(cv[q]) || sv[q] == EMPTY || sr[q] == EMPTY || !(sv[q] > 0)) return;
    double c = 0, e = 0;
    if (combined) {
      // The single frames of the point: sum (n_k - c M_k)^2 / s_k^2 with
      // c the model per monitor, the expectation at their mean monitor.
      const auto u = static_cast<std::size_t>(q);
      const int k = combined->count[u];
      if (k == 0) return;
      const double perMonitor = std::max(0.0, cv[q] / a);
      // The sum over single frames is expanded into the stored sums of n^2, nM and M^2. Rounding
      // can make it slightly negative, hence the clamp at 0.
      c = std::max(0.0, combined->countSquares[u] - 2 * perMonitor * combined->countMonitors[u] +
                            perMonitor * perMonitor * combined->monitorSquares[u]);
      // The expectation is k times that of one frame at the mean expected count perMonitor * orf /
      // k, and the point counts as its k frames.
      e = k * PoissonChiExpectation(perMonitor * orf[q] / k);
      check.points += k;
    } else {
      const double n = ov[q];
      const double M = orf[q];
      // mu is the model count at this point's reference, with negative model values taken as 0.
      const double mu = std::max(0.0, cv[q] * M / a);
      const double s = sv[q] / sr[q];
      e = PoissonChiExpectation(mu);
      c = (n - mu) * (n - mu) / (s * s);
      ++check.points;
    }
    chi += c;
    expected += e;
    bool nearRing = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A pixel within reach of a line widens that ring's frame range on its detector. The second
      // pass splits these ranges into groups, so it must come after this one.
      if (std::fabs(px.twoTheta - lines[i].T) > lines[i].reach) continue;
      nearRing = true;
      RingBins& r = bins[i * static_cast<std::size_t>(detectors) + static_cast<std::size_t>(px.detector)];
      r.frameMin = std::min(r.frameMin, px.frame);
      r.frameMax = std::max(r.frameMax, px.frame);
    }
    if (nearRing) {
      ringChi += c;
      ringExpected += e;
      check.ringPoints += combined ? combined->count[static_cast<std::size_t>(q)] : 1;
    }
  });
  // The reduced values stay 0 when there are no more points than fitted parameters.
  if (check.points > fitted) {
    check.chi = chi / static_cast<double>(check.points - fitted);
    check.expected = expected / static_cast<double>(check.points - fitted);
  }
  if (check.ringPoints > fitted) {
    check.ringChi = ringChi / static_cast<double>(check.ringPoints - fitted);
    check.ringExpected = ringExpected / static_cast<double>(check.ringPoints - fitted);
  }

  // Second pass: each ring apart from the model, in observed units.
  const double beamX = p[q4::kOffsetX], beamY = p[q4::kOffsetY];
  angles.ForEach([&](const Q4Pixel& px) {
    const std::int64_t q = px.index;
    if (cv[q] == EMPTY || !std::isfinite(cv[q]) || sv[q] == EMPTY || sr[q] == EMPTY || !(sv[q] > 0)) return;
    double o = 0, W = 0, spread = 0;
    int standsFor = 1;
    if (combined) {
      // The single frames' weights M_k^2 / (a s_k)^2 summed, their weighted
      // mean, and their spread about it.
      const auto u = static_cast<std::size_t>(q);
      standsFor = combined->count[u];
      if (standsFor == 0 || !(combined->monitorSquares[u] > 0)) return;
      W = combined->monitorSquares[u] / (a * a);
      o = a * combined->countMonitors[u] / combined->monitorSquares[u];
      spread = std::max(0.0, combined->countSquares[u] -
                                 combined->countMonitors[u] * combined->countMonitors[u] / combined->monitorSquares[u]);
    } else {
      // The count and its sigma are both scaled by a / reference into observed units, and W = 1 /
      // s^2.
      o = a * ov[q] / orf[q];
      const double s = a * sv[q] / sr[q] / orf[q];
      W = 1.0 / (s * s);
    }
    const double eff = p[static_cast<std::size_t>(q4::DetectorParameter(px.detector, 2))];
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      if (std::fabs(px.twoTheta - l.T) > l.reach) continue;
      RingBins& r = bins[i * static_cast<std::size_t>(detectors) + static_cast<std::size_t>(px.detector)];
      const int k = static_cast<int>((px.twoTheta - r.from) / r.step);
      if (k < 0 || k >= r.Bins()) continue;
      // The width at this pixel blends both line widths by azimuth: it is fx at azimuth 0 and fy
      // at 90 degrees.
      const double sw = std::sin(px.azimuth) * l.fy, cw = std::cos(px.azimuth) * l.fx;
      const double w = std::sqrt(sw * sw + cw * cw);
      const double z = (px.twoTheta - l.T) / w;
      // own is this line's share of the model here, scaled by the detector's parameter 2. rest
      // adds it back to the residual, so the bins show the line itself over what the rest of the
      // model leaves.
      const double own = eff * l.intensity * std::exp(-0.5 * z * z);
      const double rest = o - (cv[q] - own);
      const int columnPart = px.x < beamX ? 1 : 2;
      const int rowPart = px.y < beamY ? 3 : 4;
      const int frames = r.frameMax - r.frameMin + 1;
      // Example: for a ring seen in frames 10 .. 49, a pixel of frame 25 falls in group 15 * 8 /
      // 40 = 3, and in the upper rows in segment 5 + 6 + 1 = 12. An empty frame range gives group
      // 0.
      const int group = frames > 0 ? std::min(RingBins::kFrameGroups - 1, (px.frame - r.frameMin) * RingBins::kFrameGroups / frames) : 0;
      const int segment = 5 + 2 * group + (px.y < ny / 2 ? 0 : 1);
      // Each pixel adds to four parts: the whole ring, one column half, one row half and one
      // segment.
      for (int part : {0, columnPart, rowPart, segment}) {
        r.W[static_cast<std::size_t>(part)][static_cast<std::size_t>(k)] += W;
        r.Wr[static_cast<std::size_t>(part)][static_cast<std::size_t>(k)] += W * rest;
        // The spread of combined frames is added without weight, so a bin's chi-square also holds
        // the scatter within each point.
        r.Wrr[static_cast<std::size_t>(part)][static_cast<std::size_t>(k)] += W * rest * rest + spread;
      }
      // pixels counts each frame of a combined point, and only for pixels that fell in a bin.
      r.pixels += standsFor;
    }
  });

  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (int d = 0; d < detectors; ++d) {
      const RingBins& r = bins[i * static_cast<std::size_t>(detectors) + static_cast<std::size_t>(d)];
      // A ring the detector sees: pixels within a width of the model's.
      int near = 0;
      // A ring counts as seen on this detector when at least four bins within one width of the
      // model position hold weight; otherwise no measurement is made.
      for (int k = 0; k < r.Bins(); ++k)
        if (std::fabs(r.Center(k) - r.T) < r.w && r.W[0][static_cast<std::size_t>(k)] > 0) ++near;
      if (near < 4) continue;
      Q4RingMeasurement m;
      m.line = r.line;
      m.detector = d;
      m.spacing = r.spacing;
      m.model = r.T;
      m.pixels = r.pixels;
      // The position: the least chi-square over the scan.
      const double scan = lines[i].scan;
      const int steps = static_cast<int>(std::ceil(scan / r.step));
      std::vector<double> chis;
      int best = -1;
      Fit1D bestFit;
      // Every bin step within the scan is tried; scan 1 at step 0.0125 gives 161 positions. Only
      // fits with a positive amplitude and a defined sigma can win, and chis keeps each position's
      // chi-square at index k + steps.
      for (int k = -steps; k <= steps; ++k) {
        const Fit1D f = FitAt(r, 0, r.T + k * r.step);
        chis.push_back(f.chi);
        if (f.amplitude > 0 && f.sigma > 0 && (best < 0 || f.chi < bestFit.chi)) {
          best = k + steps;
          bestFit = f;
        }
      }
      // With no positive amplitude anywhere, the ring is recorded at the model position and the
      // other tests are skipped.
      if (best < 0) {
        m.measured = r.T;
        check.rings.push_back(m);
        continue;
      }
      m.measured = r.T + (best - steps) * r.step;
      m.significance = bestFit.amplitude / bestFit.sigma;
      m.found = m.significance >= Q4FitCheck::kFound;
      // The uncertainty of the position from the curvature of chi-square.
      double sigmaT = r.w;
      // This uses the second difference of chi-square at the best position and its two neighbours.
      // With chi = chi0 + curvature dx^2 / 2, a rise of 1 lies at dx = sqrt(2 / curvature). At the
      // scan's edge, or with a curvature that is not positive, the width is used.
      if (best > 0 && best + 1 < static_cast<int>(chis.size())) {
        const double curvature =
            (chis[static_cast<std::size_t>(best) - 1] - 2 * chis[static_cast<std::size_t>(best)] +
             chis[static_cast<std::size_t>(best) + 1]) / (r.step * r.step);
        if (curvature > 0) sigmaT = std::min(r.w, std::sqrt(2.0 / curvature));
      }
      m.tolerance = Q4FitCheck::kPositionWidths * r.w + 3 * sigmaT;
      // The halves left and right of the beam, below and above it: each on
      // its own where it shows the ring clearly.
      const char* halfNames[5] = {"", "links vom Strahl", "rechts vom Strahl", "unter dem Strahl", "über dem Strahl"};
      // Halves are tried only on a found ring. A half replaces the measurement only when its fit
      // is significant and its offset exceeds both its own tolerance and the offset kept so far,
      // so `where` names the half lying furthest out.
      for (int part = 1; part <= 4 && m.found; ++part) {
        int best = -1;
        Fit1D bestHalf;
        std::vector<double> halfChis;
        for (int k = -steps; k <= steps; ++k) {
          const Fit1D f = FitAt(r, part, r.T + k * r.step);
          halfChis.push_back(f.chi);
          if (f.amplitude > 0 && f.sigma > 0 && (best < 0 || f.chi < bestHalf.chi)) {
            best = k + steps;
            bestHalf = f;
          }
        }
        if (best < 0 || bestHalf.amplitude / bestHalf.sigma < Q4FitCheck::kFound) continue;
        double sigmaHalf = r.w;
        if (best > 0 && best + 1 < static_cast<int>(halfChis.size())) {
          const double curvature = (halfChis[static_cast<std::size_t>(best) - 1] - 2 * halfChis[static_cast<std::size_t>(best)] +
                                    halfChis[static_cast<std::size_t>(best) + 1]) / (r.step * r.step);
          if (curvature > 0) sigmaHalf = std::min(r.w, std::sqrt(2.0 / curvature));
        }
        const double at = r.T + (best - steps) * r.step;
        const double tolerance = Q4FitCheck::kPositionWidths * r.w + 3 * sigmaHalf;
        if (std::fabs(at - r.T) > tolerance && std::fabs(at - r.T) > std::fabs(m.measured - m.model)) {
          m.measured = at;
          m.tolerance = tolerance;
          m.where = halfNames[part];
        }
      }
      // A line many times wider than a powder line of the instrument is the
      // background of something else (reflections spread over the detector).
      if (m.found && r.w > Q4FitCheck::kWidest) {
        m.powderLike = false;
        m.notPowder = FormatText("die Breite: %.3lg° statt höchstens %.3lg°", r.w, Q4FitCheck::kWidest);
      }
      // Spread evenly: no segment that sees the ring well lacks it (a
      // crystal's reflection lies in one place, a powder ring all along).
      for (int part = 5; part < RingBins::kParts && m.found; ++part) {
        double weight = 0;
        for (int k = 0; k < r.Bins(); ++k)
          if (std::fabs(r.Center(k) - m.measured) < r.w) weight += r.W[static_cast<std::size_t>(part)][static_cast<std::size_t>(k)];
        if (!(weight > 0)) continue;
        const Fit1D segment = FitAt(r, part, m.measured);
        if (!(segment.sigma > 0)) continue;
        if (segment.amplitude + 3 * segment.sigma < 0.25 * bestFit.amplitude) {
          m.powderLike = false;
          const int group = (part - 5) / 2;
          // Example: frames 10 .. 49 with group 3 give map frames 25 .. 29, which MeasuredFrame
          // turns into measured frame numbers.
          const int firstOf = r.frameMin + group * (r.frameMax - r.frameMin + 1) / RingBins::kFrameGroups;
          const int lastOf = r.frameMin + ((group + 1) * (r.frameMax - r.frameMin + 1) - 1) / RingBins::kFrameGroups;
          m.notPowder = FormatText("fehlt in Bildern %d..%d, %s", MeasuredFrame(context, firstOf, false),
                                   MeasuredFrame(context, lastOf, true),
                                   (part - 5) % 2 == 0 ? "untere Zeilen" : "obere Zeilen");
          break;
        }
      }
      check.rings.push_back(m);
    }
  }
  return check;
}

}  // namespace kestrel
