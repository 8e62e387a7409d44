#include "nexus/thread/NexusThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "support/BriefSpin.h"
#include "support/FormatText.h"
#include "support/Hooks.h"
#include "support/MemoryShortage.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTypes.h"
#include "nexus/NexusTree.h"
#include "nexus/io/AddressSpace.h"
#include "nexus/io/Hdf5FrameReader.h"
#include "nexus/io/NexusFile.h"
#include "nexus/io/OpenNexusFile.h"
#include "nexus/save/SafeCopy.h"
#include "nexus/save/SaveFile.h"

namespace kestrel {

namespace {
constexpr const char* kStructureErrorMessage = "Error in NeXus-Structure.";
constexpr const char* kTopReadErrorMessage = "ReadError!";
constexpr const char* kGroupReadErrorMessage = "ReadError";
// Why a group is marked as unreadable (NXdaten::LoadFailure of the group).
constexpr const char* kGroupOpenFailure = "the group cannot be opened";
constexpr const char* kGroupScanFailure = "not every entry of the group can be read";
constexpr const char* kCloseFailedMessage = "NXclose nicht möglich";
constexpr const char* kAttributeLoadQuestion = "NexusThread::OnLoadFile NXattribute* -> NXdaten* ?";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The components of a node path below "Root" ("Root/a/b" -> {"a", "b"}).
std::vector<std::string> PathBelowRoot(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (!first) parts.push_back(path.substr(start, slash - start));
    first = false;
    start = slash + 1;
  }
  return parts;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::int32_t> ToNodeDims(int rank, const std::vector<std::int64_t>& dims) {
  std::vector<std::int32_t> out;
  for (int i = 0; i < rank && i < static_cast<int>(dims.size()); ++i) {
    // Dimensions beyond 31 bits cannot be held by a node; such a dataset is
    // far too large to be read anyway and stays unread.
    const std::int64_t d = dims[i];
    out.push_back(d > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(d));
  }
  return out;
}
}  // namespace

std::string GroupReadErrorMessage(bool top, const std::string& groupPath, const std::string& fileName,
                                  const std::string& reason) {
  // The words of the original box first, then what it concerns.
  std::string text = top ? kTopReadErrorMessage : kGroupReadErrorMessage;
  text += top ? " " : ": ";
  if (!fileName.empty()) text += fileName + ": ";
  return text + "group " + groupPath + ": " + reason + ".";
}

std::string LoadFailureMessage(const std::string& nodePath, const std::string& fileName, const std::string& reason) {
  std::string text = "Dataset \"" + nodePath + "\"";
  if (!fileName.empty()) text += " of " + BaseName(fileName);
  return text + " cannot be read: " + reason + ".";
}

struct NexusThread::OpenFileSlot {
  void* document = nullptr;
  NexusTree* tree = nullptr;
  std::unique_ptr<NexusFile> file;  // null while no file is open
  std::string fileName;
  bool writable = false;
  FileStamp stamp;  // the open file on the disk when it was opened or saved
  bool openFailed = false;  // the last open request failed
  // Signalled by the thread once a close request has been handled.
  std::mutex closedMutex;
  std::condition_variable closedSignal;
  bool closed = false;
  // The same, readable without the lock (for the brief spin of the closer).
  std::atomic<bool> closedNow{false};
};

NexusThread::NexusThread() : thread_([this] { Run(); }) {}

NexusThread::~NexusThread() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueSignal_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(slotsMutex_);
  for (auto& slot : slots_) {
    if (slot->tree) slot->tree->SetLoader(nullptr);
    if (slot->file) slot->file->Close();
  }
  slots_.clear();
}

void NexusThread::SetNotifier(Notifier notifier) {
  std::lock_guard lock(hooksMutex_);
  notifier_ = std::move(notifier);
}

void NexusThread::SetEfficiencyReader(EfficiencyReader reader) {
  std::lock_guard lock(hooksMutex_);
  efficiencyReader_ = std::move(reader);
}

bool NexusThread::AddDocument(void* document, NexusTree* tree) {
  if (!document || !tree) return false;
  std::lock_guard lock(slotsMutex_);
  for (auto& slot : slots_)
    if (slot->document == document) return false;
  auto slot = std::make_shared<OpenFileSlot>();
  slot->document = document;
  slot->tree = tree;
  slots_.push_back(std::move(slot));
  tree->SetLoader(this);
  return true;
}

bool NexusThread::HasDocument(void* document) const { return FindSlot(document) != nullptr; }

std::shared_ptr<NexusThread::OpenFileSlot> NexusThread::FindSlot(void* document) const {
  std::lock_guard lock(slotsMutex_);
  for (auto& slot : slots_)
    if (slot->document == document) return slot;
  return nullptr;
}

std::shared_ptr<NexusThread::OpenFileSlot> NexusThread::FindSlotByTree(const NexusTree* tree) const {
  std::lock_guard lock(slotsMutex_);
  for (auto& slot : slots_)
    if (slot->tree == tree) return slot;
  return nullptr;
}

bool NexusThread::Post(Request request) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(request));
    queued_.fetch_add(1, std::memory_order_release);
  }
  queueSignal_.notify_one();
  return true;
}

bool NexusThread::OpenFile(void* document, const std::string& fileName) {
  if (!FindSlot(document)) return false;
  return Post({NexusRequestKind::Open, document, nullptr, fileName});
}

bool NexusThread::CloseFile(void* document) {
  auto slot = FindSlot(document);
  if (!slot) return false;
  {
    std::lock_guard lock(slot->closedMutex);
    slot->closed = false;
    slot->closedNow.store(false);
  }
  if (Post({NexusRequestKind::Close, document, nullptr, {}})) {
    SpinBriefly([&] { return slot->closedNow.load(std::memory_order_acquire); });
    // The user interface keeps running while the loader finishes whatever
    // it is reading before it gets to the close.
    std::unique_lock lock(slot->closedMutex);
    while (!slot->closed) {
      lock.unlock();
      Pump();
      lock.lock();
      slot->closedSignal.wait_for(lock, std::chrono::milliseconds(10), [&] { return slot->closed; });
    }
  }
  if (slot->tree) slot->tree->SetLoader(nullptr);
  std::lock_guard lock(slotsMutex_);
  slots_.remove(slot);
  return true;
}

bool NexusThread::PostLoad(NXattribute* node, NexusTree& tree) {
  if (!node) return false;
  auto slot = FindSlotByTree(&tree);
  if (!slot) return false;
  node->SetLoadBits(loadbits::kLoadRequested);
  const bool posted = Post({NexusRequestKind::Load, slot->document, node, {}});
  std::this_thread::yield();
  return posted;
}

bool NexusThread::PostEfficiency(void* document, const std::string& fileName) {
  if (!FindSlot(document)) return false;
  return Post({NexusRequestKind::Efficiency, document, nullptr, fileName});
}

bool NexusThread::PostSave(void* document, const std::string& target, const std::vector<std::string>* appendList) {
  if (!FindSlot(document)) return false;
  Request request{NexusRequestKind::Save, document, nullptr, target};
  if (appendList) {
    request.append = true;
    request.files = *appendList;
  }
  return Post(std::move(request));
}

bool NexusThread::PostWake() { return Post({NexusRequestKind::Wake, nullptr, nullptr, {}}); }

bool NexusThread::IsBusy() const { return busy_.load(); }

void NexusThread::WaitUntilIdle() {
  for (;;) {
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty() && !busy_.load()) return;
    }
    PumpAndSleep(std::chrono::milliseconds(1));
  }
}

void NexusThread::Notify(void* document, int code, NXattribute* node, std::string detail) {
  // A document may have gone while its request was handled.
  if (!FindSlot(document)) return;
  Notifier notifier;
  {
    std::lock_guard lock(hooksMutex_);
    notifier = notifier_;
  }
  if (notifier) notifier(NexusNotification{document, code, node, std::move(detail)});
}

void NexusThread::Run() {
  for (;;) {
    Request request;
    // Requests often come in quick succession (open, close, the next load).
    SpinBriefly([this] { return queued_.load(std::memory_order_acquire) > 0; });
    {
      std::unique_lock lock(queueMutex_);
      queueSignal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and nothing left to do
      request = std::move(queue_.front());
      busy_.store(true);
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_release);
      if (stopping_ && request.kind != NexusRequestKind::Close) {
        busy_.store(false);
        continue;
      }
    }
    HandleSafely(request);
    busy_.store(false);
  }
}

void NexusThread::HandleSafely(Request& request) noexcept {
  std::string reason;
  try {
    Handle(request);
    return;
  } catch (const std::bad_alloc&) {
    NoteMemoryShortage();
    reason = "there is not enough memory for it";
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "the loader failed on it";
  }
  // Nothing may leave the loader thread, and whoever waits for the request
  // gets an answer: the failure.
  try {
    auto slot = FindSlot(request.document);
    if (!slot) return;
    switch (request.kind) {
      case NexusRequestKind::Open:
        Notify(slot->document, nexusnotify::kOpenFailed, nullptr, request.text + ": " + reason);
        break;
      case NexusRequestKind::Load:
        if (NXdaten* node = AsNode(request.node)) {
          ShowMessage(LoadFailureMessage(node->GetPath(), slot->fileName, reason));
          node->MarkLoadFailed(reason);
          NotifyNode(slot->document, node);
        }
        break;
      case NexusRequestKind::Save:
        Notify(slot->document, nexusnotify::kSaved, nullptr, "The file cannot be saved: " + reason);
        break;
      case NexusRequestKind::Efficiency:
        Notify(slot->document, nexusnotify::kOpened, nullptr, request.text + ": " + reason);
        break;
      case NexusRequestKind::Close: OnClose(*slot); break;
      case NexusRequestKind::Wake: break;
    }
  } catch (...) {
    // Not even the answer could be made.
  }
}

void NexusThread::Handle(Request& request) {
  if (request.kind == NexusRequestKind::Wake) return;
  // Requests of documents that no longer exist are dropped.
  auto slot = FindSlot(request.document);
  if (!slot) return;
  switch (request.kind) {
    case NexusRequestKind::Open: OnOpen(*slot, request.text); break;
    case NexusRequestKind::Load: OnLoad(*slot, request.node); break;
    case NexusRequestKind::Close: OnClose(*slot); break;
    case NexusRequestKind::Efficiency: OnEfficiency(*slot, request.text); break;
    case NexusRequestKind::Save: OnSave(*slot, request); break;
    case NexusRequestKind::Wake: break;
  }
}

void NexusThread::OnOpen(OpenFileSlot& slot, const std::string& fileName) {
  if (fileName.empty()) return;
  std::string reason;
  std::unique_ptr<NexusFile> file;
  if (AddressSpaceRoom()) {
    file = OpenNexusFile(fileName, &reason);
  } else {
    NoteMemoryShortage();
    reason = "there is not enough memory to open it";
  }
  if (!file) {
    // The document tells the user, naming the file and the reason.
    slot.openFailed = true;
    Notify(slot.document, nexusnotify::kOpenFailed, nullptr, fileName + ": " + reason);
    return;
  }
  slot.openFailed = false;
  slot.tree->SetFileName(fileName);
  slot.fileName = fileName;
  slot.stamp = StampOf(fileName);
  if (slot.file) slot.file->Close();
  slot.file = std::move(file);
  slot.writable = false;
  if (slot.tree->Root()) {
    ShowMessage(kStructureErrorMessage);
    Notify(slot.document, nexusnotify::kStructureError);
    return;
  }
  BuildTree(*slot.file, *slot.tree);
  Notify(slot.document, nexusnotify::kOpened);
}

bool NexusThread::BuildTree(NexusFile& file, NexusTree& tree) {
  NXdaten* root = tree.Root();
  if (!root) {
    root = tree.CreateRoot();
    ReadAttributes(file, root);
  }
  if (!(root->LoadBits() & loadbits::kScanChildren)) return true;
  scanFile_ = tree.FileName();
  if (!ScanGroup(file, root, root->LoadBits())) {
    ShowMessage(GroupReadErrorMessage(true, "Root", tree.FileName(), kGroupScanFailure));
    root->MarkLoadFailed(kGroupScanFailure);
    return false;
  }
  return true;
}

// Scans the entries of the group the handle is positioned in. On return the
// handle has left that group again (at the top level it stays there), also
// after a failure, so that the caller's scan continues where it was.
bool NexusThread::ScanGroup(NexusFile& file, NXdaten* group, std::uint32_t loadBits, int depth) {
  const std::uint32_t childBits =
      (loadBits & loadbits::kSmallDataOnly) ? (loadbits::kScanChildren | loadbits::kSmallDataOnly) : 0;
  auto fail = [&file] {
    file.CloseData();
    file.CloseGroup();
    return false;
  };
  std::string name, nxclass;
  for (;;) {
    int type = 0;
    const int status = file.GetNextEntry(name, nxclass, type);
    if (status == NX_EOD) {
      // A link that leads nowhere stays visible: a dataset that cannot be
      // read, which says where the link points.
      for (const NexusFile::BrokenLink& link : file.BrokenLinks()) {
        if (group->HasChild(link.name)) continue;
        if (NXdaten* node = group->InsertByPath(link.name, nxtype::kChar, DataBuffer(), {1}))
          node->MarkLoadFailed(link.reason);
      }
      int count = 0;
      std::string groupName, groupClass;
      file.GetGroupInfo(count, groupName, groupClass);
      return file.CloseGroup() == NX_OK;
    }
    if (status == NX_ERROR) return fail();
    if (status != NX_OK) continue;

    // A group without an NX_class attribute is listed as a group of class
    // "NXnone" rather than dropped with everything below it.
    const bool unclassedGroup = nxclass.empty() && type == 0;
    if (StartsWith(nxclass, "NX") || StartsWith(nxclass, "VES") || unclassedGroup) {
      // Groups nested deeper than any measurement nests them are listed
      // without their contents: the scan would take minutes and the
      // nesting of the loader's calls would not end well.
      if (depth + 1 > kMaxGroupDepth) {
        if (NXdaten* child = group->InsertGroup(name, unclassedGroup ? std::string("NXnone") : nxclass))
          child->MarkLoadFailed(FormatText("it lies more than %d levels deep", kMaxGroupDepth));
        continue;
      }
      // A group that does not open is listed as unreadable; its siblings are
      // still listed.
      if (file.OpenGroup(name, nxclass) != NX_OK) {
        if (NXdaten* child = group->InsertGroup(name, unclassedGroup ? std::string("NXnone") : nxclass))
          child->MarkLoadFailed(kGroupOpenFailure);
        continue;
      }
      NXdaten* child = group->InsertGroup(name, unclassedGroup ? std::string("NXnone") : nxclass);
      if (!child) {
        file.CloseGroup();
        continue;
      }
      if (childBits) child->SetLoadBits(childBits);
      // Group attributes are read too, so that the tree shows everything the
      // file holds.
      ReadAttributes(file, child);
      if (!ScanGroup(file, child, loadBits, depth + 1)) {
        ShowMessage(GroupReadErrorMessage(false, child->GetPath(), scanFile_, kGroupScanFailure));
        child->MarkLoadFailed(kGroupScanFailure);
      }
    } else if (StartsWith(nxclass, "SDS")) {
      if (file.OpenData(name) != NX_OK) return fail();
      int rank = 0, dataType = 0;
      std::vector<std::int64_t> dims;
      if (file.GetInfo(rank, dims, dataType) != NX_OK) return fail();
      NXdaten* node = group->InsertByPath(name, dataType, DataBuffer(), ToNodeDims(rank, dims));
      if (!node) {
        file.CloseData();
        continue;
      }
      if (childBits) node->SetLoadBits(childBits);
      const bool attributesRead = ReadAttributes(file, node);
      // A dataset whose values cannot be read stays in the tree without data;
      // the rest of the group is still listed.
      ReadData(file, node);
      if (file.CloseData() != NX_OK || !attributesRead) return fail();
    }
  }
}

bool NexusThread::ReadAttributes(NexusFile& file, NXdaten* node) {
  std::string name;
  for (;;) {
    int length = 0, type = 0;
    const int status = file.GetNextAttr(name, length, type);
    if (status == NX_EOD) {
      if (const std::size_t leftOut = file.AttributesLeftOut(); leftOut > 0) {
        const std::string why = FormatText("%zu of its attributes are not read (more than the file format lets be "
                                           "read in reasonable time)",
                                           leftOut);
        // A group says so where the tree lists unreadable groups; for a
        // dataset the user is told.
        if (node->IsGroup()) node->MarkLoadFailed(why);
        else ShowMessage("Dataset \"" + node->GetPath() + "\": " + why + ".");
      }
      return true;
    }
    if (status == NX_ERROR) return false;
    if (status != NX_OK) continue;
    const std::size_t elementSize = NexusTypeSize(type);
    if (elementSize == 0 || length < 0) continue;
    const std::size_t capacity = static_cast<std::size_t>(length) + 1;
    DataBuffer buffer = DataBuffer::Allocate(capacity * elementSize);
    if (!buffer) continue;
    int read = static_cast<int>(capacity);
    int readType = type;
    if (file.GetAttr(name, buffer.data(), read, readType) != NX_OK) continue;
    node->AddAttribute(name, type, read, std::move(buffer));
  }
}

bool NexusThread::ReadData(NexusFile& file, NXdaten* node, std::string* failure) {
  auto fail = [failure](std::string reason) {
    if (failure) *failure = std::move(reason);
    return false;
  };
  if (node->InMemory()) return true;
  int rank = 0, type = 0;
  std::vector<std::int64_t> dims;
  if (file.GetInfo(rank, dims, type) != NX_OK) return fail("its type and dimensions cannot be read");
  const std::int64_t first = rank >= 1 && !dims.empty() ? dims[0] : 0;
  if ((node->LoadBits() & loadbits::kSmallDataOnly) && (rank > 1 || first > kSmallDataLimit)) {
    node->ClearStateBits(nodestate::kInMemory);
    return true;
  }
  if (rank < 1) return fail("it has no dimensions");
  // A size no dataset can have is refused before anything is allocated or read.
  if (std::string problem = DatasetSizeProblem(
          std::vector<std::int64_t>(dims.begin(), dims.begin() + std::min<std::size_t>(dims.size(), rank)),
          static_cast<std::int32_t>(NexusTypeSize(type)));
      !problem.empty())
    return fail(std::move(problem));
  DataBuffer buffer;
  if (first >= 1) {
    std::uint64_t bytes = 0;
    const std::uint64_t memory = NexusMemoryLimit();
    const NexusSize size = NexusDataBytes(type, rank, dims, bytes, memory);
    if (size == NexusSize::Invalid) {
      // Listed in the tree, but its values have no form here.
      return fail(NexusTypeSize(type) == 0 ? "its data type has no conversion to numbers or text"
                                           : "its dimensions are invalid");
    }
    if (size == NexusSize::TooLarge) {
      double need = static_cast<double>(NexusTypeSize(type));
      for (int i = 0; i < rank; ++i) need *= static_cast<double>(dims[i]);
      return fail("it needs " + ByteSizeText(need) + " of memory, more than the " +
                  ByteSizeText(static_cast<double>(memory)) + " this program may have");
    }
    // NX_CHAR data get room for a terminating NUL.
    const std::uint64_t capacity = bytes + (type == NX_CHAR ? 1 : 0);
    buffer = DataBuffer::Allocate(static_cast<std::size_t>(capacity));
    if (!buffer) return fail("there is not enough memory for it");
    // The library's own allocations during the read must find room too.
    if (!AddressSpaceRoom()) {
      NoteMemoryShortage();
      return fail("there is not enough memory for it");
    }
    if (file.GetData(buffer.data(), buffer.size()) != NX_OK) {
      const std::string why = file.DataError();
      return fail(why.empty() ? "the file does not give its data" : why);
    }
  } else if (rank == 1 && type == NX_CHAR) {
    buffer = DataBuffer::Allocate(1);  // an empty text: one NUL
  }
  node->AttachLoadedData(std::move(buffer));
  return true;
}

void NexusThread::OnLoad(OpenFileSlot& slot, NXattribute* record) {
  if (!record || !slot.file || !slot.tree || !slot.tree->Root()) return;
  NXdaten* node = AsNode(record);
  if (node && node->LoadFailed()) return;  // told once; it would only fail again
  if (!node) {
    // Attributes arrive with their node, so there is nothing to read for one;
    // the question tells the user that a caller asked for it all the same.
    AskYesNo(kAttributeLoadQuestion);
    return;
  }
  NexusFile& file = *slot.file;
  const std::vector<std::string> parts = PathBelowRoot(node->GetPath());
  if (parts.empty()) return;
  // Back to the top level, whatever happens on the way (also when an
  // exception leaves the load).
  struct GroupsOpened {
    NexusFile& file;
    int count = 0;
    ~GroupsOpened() {
      for (int i = 0; i < count; ++i) file.CloseGroup();
    }
  } groups{file};
  int& opened = groups.count;
  std::string walked = "Root";
  bool reached = true;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    walked += "/" + parts[i];
    NXdaten* group = slot.tree->Root()->FindChildByPath(walked);
    if (!group || !group->IsGroup()) {
      reached = false;
      break;
    }
    if (group->UsageState() < 0) group->SetUsageState(usage::kLookedUp);
    // A group listed without a class (shown as "NXnone") opens by name alone.
    if (file.OpenGroup(parts[i], group->ClassName()) != NX_OK &&
        file.OpenGroup(parts[i], std::string()) != NX_OK) {
      reached = false;
      break;
    }
    ++opened;
  }
  if (reached && file.OpenData(parts.back()) == NX_OK) {
    node->SetLoadBits(loadbits::kLoading);
    NotifyNode(slot.document, node);
    std::string failure;
    if (!ReadData(file, node, &failure)) {
      // For good: the tree shows why, and waiters stop waiting. The user
      // hears of it before anyone sees the failure.
      ShowMessage(LoadFailureMessage(node->GetPath(), slot.fileName, failure));
      node->MarkLoadFailed(failure);
    }
    NotifyNode(slot.document, node);
    file.CloseData();
  }
}

std::shared_ptr<Hdf5FrameReader> NexusThread::FrameReaderFor(NXattribute* node, NexusTree& tree) {
  const std::string file = tree.FileName();
  const std::string path = node->GetPath();
  if (file.empty()) return nullptr;
  std::lock_guard lock(readersMutex_);
  for (const FrameReaderEntry& entry : readers_)
    if (entry.tree == &tree && entry.path == path && entry.file == file) return entry.reader;
  std::string dataset;
  for (const std::string& part : PathBelowRoot(path)) dataset += "/" + part;
  FrameReaderEntry entry{&tree, file, path, nullptr};
  if (!dataset.empty())
    entry.reader = std::shared_ptr<Hdf5FrameReader>(Hdf5FrameReader::Open(file, dataset, nullptr));
  readers_.push_back(entry);
  return entry.reader;
}

void NexusThread::DropFrameReaders(const NexusTree* tree) {
  std::lock_guard lock(readersMutex_);
  std::erase_if(readers_, [tree](const FrameReaderEntry& entry) { return entry.tree == tree; });
}

NodeLoader::FrameRead NexusThread::ReadFrame(NXattribute* node, NexusTree& tree, int frame, double* out) {
  if (!node) return FrameRead::Unavailable;
  // Out of address space the library would crash inside: the frame fails
  // as a read that found no memory.
  if (!AddressSpaceRoom()) {
    NoteMemoryShortage();
    return FrameRead::Failed;
  }
  const std::shared_ptr<Hdf5FrameReader> reader = FrameReaderFor(node, tree);
  if (!reader) return FrameRead::Unavailable;
  return reader->ReadFrame(frame, out) ? FrameRead::Done : FrameRead::Failed;
}

std::int64_t NexusThread::FramesHoldingData(NXattribute* node, NexusTree& tree) {
  if (!node) return -1;
  const std::shared_ptr<Hdf5FrameReader> reader = FrameReaderFor(node, tree);
  return reader ? reader->FramesHoldingData() : -1;
}

void NexusThread::OnClose(OpenFileSlot& slot) {
  DropFrameReaders(slot.tree);
  if (slot.file) {
    if (slot.file->Close() != NX_OK) ShowMessage(kCloseFailedMessage);
    slot.file.reset();
  }
  {
    std::lock_guard lock(slot.closedMutex);
    slot.closed = true;
    slot.closedNow.store(true, std::memory_order_release);
  }
  slot.closedSignal.notify_all();
}

void NexusThread::OnEfficiency(OpenFileSlot& slot, const std::string& fileName) {
  // After a failed open there is nothing to refresh: an "opened" now would
  // tell the user interface that the file had loaded.
  if (slot.openFailed) return;
  std::string result;
  if (!fileName.empty() && fileName != "<None>") {
    EfficiencyReader reader;
    {
      std::lock_guard lock(hooksMutex_);
      reader = efficiencyReader_;
    }
    if (reader && slot.tree) result = reader(slot.document, *slot.tree, fileName);
  }
  Notify(slot.document, nexusnotify::kOpened, nullptr, result);
}

void NexusThread::OnSave(OpenFileSlot& slot, const Request& request) {
  if (!slot.tree || !slot.tree->Root() || slot.fileName.empty()) {
    Notify(slot.document, nexusnotify::kSaved, nullptr, "There is no file to save.");
    return;
  }
  // A save may write the open file or move the document to a copy.
  DropFrameReaders(slot.tree);
  SaveSlot save{*slot.tree, slot.file, slot.fileName, slot.writable, &slot.stamp};
  const SaveOutcome outcome =
      SaveDocumentFile(save, request.text, request.append ? &request.files : nullptr,
                       [&](bool) { Notify(slot.document, nexusnotify::kTreeChanged); });
  if (outcome.copyMade) Notify(slot.document, nexusnotify::kCopyMade);
  Notify(slot.document, nexusnotify::kSaved, nullptr, outcome.saved ? std::string() : outcome.message);
}

}  // namespace kestrel
