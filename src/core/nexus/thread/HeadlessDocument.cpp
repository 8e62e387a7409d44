/*
 * Gives a blocking interface to the asynchronous loader thread for a document that has no window.
 * The constructor registers the tree and routes the thread's notifications to OnNotification. Open
 * and Save clear the last answer under the mutex, post a request, and wait on the condition
 * variable until a final code arrives. The mutex guards lastCode_ and lastDetail_; answered_ lets
 * Open spin briefly without taking it. The load helpers walk the tree in depth-first order.
 */
#include "nexus/thread/HeadlessDocument.h"

#include <algorithm>

#include "support/BriefSpin.h"
#include "nexus/NXdaten.h"
#include "nexus/NodeLoader.h"

namespace kestrel {

HeadlessDocument::HeadlessDocument(NexusThread& thread) : thread_(thread) {
  // SetNotifier replaces the thread's single notifier, so the last document constructed on a
  // thread is the one that receives its notifications.
  thread_.SetNotifier([this](const NexusNotification& n) { OnNotification(n); });
  thread_.AddDocument(this, &tree_);
}

HeadlessDocument::~HeadlessDocument() {
  // The file is closed before the notifier is removed. CloseFile returns only once the thread has
  // handled the close, so no notification reaches this object after destruction.
  thread_.CloseFile(this);
  thread_.SetNotifier(nullptr);
}

void HeadlessDocument::OnNotification(const NexusNotification& n) {
  // Node-state changes are ignored here, as are notifications for other documents.
  if (n.document != this || n.code == nexusnotify::kNodeChanged) return;
  // Only the final answer of a save counts.
  if (n.code == nexusnotify::kTreeChanged || n.code == nexusnotify::kCopyMade) return;
  {
    std::lock_guard lock(mutex_);
    lastCode_ = n.code;
    lastDetail_ = n.detail;
    // The release store pairs with the acquire load in Open's spin.
    answered_.store(true, std::memory_order_release);
  }
  signal_.notify_all();
}

bool HeadlessDocument::Open(const std::string& fileName, std::string* error) {
  {
    std::lock_guard lock(mutex_);
    // Every notification code is nonzero, so 0 means no answer yet, and an answer to an earlier
    // request cannot be taken for this one.
    lastCode_ = 0;
    answered_.store(false);
  }
  if (!thread_.OpenFile(this, fileName)) {
    if (error) *error = "the loader thread does not serve this document";
    return false;
  }
  // A small file is scanned within a millisecond or two; a large one takes
  // long enough that the wake-up after the spin does not matter.
  SpinBriefly([this] { return answered_.load(std::memory_order_acquire); }, std::chrono::microseconds(2000));
  std::unique_lock lock(mutex_);
  // If the answer came during the spin, the wait returns at once.
  signal_.wait(lock, [this] { return lastCode_ != 0; });
  if (lastCode_ == nexusnotify::kOpened) {
    tree_.SetTreeComplete(true);
    return true;
  }
  // A structure error carries no detail, so the default text is used for it.
  if (error) *error = lastDetail_.empty() ? "Error in NeXus-Structure." : lastDetail_;
  return false;
}

bool HeadlessDocument::Save(const std::string& target, const std::vector<std::string>* appendList,
                            std::string* error) {
  {
    std::lock_guard lock(mutex_);
    lastCode_ = 0;
    answered_.store(false);
  }
  if (!thread_.PostSave(this, target, appendList)) {
    if (error) *error = "the loader thread does not serve this document";
    return false;
  }
  std::unique_lock lock(mutex_);
  signal_.wait(lock, [this] { return lastCode_ != 0; });
  // Only kSaved with an empty detail counts as success; a kSaved carrying a message, or any other
  // code, is a failure.
  if (lastCode_ == nexusnotify::kSaved && lastDetail_.empty()) return true;
  if (error) *error = lastDetail_;
  return false;
}

// Asks EnsureLoaded for every dataset not in memory and waits until the thread's queue is empty
// and idle. It then counts the datasets still missing; those skipped on purpose are not counted.
int HeadlessDocument::LoadAll(bool frames) {
  NXdaten* root = tree_.Root();
  if (!root) return 0;
  std::vector<NXdaten*> skipped;
  for (NXdaten* node = root; node; node = node->NextInDepthFirstOrder()) {
    if (node->IsGroup() || node->InMemory()) continue;
    if (!frames && ReadsFramesFromFile(&tree_, node)) {
      skipped.push_back(node);
      continue;
    }
    EnsureLoaded(tree_, node);
  }
  thread_.WaitUntilIdle();
  int missing = 0;
  for (NXdaten* node = root; node; node = node->NextInDepthFirstOrder())
    if (!node->IsGroup() && !node->InMemory() &&
        std::find(skipped.begin(), skipped.end(), node) == skipped.end())
      ++missing;
  return missing;
}

// Only datasets are counted; UnreadGroups reports failed groups.
int HeadlessDocument::LoadFailures() const {
  int failed = 0;
  for (NXdaten* node = tree_.Root(); node; node = node->NextInDepthFirstOrder())
    if (!node->IsGroup() && node->LoadFailed()) ++failed;
  return failed;
}

std::vector<std::pair<std::string, std::string>> HeadlessDocument::UnreadGroups() const {
  std::vector<std::pair<std::string, std::string>> groups;
  for (NXdaten* node = tree_.Root(); node; node = node->NextInDepthFirstOrder())
    if (node->IsGroup() && node->LoadFailed()) groups.emplace_back(node->GetPath(), node->LoadFailure());
  return groups;
}

}  // namespace kestrel
