// The document: tree evaluation, loader notifications, views, clean-up and
// the wait for running jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "DocumentTestSupport.h"
#include "nexus/NXdaten.h"
#include "nexus/NodeLoader.h"
#include "simulate/MeasurementSimulator.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// One row of the table below: the name that labels the case and its file, what the Q4 file holds,
// and the data-collector mode and instrument-file name the document should derive from it.
struct EvaluationCase {
  const char* name;
  Q4FileContents contents;
  int mode;
  const char* instrumentFile;
};

}  // namespace

TEST(CKestrelDoc, EvaluatesCollectorVersionAndInstrumentFile) {
  // Traced: a "collector 20070712, xml 20070713" version gives mode 1 and, with no config file,
  // "Q4_inst.xml"; with "C:/config/xyz.xml" only "xyz.xml" stays. "collector 20070712" alone and
  // an empty version give mode 0, whose instrument file stays empty even with a config path. A
  // "Datacollector V" version gives mode 2, whether it is written under datacollector or as
  // Creator.
  const EvaluationCase cases[] = {
      {"first_collector", {"", "collector 20070712, xml 20070713", false, ""}, 1, "Q4_inst.xml"},
      {"first_collector_config", {"", "collector 20070712, xml 20070713", false, "C:/config/xyz.xml"}, 1, "xyz.xml"},
      {"first_collector_prefix", {"", "collector 20070712", false, ""}, 0, ""},
      {"second_collector", {"", "Datacollector V 2.1", false, ""}, 2, ""},
      {"second_collector_config", {"", "Datacollector V 2.1", false, "C:/config/xyz.xml"}, 2, "xyz.xml"},
      {"creator", {"", "Datacollector V 2", true, "plain.xml"}, 2, "plain.xml"},
      {"no_collector", {"", "", false, ""}, 0, ""},
      {"config_only", {"", "", false, "/a/b/"}, 0, ""},
  };
  for (const EvaluationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host and document per case, so no queued notification or tree carries over from the
    // case before.
    TestHost host;
    CKestrelDoc doc(host);
    // -1 marks a document that has not evaluated a file yet.
    EXPECT_EQ(doc.DataCollectorMode(), -1);
    // Open posts the file to the loader and Settle returns only this document's codes; a good file
    // yields exactly one kOpened.
    EXPECT_EQ(host.Open(doc, WriteQ4File(std::string(c.name) + ".h5", c.contents)),
              std::vector<int>{nexusnotify::kOpened});
    EXPECT_EQ(doc.DataCollectorMode(), c.mode);
    EXPECT_EQ(doc.InstrumentFile(), c.instrumentFile);
    // The tree is expected to be complete as soon as the open is settled, before any array is
    // asked for.
    EXPECT_TRUE(doc.Tree().IsTreeComplete());
  }
}

TEST(CKestrelDoc, FileTimeAndDetectors) {
  TestHost host;
  {
    CKestrelDoc doc(host);
    // Default contents write no file_time attribute, so FileTime falls back to "0000-00-00".
    host.Open(doc, WriteQ4File("no_time.h5", {}));
    EXPECT_EQ(doc.FileTime(), "0000-00-00");
  }
  CKestrelDoc doc(host);
  const std::string path = WriteQ4File("time.h5", {"2007-07-12 10:00:00", "", false, ""});
  host.Open(doc, path);
  EXPECT_EQ(doc.PathName(), path);
  EXPECT_EQ(doc.FileTime(), "2007-07-12 10:00:00");

  // The NXdetector groups of the instrument; the monochromator is none.
  ASSERT_EQ(doc.Detectors().size(), 2u);
  EXPECT_EQ(doc.Detectors()[0].nexusPath, "Root/entry_1/Q4/ADET1");
  EXPECT_EQ(doc.Detectors()[1].nexusPath, "Root/entry_1/Q4/ADET2");
  // No efficiency file has been loaded yet, so every efficiencyPath is empty.
  EXPECT_EQ(doc.Detectors()[0].efficiencyPath, "");
  EXPECT_EQ(doc.DetectorName(0), "ADET1");
  EXPECT_EQ(doc.DetectorName(1), "ADET2");
  // Indices outside 0..size-1, negative ones too, give an empty name rather than failing.
  EXPECT_EQ(doc.DetectorName(2), "");
  EXPECT_EQ(doc.DetectorName(-1), "");
}

TEST(CKestrelDoc, SimulatedMeasurement) {
  sim::SimulationSettings settings;
  settings.frames = 2;
  settings.detectors = 3;
  settings.out = ScratchPath("simulated.nxs");
  std::string error;
  // The simulator's error text is printed only when it fails.
  ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;

  TestHost host;
  CKestrelDoc doc(host);
  RecordingView view;
  doc.AddView(&view);
  host.Open(doc, settings.out);
  EXPECT_EQ(doc.DataCollectorMode(), 2);
  EXPECT_EQ(doc.InstrumentFile(), "Q4_inst.xml");
  ASSERT_EQ(doc.Detectors().size(), 3u);
  EXPECT_EQ(doc.Detectors()[2].nexusPath, "Root/entry_1/Q4/ADET3");
  // The open reaches the view as a single kEverything.
  EXPECT_EQ(view.Hints(), std::vector<int>{updatehint::kEverything});
}

TEST(CKestrelDoc, ViewsHearOfTheTreeAndOfLoadedNodes) {
  TestHost host;
  CKestrelDoc doc(host);
  RecordingView first, second, removed;
  doc.AddView(&first);
  doc.AddView(&second);
  // A second AddView of the same view keeps one entry, so after removing `removed` two views
  // remain.
  doc.AddView(&second);  // once only
  doc.AddView(&removed);
  doc.RemoveView(&removed);
  ASSERT_EQ(doc.Views().size(), 2u);

  host.Open(doc, WriteQ4File("views.h5", {}));
  EXPECT_EQ(first.Hints(), std::vector<int>{updatehint::kEverything});
  EXPECT_EQ(second.Hints(), std::vector<int>{updatehint::kEverything});
  EXPECT_TRUE(removed.updates.empty());

  // A detector array arrives on demand: the views are told twice (loading,
  // loaded), with the node.
  auto* data = AsNode(doc.Tree().FindNode("Root/entry_1/Q4/ADET1/data", "", request::kNoChange));
  ASSERT_NE(data, nullptr);
  // Arrays are not read on open; they load on demand.
  ASSERT_FALSE(data->InMemory());
  // Cleared so that only the hints of the load are counted.
  first.updates.clear();
  EnsureLoaded(doc.Tree(), data);
  // Settle waits until the loader is idle, then hands over both kNodeChanged notifications, one as
  // loading starts and one when it is done.
  EXPECT_EQ(host.Settle(doc), (std::vector<int>{nexusnotify::kNodeChanged, nexusnotify::kNodeChanged}));
  EXPECT_TRUE(data->InMemory());
  ASSERT_EQ(first.updates.size(), 2u);
  for (const Update& u : first.updates) {
    EXPECT_EQ(u.hint, updatehint::kNodeChanged);
    EXPECT_EQ(u.node, data);
  }

  // UpdateAllViews leaves out the view that asked.
  first.updates.clear();
  second.updates.clear();
  // The hint value is passed through unchanged; the third argument names the view that is skipped.
  doc.UpdateAllViews(4, nullptr, &first);
  EXPECT_TRUE(first.updates.empty());
  EXPECT_EQ(second.Hints(), std::vector<int>{4});

  // Clean Up drops the array again and lets the tree views rebuild.
  second.updates.clear();
  doc.CleanUp();
  EXPECT_FALSE(data->InMemory());
  EXPECT_EQ(second.Hints(), std::vector<int>{updatehint::kRebuildTree});
}

TEST(CKestrelDoc, FilesThatCannotStayOpenAskToClose) {
  MessageCapture messages;
  TestHost host;
  {
    CKestrelDoc doc(host);
    RecordingView view;
    doc.AddView(&view);
    // A plain text file fails with kOpenFailed: the document asks the host to close it and never
    // updates its views.
    EXPECT_EQ(host.Open(doc, WriteTextFile("not_nexus.nxs", "plain text, no NeXus file")),
              std::vector<int>{nexusnotify::kOpenFailed});
    EXPECT_EQ(host.closeRequests, std::vector<CKestrelDoc*>{&doc});
    EXPECT_TRUE(view.updates.empty());
  }
  host.closeRequests.clear();
  {
    CKestrelDoc doc(host);
    host.Open(doc, "/nonexistent/dir/file.nxs");
    EXPECT_EQ(host.closeRequests, std::vector<CKestrelDoc*>{&doc});
  }
  host.closeRequests.clear();
  {
    // A second tree: the loader tells the user, the document only asks to close.
    CKestrelDoc doc(host);
    const std::string path = WriteQ4File("twice.h5", {});
    host.Open(doc, path);
    // Counted before the second open so that exactly one new message can be checked.
    const std::size_t shown = messages.Messages().size();
    // Opening into a document that already holds a tree gives kStructureError.
    EXPECT_EQ(host.Open(doc, path), std::vector<int>{nexusnotify::kStructureError});
    EXPECT_EQ(host.closeRequests, std::vector<CKestrelDoc*>{&doc});
    const auto all = messages.Messages();
    ASSERT_EQ(all.size(), shown + 1);
    EXPECT_EQ(all.back(), "Error in NeXus-Structure.");
  }
}

TEST(CKestrelDoc, CopyMadeAndForeignNotifications) {
  TestHost host;
  CKestrelDoc doc(host);
  CKestrelDoc other(host);
  RecordingView view;
  doc.AddView(&view);
  host.Open(doc, WriteQ4File("copy.h5", {}));
  view.updates.clear();

  // The tree gets the new name first; on kCopyMade the document takes it as its path and reports
  // the change through PathNameChanged.
  doc.Tree().SetFileName("/tmp/copy_of_q4.nxs");
  doc.OnNexusNotify({&doc, nexusnotify::kCopyMade, nullptr, {}});
  EXPECT_EQ(doc.PathName(), "/tmp/copy_of_q4.nxs");
  EXPECT_EQ(host.pathChanges, std::vector<CKestrelDoc*>{&doc});
  // The tree views rebuild to show the copy's new root attributes.
  EXPECT_EQ(view.Hints(), std::vector<int>{updatehint::kRebuildTree});
  view.updates.clear();

  // Notifications of another document change nothing here.
  doc.OnNexusNotify({&other, nexusnotify::kOpenFailed, nullptr, {}});
  doc.OnNexusNotify({&other, nexusnotify::kOpened, nullptr, {}});
  EXPECT_TRUE(host.closeRequests.empty());
  EXPECT_TRUE(view.updates.empty());
}

TEST(CKestrelDoc, DestructorWaitsForRunningJobs) {
  TestHost host;
  auto doc = std::make_unique<CKestrelDoc>(host);
  host.Open(*doc, WriteQ4File("jobs.h5", {}));
  CKestrelDoc* raw = doc.get();
  // One job counted as running; the destructor must block until the count drops back to 0.
  raw->RunningJobs() = 1;
  std::atomic<bool> jobDone{false};
  // Taken before the reset, because the job thread uses it while the destructor waits.
  NexusTree* tree = &raw->Tree();
  std::thread job([&] {
    // The sleep lets doc.reset() start before the job finishes, so the wait is really exercised.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The tree is still there while the job runs.
    EXPECT_NE(tree->Root(), nullptr);
    jobDone = true;
    raw->RunningJobs().fetch_sub(1);
  });
  // Returns only after the job's fetch_sub, so jobDone is already true here.
  doc.reset();
  EXPECT_TRUE(jobDone);
  job.join();
  // raw is only compared as a pointer; the destructor has also removed the document from the
  // loader.
  EXPECT_FALSE(host.Loader().HasDocument(raw));
}
