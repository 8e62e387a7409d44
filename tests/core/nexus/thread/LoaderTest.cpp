// The loader thread: scan rules, on-demand loads, notifications and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "Hdf5Fixture.h"
#include "support/Hooks.h"
#include "support/MessageCapture.h"
#include "nexus/NXdaten.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/Empty.h"

using namespace kestrel;
using kestrel::test::Hdf5Writer;
using kestrel::test::ScratchDir;

namespace {

// entry1 and entry2 with small and large datasets, a 90- and a 91-element
// vector, and a frame stack.
std::string WriteTwoEntries() {
  // Each test writes this file afresh into the same scratch path before opening it, so no test
  // depends on another's leftovers.
  const std::string path = ScratchDir("loader") + "/two_entries.h5";
  Hdf5Writer w(path);
  w.StringAttr(w.root(), "file_time", "2026-12-13 10:00:00");
  hid_t e1 = w.Group(w.root(), "entry1", "NXentry");
  hid_t e2 = w.Group(w.root(), "entry2", "NXentry");
  w.StringAttr(e2, "title", "second");
  w.Doubles(e1, "x", {1}, {3.0});
  w.Ints(e1, "v90", {90}, std::vector<std::int32_t>(90, 7));
  w.Ints(e1, "v91", {91}, std::vector<std::int32_t>(91, 8));
  std::vector<std::int32_t> frames(3 * 4 * 5);
  // frames[i] == i, so the flat index of any element of the detector data is also its value:
  // data[59] is 59.0 and data[1] is 1.0 in the tests below.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::int32_t>(i);
  hid_t inst = w.Group(e1, "instrument", "NXinstrument");
  hid_t det = w.Group(inst, "detector", "NXdetector");
  w.Ints(det, "data", {3, 4, 5}, frames);
  w.Doubles(e2, "y", {2}, {1.5, 2.5});
  return path;
}

}  // namespace

TEST(NexusThread, ScanReadsOnlySmallDataAndKeepsFileOrder) {
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(WriteTwoEntries()));
  NexusTree& tree = doc.Tree();
  NXdaten* root = tree.Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Label(), "Root (NXnone)");
  NXdaten* e1 = root->FirstChild();
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1->Label(), "entry1 (NXentry)");
  ASSERT_NE(e1->NextSibling(), nullptr);
  EXPECT_EQ(e1->NextSibling()->Name(), "entry2");

  EXPECT_EQ(tree.ReadText("Root:file_time", ""), "2026-12-13 10:00:00");
  EXPECT_EQ(tree.ReadText("Root/entry2:title", ""), "second");
  // The 90- and 91-element vectors sit on either side of the size up to which the scan reads data,
  // so v90 arrives with the scan and v91 does not.
  auto* v90 = AsNode(tree.FindNode("Root/entry1/v90", "", request::kNoChange));
  auto* v91 = AsNode(tree.FindNode("Root/entry1/v91", "", request::kNoChange));
  auto* data = AsNode(tree.FindNode("Root/entry1/instrument/detector/data", "", request::kNoChange));
  ASSERT_TRUE(v90 && v91 && data);
  EXPECT_TRUE(v90->InMemory());
  EXPECT_FALSE(v91->InMemory());
  EXPECT_FALSE(data->InMemory());
  EXPECT_EQ(data->Label(), "data (NX_INT32) [3,4,5] ... (not yet in memory) ... ");
}

TEST(NexusThread, LoadOnDemandNotifiesTwiceAndFillsTheNode) {
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(WriteTwoEntries()));
  std::atomic<int> nodeNotes{0};
  std::atomic<bool> sawLoading{false};
  // The notifier is set after the open, so only notifications of the load below are counted; the
  // counters are atomic because the loader thread calls it.
  thread.SetNotifier([&](const NexusNotification& n) {
    if (n.code != nexusnotify::kNodeChanged) return;
    ++nodeNotes;
    if (n.node && (n.node->LoadBits() & loadbits::kLoading)) sawLoading = true;
  });
  // A bracketed path loads the dataset and reads one element of it.
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry1/instrument/detector/data[59]", ""), 59.0);
  thread.WaitUntilIdle();
  // One notification while the node carries kLoading and one when it is filled make the two
  // counted here.
  EXPECT_EQ(nodeNotes.load(), 2);
  EXPECT_TRUE(sawLoading.load());
  auto* data = AsNode(doc.Tree().FindNode("Root/entry1/instrument/detector/data", "", request::kNoChange));
  // Both request bits are cleared once the load has finished.
  EXPECT_EQ(data->LoadBits() & (loadbits::kLoadRequested | loadbits::kLoading), 0u);
  EXPECT_EQ(data->Label(), "data (NX_INT32) [3,4,5] ... in memory ... ");
  // The 91-element vector arrives too, and the handle is back at the top
  // level for the next request.
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry1/v91[90]", ""), 8.0);
  // This read comes after loads deep inside entry1, so it shows the path is walked from the top
  // again rather than from where the last load ended.
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry2/y[1]", ""), 2.5);
}

TEST(NexusThread, FailedLoadLeavesTheHandleAtTheTop) {
  const std::string path = WriteTwoEntries();
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(path));
  // A node that the file does not have: the load walks into entry1 and fails.
  NXdaten* e1 = AsNode(doc.Tree().FindNode("Root/entry1", "", request::kNoChange));
  // The node exists only in the tree: the file has no instrument/ghost, so any load of it must
  // fail.
  NXdaten* ghost = e1->InsertByPath("instrument/ghost", nxtype::kInt32, DataBuffer(), {100, 100});
  ASSERT_NE(ghost, nullptr);
  // EnsureLoaded only reports that the request was accepted; the failure shows after the thread is
  // idle.
  ASSERT_TRUE(EnsureLoaded(doc.Tree(), ghost));
  thread.WaitUntilIdle();
  EXPECT_FALSE(ghost->InMemory());
  // After the failed load the request bit stays set and no data is attached.
  EXPECT_TRUE(ghost->LoadBits() & loadbits::kLoadRequested);
  // Reads in another entry and back inside entry1 still succeed, so the failure did not leave the
  // file position inside entry1.
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry2/y[0]", ""), 1.5);
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry1/instrument/detector/data[1]", ""), 1.0);
}

TEST(NexusThread, SecondOpenIntoATreeIsAStructureError) {
  const std::string path = WriteTwoEntries();
  MessageCapture capture;
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(path));
  std::string error;
  // The tree already holds the first open's structure; the second open is refused, and the same
  // text also goes out as a message.
  EXPECT_FALSE(doc.Open(path, &error));
  EXPECT_EQ(error, "Error in NeXus-Structure.");
  const auto messages = capture.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Error in NeXus-Structure."), messages.end());
}

TEST(NexusThread, RequestsOfClosedDocumentsAreDropped) {
  const std::string path = WriteTwoEntries();
  NexusThread thread;
  std::atomic<int> notes{0};
  NXdaten* data = nullptr;
  NexusTree* tree = nullptr;
  {
    auto doc = std::make_unique<HeadlessDocument>(thread);
    ASSERT_TRUE(doc->Open(path));
    tree = &doc->Tree();
    data = AsNode(tree->FindNode("Root/entry1/instrument/detector/data", "", request::kNoChange));
    ASSERT_NE(data, nullptr);
    thread.SetNotifier([&](const NexusNotification&) { ++notes; });
    // Close first, then ask for a load through the old tree: nobody serves it.
    thread.CloseFile(doc.get());
    EXPECT_FALSE(thread.PostLoad(data, *tree));
  }
  thread.WaitUntilIdle();
  // Waiting for idle before counting makes sure no late notification for the dropped request was
  // still queued.
  EXPECT_EQ(notes.load(), 0);
}

TEST(NexusThread, BadFilesFailCleanly) {
  const std::string dir = ScratchDir("loader_bad");
  const std::string empty = dir + "/empty.nxs", text = dir + "/text.nxs", cut = dir + "/cut.nxs";
  std::ofstream(empty).close();
  std::ofstream(text) << "this is not a measurement\n";
  {
    const std::string whole = WriteTwoEntries();
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first half of a valid file, so its start may be readable while the rest is gone.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  MessageCapture capture;
  NexusThread thread;
  // A null reason marks the cut file, where opening may either succeed or fail and only the
  // failure branch below is checked.
  const std::pair<std::string, const char*> cases[] = {{dir + "/missing.nxs", "the file does not exist"},
                                                       {empty, "the file is empty"},
                                                       {text, "the file is neither an HDF5 nor an HDF4 file"},
                                                       {cut, nullptr}};
  for (const auto& [path, reason] : cases) {
    HeadlessDocument doc(thread);
    std::string error;
    // A cut file may still open when its superblock survived; the tree then
    // lists what can be read. It must never crash.
    const bool opened = doc.Open(path, &error);
    if (reason) {
      EXPECT_FALSE(opened);
      // The file and the reason, for whoever tells the user.
      EXPECT_EQ(error, path + ": " + reason);
    }
    // Whatever the cause, a failed open must leave an error text and no tree.
    if (!opened) {
      EXPECT_FALSE(error.empty()) << path;
      EXPECT_EQ(doc.Tree().Root(), nullptr);
    }
  }
  // The loader itself does not tell of a failed open: the document does,
  // saying which file and why.
  for (const std::string& message : capture.Messages()) EXPECT_EQ(message.find("geöffnet"), std::string::npos);
}

TEST(NexusThread, AbsurdDatasetIsListedButNeverRead) {
  const std::string path = ScratchDir("loader_absurd") + "/absurd.h5";
  {
    Hdf5Writer w(path);
    hid_t entry = w.Group(w.root(), "entry", "NXentry");
    // 1000000 cubed gives 10^18 elements; only the shape and chunking are stored, no values are
    // written.
    const hsize_t dims[3] = {1000000, 1000000, 1000000};
    const hsize_t chunk[3] = {1, 16, 16};
    hid_t space = H5Screate_simple(3, dims, nullptr);
    hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(plist, 3, chunk);
    hid_t ds = H5Dcreate2(entry, "huge", H5T_NATIVE_INT32, space, H5P_DEFAULT, plist, H5P_DEFAULT);
    H5Dclose(ds);
    H5Pclose(plist);
    H5Sclose(space);
    // A dataset after the huge one, to show the scan goes on past it.
    w.Doubles(entry, "after", {1}, {42.0});
  }
  MessageCapture capture;
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(path));
  auto* huge = AsNode(doc.Tree().FindNode("Root/entry/huge", "", request::kNoChange));
  ASSERT_NE(huge, nullptr);
  EXPECT_FALSE(huge->InMemory());
  EXPECT_EQ(doc.Tree().ReadDouble("Root/entry/after", ""), 42.0);
  // Asking for it is refused with a message instead of an allocation, and
  // the node shows why.
  EnsureLoaded(doc.Tree(), huge);
  thread.WaitUntilIdle();
  EXPECT_FALSE(huge->InMemory());
  // Exactly one message: the refusal itself, with nothing from the scan.
  ASSERT_EQ(capture.Messages().size(), 1u);
  // 10^18 elements of 4 bytes are 4*10^18 bytes, shown as 4000000.0 TB at 10^12 bytes per TB.
  EXPECT_EQ(capture.Messages()[0],
            "Dataset \"Root/entry/huge\" of absurd.h5 cannot be read: it claims 1000000000000000000 elements "
            "(4000000.0 TB), more than the 2147483647 a dataset may have.");
  EXPECT_EQ(huge->Label(),
            "huge (NX_INT32) [1000000,1000000,1000000] ... load failed: it claims 1000000000000000000 elements "
            "(4000000.0 TB), more than the 2147483647 a dataset may have ... ");
}

// A request that runs out of memory on the loader thread is answered with
// the failure; the thread goes on serving the document.
TEST(NexusThread, RequestThatRunsOutOfMemoryIsAnsweredAndTheThreadGoesOn) {
  // The thread is driven without a document class: the address of a plain int serves as the
  // document key and a bare tree receives the structure.
  NexusThread thread;
  NexusTree tree;
  int document = 0;
  std::mutex mutex;
  std::vector<NexusNotification> answers;
  // Answers are collected under a mutex because the notifier runs on the loader thread while this
  // thread reads them later.
  thread.SetNotifier([&](const NexusNotification& n) {
    if (n.code == nexusnotify::kNodeChanged) return;
    std::lock_guard lock(mutex);
    answers.push_back(n);
  });
  std::atomic<int> reads{0};
  // fetch_add returns the old count, so only the first call throws bad_alloc and every later one
  // returns "read".
  thread.SetEfficiencyReader([&](void*, NexusTree&, const std::string&) -> std::string {
    if (reads.fetch_add(1) == 0) throw std::bad_alloc();
    return "read";
  });
  ASSERT_TRUE(thread.AddDocument(&document, &tree));
  ASSERT_TRUE(thread.OpenFile(&document, WriteTwoEntries()));
  ASSERT_TRUE(thread.PostEfficiency(&document, "efficiency.xml"));
  ASSERT_TRUE(thread.PostEfficiency(&document, "efficiency.xml"));
  thread.WaitUntilIdle();
  {
    std::lock_guard lock(mutex);
    // Three answers: the open, the first efficiency request carrying the memory failure, and the
    // second carrying the reader's result.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].code, nexusnotify::kOpened);
    EXPECT_EQ(answers[1].code, nexusnotify::kOpened);
    EXPECT_EQ(answers[1].detail, "efficiency.xml: there is not enough memory for it");
    EXPECT_EQ(answers[2].detail, "read");
  }
  // A successful close after the failure shows the thread still serves this document.
  EXPECT_TRUE(thread.CloseFile(&document));
}
