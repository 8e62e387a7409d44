#pragma once
// Test support for documents: a host with its own loader thread and options,
// a view that records its updates, captured messages and small Q4 files.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/Hooks.h"
#include "support/MessageCapture.h"
#include "document/CKestrelDoc.h"
#include "document/DocumentHost.h"
#include "document/DocumentView.h"
#include "document/EfficiencyFileReader.h"
#include "document/settings/AppOptions.h"
#include "nexus/thread/NexusThread.h"

namespace kestrel::test {

// The application around the documents. Loader notifications are queued and
// handed to the document on the test's thread by Settle, as the desktop
// program hands them over on its user-interface thread.
class TestHost final : public DocumentHost {
 public:
  TestHost() {
    loader_.SetNotifier([this](const NexusNotification& n) {
      std::lock_guard lock(mutex_);
      pending_.push_back(n);
    });
    InstallEfficiencyReader(loader_);
  }
  ~TestHost() override { loader_.SetNotifier(nullptr); }

  NexusThread& Loader() override { return loader_; }
  AppOptions& Options() override { return options_; }
  void AddToRecentEfficiencyList(const std::string& fileName) override { recent.push_back(fileName); }
  void RemoveFromRecentEfficiencyList(const std::string& fileName) override { std::erase(recent, fileName); }
  void RequestClose(CKestrelDoc* document) override { closeRequests.push_back(document); }
  void PathNameChanged(CKestrelDoc* document) override { pathChanges.push_back(document); }

  // Waits until the loader has handled everything posted so far, then hands
  // the notifications for `document` to it; returns their codes.
  std::vector<int> Settle(CKestrelDoc& document) {
    loader_.WaitUntilIdle();
    std::deque<NexusNotification> notifications;
    {
      std::lock_guard lock(mutex_);
      notifications.swap(pending_);
    }
    std::vector<int> codes;
    for (const NexusNotification& n : notifications) {
      if (n.document != &document) continue;
      codes.push_back(n.code);
      document.OnNexusNotify(n);
    }
    return codes;
  }

  // Opens the file in the document and hands over the notifications.
  std::vector<int> Open(CKestrelDoc& document, const std::string& path) {
    document.OnOpenDocument(path);
    return Settle(document);
  }

  std::vector<std::string> recent;
  std::vector<CKestrelDoc*> closeRequests;
  std::vector<CKestrelDoc*> pathChanges;

 private:
  std::mutex mutex_;
  std::deque<NexusNotification> pending_;
  AppOptions options_;
  NexusThread loader_;
};

struct Update {
  int hint;
  NXattribute* node;
};

class RecordingView final : public DocumentView {
 public:
  void OnDocumentUpdate(int hint, NXattribute* node) override { updates.push_back({hint, node}); }
  std::vector<int> Hints() const {
    std::vector<int> hints;
    for (const Update& u : updates) hints.push_back(u.hint);
    return hints;
  }
  std::vector<Update> updates;
};

// What goes into a small Q4 file: Root/entry_1 with an optional data
// collector, the instrument Q4 with the detectors ADET1 and ADET2 (each with
// a 4 x 3 "data" array) and a monochromator.
struct Q4FileContents {
  std::string fileTime;          // root attribute "file_time"; none when empty
  std::string version;           // entry_1/datacollector/version; none when empty
  bool versionAsCreator = false;  // write the version as entry_1/Creator instead
  std::string configFile;        // entry_1/datacollector/config_file; none when empty
};

// Writes the file into the test's scratch directory and returns its path.
std::string WriteQ4File(const std::string& name, const Q4FileContents& contents);

// A path in the test's scratch directory.
std::string ScratchPath(const std::string& name);

// Writes a text file and returns its path.
std::string WriteTextFile(const std::string& name, const std::string& text);

// An efficiency file in the layout the efficiency view saves: every value as
// "%lg " (no value as "# "), a line break after every tenth value. Row
// `shortRow` (when not -1) holds only its first `shortCount` values.
struct EfficiencyFileContents {
  std::string path = "Root/entry_1/Q4";
  std::vector<std::string> detectors = {"ADET1", "ADET2"};
  int dimx = 12;
  int dimy = 3;
  std::string factor;  // attribute "factor"; none when empty
  std::string note = "Efficiency map for the tests";
  int shortRow = -1;
  int shortCount = 0;
};
std::string EfficiencyText(const EfficiencyFileContents& contents);
// The value the file holds for pixel (x, y) (EMPTY for pixel (1, 1)).
double EfficiencyValue(int x, int y);

}  // namespace kestrel::test
