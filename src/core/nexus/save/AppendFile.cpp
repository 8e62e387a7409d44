#include "nexus/save/AppendFile.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NexusTypes.h"
#include "nexus/io/NexusFile.h"
#include "nexus/io/NexusWriteFile.h"
#include "nexus/io/OpenNexusFile.h"

namespace kestrel {

namespace {

constexpr std::uint32_t kChildLoadBits = loadbits::kScanChildren | loadbits::kSmallDataOnly;
// Numeric datasets larger than this are copied in blocks of rows of about
// kRowCopyBytes, so that a large run never sits in memory whole.
constexpr std::uint64_t kRowCopyAbove = 1u << 20;
constexpr std::uint64_t kRowCopyBytes = 1u << 20;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

class Appender {
 public:
  Appender(NexusFile& source, NexusWriteFile& target, std::function<bool(const std::string&)> taken)
      : source_(source), target_(target), taken_(std::move(taken)) {}

  // Copies the entries of the source's current group into the target's
  // current group and below `group`; leaves the source group (CloseGroup).
  bool CopyGroup(NXdaten* group, bool top) {
    std::string name, nxclass;
    for (;;) {
      int type = 0;
      const int status = source_.GetNextEntry(name, nxclass, type);
      if (status == NX_EOD) {
        source_.CloseGroup();
        return true;
      }
      if (status == NX_ERROR) return Fail("the entries of a group cannot be listed");
      if (status != NX_OK) continue;
      // Names in use at the top level are replaced, so that nothing of the
      // file is merged into what the copy holds already.
      const std::string newName =
          top ? UniqueEntryName(name, [this, group](const std::string& n) { return taken_(n) || group->HasChild(n); })
              : name;
      const bool unclassed = nxclass.empty() && type == 0;
      const bool isGroup = StartsWith(nxclass, "NX") || StartsWith(nxclass, "VES") || unclassed;
      const bool isData = !isGroup && StartsWith(nxclass, "SDS");
      if (isGroup) {
        if (!CopySubgroup(group, name, newName, nxclass, unclassed, top)) return false;
      } else if (isData) {
        if (!CopyDataset(group, name, newName, top)) return false;
      }
    }
  }

  const std::string& Error() const { return error_; }
  const std::vector<std::string>& MadeAtTop() const { return madeAtTop_; }

 private:
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // What is made at the top level is noted, so that a file that cannot be
  // copied whole can be taken out of the copy again.
  void NoteMade(const std::string& newName, bool top) {
    if (top) madeAtTop_.push_back(newName);
  }

  bool CopySubgroup(NXdaten* group, const std::string& name, const std::string& newName, const std::string& nxclass,
                    bool unclassed, bool top) {
    // Groups deeper than the tree reads them would be copied but could not
    // be read back (and copying thousands of levels takes minutes).
    if (depth_ + 1 > kMaxGroupDepth)
      return Fail("the group " + path_ + "/" + name + " lies more than " + std::to_string(kMaxGroupDepth) +
                  " levels deep");
    // A group that cannot be opened would leave its entry incomplete.
    if (source_.OpenGroup(name, nxclass) != NX_OK) return Fail("the group " + name + " cannot be opened");
    const std::string cls = unclassed ? std::string("NXnone") : nxclass;
    NoteMade(newName, top);
    target_.MakeGroup(newName, cls);
    if (target_.OpenGroup(newName, cls) != NX_OK) {
      source_.CloseGroup();
      return Fail("the group " + newName + " cannot be made in the copy");
    }
    NXdaten* child = group->InsertGroup(newName, cls);
    if (!child) {
      source_.CloseGroup();
      target_.CloseGroup();
      return Fail("the group " + newName + " cannot be added to the tree");
    }
    child->SetLoadBits(kChildLoadBits);
    if (!CopyAttributes(child)) return false;
    const std::size_t above = path_.size();
    path_ += "/" + name;
    ++depth_;
    const bool ok = CopyGroup(child, false);
    --depth_;
    path_.resize(above);
    target_.CloseGroup();
    return ok;
  }

  bool CopyDataset(NXdaten* group, const std::string& name, const std::string& newName, bool top) {
    if (source_.OpenData(name) != NX_OK) return Fail("the dataset " + name + " cannot be opened");
    int rank = 0, type = 0;
    std::vector<std::int64_t> dims;
    if (source_.GetInfo(rank, dims, type) != NX_OK) return Fail("the dataset " + name + " cannot be read");
    dims.resize(static_cast<std::size_t>(rank > 0 ? rank : 0));
    if (dims.empty()) dims.push_back(1);
    std::uint64_t bytes = 0;
    if (NexusDataBytes(type, rank, dims, bytes, NexusMemoryLimit()) != NexusSize::Ok) {
      return Fail("the dataset " + name + " has no form that can be copied");
    }
    const NexusStorage storage = source_.DataStorage();
    const std::int64_t block = RowBlock(type, rank, dims, storage, bytes);
    const bool emptyText = type == NX_CHAR && dims[0] == 0;
    if (emptyText) dims[0] = 1;
    DataBuffer data;
    if (block == 0) {
      data = DataBuffer::Allocate(static_cast<std::size_t>(emptyText ? 1 : bytes + (type == NX_CHAR ? 1 : 0)));
      if (!data) return Fail("there is not enough memory for the dataset " + name);
      std::memset(data.data(), 0, data.size());
      if (!emptyText && bytes > 0 && source_.GetData(data.data(), data.size()) != NX_OK) {
        return Fail("the dataset " + name + " cannot be read");
      }
    }
    // Laid out as the source lays it out: its chunks and compression keep
    // reading one frame as fast as the source reads it.
    NoteMade(newName, top);
    const int made = target_.MakeStoredData(newName, type, dims, storage);
    if ((made != NX_OK && made != kNexusRecreated && made != kNexusExists) || target_.OpenData(newName) != NX_OK ||
        (block == 0 && target_.PutData(data.data(), data.size()) != NX_OK)) {
      source_.CloseData();
      return Fail("the dataset " + newName + " cannot be written to the copy");
    }
    if (block > 0) {
      // Laid out alike, the stored chunks go over as they are; otherwise
      // the values, a block of rows at a time.
      const NexusWriteFile::ChunkCopy raw = target_.CopyStoredChunks(source_);
      const bool copied =
          raw == NexusWriteFile::ChunkCopy::kCopied ||
          (raw == NexusWriteFile::ChunkCopy::kNotAlike &&
           CopyRows(name, newName, dims[0], bytes / static_cast<std::uint64_t>(dims[0]), block));
      if (!copied) {
        source_.CloseData();
        target_.CloseData();
        if (raw == NexusWriteFile::ChunkCopy::kUnreadable) return Fail("the dataset " + name + " cannot be read");
        if (raw == NexusWriteFile::ChunkCopy::kFailed)
          return Fail("the dataset " + newName + " cannot be written to the copy");
        return false;
      }
    }
    std::vector<std::int32_t> nodeDims;
    for (std::int64_t d : dims) nodeDims.push_back(d > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(d));
    const bool small = rank <= 1 && dims[0] <= kSmallDataLimit;
    NXdaten* node = group->InsertByPath(newName, type, small ? std::move(data) : DataBuffer(), nodeDims);
    if (!node) {
      source_.CloseData();
      target_.CloseData();
      return Fail("the dataset " + newName + " cannot be added to the tree");
    }
    node->SetLoadBits(kChildLoadBits);
    if (!CopyAttributes(node)) return false;
    target_.CloseData();
    source_.CloseData();
    return true;
  }

  // Rows (along the first dimension) copied at a time for a large numeric
  // dataset, a whole number of the target's chunks; 0: copied whole.
  std::int64_t RowBlock(int type, int rank, const std::vector<std::int64_t>& dims, const NexusStorage& storage,
                        std::uint64_t bytes) const {
    if (!target_.CanPutRows() || type == NX_CHAR || rank < 2 || dims[0] < 2 || bytes < kRowCopyAbove) return 0;
    std::int64_t step = 1;  // contiguous, or one chunk per frame for a layout not known
    if (storage.known && !storage.chunk.empty()) step = std::clamp<std::int64_t>(storage.chunk[0], 1, dims[0]);
    if (!storage.known && rank < 3) return 0;  // one chunk of the whole dataset
    const std::uint64_t stepBytes = bytes / static_cast<std::uint64_t>(dims[0]) * static_cast<std::uint64_t>(step);
    const std::int64_t steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(kRowCopyBytes / std::max<std::uint64_t>(stepBytes, 1)));
    const std::int64_t block = step * steps;
    return block >= dims[0] ? 0 : block;
  }

  // Copies the open source dataset into the open target dataset, `block` rows at a time.
  bool CopyRows(const std::string& name, const std::string& newName, std::int64_t rows, std::uint64_t rowBytes,
                std::int64_t block) {
    DataBuffer buffer = DataBuffer::Allocate(static_cast<std::size_t>(rowBytes * static_cast<std::uint64_t>(block)));
    if (!buffer) return Fail("there is not enough memory for the dataset " + name);
    for (std::int64_t first = 0; first < rows; first += block) {
      const std::int64_t count = std::min(block, rows - first);
      if (source_.GetRows(first, count, buffer.data(), buffer.size()) != NX_OK) {
        return Fail("the dataset " + name + " cannot be read");
      }
      if (target_.PutRows(first, count, buffer.data(), buffer.size()) != NX_OK) {
        return Fail("the dataset " + newName + " cannot be written to the copy");
      }
    }
    return true;
  }

  // Copies the attributes of the source's open object to the target's and to the node.
  bool CopyAttributes(NXdaten* node) {
    std::string name;
    for (;;) {
      int length = 0, type = 0;
      const int status = source_.GetNextAttr(name, length, type);
      if (status == NX_EOD) {
        // An append that left attributes out would be no copy of the file.
        if (const std::size_t leftOut = source_.AttributesLeftOut(); leftOut > 0)
          return Fail(std::to_string(leftOut) + " of the attributes of " + node->GetPath() +
                      " cannot be read (too many of them)");
        return true;
      }
      if (status == NX_ERROR) return Fail("the attributes of " + node->GetPath() + " cannot be read");
      if (status != NX_OK) continue;
      // Attributes of a type the tree cannot hold are not copied, as the
      // scan of a file does not show them.
      const std::size_t elementSize = NexusTypeSize(type);
      if (elementSize == 0 || length < 0) continue;
      const std::size_t capacity = static_cast<std::size_t>(length) + 1;
      DataBuffer buffer = DataBuffer::Allocate(capacity * elementSize);
      if (!buffer) return Fail("there is not enough memory for the attribute " + name);
      int read = static_cast<int>(capacity);
      int readType = type;
      if (source_.GetAttr(name, buffer.data(), read, readType) != NX_OK) {
        return Fail("the attribute " + name + " of " + node->GetPath() + " cannot be read");
      }
      // The group's class travels with the group itself.
      if (name != "NX_class" &&
          target_.PutStoredAttr(name, buffer.data(), read, type, source_.AttrStorage(name)) != NX_OK) {
        return Fail("the attribute " + name + " cannot be written to the copy");
      }
      node->AddAttribute(name, type, read, std::move(buffer));
    }
  }

  NexusFile& source_;
  NexusWriteFile& target_;
  std::function<bool(const std::string&)> taken_;
  std::string error_;
  std::vector<std::string> madeAtTop_;
  // The level (a top-level entry is 1) and the source path of the group
  // whose entries are being copied.
  int depth_ = 0;
  std::string path_;
};

// Re-creates the attributes of `from` on `to`, handing over their values.
void MoveAttributes(NXdaten& from, NXdaten& to) {
  for (NXattribute* a = from.FirstAttribute(); a; a = a->Next()) {
    DataBuffer data;
    {
      NodeLock lock(*a);
      data = a->TakeDataLocked();
    }
    to.AddAttribute(a->Name(), a->Type(), a->ElementCount(), std::move(data));
  }
}

}  // namespace

AppendedFile::AppendedFile()
    : holder_(std::make_unique<NXdaten>("Root", nxtype::kGroup, std::vector<std::int32_t>{}, DataBuffer(), nullptr,
                                        "NXnone")) {}
AppendedFile::~AppendedFile() = default;
AppendedFile::AppendedFile(AppendedFile&&) noexcept = default;
AppendedFile& AppendedFile::operator=(AppendedFile&&) noexcept = default;

bool AppendedFile::Holds(const std::string& name) const { return holder_->HasChild(name); }

void AppendedFile::GraftInto(NexusTree& tree) {
  NXdaten* root = tree.CreateRoot();
  // Breadth first, so that every group's children keep their order and
  // deep files need no deep recursion.
  std::deque<std::pair<NXdaten*, NXdaten*>> work;  // (node of the holder, group of the tree)
  for (NXdaten* child = holder_->FirstChild(); child; child = child->NextSibling()) work.emplace_back(child, root);
  while (!work.empty()) {
    auto [from, parent] = work.front();
    work.pop_front();
    NXdaten* to = nullptr;
    if (from->IsGroup()) {
      to = parent->InsertGroup(from->Name(), from->ClassName());
    } else {
      DataBuffer data;
      {
        NodeLock lock(*from);
        data = from->TakeDataLocked();
      }
      to = parent->InsertByPath(from->Name(), from->Type(), std::move(data), from->Dims());
    }
    if (!to) continue;
    to->SetLoadBits(from->LoadBits());
    MoveAttributes(*from, *to);
    if (from->IsGroup())
      for (NXdaten* child = from->FirstChild(); child; child = child->NextSibling()) work.emplace_back(child, to);
  }
  *this = AppendedFile();
}

AppendOutcome AppendFile(const std::string& path, NexusWriteFile& target, AppendedFile& into,
                         const std::function<bool(const std::string&)>& taken, std::string* error) {
  std::string reason;
  std::unique_ptr<NexusFile> source = OpenNexusFile(path, &reason);
  if (!source) {
    if (error) *error = path + ": " + reason;
    return AppendOutcome::kLeftOut;
  }
  target.OpenTop();
  Appender appender(*source, target, taken);
  const bool ok = appender.CopyGroup(&into.Holder(), true);
  target.OpenTop();
  source->Close();
  if (ok) return AppendOutcome::kAppended;

  // Nothing of a file that could not be copied whole stays: the objects made
  // at the top level go again (their space in the copy is not reused).
  into = AppendedFile();
  bool removed = true;
  for (const std::string& name : appender.MadeAtTop()) removed = target.RemoveTopLevel(name) == NX_OK && removed;
  target.OpenTop();
  if (error) {
    *error = path + ": " + appender.Error() +
             (removed ? "; nothing of it is in the copy" : "; what was copied of it cannot be taken out of the copy");
  }
  return removed ? AppendOutcome::kLeftOut : AppendOutcome::kPartly;
}

bool AppendFile(const std::string& path, NexusWriteFile& target, NexusTree& tree, std::string* error) {
  NXdaten* root = tree.CreateRoot();
  AppendedFile appended;
  const AppendOutcome outcome =
      AppendFile(path, target, appended, [root](const std::string& n) { return root->HasChild(n); }, error);
  if (outcome != AppendOutcome::kAppended) return false;
  appended.GraftInto(tree);
  return true;
}

}  // namespace kestrel
