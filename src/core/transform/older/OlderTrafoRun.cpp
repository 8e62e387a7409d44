/*
 * Runs one older transformation to the end on the calling thread. A linear type copies the
 * record's fields into a local ProjectionMapRecord and drives a CL_DetProjection. Any other type
 * hands the record itself to a CL_DetTransformation, which the caller may look at first. Both
 * managers get the view link, tree, parameter layer and mode before Run. Run's result and the
 * manager's error text are then folded into one outcome.
 */
#include "transform/older/OlderTrafoRun.h"

#include <memory>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_DetProjection.h"
#include "geometry/projection/ProjectionRecord.h"
#include "transform/Para_LDET_Trafo.h"
#include "transform/older/CL_DetTransformation.h"

namespace kestrel {

OlderTrafoOutcome RunOlderTrafo(const OlderTrafoType& type, const Para_LDET_Trafo& record,
                                ExperimentParameterLayer& layer, NexusTree& tree, CalcViewLink& link,
                                const std::function<void(const CL_DetTransformation&)>& running) {
  OlderTrafoOutcome outcome;
  int result = -1;
  if (type.linear) {
    // The map lives on this stack frame and the manager only gets its address through
    // SetMapRecord, so Run has to be called inside this block.
    ProjectionMapRecord map;
    map.pixelsX = record.pixelsX;
    map.pixelsY = record.pixelsY;
    map.omegaOffset = record.omegaOffset;
    map.latticeA = record.latticeA;
    map.latticeB = record.latticeB;
    map.wavelength = record.wavelength;
    map.multiplication = record.copies;
    map.flatConeAngle = record.flatConeAngle;
    // Any nonzero value of the record turns the flag on.
    map.reciprocalAngstrom = record.reciprocalAngstrom != 0;
    map.runVariablePath = record.runVariablePath;
    auto manager = std::make_shared<CL_DetProjection>();
    manager->SetViewLink(&link);
    manager->SetDataTree(&tree);
    manager->SetParameters(&layer);
    manager->SetMode(type.mode);
    manager->SetDetectorFlags(
        std::vector<DetectorFlags>(static_cast<std::size_t>(layer.DetectorCount()), DetectorFlags{1, 1, 1}));
    manager->SetRowLimits(0.0, record.rowUp, 0.0, record.rowLow);
    manager->SetMapRecord(&map);
    result = manager->Run();
    outcome.error = manager->Error();
  } else {
    auto manager = std::make_shared<CL_DetTransformation>();
    manager->SetViewLink(&link);
    manager->SetDataTree(&tree);
    manager->SetParameters(&layer);
    manager->SetMode(type.mode);
    manager->SetRecord(&record);
    // The callback is called only when one was given, and before Run so that it can follow the
    // frames from the first one.
    if (running) running(*manager);
    result = manager->Run();
    outcome.error = manager->Error();
    outcome.notes = manager->Notes();
  }
  // A result of 0 or more counts as success and clears any error text the manager left; a result
  // of -1 with an empty manager error gives the generic message.
  outcome.done = result >= 0;
  if (outcome.done)
    outcome.error.clear();
  else if (outcome.error.empty())
    outcome.error = "the transformation failed";
  return outcome;
}

}  // namespace kestrel
