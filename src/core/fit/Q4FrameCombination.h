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

}  // namespace kestrel
