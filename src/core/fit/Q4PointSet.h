#pragma once
// The points an alignment fit has fitted, written out so that another
// program can fit the same points with the same model (a baseline of the
// benchmarks): with frames combined, one point per pixel of a combined
// frame with its weighted mean and summed weight.
//
// The points: a NumPy array file (.npy, version 1.0) of N rows of seven
// little-endian doubles: x pixel, y pixel, detector angle and house angle
// of the frame (degrees), detector (0-based), the observation in the fit's
// scale (reference monitor x counts / monitor) and its weight (the sum of
// 1 / sigma^2 of the frames it stands for).
//
// The description (JSON): "parameters" (the 522 values the iterations
// started from, index 0 unused), "fitted" (the numbers of the parameters
// the iterations varied), "links" ([parameter, parameter it copies]),
// "positions" (the 160 d-spacings, -1 for none), "tthMin", "tthMax",
// "referenceMonitor", "chiSquareOffset" (the spread of the combined frames
// about their means, which chi-square adds), "points" (N), "frames" (the
// single frames the points stand for), and "kestrel" with the fitted
// "values", "chiSquare" and "iterations".

#include <string>

namespace kestrel {

class Fit_Q4Alignment;

// The two files' contents of the last run of `fit` on its data set 0;
// false when the fit has no points or no start of iterations.
bool MakeQ4PointSet(const Fit_Q4Alignment& fit, std::string& points, std::string& description);

}  // namespace kestrel
