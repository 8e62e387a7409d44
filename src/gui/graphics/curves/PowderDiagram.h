#pragma once
// What the powder views share: the powder diagram of a line view computed by
// the projection in powder mode (mode 5), each view's own copy of the powder
// parameters its request carries, one calculation at a time per view, and
// the hand-over of a slice to linked views.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/ViewRequest.h"
#include "geometry/projection/CL_DetProjection.h"
#include "geometry/projection/PowderParameter.h"

namespace kestrel {

class CView2D;
class CViewPlus;
class ExperimentParameterLayer;

// A request of type 1 with parameters carries powder parameters.
bool CarriesPowderParameters(const ViewRequest* request);

// A powder view keeps its own copy of the powder parameters: the request is
// pointed at a new copy of what it carries (the opener's record stays the
// opener's), and the view adopts that copy once its base holds the request.
std::unique_ptr<ViewRequest> WithOwnPowderParameters(std::unique_ptr<ViewRequest> request);
std::unique_ptr<PowderParameter> AdoptPowderParameters(const ViewRequest* request);

// One powder diagram of a line view.
struct PowderDiagramSettings {
  std::vector<DetectorFlags> flags;          // one record per detector set
  int frame = -1;                            // -1: every frame
  const PowderParameter* powder = nullptr;   // row limits and step; may be null
};

// Runs the projection in mode 5 into the view's map with the view's
// experiment parameters. On success the curve records exist (made once),
// the X range is the 2theta range of the cells that hold a value, the Y range
// the value range (times the curves' Monitor, as they are drawn) -- both
// follow the map while the user has not zoomed -- and the view is told that
// the map is done. False with the reason in `error` when nothing was
// projected.
bool RunPowderDiagram(CView2D& view, ExperimentParameterLayer& layer, const PowderDiagramSettings& settings,
                      std::string& error);

// Gives every linked plot view the slice (and second index); they update with
// 0x0E (recalculate, image, redraw).
void GiveLinkedViewsSlice(CViewPlus& view, int slice, int second);

// The projection pumps events while it waits, so a recalculation may be
// asked for while one runs. SerialRun runs one at a time: a request that
// comes in meanwhile is remembered and runs once the current one is done.
class SerialRun {
 public:
  // False when the calculation was only remembered for later.
  bool Run(const std::function<bool()>& calculation);
  bool Running() const { return running_; }

 private:
  bool running_ = false;
  bool again_ = false;
};

}  // namespace kestrel
