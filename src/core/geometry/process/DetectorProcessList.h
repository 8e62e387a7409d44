#pragma once
// The detector process list of a document: one item per detector of every
// entry, in tree order, built once; and the numbering that gives the active
// items their running data-set numbers before a transformation uses them.

#include <memory>
#include <vector>

#include "geometry/process/DetectorProcessItem.h"

namespace kestrel {

class NexusTree;

class DetectorProcessList {
 public:
  // Builds the list from the tree while it is empty: for every NXentry
  // and every NXdetector in it, in tree order. Returns the number of items
  // (a second call adds nothing).
  int Build(NexusTree& tree);

  // Numbers the items starting at `first`: active items get the running
  // number and their nodes, inactive ones -1. Returns the next free number.
  int Number(NexusTree& tree, int first = 0);

  int Count() const { return static_cast<int>(items_.size()); }
  DetectorProcessItem* Item(int i) {
    return i >= 0 && i < Count() ? items_[static_cast<std::size_t>(i)].get() : nullptr;
  }
  const std::vector<std::unique_ptr<DetectorProcessItem>>& Items() const { return items_; }

 private:
  std::vector<std::unique_ptr<DetectorProcessItem>> items_;
};

}  // namespace kestrel
