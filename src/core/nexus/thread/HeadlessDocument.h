#pragma once
// HeadlessDocument: a document without a window, for the headless tool, the
// tests and the benchmarks. It owns a tree, opens its file through the loader
// thread and waits for the result.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nexus/NexusTree.h"
#include "nexus/thread/NexusThread.h"

namespace kestrel {

class HeadlessDocument {
 public:
  // Registers with the thread and installs the thread's notifier (a headless
  // program has no other receiver of notifications).
  explicit HeadlessDocument(NexusThread& thread);
  // Closes the file through the thread.
  ~HeadlessDocument();
  HeadlessDocument(const HeadlessDocument&) = delete;
  HeadlessDocument& operator=(const HeadlessDocument&) = delete;

  // Opens and scans the file; false (with the reason in `error`) when it
  // cannot be opened or the tree already existed.
  bool Open(const std::string& fileName, std::string* error = nullptr);
  // Saves through the thread and waits for the outcome: `target` as for
  // NexusThread::PostSave, `appendList` may be null. False with the message
  // the user was told in `error` when nothing was saved.
  bool Save(const std::string& target, const std::vector<std::string>* appendList = nullptr,
            std::string* error = nullptr);
  // The document's file (a new copy's name after a first save).
  std::string FileName() const { return tree_.FileName(); }
  // Reads every dataset that is not yet in memory; returns how many could not
  // be read. Without `frames`, large frame datasets that are read frame by
  // frame from the file (ReadsFramesFromFile) stay where they are.
  int LoadAll(bool frames = true);
  // Number of datasets whose load has failed (the loader told why).
  int LoadFailures() const;
  // The groups whose entries could not (all) be read when the file was
  // scanned (path, reason): the tree lacks what they hold.
  std::vector<std::pair<std::string, std::string>> UnreadGroups() const;

  NexusTree& Tree() { return tree_; }
  NexusThread& Thread() { return thread_; }

 private:
  void OnNotification(const NexusNotification& n);

  NexusThread& thread_;
  NexusTree tree_;
  std::mutex mutex_;
  std::condition_variable signal_;
  int lastCode_ = 0;
  std::atomic<bool> answered_{false};  // a notification came (read without the lock)
  std::string lastDetail_;
};

}  // namespace kestrel
