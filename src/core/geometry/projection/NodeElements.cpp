#include "geometry/projection/NodeElements.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "nexus/NXdaten.h"
#include "nexus/NexusTypes.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// Takes the node's lock for a short copy. Other workers hold it only while
// they copy a frame, so waiting yields (briefly sleeping once the wait grows
// long, e.g. behind a load) instead of the long sleeps of a general wait.
void LockForCopy(NXattribute* node) {
  for (int round = 0; !node->TryLock(); ++round) {
    if (round < 2000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

bool ReadElements(NXattribute* node, std::int64_t first, std::int64_t count, std::vector<double>& out,
                  int seconds) {
  if (count < 0) count = 0;
  out.assign(static_cast<std::size_t>(count), EMPTY);
  if (!node || count == 0) return node != nullptr;
  if (!node->InMemory() && node->WaitInMemory(seconds) != 1) return false;
  LockForCopy(node);
  const std::int64_t available = node->ElementCountLocked();
  const std::int32_t type = node->Type();
  const std::int64_t size = ElementSizeOf(type);
  const std::byte* data = node->DataLocked();
  const std::int64_t bytes = static_cast<std::int64_t>(node->DataBytesLocked());
  if (data && size > 0 && first >= 0) {
    std::int64_t end = std::min<std::int64_t>(first + count, std::min<std::int64_t>(available, bytes / size));
    double* target = out.data();
    if (type == nxtype::kInt32) {
      for (std::int64_t i = first; i < end; ++i) {
        std::int32_t v;
        std::memcpy(&v, data + i * size, sizeof v);
        target[i - first] = v;
      }
    } else if (type == nxtype::kInt64) {
      // Counts beyond 2^53 become the nearest double.
      for (std::int64_t i = first; i < end; ++i) {
        std::int64_t v;
        std::memcpy(&v, data + i * size, sizeof v);
        target[i - first] = static_cast<double>(v);
      }
    } else if (type == nxtype::kFloat64) {
      if (end > first) std::memcpy(target, data + first * size, static_cast<std::size_t>((end - first) * size));
    } else {
      for (std::int64_t i = first; i < end; ++i) target[i - first] = ElementToDouble(type, data + i * size);
    }
  }
  node->Unlock();
  return true;
}

FrameLayout LayoutOf(NXattribute* record) {
  FrameLayout layout;
  NXdaten* node = AsNode(record);
  if (!node) return layout;
  const std::vector<std::int32_t> dims = node->Dims();
  if (dims.size() == 3) {
    layout.frames = dims[0];
    layout.rows = dims[1];
    layout.columns = dims[2];
  } else if (dims.size() == 2) {
    layout.frames = 1;
    layout.rows = dims[0];
    layout.columns = dims[1];
  } else {
    return layout;
  }
  layout.valid = layout.frames > 0 && layout.rows > 0 && layout.columns > 0;
  return layout;
}

NodeUse::NodeUse(NXattribute* node, NexusTree* tree) : node_(node) {
  if (node_) node_->Acquire(tree);
}

NodeUse::~NodeUse() {
  if (node_) node_->Release();
}

}  // namespace kestrel
