#pragma once
// One run of an older transformation type ("_Old: ...") to completion on
// the calling thread, for the transformation view and the headless tool
// alike: the linear-detector projection (modes 7 to 9) or the area-detector
// transformation (modes 11 to 15) into the link's map.

#include <functional>
#include <string>
#include <vector>

#include "transform/older/OlderTrafoTypes.h"

namespace kestrel {

class CL_DetTransformation;
class ExperimentParameterLayer;
class NexusTree;
class Para_LDET_Trafo;
struct CalcViewLink;

struct OlderTrafoOutcome {
  bool done = false;
  std::string error;               // why not, when not done
  std::vector<std::string> notes;  // what the area-detector manager noted
};

// `running` is called with the area-detector manager just before it runs
// (to follow its frames); the projection has no progress to follow.
OlderTrafoOutcome RunOlderTrafo(const OlderTrafoType& type, const Para_LDET_Trafo& record,
                                ExperimentParameterLayer& layer, NexusTree& tree, CalcViewLink& link,
                                const std::function<void(const CL_DetTransformation&)>& running = {});

}  // namespace kestrel
