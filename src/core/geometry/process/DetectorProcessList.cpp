/*
 * Builds the process list in two passes over the tree. CollectEntries finds the NXentry groups
 * without looking inside them, then CollectDetectors gathers the NXdetector groups inside each
 * entry, and each entry and detector pair becomes one filled item, in tree order. Number then
 * passes a running counter through the items in that same order.
 */
#include "geometry/process/DetectorProcessList.h"

#include <string>

#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

namespace kestrel {

namespace {

// The NXdetector groups below `group`, depth first.
void CollectDetectors(NXdaten* group, std::vector<NXdaten*>& out) {
  for (NXdaten* c = group->FirstChild(); c; c = c->NextSibling()) {
    if (!c->IsGroup()) continue;
    if (c->ClassName() == "NXdetector") out.push_back(c);
    // The recursion also goes into a detector group, so a detector nested in another one follows
    // its parent in the list.
    CollectDetectors(c, out);
  }
}

// Stops at the first NXentry on each branch, so an entry nested in another entry is never
// collected.
void CollectEntries(NXdaten* group, std::vector<NXdaten*>& out) {
  for (NXdaten* c = group->FirstChild(); c; c = c->NextSibling()) {
    if (!c->IsGroup()) continue;
    if (c->ClassName() == "NXentry")
      out.push_back(c);
    else
      CollectEntries(c, out);
  }
}

}  // namespace

int DetectorProcessList::Build(NexusTree& tree) {
  // A list that is not empty is returned as it stands, so a repeated call adds no duplicate items.
  if (!items_.empty()) return Count();
  NXdaten* root = tree.Root();
  if (!root) return 0;
  std::vector<NXdaten*> entries;
  CollectEntries(root, entries);
  for (NXdaten* entry : entries) {
    std::vector<NXdaten*> detectors;
    CollectDetectors(entry, detectors);
    for (NXdaten* detector : detectors) {
      auto item = std::make_unique<DetectorProcessItem>();
      item->Fill(entry, detector);
      items_.push_back(std::move(item));
    }
  }
  return Count();
}

int DetectorProcessList::Number(NexusTree& tree, int first) {
  int running = first;
  for (auto& item : items_) running = item->Number(running, tree);
  return running;
}

}  // namespace kestrel
