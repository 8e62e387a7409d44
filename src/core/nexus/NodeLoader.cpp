#include "nexus/NodeLoader.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "nexus/NXattribute.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTypes.h"
#include "nexus/NexusTree.h"

namespace kestrel {

bool EnsureLoaded(NexusTree& tree, NXattribute* node) {
  if (!node) return false;
  if (node->InMemory()) return true;
  if (node->LoadFailed()) return false;  // asking again would fail again
  node->ClearLoadBits(loadbits::kSmallDataOnly);
  NodeLoader* loader = tree.Loader();
  return loader && loader->PostLoad(node, tree);
}

namespace {
std::atomic<std::int64_t> frameReadThreshold{std::int64_t{64} << 20};
}  // namespace

std::int64_t FrameReadThreshold() { return frameReadThreshold.load(); }
void SetFrameReadThreshold(std::int64_t bytes) { frameReadThreshold.store(bytes); }

namespace {

// The bytes of a dataset whose frames could be read from its file (rank 2
// or 3, not in memory, a loader to ask); -1 for any other.
std::int64_t FrameDatasetBytes(NexusTree* tree, NXattribute* record) {
  NXdaten* node = AsNode(record);
  if (!tree || !node || node->IsGroup() || node->InMemory() || !tree->Loader()) return -1;
  const std::vector<std::int32_t> dims = node->Dims();
  if (dims.size() != 2 && dims.size() != 3) return -1;
  // A dataset of an absurd size is not read frame by frame for ages: its
  // load fails at once and says why.
  if (!DatasetSizeProblem(dims, node->ElementSize()).empty()) return -1;
  std::int64_t bytes = node->ElementSize();
  for (std::int32_t d : dims) {
    if (d < 1) return -1;
    bytes *= d;
  }
  return bytes;
}

}  // namespace

bool ReadsFramesFromFile(NexusTree* tree, NXattribute* record) {
  const std::int64_t bytes = FrameDatasetBytes(tree, record);
  return bytes >= 0 && bytes >= FrameReadThreshold();
}

bool ShowsFramesFromFile(NexusTree* tree, NXattribute* record) {
  const std::int64_t bytes = FrameDatasetBytes(tree, record);
  if (bytes < 0) return false;
  return bytes >= FrameReadThreshold() || AsNode(record)->Dims().size() == 3;
}

std::string FrameWalkProblem(NexusTree& tree, NXattribute* data, bool everyFrame) {
  NXdaten* node = AsNode(data);
  if (!node || node->IsGroup()) return {};
  const std::vector<std::int32_t> dims = node->Dims();
  if (std::string size = DatasetSizeProblem(dims, node->ElementSize()); !size.empty()) {
    EnsureLoaded(tree, data);  // refused at once, with the loader's message
    return size;
  }
  if (!everyFrame || dims.size() != 3 || dims[0] <= kUnstoredFramesAllowed) return {};
  NodeLoader* loader = tree.Loader();
  const std::int64_t stored = loader ? loader->FramesHoldingData(data, tree) : -1;
  const std::int64_t claimed = dims[0];
  if (stored < 0 || claimed - stored <= std::max(kUnstoredFramesAllowed, stored)) return {};
  return "it claims " + std::to_string(claimed) + " frames but stores data for at most " + std::to_string(stored);
}

std::string DatasetOfFile(const NexusTree& tree, const NXattribute* data) {
  return "\"" + data->GetPath() + "\" of " + std::filesystem::path(tree.FileName()).filename().string();
}

}  // namespace kestrel
