#pragma once
// How many frames a projection of the chosen detectors will compute: the
// total of its progress line.

#include <cstdint>
#include <vector>

#include "geometry/projection/CL_DetProjection.h"

namespace kestrel {
class ExperimentParameterLayer;
class NexusTree;
}  // namespace kestrel

namespace kestrel::cli {

// The frames of every used detector (flags[k][0]), one when `frame` is 0 or
// more, times the NXentry groups for the modes 5 and above; 0 when unknown.
std::int64_t ProjectionFrames(NexusTree& tree, const ExperimentParameterLayer& sheet,
                              const std::vector<DetectorFlags>& flags, int frame, int mode);

}  // namespace kestrel::cli
