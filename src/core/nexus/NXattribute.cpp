/*
 * Implements each record's lock and its element access. The lock is the kFree state bit: TryLock
 * clears it and then waits for the reader count to reach zero, while single-element readers
 * (ReaderScope) wait for the bit, raise the count and recheck the bit. Reads check bounds through
 * ElementCountLocked and ElementPointer, or go through SparseElement for sparse float64 elements,
 * and give EMPTY, NO_INT or an empty string out of range.
 */
#include "nexus/NXattribute.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "support/Hooks.h"
#include "nexus/ElementStandIns.h"
#include "nexus/NXdaten.h"
#include "nexus/SparseElements.h"
#include "nexus/TextFormat.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

// Wait step of every node wait loop: a short spin with yields, then the
// pumped 10 ms sleep.
void Backoff(int round) {
  // The first 64 rounds only yield; after that each round sleeps 10 ms while pumping the user
  // interface.
  if (round < 64) {
    std::this_thread::yield();
  } else {
    PumpAndSleep(std::chrono::milliseconds(10));
  }
}

}  // namespace

NXattribute::NXattribute(std::string name, std::int32_t type, std::int32_t count, DataBuffer data,
                         NXattribute* owner)
    : NXattribute(std::move(name), type, count, std::move(data), owner, kKindAttribute) {}

NXattribute::NXattribute(std::string name, std::int32_t type, std::int32_t count, DataBuffer data,
                         NXattribute* parent, std::int32_t kind)
    : type_(type),
      count_(count),
      name_(std::move(name)),
      state_(nodestate::kFree),
      parent_(parent),
      data_(std::move(data)),
      kind_(kind) {
  if (data_) state_.fetch_or(nodestate::kInMemory);
}

NXattribute::~NXattribute() { ForgetElementStandIns(*this); }

NXattribute* NXattribute::Next() const { return next_.load(std::memory_order_acquire); }

// Each record is unlinked before it is deleted, so a destructor that deletes its own Next chain
// finds it empty and the list is freed in a loop.
void NXattribute::DeleteChain(NXattribute* first) {
  while (first) {
    NXattribute* next = first->UnlinkNext();
    delete first;
    first = next;
  }
}

// ---------------------------------------------------------------- lock

void NXattribute::WaitFree() const {
  for (int round = 0; (state_.load(std::memory_order_acquire) & nodestate::kFree) == 0; ++round) Backoff(round);
}

bool NXattribute::TryLock() const {
  // fetch_and returns the old bits; if kFree was already clear, another thread holds the lock and
  // this call changed nothing.
  if ((state_.fetch_and(~nodestate::kFree, std::memory_order_seq_cst) & nodestate::kFree) == 0) return false;
  // Element readers that registered before the bit went away finish first.
  for (int round = 0; readers_.load(std::memory_order_seq_cst) != 0; ++round) std::this_thread::yield();
  return true;
}

void NXattribute::Lock() const {
  for (int round = 0; !TryLock(); ++round) Backoff(round);
}

void NXattribute::Unlock() const { state_.fetch_or(nodestate::kFree, std::memory_order_seq_cst); }

void NXattribute::EnterReader() const {
  for (;;) {
    WaitFree();
    readers_.fetch_add(1, std::memory_order_seq_cst);
    // Pairs with TryLock: with seq_cst on both sides, either this recheck sees the bit cleared and
    // backs out, or TryLock sees the raised count and waits.
    if (state_.load(std::memory_order_seq_cst) & nodestate::kFree) return;
    readers_.fetch_sub(1, std::memory_order_seq_cst);  // a lock holder came first
  }
}

// ---------------------------------------------------------------- elements

std::int32_t NXattribute::ComputeCountLocked() const { return 0; }

// A stored count of 0 means not yet known. The dims-derived count is computed and cached, but a
// result of 0 is not cached and is recomputed next time. Example: dims {3, 4} store 12.
std::int32_t NXattribute::ElementCountLocked() const {
  std::int32_t count = StoredCount();
  if (count == 0) {
    count = ComputeCountLocked();
    if (count > 0) SetCount(count);
  }
  return count;
}

std::int32_t NXattribute::ElementCount() const {
  const std::int32_t count = StoredCount();
  if (count != 0 || kind_ == kKindAttribute) return count;
  ReaderScope reader(*this);
  return ElementCountLocked();
}

bool NXattribute::HasData() const {
  ReaderScope reader(*this);
  return static_cast<bool>(data_) || sparse_ != nullptr;
}

std::byte* NXattribute::ElementPointer(std::int32_t index) const {
  const std::int32_t size = ElementSize();
  // Example: with 8-byte elements and index 3 the offset is 24, and the pointer is given only if
  // the buffer holds at least 32 bytes.
  if (size <= 0 || index < 0 || !data_) return nullptr;
  if (index >= ElementCountLocked()) return nullptr;
  const std::size_t offset = static_cast<std::size_t>(index) * static_cast<std::size_t>(size);
  if (offset + static_cast<std::size_t>(size) > data_.size()) return nullptr;
  return data_.data() + offset;
}

bool NXattribute::SparseElement(std::int32_t index, std::byte* element) const {
  if (index < 0 || index >= ElementCountLocked() || index >= sparse_->Count()) return false;
  const double value = sparse_->Get(index);
  std::memcpy(element, &value, sizeof value);
  return true;
}

double NXattribute::GetDouble(std::int32_t index, std::int32_t request) {
  MarkUsage(request);
  ReaderScope reader(*this);
  if (sparse_) {
    std::byte element[sizeof(double)];
    return SparseElement(index, element) ? WithElementStandIn(*this, index, ElementToDouble(type_, element)) : EMPTY;
  }
  const std::byte* p = ElementPointer(index);
  return p ? WithElementStandIn(*this, index, ElementToDouble(type_, p)) : EMPTY;
}

void NXattribute::SetDouble(std::int32_t index, double value, std::int32_t request) {
  MarkUsage(request);
  ReaderScope reader(*this);
  if (sparse_) {
    if (index >= 0 && index < ElementCountLocked() && index < sparse_->Count()) sparse_->Set(index, value);
    return;
  }
  if (std::byte* p = ElementPointer(index)) StoreDouble(type_, p, value);
}

std::int32_t NXattribute::GetInt(std::int32_t index, std::int32_t request) {
  MarkUsage(request);
  ReaderScope reader(*this);
  if (ElementSize() <= 0) return 0;
  if (sparse_) {
    std::byte element[sizeof(double)];
    return SparseElement(index, element) ? ElementToInt(type_, element) : NO_INT;
  }
  const std::byte* p = ElementPointer(index);
  return p ? ElementToInt(type_, p) : NO_INT;
}

std::string NXattribute::GetTextLocked(std::int32_t index) const {
  // A group node has no elements: its text is its class name, whatever the index.
  if (IsGroup() && IsNode()) return static_cast<const NXdaten*>(this)->ClassName();
  if (sparse_) {
    std::byte element[sizeof(double)];
    return SparseElement(index, element) ? FormatElement(type_, element) : std::string();
  }
  if (!data_) return "No data";
  // NX_CHAR data form one text: the index is ignored and the whole buffer is converted.
  if (type_ == nxtype::kChar) return TextFromBytes(data_.data(), data_.size());
  if (ElementSize() <= 0) return kInvalidTypeText;
  const std::byte* p = ElementPointer(index);
  return p ? FormatElement(type_, p) : std::string();
}

std::string NXattribute::GetText(std::int32_t index, std::int32_t request) {
  // Checked before MarkUsage and the lock, so a record without data is neither marked nor locked;
  // groups skip it because their text is the class name.
  if (!(IsGroup() && IsNode()) && !HasData()) return "No data";
  MarkUsage(request);
  NodeLock lock(*this);
  return GetTextLocked(index);
}

std::string NXattribute::AttributeItemText() {
  std::string text = "#" + name_ + " " + TypeName(type_) + ") = ";
  if (type_ == nxtype::kChar) return text + GetText(0);
  const std::int32_t count = ElementCount();
  for (std::int32_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += GetText(i);
  }
  return text;
}

std::string NXattribute::GetPath() const {
  if (!parent_) return name_;
  // Recurses up the parents, joining a node with '/' and an attribute with ':'. Example: attribute
  // file_time of Root gives 'Root:file_time'.
  return parent_->GetPath() + (kind_ == kKindAttribute ? ":" : "/") + name_;
}

// ---------------------------------------------------------------- data

DataBuffer NXattribute::TakeDataLocked() {
  sparse_.reset();
  return std::move(data_);
}

void NXattribute::SetDataLocked(DataBuffer data) {
  sparse_.reset();
  data_ = std::move(data);
}

void NXattribute::SetSparseLocked(std::unique_ptr<SparseElements> elements) {
  data_.Reset();
  sparse_ = std::move(elements);
}

bool NXattribute::MakeDenseLocked() {
  if (!sparse_) return true;
  const std::int64_t count = sparse_->Count();
  DataBuffer dense = DataBuffer::Allocate(static_cast<std::size_t>(count) * sizeof(double));
  // Only a real allocation failure fails; with zero elements the empty buffer replaces the sparse
  // set and the call succeeds.
  if (!dense && count > 0) return false;
  if (dense) sparse_->Read(0, count, reinterpret_cast<double*>(dense.data()));
  sparse_.reset();
  data_ = std::move(dense);
  return true;
}

bool NXattribute::ReplaceText(std::string_view text) {
  if (IsNode() || type_ != nxtype::kChar) return false;
  const NodeLock lock(*this);
  data_ = DataBuffer::FromText(text);
  SetCount(static_cast<std::int32_t>(text.size()));
  state_.fetch_or(nodestate::kInMemory, std::memory_order_acq_rel);
  return true;
}

void NXattribute::AttachLoadedData(DataBuffer data) {
  // Lock waits for element readers to leave, so no one holds a pointer into the old buffer when it
  // is freed below.
  Lock();
  sparse_.reset();
  data_ = std::move(data);
  std::int32_t state = usage_.load();
  // A failed weak exchange reloads state, so the loop ends once the state is 1 or more, or once it
  // has been set to usage::kNew.
  while (state < 1 && !usage_.compare_exchange_weak(state, usage::kNew)) {
  }
  load_.fetch_and(~loadbits::kLoadRequested);
  if ((load_.load() & loadbits::kSmallDataOnly) == 0) load_.fetch_and(~loadbits::kLoading);
  // Setting kFree here is the unlock matching Lock above, done together with marking the data in
  // memory.
  state_.fetch_or(nodestate::kInMemory | nodestate::kFree, std::memory_order_seq_cst);
}

}  // namespace kestrel
