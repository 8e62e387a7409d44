#pragma once
// A view as its document sees it: something to tell about changes.
//
// Update hints: 127 the whole tree changed, 1 the tree views rebuild their
// tree, 16 one node's data changed (the node is passed along). Plot views
// read the hint as a bit mask: 2 recalculate, 4 rebuild the colour image,
// 8 redraw at once, 0x20 rebuild the colour legend.

namespace kestrel {

class NXattribute;

namespace updatehint {
inline constexpr int kRebuildTree = 1;
inline constexpr int kNodeChanged = 16;
inline constexpr int kEverything = 127;
}  // namespace updatehint

class DocumentView {
 public:
  virtual ~DocumentView() = default;
  // Called on the user-interface thread.
  virtual void OnDocumentUpdate(int hint, NXattribute* node) = 0;
  // The document's detectors point at a newly loaded efficiency dataset; a
  // view that holds detector parameters of its own takes the new paths
  // (CKestrelDoc::ApplyEfficiencyPaths). The update that recalculates
  // follows separately.
  virtual void OnEfficiencyApplied() {}
};

}  // namespace kestrel
