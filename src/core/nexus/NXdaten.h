#pragma once
// NXdaten: a node of the data tree (a group or a dataset), and NXgroupData,
// the class name and children of a group node.
//
// Ownership: a node owns its attribute list, its dims, its data buffer and,
// for a group, its NXgroupData with the children. The children of a group are
// a list in insertion order linked through Next(); a list owns all of its
// records. Nodes are never moved or removed while their tree exists, so node
// pointers stay valid for the tree's lifetime.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nexus/NXattribute.h"

namespace kestrel {

class NXdaten;

// The group part of a group node.
class NXgroupData {
 public:
  static constexpr std::size_t kMaxClassLength = 99;

  // Class names longer than 99 bytes are cut to 99; an empty class gives "NXnone".
  explicit NXgroupData(std::string_view nxClass);

  const std::string& ClassName() const { return class_; }
  NXdaten* FirstChild() const { return first_.load(std::memory_order_acquire); }

 private:
  friend class NXdaten;
  std::string class_;
  std::atomic<NXdaten*> first_{nullptr};
  // Guarded by the group node's lock: the list end (appends in O(1)) and the
  // children by name in list order (lookups during insertion in O(1)).
  NXdaten* last_ = nullptr;
  std::unordered_map<std::string_view, std::vector<NXdaten*>> byName_;
};

class NXdaten : public NXattribute {
 public:
  // A node. A group (type nxtype::kGroup) gets an NXgroupData of the given
  // class and is always in memory; a dataset is in memory when data are given.
  // An NX_CHAR dataset takes its first dimension as element count.
  NXdaten(std::string name, std::int32_t type, std::vector<std::int32_t> dims, DataBuffer data, NXdaten* parent,
          std::string_view nxClass = "NXnone");
  ~NXdaten() override;

  // --- structure ---
  std::int32_t Rank() const;
  std::vector<std::int32_t> Dims() const;  // a copy, taken consistently
  std::int32_t FirstDim() const;           // dims[0]; 1 for rank 0
  const std::vector<std::int32_t>& DimsLocked() const { return dims_; }
  const std::string& ClassName() const;    // "" for datasets
  NXgroupData* Group() const { return group_.get(); }
  NXattribute* FirstAttribute() const { return firstAttribute_.load(std::memory_order_acquire); }

  // --- navigation (each waits for the free bit of the node it reads) ---
  NXdaten* FirstChild() const;
  NXdaten* ParentNode() const;
  NXdaten* NextSibling() const;
  NXdaten* NextInDepthFirstOrder() const;
  bool HasChild(std::string_view name) const;
  NXdaten* NextGroupOfClass(std::string_view nxClass) const;
  // Groups of the class after this node in depth-first order; of groups with
  // equal names only the first is listed.
  std::vector<NXdaten*> ListGroupsOfClass(std::string_view nxClass) const;
  NXdaten* NextInt32Dataset() const;
  std::vector<NXdaten*> ListInt32Datasets() const;  // same rule as ListGroupsOfClass
  // Path lookups from this node along its siblings ("Root/entry1/x",
  // "Root/entry1:title"); null when nothing matches.
  NXdaten* FindChildByPath(std::string_view path) const;
  NXattribute* FindAttributeByPath(std::string_view path) const;

  // --- text ---
  // The node's line in the tree view.
  std::string Label();

  // --- failed loads ---
  // Marks the data as unreadable for good: sets load-failed, clears
  // load-requested and loading, and keeps the reason (the first one given
  // wins). Called by the loader.
  void MarkLoadFailed(std::string reason);
  // Why the data cannot be read; "" while the load has not failed.
  std::string LoadFailure() const;

  // --- values ---
  // Smallest and largest element (mode 1: of cos(value in degrees)). With
  // reset both start at EMPTY. False when the data do not arrive within 600 s.
  bool MinMax(double& min, double& max, bool reset, int mode);

  // --- building and editing (called on the group to insert into) ---
  // Inserts a value under this group at a '/'-separated path, creating
  // missing groups with class "NXnone". For type nxtype::kGroup, `data`
  // holds the class name as NUL-terminated text (null: "NXnone"). Returns
  // the node that holds the value; null when this node is not a group or the
  // path has an empty component.
  NXdaten* InsertByPath(std::string_view path, std::int32_t type, DataBuffer data, std::vector<std::int32_t> dims,
                        bool replace = false);
  // InsertByPath for a group of the given class.
  NXdaten* InsertGroup(std::string_view path, std::string_view nxClass, bool replace = false);
  // Inserts a float64 dataset `name` with the given dims whose elements are
  // held sparsely (see SparseElements; all `elements` holds), directly under
  // this group, in memory and marked as modified. Null when this node is not
  // a group, the group has a child of that name or the elements do not fit
  // the dims.
  NXdaten* InsertSparse(std::string_view name, std::vector<std::int32_t> dims,
                        std::unique_ptr<SparseElements> elements);
  // Appends an attribute record to this node's list; with data it is in memory.
  NXattribute* AddAttribute(std::string name, std::int32_t type, std::int32_t count, DataBuffer data);
  // Inserts the text (UTF-8, stored as is) as an NX_CHAR dataset of rank 1
  // whose dimension includes the terminating NUL.
  NXdaten* SetTextChild(std::string_view name, std::string_view text);
  // Copies this dataset under `target` (empty name: own name + "_copy").
  // Null when the target already has a child of that name, when this is a
  // group or when this node has no data to copy.
  NXdaten* DuplicateDataset(std::string_view newName, NXdaten* target);
  // Rank-3 frame edits (frames of dims[1]*dims[2] elements; `frame` counts from 1).
  bool DeleteFrame(std::int32_t frame);
  bool CopyFrame(std::int32_t frame, std::int32_t sourceFrame, NXdaten* source);
  // Drops the buffers of large datasets (rank above 1 or more than 90
  // elements) of this node, its subtree and its following siblings. Nodes in
  // use (usage state above 0) keep their data.
  void UnloadLarge();
  // Releases data, attributes, dims, the subtree and the following siblings;
  // the node itself stays as an empty shell owned by whoever owned it.
  void Destroy();

 protected:
  std::int32_t ComputeCountLocked() const override;

 private:
  NXdaten* InsertLast(std::string name, std::int32_t type, DataBuffer data, std::vector<std::int32_t> dims,
                      bool replace);
  NXdaten* FindOrAppendGroup(std::string_view name);
  void LinkChildLocked(NXdaten* child);
  NXdaten* NextMatching(bool (*match)(const NXdaten&, std::string_view), std::string_view arg) const;
  void ReleaseContents();

  std::atomic<NXattribute*> firstAttribute_{nullptr};
  NXattribute* lastAttribute_ = nullptr;  // the list end (appends in O(1)); guarded by the node's lock
  std::atomic<const std::string*> failure_{nullptr};  // set once, owned
  std::vector<std::int32_t> dims_;  // guarded by the node's lock
  std::unique_ptr<NXgroupData> group_;
};

// The node behind a record, or null for attribute records and null.
inline NXdaten* AsNode(NXattribute* record) {
  return record && record->IsNode() ? static_cast<NXdaten*>(record) : nullptr;
}

}  // namespace kestrel
