#pragma once
// The tree's way to ask for data that are not yet in memory.
//
// The tree does not know the loader thread; the loader implements this
// interface and registers itself with NexusTree::SetLoader.

namespace kestrel {

class NXattribute;
class NexusTree;

class NodeLoader {
 public:
  virtual ~NodeLoader() = default;
  // Queues a load of the node's data for the tree and sets the node's
  // load-requested bit. False when the request cannot be queued (no file
  // serves the tree). Callers clear small-data-only before calling.
  virtual bool PostLoad(NXattribute* node, NexusTree& tree) = 0;
};

// Returns true at once when the node's data are in memory; otherwise clears
// its small-data-only bit and posts a load through the tree's loader (false
// when the node's load has failed before, there is no loader or the post
// fails).
bool EnsureLoaded(NexusTree& tree, NXattribute* node);

}  // namespace kestrel
