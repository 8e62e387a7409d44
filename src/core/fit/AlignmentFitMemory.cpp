/*
 * Estimates the memory the alignment fit would need and turns each estimate into either an empty
 * string or a refusal that quotes the figures. ForEachDetectorData looks up the "/data" node of
 * each detector set in the NeXus tree. The frame byte and cell totals sum over those nodes, and
 * the two problem functions compare the totals with the memory still available.
 */
#include "fit/AlignmentFitMemory.h"

#include <algorithm>

#include "support/FormatText.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

namespace kestrel {

namespace {
// The data node of every detector set, whether read or not.
template <class Fn>
void ForEachDetectorData(NexusTree& tree, const ExperimentParameterLayer& layer, Fn fn) {
  for (int d = 0; d < layer.DetectorCount(); ++d) {
    const ExperimentParameterDetector* set = layer.Detector(d);
    // A null set, or a set whose data node the lookup does not find, adds nothing to the totals.
    if (!set) continue;
    if (NXdaten* data = AsNode(tree.FindNode(set->GroupPath() + "/data", "", request::kLookUp))) fn(*data);
  }
}
}  // namespace

std::uint64_t DetectorFrameBytes(NexusTree& tree, const ExperimentParameterLayer& layer, bool inMemoryOnly) {
  std::uint64_t bytes = 0;
  ForEachDetectorData(tree, layer, [&bytes, inMemoryOnly](NXdaten& data) {
    if (inMemoryOnly && !data.InMemory()) return;
    const std::int64_t count = ProductOfDims(data.Dims());
    const std::int32_t size = data.ElementSize();
    // A non-positive count or element size adds nothing, so data whose dims or type are not known
    // do not inflate the total.
    if (count > 0 && size > 0) bytes += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(size);
  });
  return bytes;
}

std::uint64_t DetectorFrameCells(NexusTree& tree, const ExperimentParameterLayer& layer) {
  std::uint64_t cells = 0;
  ForEachDetectorData(tree, layer, [&cells](NXdaten& data) {
    const std::int64_t count = ProductOfDims(data.Dims());
    if (count > 0) cells += static_cast<std::uint64_t>(count);
  });
  return cells;
}

std::string MemorySizeText(double bytes) { return ByteSizeText(bytes); }

namespace {
std::string Size(double bytes) { return MemorySizeText(bytes); }
}  // namespace

std::string AlignmentFitMemoryProblem(std::uint64_t frameBytes, std::uint64_t framesInMemory,
                                      std::uint64_t available) {
  const double frames = static_cast<double>(frameBytes);
  const double need = frames * kAlignmentFitMemoryFactor;
  // Frames already read count as available, but only up to frameBytes. For example, 1 GB of frames
  // needs 22 GB; with 20 GB free and 3 GB already read, have is 21 GB, so the fit is refused.
  const double have = static_cast<double>(available) + static_cast<double>(std::min(framesInMemory, frameBytes));
  if (need <= have) return {};
  return "the alignment fit would need about " + Size(need) + " of memory (" +
         std::to_string(kAlignmentFitMemoryFactor) + " times the " + Size(frames) + " of detector frames); " +
         Size(have) + " are available";
}

std::string CombinedFitMemoryProblem(std::uint64_t cells, bool combined, std::uint64_t runBytes,
                                     std::uint64_t available) {
  // A cell costs 68 bytes, or 68 + 58 = 126 when the frames are combined. For example, 1000
  // combined cells with runBytes 0 need 126000 bytes.
  const int perCell = kAlignmentMapCellBytes + (combined ? kCombinedPointBytes : 0);
  const double need = static_cast<double>(cells) * perCell + static_cast<double>(runBytes);
  // Unlike AlignmentFitMemoryProblem, this check gives no credit for frames already in memory.
  if (need <= static_cast<double>(available)) return {};
  return "the alignment fit would need about " + Size(need) + " of memory (" + std::to_string(perCell) +
         " bytes for each of the " + std::to_string(cells) + " cells of the " + (combined ? "combined " : "") +
         "frames, and " + Size(static_cast<double>(runBytes)) + " for one run of frames); " +
         Size(static_cast<double>(available)) + " are available";
}

}  // namespace kestrel
