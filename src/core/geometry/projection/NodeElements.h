#pragma once
// Bulk reads of a dataset's elements for the calculation workers: one frame
// (or any run of elements) copied into doubles under the node's lock, so
// that a worker touches the shared node once per frame, not once per pixel.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

class NXattribute;
class NexusTree;

// Copies elements first .. first + count - 1 of the node into out (resized
// to count); elements beyond the node's data read as EMPTY. Waits (pumping)
// up to `seconds` for the data to be in memory. False when the node is
// missing, count is negative or the data do not arrive (out is then all EMPTY).
bool ReadElements(NXattribute* node, std::int64_t first, std::int64_t count, std::vector<double>& out,
                  int seconds = 600);

// The frame layout of a detector dataset: rank 3 [frames, rows, columns] or
// rank 2 [rows, columns] (one frame).
struct FrameLayout {
  int frames = 0;
  int rows = 0;     // pixels Y
  int columns = 0;  // pixels X
  bool valid = false;
  std::int64_t FramePixels() const { return static_cast<std::int64_t>(rows) * columns; }
};
FrameLayout LayoutOf(NXattribute* node);

// Takes a use of a node and releases it when it goes out of scope.
class NodeUse {
 public:
  NodeUse(NXattribute* node, NexusTree* tree);
  ~NodeUse();
  NodeUse(const NodeUse&) = delete;
  NodeUse& operator=(const NodeUse&) = delete;

 private:
  NXattribute* node_;
};

}  // namespace kestrel
