#pragma once
// NXattribute: the attribute record of the data tree and the first part of
// every tree node (NXdaten derives from it).
//
// Concurrency. The loader thread, the user-interface thread and calculation
// threads share the tree. Each record has its own lock, state bit
// nodestate::kFree:
// - Lock() takes it with an atomic test-and-clear; the bulk readers and all
//   writers that replace a buffer or change dims hold it (GetText, Label,
//   MinMax, DuplicateDataset, DeleteFrame, CopyFrame, UnloadLarge, the
//   loader's AttachLoadedData).
// - Single-element access (GetDouble, GetInt, SetDouble) waits for the free
//   bit without taking it, and registers as an element reader while it
//   touches the buffer; Lock() waits until such readers have left, so a buffer
//   is never swapped or freed under an element access.
// - Waits pump the user interface (kestrel::PumpAndSleep) between checks.
// A thread that holds a record's lock must not call the waiting accessors of
// that same record; it uses the *Locked functions instead.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nexus/DataBuffer.h"
#include "nexus/NexusTypes.h"

namespace kestrel {

class NXdaten;
class NexusTree;
class SparseElements;

class NXattribute {
 public:
  // An attribute record owned by `owner` (the node it belongs to). The record
  // starts free; with data it is also marked as in memory.
  NXattribute(std::string name, std::int32_t type, std::int32_t count, DataBuffer data, NXattribute* owner);
  virtual ~NXattribute();
  NXattribute(const NXattribute&) = delete;
  NXattribute& operator=(const NXattribute&) = delete;

  // --- identity (fixed for the record's lifetime) ---
  const std::string& Name() const { return name_; }
  std::int32_t Type() const { return type_; }
  std::int32_t Kind() const { return kind_; }
  bool IsNode() const { return kind_ == kKindNode; }
  bool IsGroup() const { return type_ == nxtype::kGroup; }
  // For a node its parent group, for an attribute the node that owns it.
  NXattribute* Parent() const { return parent_; }
  // The next record of the same list (sibling node or next attribute).
  NXattribute* Next() const;

  // --- bits ---
  std::uint32_t StateBits() const { return state_.load(std::memory_order_acquire); }
  void SetStateBits(std::uint32_t mask) { state_.fetch_or(mask, std::memory_order_acq_rel); }
  void ClearStateBits(std::uint32_t mask) { state_.fetch_and(~mask, std::memory_order_acq_rel); }
  bool InMemory() const { return (StateBits() & nodestate::kInMemory) != 0; }
  bool LoadFailed() const { return (LoadBits() & loadbits::kLoadFailed) != 0; }
  std::uint32_t LoadBits() const { return load_.load(std::memory_order_acquire); }
  void SetLoadBits(std::uint32_t mask) { load_.fetch_or(mask, std::memory_order_acq_rel); }
  void ClearLoadBits(std::uint32_t mask) { load_.fetch_and(~mask, std::memory_order_acq_rel); }

  // --- the record's lock ---
  void WaitFree() const;  // waits until the lock is free, without taking it
  void Lock() const;      // atomic test-and-clear of the free bit, then waits out element readers
  bool TryLock() const;   // one attempt; true when taken
  void Unlock() const;    // sets the free bit again

  // --- elements ---
  std::int32_t ElementSize() const { return ElementSizeOf(type_); }
  // The element count: for attributes and NX_CHAR datasets as stored; for
  // other datasets computed once from the dims and cached.
  std::int32_t ElementCount() const;
  bool HasData() const;  // a data buffer (or sparse elements) is attached
  double GetDouble(std::int32_t index, std::int32_t request = request::kNoChange);
  void SetDouble(std::int32_t index, double value, std::int32_t request = request::kNoChange);
  std::int32_t GetInt(std::int32_t index, std::int32_t request = request::kNoChange);
  std::string GetText(std::int32_t index, std::int32_t request = request::kNoChange);

  // "#name (NX_TYPE) = values": the attribute's line in the tree view.
  std::string AttributeItemText();
  // Path of a node ("Root/entry1/title"); an attribute yields its owner's path,
  // ":" and its name ("Root:file_time"), the form FindNode resolves.
  std::string GetPath() const;

  // --- usage and loading ---
  std::int32_t UsageState() const { return usage_.load(std::memory_order_acquire); }
  void SetUsageState(std::int32_t state) { usage_.store(state, std::memory_order_release); }
  std::int32_t MarkUsage(std::int32_t request);
  std::int32_t Acquire(NexusTree* tree);
  std::int32_t Release();
  // 1 as soon as the data are in memory, -1 when `seconds` have passed first
  // or the load has failed.
  std::int32_t WaitInMemory(int seconds) const;
  // Asks the tree's loader for the data (up to 13 tries of 10 s each; none
  // once the load has failed). Returns 1 when the data are in memory, -1
  // otherwise.
  std::int32_t RequestLoad(NexusTree* tree);

  // --- data attachment (loader and editing code) ---
  // Attaches data read from the file: takes the lock, replaces the buffer, a
  // usage state below 1 becomes -5, sets free and in-memory, clears
  // load-requested and, unless small-data-only is set, loading.
  void AttachLoadedData(DataBuffer data);

  // Accessors for a thread that holds this record's lock. A record whose
  // elements are sparse (SparseLocked) has no buffer: DataLocked is null.
  std::byte* DataLocked() const { return data_.data(); }
  std::size_t DataBytesLocked() const { return data_.size(); }
  std::int32_t ElementCountLocked() const;
  // Takes the buffer; sparse elements go with it.
  DataBuffer TakeDataLocked();
  // Sets the buffer in place of any elements before (sparse ones included).
  void SetDataLocked(DataBuffer data);
  // The float64 elements held sparsely (see SparseElements), or null.
  SparseElements* SparseLocked() const { return sparse_.get(); }
  // Holds the elements sparsely in place of the buffer (a float64 record).
  void SetSparseLocked(std::unique_ptr<SparseElements> elements);
  // Turns sparse elements into a buffer (false when the memory is not
  // there); true at once for a record without them.
  bool MakeDenseLocked();
  std::string GetTextLocked(std::int32_t index) const;

  // Replaces the value of an NX_CHAR attribute with `text` (its count
  // becomes the text's length; the record is in memory afterwards), under
  // the record's lock. False for a node or another type.
  bool ReplaceText(std::string_view text);

 protected:
  NXattribute(std::string name, std::int32_t type, std::int32_t count, DataBuffer data, NXattribute* parent,
              std::int32_t kind);

  // Element-reader registration (see the header comment).
  void EnterReader() const;
  void LeaveReader() const { readers_.fetch_sub(1, std::memory_order_seq_cst); }
  struct ReaderScope {
    explicit ReaderScope(const NXattribute& record) : r(record) { r.EnterReader(); }
    ~ReaderScope() { r.LeaveReader(); }
    const NXattribute& r;
  };

  // Pointer to element `index` when it lies inside the buffer and below the
  // element count, else null. Caller holds the lock or a reader registration.
  std::byte* ElementPointer(std::int32_t index) const;
  // Element `index` of sparse elements as the bytes of a float64; false
  // when the index is out of range.
  bool SparseElement(std::int32_t index, std::byte* element) const;

  // Dims-derived count, overridden by nodes.
  virtual std::int32_t ComputeCountLocked() const;

  void SetCount(std::int32_t count) const { count_.store(count, std::memory_order_release); }
  std::int32_t StoredCount() const { return count_.load(std::memory_order_acquire); }
  void LinkNext(NXattribute* next) { next_.store(next, std::memory_order_release); }
  NXattribute* UnlinkNext() { return next_.exchange(nullptr, std::memory_order_acq_rel); }
  // Deletes a whole list iteratively (no recursion along siblings).
  static void DeleteChain(NXattribute* first);

 private:
  const std::int32_t type_;
  mutable std::atomic<std::int32_t> count_;
  const std::string name_;
  mutable std::atomic<std::uint32_t> state_;
  std::atomic<std::uint32_t> load_{0};
  std::atomic<NXattribute*> next_{nullptr};
  NXattribute* const parent_;
  DataBuffer data_;
  std::unique_ptr<SparseElements> sparse_;  // in place of data_, guarded as it is
  std::atomic<std::int32_t> usage_{usage::kNew};
  const std::int32_t kind_;
  mutable std::atomic<std::uint32_t> readers_{0};

  friend class NXdaten;
};

// Holds a record's lock for a scope. The lock is released on every way out
// of it, also when an allocation or a callee throws: a lock left taken would
// stop every other thread that touches the record for good.
class NodeLock {
 public:
  explicit NodeLock(const NXattribute& record) : record_(&record) { record.Lock(); }
  // Takes over a lock the caller already holds (TryLock).
  NodeLock(const NXattribute& record, std::adopt_lock_t) : record_(&record) {}
  ~NodeLock() { Unlock(); }
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  // Releases the lock before the end of the scope.
  void Unlock() {
    if (record_) record_->Unlock();
    record_ = nullptr;
  }

 private:
  const NXattribute* record_;
};

}  // namespace kestrel
