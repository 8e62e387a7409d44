#include "fit/AlignmentFitMemory.h"

#include "app/FormatText.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

namespace kestrel {

std::uint64_t DetectorFrameBytes(NexusTree& tree, const ExperimentParameterLayer& layer) {
  std::uint64_t bytes = 0;
  for (int d = 0; d < layer.DetectorCount(); ++d) {
    const ExperimentParameterDetector* set = layer.Detector(d);
    if (!set) continue;
    NXdaten* data = AsNode(tree.FindNode(set->GroupPath() + "/data", "", request::kLookUp));
    if (!data) continue;
    const std::int64_t count = ProductOfDims(data->Dims());
    const std::int32_t size = data->ElementSize();
    if (count > 0 && size > 0) bytes += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(size);
  }
  return bytes;
}

std::string AlignmentFitMemoryProblem(std::uint64_t frameBytes, std::uint64_t available) {
  const double need = static_cast<double>(frameBytes) * kAlignmentFitMemoryFactor;
  if (need <= static_cast<double>(available) + static_cast<double>(frameBytes)) return {};
  return FormatText("the alignment fit would need about %.1f GB of memory (%d times the %.1f GB of detector "
                    "frames); %.1f GB are available",
                    need / 1e9, kAlignmentFitMemoryFactor, static_cast<double>(frameBytes) / 1e9,
                    (static_cast<double>(available) + static_cast<double>(frameBytes)) / 1e9);
}

}  // namespace kestrel
