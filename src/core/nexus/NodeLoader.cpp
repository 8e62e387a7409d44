#include "nexus/NodeLoader.h"

#include "nexus/NXattribute.h"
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

}  // namespace kestrel
