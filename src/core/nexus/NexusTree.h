#pragma once
// NexusTree: one document's data tree, with its file name, state flags, the
// loader it asks for data, and the path lookups of the whole tree.
//
// Path syntax (exact, case-sensitive):
// - node paths start at the root: "Root/entry_1/sample/chemical_formula";
//   a single leading "/" is ignored;
// - attribute paths end in ":name": "Root:file_time", "Root/entry2:title";
// - ReadDouble and ResolvePath accept an element index: "…/unit_cell[1]";
// - alternatives are comma separated; an alternative starting with "Root/"
//   ignores the prefix;
// - a base re-roots a path onto another entry (RebasePath).
// Lookups never fail loudly: they return null, "" or EMPTY.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nexus/NXdaten.h"
#include "nexus/NodeLoader.h"

namespace kestrel {

class NexusTree {
 public:
  NexusTree() = default;
  ~NexusTree();
  NexusTree(const NexusTree&) = delete;
  NexusTree& operator=(const NexusTree&) = delete;

  // --- the tree ---
  NXdaten* Root() const { return root_.load(std::memory_order_acquire); }
  // Returns the root, creating it first when there is none: a group "Root"
  // of class "NXnone" with the load bits scan-children and small-data-only.
  NXdaten* CreateRoot();
  // Releases the whole tree (the document closes); the caches are cleared.
  void Destroy();

  std::string FileName() const;
  void SetFileName(std::string name);
  bool IsTreeChanging() const { return changing_.load(); }
  void SetTreeChanging(bool on) { changing_.store(on); }
  bool IsTreeComplete() const { return complete_.load(); }
  void SetTreeComplete(bool on) { complete_.store(on); }

  void SetLoader(NodeLoader* loader) { loader_.store(loader); }
  NodeLoader* Loader() const { return loader_.load(); }

  // --- paths ---
  // Replaces the leading components of `path` by `base` (as many as `base`
  // has); an empty base leaves the path unchanged.
  static std::string RebasePath(std::string_view path, std::string_view base);
  // The node (or, for a path with ':', the attribute) at the rebased path.
  // With a request other than -4 the record's usage is marked; -2 and
  // positive requests also make sure its data get loaded.
  NXattribute* FindNode(std::string_view path, std::string_view base, std::int32_t request);
  // The first alternative that exists below the prefix, as prefix + the
  // alternative (index included); "" when none exists.
  std::string ResolvePath(std::string_view prefix, std::string_view alternatives, std::string_view base);
  // The record at ResolvePath's result (an element index is not part of the
  // node's path), looked up with the request; null when none exists.
  NXattribute* FindByAlternatives(std::string_view prefix, std::string_view alternatives, std::string_view base,
                                  std::int32_t request);
  // Element 0 as text ("" when missing).
  std::string ReadText(std::string_view path, std::string_view base);
  // The element (index in brackets, default 0) as a double; EMPTY when
  // missing or when the data do not arrive within 600 s.
  double ReadDouble(std::string_view path, std::string_view base);

  // Cached on first use: "Root/<entry>" and "<entry path>/<instrument>".
  std::string GetEntryPath();
  std::string GetInstrumentPath();

  // The angle node of a detector: its polar_angle, or (with positionFirst,
  // or when there is none) position/value or position/set_position; `house`
  // (may be null) gets detector_house/value. False when nothing was found.
  bool FindDetectorAngle(std::string_view detectorPath, std::string_view base, NXattribute** angle,
                         NXattribute** house, bool positionFirst);
  // Marks the usual nodes of a detector as looked up.
  void MarkDetectorNodes(std::string_view detectorPath, std::string_view base);

  // --- tree-view items ---
  // The path of a tree-view item from the texts of the items on the way
  // down from the top item: each name is the text before " (", joined with
  // "/", every "/#" then turned into ":" (attribute items start with "#").
  static std::string ItemPath(const std::vector<std::string>& itemTexts);
  // The node or attribute behind an item path (no usage change).
  NXattribute* FindNodeForItemPath(std::string_view itemPath);

 private:
  // Serialises the updates of one path cache through its busy flag.
  class CacheGuard {
   public:
    explicit CacheGuard(std::atomic<bool>& busy);
    ~CacheGuard();
    CacheGuard(const CacheGuard&) = delete;
    CacheGuard& operator=(const CacheGuard&) = delete;

   private:
    std::atomic<bool>& busy_;
  };

  // ResolvePath; `nodePath` (may be null) receives the path of the record
  // found, without the alternative's element index.
  std::string ResolveAlternatives(std::string_view prefix, std::string_view alternatives, std::string_view base,
                                  std::string* nodePath);

  std::atomic<NXdaten*> root_{nullptr};  // owned
  mutable std::mutex fileNameMutex_;
  std::string fileName_;
  std::atomic<bool> changing_{false};
  std::atomic<bool> complete_{false};
  std::atomic<NodeLoader*> loader_{nullptr};
  std::string entryPath_;  // guarded by entryBusy_
  std::atomic<bool> entryBusy_{false};
  std::string instrumentPath_;  // guarded by instrumentBusy_
  std::atomic<bool> instrumentBusy_{false};
};

}  // namespace kestrel
