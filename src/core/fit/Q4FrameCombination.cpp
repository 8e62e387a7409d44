/*
 * Groups frames into runs and combines each run into one frame of the map: counts and monitors are
 * summed per pixel, and, when asked, sums are kept that let the fit treat a combined point like
 * its single frames. Q4FrameRuns splits the frames where a run reaches its length or any
 * detector's stored angles change. CombineQ4Runs pulls each run through a source callback,
 * detector by detector, so the frames may come from a file or from a map in memory.
 * CombinedContext reduces the per-frame angles to one per run, and CombineQ4Frames joins both
 * steps for a map held whole, replacing the map and its context in place.
 */
#include "fit/Q4FrameCombination.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {
// The stored angles of a frame (house 0 when the detector has none).
struct FrameAngle {
  bool has = false;
  double a = 0, g = 0;
  // Two frames without stored angles match each other, whatever their a and g.
  bool operator==(const FrameAngle& o) const { return has == o.has && (!has || (a == o.a && g == o.g)); }
};

FrameAngle StoredAngles(const Q4FitContext& context, int d, int f) {
  FrameAngle r;
  const std::vector<double>& angles = context.angle[static_cast<std::size_t>(d)];
  if (angles.empty()) return r;
  const std::size_t k = static_cast<std::size_t>(f);
  r.has = true;
  // Frames beyond the stored list take its last entry, so a single stored angle applies to every
  // frame.
  r.a = angles[std::min(k, angles.size() - 1)];
  const std::vector<double>& houses = context.house[static_cast<std::size_t>(d)];
  r.g = houses.empty() ? 0.0 : houses[std::min(k, houses.size() - 1)];
  return r;
}
}  // namespace

// Returns the ceiling of frames / kQ4KeptFrames, so frames equal to kQ4KeptFrames give 1 and one
// frame more gives 2; zero or fewer frames give 1.
int Q4CombinedRunLength(int frames) {
  // A combined point counts its frames in 16 bits.
  return std::clamp((frames + kQ4KeptFrames - 1) / kQ4KeptFrames, 1, 65535);
}

// Returns the first frame of each run: it starts with 0 when frames > 0 and is empty otherwise. A
// frame joins the open run only while that run is shorter than maxRun (a maxRun below 1 counts as
// 1) and every detector's angles equal those of the run's first frame. Example: maxRun 3 over 7
// frames gives {0, 3, 6}; an angle change at frame 4 gives {0, 3, 4}.
std::vector<int> Q4FrameRuns(const Q4FitContext& context, int detectors, int frames, int maxRun) {
  std::vector<int> first;
  const int dets = std::min(detectors, kQ4Detectors);
  for (int f = 0; f < frames; ++f) {
    bool same = !first.empty() && f - first.back() < std::max(1, maxRun);
    for (int d = 0; same && d < dets; ++d) {
      const FrameAngle here = StoredAngles(context, d, f), start = StoredAngles(context, d, first.back());
      // Angles that are not numbers never equal anything: such frames stay apart.
      same = here == start && (!here.has || (std::isfinite(here.a) && std::isfinite(here.g)));
    }
    if (!same) first.push_back(f);
  }
  return first;
}

bool CombineQ4Runs(const Q4MapShape& shape, double a, const std::vector<int>& runs,
                   const std::function<double(double, double)>& sigma, const Q4RunSource& source, DoubleMap& out,
                   CombinedPoints* points) {
  const int nx = shape.nx, ny = shape.ny, frames = shape.frames, detectors = shape.detectors;
  const int combined = static_cast<int>(runs.size());
  // Runs must start at frame 0 and be no more than the frames. Run c spans from runs[c] up to the
  // next first frame, and the last run spans up to shape.frames.
  if (nx < 1 || ny < 1 || frames < 1 || detectors < 1 || combined <= 0 || combined > frames || runs.front() != 0)
    return false;
  // Single frames need no means.
  if (combined == frames) points = nullptr;
  const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
  const std::int64_t cells = plane * combined * detectors;
  if (!(shape.fourDims ? out.Create(nx, ny, combined, detectors) : out.Create(nx, ny, combined))) return false;
  CombinedPoints p;
  if (points) {
    try {
      const auto n = static_cast<std::size_t>(cells);
      p.mean.assign(n, 0.0);
      p.weight.assign(n, 0.0);
      p.offset.assign(n, 0.0);
      p.absObserved.assign(n, 0.0);
      p.count.assign(n, 0);
      p.countSquares.assign(n, 0.0);
      p.countMonitors.assign(n, 0.0);
      p.monitorSquares.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
      out.Clear(false);
      return false;
    }
  }
  double* cv = out.ValueArray();
  double* cr = out.ReferenceArray();
  std::vector<double> o, w;
  // Detectors are the outer loop and runs the inner one, so each source call covers one run of one
  // detector; Q4FitFrames::Read relies on this order.
  for (int d = 0; d < detectors; ++d)
    for (int c = 0; c < combined; ++c) {
      const int from = runs[static_cast<std::size_t>(c)];
      const int to = c + 1 < combined ? runs[static_cast<std::size_t>(c) + 1] : frames;
      const double* ov = nullptr;
      const double* orf = nullptr;
      if (!source(d, from, to, ov, orf) || !ov || !orf) {
        out.Clear(false);
        return false;
      }
      const std::int64_t target = (static_cast<std::int64_t>(d) * combined + c) * plane;
      for (std::int64_t i = 0; i < plane; ++i) {
        double counts = 0, monitors = 0, W = 0, WO = 0, absO = 0, nn = 0, nm = 0, mm = 0;
        int k = 0;
        o.clear();
        w.clear();
        for (int f = from; f < to; ++f) {
          // The source lays out its frames plane after plane from its first frame.
          const std::int64_t q = static_cast<std::int64_t>(f - from) * plane + i;
          // A frame counts for a pixel only when both its counts and its monitor are set.
          if (ov[q] == EMPTY || orf[q] == EMPTY) continue;
          counts += ov[q];
          monitors += orf[q];
          ++k;
          if (!points) continue;
          // As the fit weighs a single frame's pixel.
          const double oq = a * ov[q] / orf[q];
          // A frame whose sigma is unusable still adds to the summed counts and monitors, but not
          // to the means.
          const double sq = sigma(ov[q], orf[q]);
          const double s = sq == EMPTY ? EMPTY : sq * a;
          if (s == EMPTY || !std::isfinite(oq) || !(s != 0.0) || !std::isfinite(s)) continue;
          const double wq = 1.0 / s / s;
          o.push_back(oq);
          w.push_back(wq);
          W += wq;
          WO += wq * oq;
          absO += std::fabs(oq);
          // These sums use the sigma in counts. For a model of r counts per monitor, the frames'
          // sum of (n - r·m)^2/sigma^2 expands to nn - 2·r·nm + r^2·mm, so the frames themselves
          // need not be kept.
          const double v = 1.0 / (sq * sq);
          nn += ov[q] * ov[q] * v;
          nm += ov[q] * orf[q] * v;
          mm += orf[q] * orf[q] * v;
        }
        const std::int64_t t = target + i;
        // A pixel that no frame covers keeps what Create gave it.
        if (k == 0) continue;
        cv[t] = counts;
        cr[t] = monitors;
        if (o.empty()) continue;
        const double mean = WO / W;
        double offset = 0;
        // offset is the weighted scatter about the mean, so for any model value mu the frames' sum
        // of w·(o - mu)^2 equals offset + W·(mean - mu)^2. Example: rates 2 and 4 with weight 1
        // give mean 3 and offset 2.
        for (std::size_t j = 0; j < o.size(); ++j) offset += w[j] * (o[j] - mean) * (o[j] - mean);
        const auto u = static_cast<std::size_t>(t);
        p.mean[u] = mean;
        p.weight[u] = W;
        p.offset[u] = offset;
        p.absObserved[u] = absO;
        p.count[u] = static_cast<std::uint16_t>(o.size());
        p.countSquares[u] = nn;
        p.countMonitors[u] = nm;
        p.monitorSquares[u] = mm;
      }
    }
  // The sums are handed over only after every run is combined, so a failure leaves points
  // unchanged.
  if (points) *points = std::move(p);
  return true;
}

Q4FitContext CombinedContext(const Q4FitContext& context, const std::vector<int>& runs, int frames) {
  const int combined = static_cast<int>(runs.size());
  Q4FitContext merged = context;
  for (int d = 0; d < kQ4Detectors; ++d) {
    const auto du = static_cast<std::size_t>(d);
    // A detector with angles gets one angle and house per run, those of the run's first frame;
    // with runs from Q4FrameRuns, that frame's angles match every frame of the run.
    if (context.angle[du].empty()) continue;
    merged.angle[du].assign(static_cast<std::size_t>(combined), EMPTY);
    merged.house[du].assign(static_cast<std::size_t>(combined), 0.0);
    for (int c = 0; c < combined; ++c) {
      const FrameAngle at = StoredAngles(context, d, runs[static_cast<std::size_t>(c)]);
      merged.angle[du][static_cast<std::size_t>(c)] = at.a;
      merged.house[du][static_cast<std::size_t>(c)] = at.g;
    }
  }
  merged.firstFrame = runs;
  merged.measuredFrames = frames;
  return merged;
}

bool CombineQ4Frames(DoubleMap& observed, Q4FitContext& context, double a, const std::vector<int>& runs,
                     const std::function<double(double, double)>& sigma, CombinedPoints& points) {
  if (observed.Dims() < 3) return false;
  Q4MapShape shape;
  shape.nx = observed.AxisSize(1);
  shape.ny = observed.AxisSize(2);
  shape.frames = observed.AxisSize(3);
  shape.fourDims = observed.Dims() >= 4;
  shape.detectors = shape.fourDims ? observed.AxisSize(4) : 1;
  const int combined = static_cast<int>(runs.size());
  // As many runs as frames would combine nothing, so the map is left as it is.
  if (combined <= 0 || combined >= shape.frames) return false;
  // The runs of a detector lie one after the other in the map.
  const std::int64_t plane = static_cast<std::int64_t>(shape.nx) * shape.ny;
  const double* ov = observed.ValueArray();
  const double* orf = observed.ReferenceArray();
  const Q4RunSource source = [&](int d, int from, int, const double*& values, const double*& references) {
    // A detector's frames follow one another in the map, so a run starts (d · frames + from)
    // planes in.
    const std::int64_t at = (static_cast<std::int64_t>(d) * shape.frames + from) * plane;
    values = ov + at;
    references = orf + at;
    return true;
  };
  DoubleMap out;
  CombinedPoints p;
  if (!CombineQ4Runs(shape, a, runs, sigma, source, out, &p)) return false;
  // The merged context is built from the unchanged input, and context and points are assigned only
  // after observed holds the combined map.
  Q4FitContext merged = CombinedContext(context, runs, shape.frames);
  if (!observed.Clear(false) || !observed.CopyFrom(&out)) return false;
  context = std::move(merged);
  points = std::move(p);
  return true;
}

}  // namespace kestrel
