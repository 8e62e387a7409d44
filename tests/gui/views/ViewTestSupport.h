#pragma once
// Test support for the views (header only: the test program is built from
// the *Test.cpp files): a document host with its own loader thread, a
// small data tree built in memory, and view classes that record what they
// would open or tell the user instead of opening frames and message boxes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "document/CKestrelDoc.h"
#include "document/DocumentHost.h"
#include "document/settings/AppOptions.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/NexusThread.h"
#include "views/CKestrelView.h"

namespace kestrel::viewtest {

class TestHost final : public DocumentHost {
 public:
  NexusThread& Loader() override { return loader_; }
  AppOptions& Options() override { return options_; }
  void AddToRecentEfficiencyList(const std::string&) override {}
  void RemoveFromRecentEfficiencyList(const std::string&) override {}
  void RequestClose(CKestrelDoc*) override {}
  void PathNameChanged(CKestrelDoc*) override {}

 private:
  AppOptions options_;
  NexusThread loader_;
};

// The host, shared by all tests of the program (one loader thread).
inline TestHost& Host() {
  static TestHost host;
  return host;
}

template <typename T>
DataBuffer Values(std::vector<T> values) {
  return DataBuffer::Copy(values.data(), values.size() * sizeof(T));
}

// Fills a document's tree (complete, no file and no loader behind it):
//   Root (NXnone)                  #file_time = "2024-01-05"
//     entry1 (NXentry)
//       title      NX_CHAR "demo"
//       monitor    NX_FLOAT64 [3] = 1.5 2.5 3.5
//       counts     NX_INT16 [100], not in memory
//       raw        NX_UINT16 [2] = 7 8
//       Q4 (NXinstrument)
//         ADET1 (NXdetector)
//           data   NX_INT32 [3,2,2] = 0..11
//       image      NX_FLOAT32 [2,3] = 0..5
//       odd (name) NX_INT32 [1] = 42
//     entry2 (NXentry)
//       counts     NX_INT16 [100], not in memory
inline void BuildSmallTree(CKestrelDoc& document) {
  NexusTree& tree = document.Tree();
  // No file serves this tree: data that are not in memory never arrive, and
  // nobody waits for them.
  tree.SetLoader(nullptr);
  NXdaten* root = tree.CreateRoot();
  root->AddAttribute("file_time", nxtype::kChar, 10, DataBuffer::FromText("2024-01-05"));
  root->InsertGroup("entry1", "NXentry");
  root->InsertByPath("entry1/title", nxtype::kChar, DataBuffer::FromText("demo"), {5});
  root->InsertByPath("entry1/monitor", nxtype::kFloat64, Values<double>({1.5, 2.5, 3.5}), {3});
  root->InsertByPath("entry1/counts", nxtype::kInt16, DataBuffer(), {100});
  root->InsertByPath("entry1/raw", nxtype::kUint16, Values<std::uint16_t>({7, 8}), {2});
  root->InsertGroup("entry1/Q4", "NXinstrument");
  root->InsertGroup("entry1/Q4/ADET1", "NXdetector");
  std::vector<std::int32_t> frames(12);
  std::iota(frames.begin(), frames.end(), 0);
  root->InsertByPath("entry1/Q4/ADET1/data", nxtype::kInt32, Values(frames), {3, 2, 2});
  root->InsertByPath("entry1/image", nxtype::kFloat32, Values<float>({0, 1, 2, 3, 4, 5}), {2, 3});
  root->InsertByPath("entry1/odd (name)", nxtype::kInt32, Values<std::int32_t>({42}), {1});
  root->InsertGroup("entry2", "NXentry");
  root->InsertByPath("entry2/counts", nxtype::kInt16, DataBuffer(), {100});
  tree.SetTreeComplete(true);
}

struct OpenedView {
  int slot;
  std::string suffix;
  std::unique_ptr<ViewRequest> request;
};

// A tree view whose view-creating commands and messages are recorded; every
// slot counts as filled unless listed in `emptySlots`.
class RecordingTreeView : public CKestrelView {
 public:
  using CKestrelView::CKestrelView;

  std::vector<OpenedView> opened;
  std::vector<std::string> messages;
  std::vector<int> emptySlots;
  // Answers of the dialogs: values replace the shown ones when set.
  std::vector<double> newValues;
  bool valuesAccepted = true;
  FrameCopyChoice frameChoice;
  bool frameAccepted = true;
  int afterFirstUpdateCalls = 0;

  void AfterFirstUpdate() override { ++afterFirstUpdateCalls; }
  bool IsEnabled(int id) {
    bool enabled = false;
    bool checked = false;
    UpdateCommand(id, enabled, checked);
    return enabled;
  }

 protected:
  bool OpenViewFrame(int slot, const std::string& suffix, std::unique_ptr<ViewRequest> request) override {
    opened.push_back({slot, suffix, std::move(request)});
    return true;
  }
  bool HasViewSlot(int slot) const override {
    return std::find(emptySlots.begin(), emptySlots.end(), slot) == emptySlots.end();
  }
  bool AskValues(NXdaten&, std::vector<double>& values) override {
    for (std::size_t i = 0; i < newValues.size() && i < values.size(); ++i) values[i] = newValues[i];
    return valuesAccepted;
  }
  bool AskFrameCopy(NXdaten&, bool, FrameCopyChoice& choice) override {
    choice = frameChoice;
    return frameAccepted;
  }
  void ShowMessageText(const QString& text) override { messages.push_back(text.toStdString()); }
};

}  // namespace kestrel::viewtest
