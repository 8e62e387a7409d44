/*
 * Estimates the frame total for the progress line before a projection runs. It looks up, without
 * loading, the data of each used detector. Each detector whose data are three-dimensional adds its
 * first dimension, or 1 for a single frame. For modes 5 and above the sum is then multiplied by
 * the number of NXentry groups.
 */
#include "ProjectionFrames.h"

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

namespace kestrel::cli {

std::int64_t ProjectionFrames(NexusTree& tree, const ExperimentParameterLayer& sheet,
                              const std::vector<DetectorFlags>& flags, int frame, int mode) {
  std::int64_t frames = 0;
  for (int k = 0; k < sheet.DetectorCount() && k < static_cast<int>(flags.size()); ++k) {
    if (!flags[static_cast<std::size_t>(k)][0]) continue;
    NXdaten* data = AsNode(tree.FindNode(sheet.Detector(k)->GroupPath() + "/data", "", request::kLookUp));
    if (!data || data->Dims().size() != 3) continue;
    // Dims()[0] is taken as the frame count: a 600 x 256 x 256 dataset adds 600.
    frames += frame >= 0 ? 1 : data->Dims()[0];
  }
  if (mode >= 5 && tree.Root() != nullptr) {
    const std::size_t entries = tree.Root()->ListGroupsOfClass("NXentry").size();
    // With two entries and 600 frames the total becomes 1200; a single entry leaves it unchanged.
    if (entries > 1) frames *= static_cast<std::int64_t>(entries);
  }
  return frames;
}

}  // namespace kestrel::cli
