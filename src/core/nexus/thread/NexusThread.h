#pragma once
// NexusThread: the one thread through which every open document reads its
// NeXus file.
//
// Documents register with AddDocument and then post requests (open, load one
// node, close); the thread handles them one at a time in arrival order and
// mirrors the file into the document's NexusTree. It tells the documents what
// happened through the notifier, which it calls on the loader thread: the
// desktop program turns each call into a queued user-interface event, the
// headless tool signals a waiting thread. A notifier must never block on the
// user interface.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nexus/NodeLoader.h"
#include "nexus/thread/NexusNotification.h"

namespace kestrel {

class NexusFile;
class NexusTree;
class NXdaten;

// Request identifiers; the values are those of the original thread messages.
enum class NexusRequestKind : int {
  Load = 1054,        // load one node's data
  Close = 1055,       // close the document's file
  Open = 1056,        // open and scan a file
  Wake = 1057,        // nothing; only ends an idle wait
  Save = 1060,        // save or append (nexus/save/SaveFile.h)
  Efficiency = 1061,  // read an efficiency file into the tree (served once installed)
};

// The message of a load that failed: the node's path, the file's name and
// the reason ("Dataset \"Root/entry/data\" of run.nxs cannot be read: ...").
std::string LoadFailureMessage(const std::string& nodePath, const std::string& fileName, const std::string& reason);
// The message of a group (or, with `top`, the file's top level) whose
// entries could not all be read: "ReadError: run.nxs: group Root/entry/x:
// <reason>." (top: "ReadError! run.nxs: group Root: <reason>.").
std::string GroupReadErrorMessage(bool top, const std::string& groupPath, const std::string& fileName,
                                  const std::string& reason);

class NexusThread final : public NodeLoader {
 public:
  using Notifier = std::function<void(const NexusNotification&)>;
  // Reads an efficiency file into a document's tree on the loader thread and
  // returns the reader's result text for the document.
  using EfficiencyReader =
      std::function<std::string(void* document, NexusTree& tree, const std::string& fileName)>;

  NexusThread();
  // Closes every file still open and ends the thread.
  ~NexusThread() override;
  NexusThread(const NexusThread&) = delete;
  NexusThread& operator=(const NexusThread&) = delete;

  void SetNotifier(Notifier notifier);
  // Installs the efficiency-file reader. Its result text reaches the document
  // as the detail of the kOpened notification that follows the read.
  void SetEfficiencyReader(EfficiencyReader reader);

  // Gives a document its slot; its tree then loads through this thread.
  bool AddDocument(void* document, NexusTree* tree);
  bool HasDocument(void* document) const;

  // Posts an open request. Opening is asynchronous: the tree is filled when
  // the notification kOpened arrives (kOpenFailed when the file cannot be
  // opened, kStructureError when the tree already had a root).
  bool OpenFile(void* document, const std::string& fileName);
  // Closes the document's file and removes its slot. Blocks (pumping the user
  // interface) until the thread has closed the file.
  bool CloseFile(void* document);
  // NodeLoader: sets the node's load-requested bit and posts a load request.
  bool PostLoad(NXattribute* node, NexusTree& tree) override;
  // NodeLoader: frames of HDF5 files, through a reader per dataset that is
  // kept until the document's file closes (not on the loader thread).
  FrameRead ReadFrame(NXattribute* node, NexusTree& tree, int frame, double* out) override;
  // NodeLoader: through the same reader (HDF5 files only).
  std::int64_t FramesHoldingData(NXattribute* node, NexusTree& tree) override;
  // Posts a save request: `target` is the new name ("" or the file's own name
  // to write into the open copy); with an append list the files are appended
  // instead. The outcome arrives as kSaved (detail: "" on success, else what
  // the user was told); kCopyMade first when the document now works on a new
  // copy, kTreeChanged around an append.
  bool PostSave(void* document, const std::string& target, const std::vector<std::string>* appendList = nullptr);
  // Posts an efficiency request ("<None>" counts as no file).
  bool PostEfficiency(void* document, const std::string& fileName);
  bool PostWake();

  // True while one request is being handled.
  bool IsBusy() const;
  // Waits (pumping the user interface) until every request posted so far has
  // been handled.
  void WaitUntilIdle();

 private:
  struct OpenFileSlot;
  struct Request {
    Request() = default;
    Request(NexusRequestKind k, void* d, NXattribute* n, std::string t)
        : kind(k), document(d), node(n), text(std::move(t)) {}
    NexusRequestKind kind = NexusRequestKind::Wake;
    void* document = nullptr;
    NXattribute* node = nullptr;
    std::string text;  // file name of open and efficiency requests, target of a save
    bool append = false;             // a save request with a list of files to append
    std::vector<std::string> files;  // the files to append
  };

  bool Post(Request request);
  void Run();
  void Handle(Request& request);
  // Handle, and the failure as the request's answer when an exception (no
  // memory) ends it.
  void HandleSafely(Request& request) noexcept;
  std::shared_ptr<OpenFileSlot> FindSlot(void* document) const;
  std::shared_ptr<OpenFileSlot> FindSlotByTree(const NexusTree* tree) const;
  void Notify(void* document, int code, NXattribute* node = nullptr, std::string detail = {});
  void NotifyNode(void* document, NXattribute* node) { Notify(document, nexusnotify::kNodeChanged, node); }

  void OnOpen(OpenFileSlot& slot, const std::string& fileName);
  void OnLoad(OpenFileSlot& slot, NXattribute* node);
  void OnClose(OpenFileSlot& slot);
  void OnEfficiency(OpenFileSlot& slot, const std::string& fileName);
  void OnSave(OpenFileSlot& slot, const Request& request);
  bool BuildTree(NexusFile& file, NexusTree& tree);
  // `depth`: the group's level below the top (0 for the root).
  bool ScanGroup(NexusFile& file, NXdaten* group, std::uint32_t loadBits, int depth = 0);
  bool ReadAttributes(NexusFile& file, NXdaten* node);
  // Reads the open dataset into the node (nothing for data of a small-data-only
  // scan that are too large). False with the reason for the user in `failure`
  // when the data cannot be read.
  bool ReadData(NexusFile& file, NXdaten* node, std::string* failure = nullptr);
  std::string scanFile_;  // the file being scanned (for the messages; loader thread only)

  // The frame readers of the open documents' datasets (null: the dataset
  // cannot be read that way), by tree and node path.
  std::shared_ptr<class Hdf5FrameReader> FrameReaderFor(NXattribute* node, NexusTree& tree);
  void DropFrameReaders(const NexusTree* tree);
  struct FrameReaderEntry {
    const NexusTree* tree = nullptr;
    std::string file;
    std::string path;
    std::shared_ptr<class Hdf5FrameReader> reader;
  };
  std::mutex readersMutex_;
  std::vector<FrameReaderEntry> readers_;

  mutable std::mutex slotsMutex_;
  std::list<std::shared_ptr<OpenFileSlot>> slots_;  // in document creation order

  std::mutex queueMutex_;
  std::condition_variable queueSignal_;
  std::deque<Request> queue_;
  std::atomic<int> queued_{0};  // the queue's length, readable without the lock
  bool stopping_ = false;

  std::mutex hooksMutex_;
  Notifier notifier_;
  EfficiencyReader efficiencyReader_;

  std::atomic<bool> busy_{false};
  std::thread thread_;
};

}  // namespace kestrel
