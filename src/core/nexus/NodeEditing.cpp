// Building and editing the data tree: insertion by path, attributes, text
// children, duplicates, frame edits and unloading.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "nexus/NXdaten.h"
#include "nexus/SparseElements.h"

namespace kestrel {
namespace {

constexpr int kValueWaitSeconds = 600;

// The class name held by a group's insertion data (NUL-terminated 8-bit text).
std::string ClassFromData(const DataBuffer& data) {
  // A null buffer gives "NXnone". Text without a NUL is taken up to the end of the buffer.
  if (!data) return "NXnone";
  const char* text = reinterpret_cast<const char*>(data.data());
  const void* nul = std::memchr(text, 0, data.size());
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : data.size();
  return std::string(text, n);
}

// The element count a dataset starts with: NX_CHAR its first dimension,
// others 0 (computed from the dims on first use).
std::int32_t InitialCount(std::int32_t type, const std::vector<std::int32_t>& dims) {
  // Example: an NX_CHAR with dims {12} starts with 12; a float64 with {10, 20} starts with 0.
  return type == nxtype::kChar && !dims.empty() ? dims[0] : 0;
}

}  // namespace

// The caller holds this group's lock and this node must be a group. The byName_ key views the
// child's own name, which stays valid because nodes are never moved or removed.
void NXdaten::LinkChildLocked(NXdaten* child) {
  NXgroupData& group = *group_;
  if (group.last_) {
    group.last_->LinkNext(child);
  } else {
    // The first child is published with a release store, so a reader that sees it through
    // FirstChild's acquire load also sees the fully built node.
    group.first_.store(child, std::memory_order_release);
  }
  group.last_ = child;
  group.byName_[child->Name()].push_back(child);
  std::int32_t state = UsageState();
  // Any negative usage state other than kLookedUp is raised to kLookedUp; kNew (-5) and kRead (-1)
  // both become -3. Counts of 0 and above, which mean current users, are left alone. A failed weak
  // CAS reloads the state and the loop tests it again.
  while (state < 0 && state != usage::kLookedUp && !usage_.compare_exchange_weak(state, usage::kLookedUp)) {
  }
}

NXdaten* NXdaten::InsertSparse(std::string_view name, std::vector<std::int32_t> dims,
                              std::unique_ptr<SparseElements> elements) {
  if (!group_ || name.empty() || name.find('/') != std::string_view::npos || !elements) return nullptr;
  // ProductOfDims returns -1 for invalid dims, so invalid dims only match an element count that is
  // also -1.
  if (elements->Count() != ProductOfDims(dims)) return nullptr;
  std::unique_ptr<NXdaten> node(new NXdaten(std::string(name), nxtype::kFloat64, std::move(dims), DataBuffer(), this));
  node->SetSparseLocked(std::move(elements));
  // Complete before anybody can see it: in memory, for the next save.
  node->SetStateBits(nodestate::kInMemory | nodestate::kModified);
  NodeLock lock(*this);
  // The name is checked only under the lock, so of two racing inserts with the same name only one
  // is linked. When this returns, the unique_ptr deletes the node that was not linked.
  if (group_->byName_.contains(name)) return nullptr;
  LinkChildLocked(node.get());
  return node.release();
}

NXdaten* NXdaten::FindOrAppendGroup(std::string_view name) {
  NodeLock lock(*this);
  const auto found = group_->byName_.find(name);
  if (found != group_->byName_.end()) {
    // Only a group of that name is reused. A dataset with the same name does not block the new
    // group, which is appended beside it under the same name.
    for (NXdaten* node : found->second)
      if (node->IsGroup()) return node;
  }
  std::unique_ptr<NXdaten> node(new NXdaten(std::string(name), nxtype::kGroup, {}, DataBuffer(), this, "NXnone"));
  LinkChildLocked(node.get());
  return node.release();
}

NXdaten* NXdaten::InsertLast(std::string name, std::int32_t type, DataBuffer data, std::vector<std::int32_t> dims,
                             bool replace) {
  for (;;) {
    NodeLock lock(*this);
    NXdaten* existing = nullptr;
    const auto found = group_->byName_.find(name);
    if (found != group_->byName_.end()) {
      for (NXdaten* node : found->second) {
        // The match needs both the name and the type. Inserting an int32 "x" next to a float64 "x"
        // therefore appends a second "x".
        if (node->Type() == type) {
          existing = node;
          break;
        }
      }
    }
    if (!existing) {
      NXdaten* node = nullptr;
      if (type == nxtype::kGroup) {
        node = new NXdaten(std::move(name), type, std::move(dims), DataBuffer(), this, ClassFromData(data));
      } else {
        node = new NXdaten(std::move(name), type, std::move(dims), std::move(data), this);
      }
      LinkChildLocked(node);
      return node;
    }
    // The group lock is released before the existing node is locked, so this thread never holds
    // two node locks at once.
    lock.Unlock();
    if (replace) {
      NodeLock existingLock(*existing);
      // On replace the dims are always replaced. For a group, the class in data is ignored and the
      // class stays as it was.
      existing->dims_ = std::move(dims);
      if (type != nxtype::kGroup) {
        const bool hasData = static_cast<bool>(data);
        existing->SetDataLocked(std::move(data));
        if (hasData) {
          existing->SetStateBits(nodestate::kInMemory);
        } else {
          existing->ClearStateBits(nodestate::kInMemory);
        }
        // The count is reset so that it matches the new dims: NX_CHAR takes dims[0], other types
        // are computed again on first use.
        existing->SetCount(InitialCount(type, existing->dims_));
      }
      return existing;
    }
    // Without replace the loop repeats with a longer name, "x" then "x*" then "x**", until no
    // child of the same type has that name.
    name += '*';  // the value goes in again as a new sibling
  }
}

NXdaten* NXdaten::InsertByPath(std::string_view path, std::int32_t type, DataBuffer data,
                               std::vector<std::int32_t> dims, bool replace) {
  if (!IsGroup()) return nullptr;
  // An NX_CHAR of rank 1 with dimension 0 gets dimension 1, so it keeps at least one element.
  if (dims.size() == 1 && type == nxtype::kChar && dims[0] == 0) dims[0] = 1;
  NXdaten* group = this;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view head = path.substr(0, slash);
    // A leading, trailing or doubled '/' returns null. Groups already created for the earlier
    // components stay in the tree.
    if (head.empty()) return nullptr;
    if (slash == std::string_view::npos) {
      return group->InsertLast(std::string(head), type, std::move(data), std::move(dims), replace);
    }
    // Example: "a/b/c" finds or creates groups a and then b, and inserts c into b.
    group = group->FindOrAppendGroup(head);
    path = path.substr(slash + 1);
  }
}

NXdaten* NXdaten::InsertGroup(std::string_view path, std::string_view nxClass, bool replace) {
  // An empty class passes a null buffer, which ClassFromData turns into "NXnone".
  return InsertByPath(path, nxtype::kGroup, nxClass.empty() ? DataBuffer() : DataBuffer::FromText(nxClass), {},
                      replace);
}

NXattribute* NXdaten::AddAttribute(std::string name, std::int32_t type, std::int32_t count, DataBuffer data) {
  auto* attribute = new NXattribute(std::move(name), type, count, std::move(data), this);
  NodeLock lock(*this);
  if (!FirstAttribute()) {
    firstAttribute_.store(attribute, std::memory_order_release);
  } else {
    // When lastAttribute_ is null the walk starts at the first attribute. The loop also skips past
    // any records linked after lastAttribute_, so the new attribute always goes at the very end.
    NXattribute* last = lastAttribute_ ? lastAttribute_ : FirstAttribute();
    while (NXattribute* next = last->Next()) last = next;
    last->LinkNext(attribute);
  }
  lastAttribute_ = attribute;
  return attribute;
}

NXdaten* NXdaten::SetTextChild(std::string_view name, std::string_view text) {
  // The length counts the terminating NUL, so "abc" gets dims {4}. The name may be a path, and an
  // existing NX_CHAR child with that name makes the new one "name*".
  const auto length = static_cast<std::int32_t>(text.size() + 1);
  return InsertByPath(name, nxtype::kChar, DataBuffer::FromText(text), {length});
}

NXdaten* NXdaten::DuplicateDataset(std::string_view newName, NXdaten* target) {
  if (IsGroup() || !target || !target->IsGroup()) return nullptr;
  const std::string name = newName.empty() ? Name() + "_copy" : std::string(newName);
  if (target->HasChild(name)) return nullptr;

  NodeLock lock(*this);
  std::vector<std::int32_t> dims = dims_;
  if (SparseElements* sparse = SparseLocked()) {
    std::unique_ptr<SparseElements> elements = sparse->Clone();
    // The lock is released before the target locks itself inside InsertSparse, so no two node
    // locks are held at once.
    lock.Unlock();
    return target->InsertSparse(name, std::move(dims), std::move(elements));
  }
  DataBuffer copy;
  if (DataLocked()) {
    const std::int32_t size = ElementSize();
    const std::int32_t count = ElementCountLocked();
    // Example: float64 with dims {10, 20} gives 200 * 8 = 1600 bytes. An unlisted type falls back
    // to the buffer's own size.
    const std::size_t bytes = size > 0 ? static_cast<std::size_t>(count) * static_cast<std::size_t>(size)
                                       : DataBytesLocked();
    copy = DataBuffer::Allocate(bytes);
    // At most the bytes the source buffer actually holds are copied.
    if (copy) std::memcpy(copy.data(), DataLocked(), std::min(bytes, DataBytesLocked()));
  }
  lock.Unlock();
  if (!copy) return nullptr;

  NXdaten* node = target->InsertByPath(name, Type(), std::move(copy), std::move(dims));
  if (node) node->SetStateBits(nodestate::kFree | nodestate::kInMemory | nodestate::kModified);
  return node;
}

bool NXdaten::DeleteFrame(std::int32_t frame) {
  {
    const std::vector<std::int32_t> dims = Dims();
    // The early check uses a copy of the dims, so a bad request returns before the wait of up to
    // 600 s.
    if (dims.size() != 3 || dims[0] < 3 || frame < 1 || frame > dims[0]) return false;
  }
  if (WaitInMemory(kValueWaitSeconds) != 1) return false;

  NodeLock lock(*this);
  // Frame edits work on a buffer: sparse elements become one.
  if (!MakeDenseLocked()) return false;
  const std::vector<std::int32_t>& dims = dims_;
  const std::int32_t size = ElementSize();
  bool done = false;
  // The checks are repeated under the lock because the dims may have changed during the wait.
  if (dims.size() == 3 && dims[0] >= 3 && frame <= dims[0] && size > 0 && dims[1] > 0 && dims[2] > 0) {
    const std::size_t frameBytes =
        static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]) * static_cast<std::size_t>(size);
    const auto n = static_cast<std::size_t>(dims[0]);
    const auto f = static_cast<std::size_t>(frame);
    if (DataLocked() && DataBytesLocked() >= n * frameBytes) {
      DataBuffer reduced = DataBuffer::Allocate((n - 1) * frameBytes);
      if (reduced) {
        std::memcpy(reduced.data(), DataLocked(), (f - 1) * frameBytes);
        // Example: dims {5, 4, 3} of float32 make 48-byte frames. Deleting frame 2 keeps bytes 0
        // to 47, moves bytes 96 to 239 down to offset 48, and leaves dims {4, 4, 3}.
        std::memcpy(reduced.data() + (f - 1) * frameBytes, DataLocked() + f * frameBytes, (n - f) * frameBytes);
        SetDataLocked(std::move(reduced));
        dims_[0] -= 1;
        // A non-char count resets to 0 and is computed again from the shortened dims.
        SetCount(InitialCount(Type(), dims_));
        SetStateBits(nodestate::kModified);
        done = true;
      }
    }
  }
  return done;
}

bool NXdaten::CopyFrame(std::int32_t frame, std::int32_t sourceFrame, NXdaten* source) {
  if (!source) return false;
  const std::vector<std::int32_t> dims = Dims();
  if (dims.size() != 3 || frame < 1 || frame > dims[0]) return false;
  if (WaitInMemory(kValueWaitSeconds) != 1) return false;
  if (source->WaitInMemory(kValueWaitSeconds) != 1) return false;
  const std::vector<std::int32_t> sourceDims = source->Dims();
  const std::int32_t size = ElementSize();
  // Here sourceFrame counts from 0, while frame counts from 1. With dims {5, 4, 3} of int32, frame
  // 3 from source frame 0 copies 48 bytes from offset 0 to offset 96.
  if (sourceDims.size() != 3 || sourceFrame < 0 || sourceFrame >= sourceDims[0] || sourceDims[1] != dims[1] ||
      sourceDims[2] != dims[2] || source->ElementSize() != size || size <= 0 || dims[1] <= 0 || dims[2] <= 0) {
    return false;
  }
  const std::size_t frameBytes =
      static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]) * static_cast<std::size_t>(size);
  const std::size_t from = static_cast<std::size_t>(sourceFrame) * frameBytes;
  const std::size_t to = static_cast<std::size_t>(frame - 1) * frameBytes;

  // The source frame is taken first, so that no two node locks are ever held
  // at once (two crossing copies cannot dead-lock).
  DataBuffer piece;
  if (source != this) {
    NodeLock sourceLock(*source);
    // The dims are compared with the copy taken before the wait, so a source reshaped in the
    // meantime yields no piece. Sparse elements are float64, so the offsets are converted to
    // double indices.
    if (SparseElements* sparse = source->SparseLocked(); sparse && source->dims_ == sourceDims) {
      piece = DataBuffer::Allocate(frameBytes);
      if (piece)
        sparse->Read(static_cast<std::int64_t>(from / sizeof(double)), static_cast<std::int64_t>(frameBytes / sizeof(double)),
                     reinterpret_cast<double*>(piece.data()));
    } else if (source->dims_ == sourceDims && source->DataLocked() && source->DataBytesLocked() >= from + frameBytes) {
      piece = DataBuffer::Copy(source->DataLocked() + from, frameBytes);
    }
    sourceLock.Unlock();
    if (!piece) return false;
  }

  NodeLock lock(*this);
  if (!MakeDenseLocked()) return false;
  bool done = false;
  // The target's dims are compared with the earlier copy for the same reason.
  if (dims_ == dims && DataLocked() && DataBytesLocked() >= to + frameBytes) {
    if (piece) {
      std::memcpy(DataLocked() + to, piece.data(), frameBytes);
      done = true;
    } else if (DataBytesLocked() >= from + frameBytes) {
      // When the source is this node, memmove handles overlapping frames, including the case where
      // from equals to.
      std::memmove(DataLocked() + to, DataLocked() + from, frameBytes);
      done = true;
    }
  }
  return done;
}

void NXdaten::UnloadLarge() {
  // The loop walks this node and its following siblings. Each group's subtree is handled by a
  // recursive call on its first child.
  for (NXdaten* node = this; node; node = node->NextSibling()) {
    if (node->IsGroup()) {
      if (NXdaten* child = node->FirstChild()) child->UnloadLarge();
      continue;
    }
    // This unlocked test only skips nodes quickly; the in-memory bit is checked again under the
    // lock.
    if (!node->InMemory()) continue;
    NodeLock lock(*node);
    const std::vector<std::int32_t>& dims = node->dims_;
    // Example: {91} and {2, 2} count as large, while {90} and rank 0 are kept.
    const bool large = dims.size() > 1 || (!dims.empty() && dims[0] > kSmallDataLimit);
    // Sparse elements hold little and exist nowhere else: they stay.
    if (large && node->InMemory() && node->UsageState() <= 0 && !node->SparseLocked()) {
      node->TakeDataLocked().Reset();
      node->ClearStateBits(nodestate::kInMemory);
    }
  }
}

}  // namespace kestrel
