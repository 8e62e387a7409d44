/*
 * Builds tree nodes on NXattribute: dims and the element count derived from them, a group's child
 * list and name index, the node's attribute list and a recorded load failure. Label and MinMax
 * read the buffer or the sparse elements under the node's lock. Label shows a load-state text when
 * the data are not in memory. Destroy frees a node's contents and its following siblings and keeps
 * the parent's index in step.
 */
#include "nexus/NXdaten.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "nexus/SparseElements.h"
#include "nexus/TextFormat.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

// How long MinMax waits for the data to reach memory before giving up.
constexpr int kValueWaitSeconds = 600;
constexpr std::int32_t kLabelValues = 25;

// The load-state text of a node whose data are not in memory.
std::string LoadStateText(std::uint32_t loadBits, const std::string& failure, bool compact) {
  // A load failure outranks the requested and loading bits; the compact forms end in ']' for the
  // one-line label.
  if (loadBits & loadbits::kLoadFailed) return " ... load failed: " + failure + (compact ? " ... ]" : " ... ");
  const bool requested = (loadBits & loadbits::kLoadRequested) != 0;
  const bool loading = (loadBits & loadbits::kLoading) != 0;
  if (compact) {
    if (requested && loading) return " ... loading ... ]";
    if (requested) return " ... requested ...]";
    return " ... (not yet in memory) ... ]";
  }
  if (requested && loading) return " ... loading ... ";
  if (requested) return " ... requested ... ";
  return " ... (not yet in memory) ... ";
}

// Appends the first `shown` elements of a buffer, separated by single spaces.
// Characters are printed one by one (NUL prints nothing); a UTF-8 sequence
// counts as one character.
void AppendValues(std::string& text, std::int32_t type, const std::byte* data, std::size_t bytes,
                  std::int32_t shown) {
  const std::int32_t size = ElementSizeOf(type);
  if (type == nxtype::kChar) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // The cap counts bytes, not characters, so a multi-byte UTF-8 sequence uses several of the
    // shown slots.
    const std::size_t limit = std::min(static_cast<std::size_t>(std::max(shown, 0)), bytes);
    for (std::size_t i = 0; i < limit;) {
      if (i > 0) text += ' ';
      if (p[i] == 0) {
        ++i;
        continue;
      }
      const std::size_t len = Utf8SequenceLength(p + i, limit - i);
      if (len >= 1) {
        text.append(reinterpret_cast<const char*>(p + i), len);
        i += len;
      } else {
        text += Latin1CharToUtf8(p[i]);
        ++i;
      }
    }
    return;
  }
  for (std::int32_t i = 0; i < shown; ++i) {
    // Stops at the first element that would reach past the buffer. Example: 20 bytes of 8-byte
    // elements show 2 values even when shown is 25.
    if (size > 0 && static_cast<std::size_t>(i + 1) * static_cast<std::size_t>(size) > bytes) break;
    if (i > 0) text += ' ';
    text += size > 0 ? FormatElement(type, data + static_cast<std::size_t>(i) * static_cast<std::size_t>(size))
                     : std::string(kInvalidTypeText);
  }
}

}  // namespace

NXgroupData::NXgroupData(std::string_view nxClass)
    : class_(nxClass.empty() ? std::string("NXnone") : std::string(nxClass.substr(0, kMaxClassLength))) {}

NXdaten::NXdaten(std::string name, std::int32_t type, std::vector<std::int32_t> dims, DataBuffer data,
                 NXdaten* parent, std::string_view nxClass)
    : NXattribute(std::move(name), type, 0, std::move(data), parent, kKindNode), dims_(std::move(dims)) {
  // Only NX_CHAR nodes store a count at once; the others keep 0 and ElementCountLocked derives it
  // from the dims.
  if (type == nxtype::kChar && !dims_.empty()) SetCount(dims_[0]);
  if (type == nxtype::kGroup) {
    group_ = std::make_unique<NXgroupData>(nxClass);
    SetStateBits(nodestate::kInMemory);
  }
}

NXdaten::~NXdaten() {
  // The failure text is owned through the atomic pointer. The following siblings are deleted with
  // the node, so deleting a first child frees the whole list.
  delete failure_.load();
  ReleaseContents();
  DeleteChain(UnlinkNext());
}

// Clears the data, the attribute list, the dims and, for a group, all children and the name index.
// Each list head is exchanged to null before its chain is deleted.
void NXdaten::ReleaseContents() {
  TakeDataLocked().Reset();
  DeleteChain(firstAttribute_.exchange(nullptr));
  lastAttribute_ = nullptr;
  dims_.clear();
  if (group_) {
    NXdaten* first = group_->first_.exchange(nullptr);
    group_->last_ = nullptr;
    group_->byName_.clear();
    DeleteChain(first);
  }
}

void NXdaten::Destroy() {
  ReleaseContents();
  if (!IsGroup()) ClearStateBits(nodestate::kInMemory);
  auto* parent = static_cast<NXdaten*>(Parent());
  if (!parent || !parent->group_) {
    DeleteChain(UnlinkNext());
    return;
  }
  // The parent forgets the siblings that go, so that later inserts append
  // behind this node again.
  NodeLock parentLock(*parent);
  NXattribute* following = UnlinkNext();
  for (NXattribute* n = following; n; n = n->Next()) {
    const auto found = parent->group_->byName_.find(n->Name());
    if (found == parent->group_->byName_.end()) continue;
    std::erase(found->second, static_cast<NXdaten*>(n));
    if (found->second.empty()) parent->group_->byName_.erase(found);
  }
  // The node itself stays in the list as the parent's last entry; only the siblings behind it
  // leave the name index and are deleted.
  parent->group_->last_ = this;
  parentLock.Unlock();
  // The siblings are deleted after the parent's lock is released, so their destructors do not run
  // under it.
  DeleteChain(following);
}

std::int32_t NXdaten::ComputeCountLocked() const {
  if (IsGroup()) return 0;
  const std::int64_t product = ProductOfDims(dims_);
  // A product of 0 or below gives 0; example: dims {3, 4} give 12.
  return product > 0 ? static_cast<std::int32_t>(product) : 0;
}

std::int32_t NXdaten::Rank() const {
  ReaderScope reader(*this);
  return static_cast<std::int32_t>(dims_.size());
}

std::vector<std::int32_t> NXdaten::Dims() const {
  ReaderScope reader(*this);
  return dims_;
}

std::int32_t NXdaten::FirstDim() const {
  ReaderScope reader(*this);
  return dims_.empty() ? 1 : dims_[0];
}

const std::string& NXdaten::ClassName() const {
  static const std::string none;
  return group_ ? group_->ClassName() : none;
}

std::string NXdaten::Label() {
  // Waits for the lock to be free first; a group label needs only the name and class, with no
  // lock.
  WaitFree();
  if (IsGroup()) return Name() + " (" + ClassName() + ")";

  std::string text = Name() + " " + TypeName(Type());
  NodeLock lock(*this);
  const std::vector<std::int32_t> dims = dims_;
  if (dims.size() < 2) {
    const std::int32_t first = dims.empty() ? 1 : dims[0];
    // Example: dims {100} give '[100]) = [', then 25 values, ' ... ' and ']'.
    const std::int32_t shown = std::min(first, kLabelValues);
    if (first >= 2) {
      text += FormatText("[%i]) = ", first);
      text += "[";
    } else {
      text += ") = ";
    }
    if (InMemory()) {
      if (const SparseElements* sparse = SparseLocked()) {
        std::vector<double> values(static_cast<std::size_t>(std::clamp<std::int64_t>(shown, 0, sparse->Count())));
        sparse->Read(0, static_cast<std::int64_t>(values.size()), values.data());
        AppendValues(text, Type(), reinterpret_cast<const std::byte*>(values.data()), values.size() * sizeof(double),
                     shown);
      } else {
        AppendValues(text, Type(), DataLocked(), DataBytesLocked(), shown);
      }
      lock.Unlock();
      if (first >= 2) {
        if (shown < first) text += " ... ";
        text += "]";
      }
    } else {
      lock.Unlock();
      text += LoadStateText(LoadBits(), LoadFailure(), true);
    }
    return text;
  }
  lock.Unlock();
  text += ") [";
  for (std::size_t i = 0; i < dims.size(); ++i) text += FormatText(i == 0 ? "%i" : ",%i", dims[i]);
  text += "]";
  text += InMemory() ? " ... in memory ... " : LoadStateText(LoadBits(), LoadFailure(), false);
  return text;
}

void NXdaten::MarkLoadFailed(std::string reason) {
  auto* text = new std::string(std::move(reason));
  const std::string* none = nullptr;
  // Only the first reason is kept: once the pointer is set, later texts are deleted and the stored
  // one stays valid for LoadFailure.
  if (!failure_.compare_exchange_strong(none, text, std::memory_order_acq_rel)) delete text;
  SetLoadBits(loadbits::kLoadFailed);
  ClearLoadBits(loadbits::kLoadRequested | loadbits::kLoading);
}

std::string NXdaten::LoadFailure() const {
  const std::string* text = failure_.load(std::memory_order_acquire);
  return text ? *text : std::string();
}

bool NXdaten::MinMax(double& min, double& max, bool reset, int mode) {
  // With reset false, the incoming min and max are extended, so several nodes can be folded into
  // one range; EMPTY marks no value yet.
  if (reset) {
    min = EMPTY;
    max = EMPTY;
  }
  // Returns false when the data are not in memory within 600 seconds or the load has failed.
  if (WaitInMemory(kValueWaitSeconds) != 1) return false;
  NodeLock lock(*this);
  const std::int64_t product = ProductOfDims(dims_);
  if (const SparseElements* sparse = SparseLocked()) {
    // A piece at a time: the elements are never all made at once.
    std::vector<double> piece(static_cast<std::size_t>(std::min<std::int64_t>(sparse->BlockElements(), sparse->Count())));
    const std::int64_t count = std::min<std::int64_t>(std::max<std::int64_t>(product, 0), sparse->Count());
    for (std::int64_t first = 0; first < count; first += static_cast<std::int64_t>(piece.size())) {
      const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), count - first);
      sparse->Read(first, n, piece.data());
      for (std::int64_t i = 0; i < n; ++i) {
        double v = piece[static_cast<std::size_t>(i)];
        // Mode 1 takes the cosine of each value read as degrees (the factor is pi/180).
        if (mode == 1) v = std::cos(v * 0.017453292519943295);
        if (min == EMPTY || v < min) min = v;
        if (max == EMPTY || v > max) max = v;
      }
    }
    return true;
  }
  const std::int32_t size = ElementSize();
  std::int64_t count = product > 0 ? product : 0;
  if (size > 0) {
    // The count is capped by the whole elements the buffer holds. Example: dims {10} over a
    // 40-byte float64 buffer scan 5 elements.
    count = std::min<std::int64_t>(count, static_cast<std::int64_t>(DataBytesLocked() / static_cast<std::size_t>(size)));
  } else {
    count = std::min<std::int64_t>(count, 1);  // every element of an unlisted type is EMPTY
  }
  for (std::int64_t i = 0; i < count; ++i) {
    double v = size > 0 ? ElementToDouble(Type(), DataLocked() + i * size) : EMPTY;
    if (mode == 1) v = std::cos(v * 0.017453292519943295);
    if (min == EMPTY || v < min) min = v;
    if (max == EMPTY || v > max) max = v;
  }
  return true;
}

}  // namespace kestrel
