#pragma once
// Frames that follow each other with every detector at the same angles give
// the same model values pixel by pixel. The alignment fit combines them
// before it starts: per pixel the weighted mean of the frames' observations
// and the sum of their weights (CombinedPoints.h) give the same chi-square,
// gradient and curvature as the single frames at a fraction of the model
// work and memory.
//
// Runs are cut at most `maxRun` frames long, so that the check against the
// measurement still sees how a ring is spread over the frames.

#include <functional>
#include <vector>

#include "fit/CCalcFitQ4.h"
#include "fit/CombinedPoints.h"

namespace kestrel {

class DoubleMap;

// The combined frames kept at least (when the run has that many): twice
// the groups of frames the check against the measurement looks at.
inline constexpr int kQ4KeptFrames = 16;

// The longest run that keeps kQ4KeptFrames frames of `frames`.
int Q4CombinedRunLength(int frames);

// The first frame of every run of frames (at most maxRun long) whose
// angles are the same on every detector of the context; as many entries as
// frames when none can be combined.
std::vector<int> Q4FrameRuns(const Q4FitContext& context, int detectors, int frames, int maxRun);

// Combines the runs of `observed` (x, y, frame, detector; value and
// monitor reference): the map keeps the summed counts and monitors of each
// run, `points` the weighted means (a * counts / monitor, weight
// 1 / (a * sigma(counts, monitor))^2) and `context` the angles of the runs.
// False, with nothing changed, when no two frames are combined or the
// memory cannot be had.
bool CombineQ4Frames(DoubleMap& observed, Q4FitContext& context, double referenceMonitor,
                     const std::vector<int>& runs, const std::function<double(double, double)>& sigma,
                     CombinedPoints& points);

// The observations of one run of frames of one detector, handed over plane
// after plane in the layout of the observed map (counts and monitor
// references, EMPTY where a pixel has none): detector, first frame, end
// frame (exclusive), then the two arrays of (end - first) planes. False
// when the frames cannot be had.
using Q4RunSource =
    std::function<bool(int detector, int from, int to, const double*& values, const double*& references)>;

// The shape of an observed map: columns, rows, measured frames, detectors
// (fourDims: the map has a detector axis even for one detector).
struct Q4MapShape {
  int nx = 0, ny = 0, frames = 0, detectors = 1;
  bool fourDims = true;
};

// The combination of CombineQ4Frames with the frames of every run taken
// from `source` one run at a time, into `out` (made here; the combined
// frames' counts and monitors). With `points` null, or as many runs as
// frames, `out` holds the frames as they are and no means are made.
// False when the memory cannot be had or the source fails.
bool CombineQ4Runs(const Q4MapShape& shape, double referenceMonitor, const std::vector<int>& runs,
                   const std::function<double(double, double)>& sigma, const Q4RunSource& source, DoubleMap& out,
                   CombinedPoints* points);

// `context` with the angles of the first frame of every run (the frames of
// a combined map).
Q4FitContext CombinedContext(const Q4FitContext& context, const std::vector<int>& runs, int frames);

}  // namespace kestrel
