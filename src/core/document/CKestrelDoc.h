#pragma once
// CKestrelDoc: the document of one opened NeXus file, without any window.
//
// It owns the file's tree, opens and closes the file through the loader
// thread, evaluates the tree when it has arrived (file time, data-collector
// mode, instrument description file, detectors), reads efficiency files into
// the tree and tells its views about changes. All of it runs on the
// user-interface thread; the loader thread's notifications reach it through
// OnNexusNotify, called by the application on that thread.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "document/DocumentHost.h"
#include "document/DocumentView.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/NexusNotification.h"

namespace kestrel {

// A detector of the document: where it is in the tree and which efficiency
// dataset belongs to it ("" when none).
struct DocumentDetector {
  std::string nexusPath;       // "Root/entry_1/Q4/ADET1"
  std::string efficiencyPath;  // "<nexusPath>/efficiency2/efficiency"
};

class CKestrelDoc {
 public:
  // Registers the document with the host's loader thread.
  explicit CKestrelDoc(DocumentHost& host);
  // Waits (in steps of 1000 ms, pumping) until no job works on the document,
  // then closes the file through the loader thread.
  ~CKestrelDoc();
  CKestrelDoc(const CKestrelDoc&) = delete;
  CKestrelDoc& operator=(const CKestrelDoc&) = delete;

  // Posts the open request; the tree arrives later (notification code 1).
  bool OnOpenDocument(const std::string& path);
  // The loader thread's notification for this document (codes of
  // nexusnotify): evaluates the tree and updates the views, or asks the host
  // to close the document.
  void OnNexusNotify(const NexusNotification& notification);
  // Evaluates a freshly loaded tree; sets the tree-complete flag.
  void OnTreeLoaded();

  // Saving. The target is `path` when it names another file than the
  // document's, or when the document already works on a copy; otherwise it
  // is empty and the loader refuses to write the measurement. Posts the save
  // request (appendList: files to append instead, may be null); the outcome
  // arrives as the loader's kSaved notification. False when it cannot be posted.
  bool OnSaveDocument(const std::string& path, const std::vector<std::string>* appendList = nullptr);
  // The file is a copy made by the program (the tree has "Root:file_copy").
  bool IsCopy();
  // Edits not yet saved: set when a view reports a changed node that is
  // marked modified or a rebuilt tree, cleared by a successful save.
  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified) { modified_ = modified; }
  // A save is under way (posted, its outcome not yet arrived).
  bool IsSaving() const { return saving_ > 0; }
  // The outcome of the last save: "" when it succeeded, else the message.
  const std::string& LastSaveMessage() const { return lastSaveMessage_; }

  // Views.
  void AddView(DocumentView* view);
  void RemoveView(DocumentView* view);
  const std::vector<DocumentView*>& Views() const { return views_; }
  void UpdateAllViews(int hint, NXattribute* node = nullptr, DocumentView* except = nullptr);

  // Efficiency files: reads the file into the tree and returns the reader's
  // result text (the new group's name, or a text beginning with "!").
  std::string ReadEfficiencyFile(const std::string& fileName);
  // Points every detector at "<detector path>/<group>/efficiency"; a result
  // beginning with "!" (or empty) changes nothing. Returns whether it applied.
  // The detector sets of the document's parameters take the new paths, and
  // every view hears of them (DocumentView::OnEfficiencyApplied), so that
  // projections and copies read the new dataset.
  bool ApplyEfficiencyResult(const std::string& group);
  // Gives every detector set of `layer` the efficiency dataset of its
  // detector (matched by group path) and switches its use on; sets of
  // detectors without a loaded efficiency file keep theirs.
  void ApplyEfficiencyPaths(ExperimentParameterLayer& layer) const;
  // "Open..." of an efficiency file, after the file dialog: read, apply, and
  // on success add to the recent list and make it the current efficiency file.
  // Returns the reader's result text.
  std::string LoadEfficiencyFile(const std::string& fileName);
  // A recent-list entry of an efficiency file: read and apply; on success it
  // becomes the current efficiency file, a failing file leaves the list.
  // Returns the reader's result text.
  std::string LoadRecentEfficiencyFile(const std::string& fileName);
  // Adds the name to the application's efficiency recent-file list.
  void AddToRecentEfficiencyList(const std::string& fileName);

  // "Clean Up" after the user's OK: drops every large dataset and updates
  // the views with hint 1.
  void CleanUp();

  // Accessors.
  NexusTree& Tree() { return tree_; }
  DocumentHost& Host() { return host_; }
  const std::string& PathName() const { return pathName_; }
  void SetPathName(const std::string& path) { pathName_ = path; }
  const std::string& FileTime() const { return fileTime_; }
  int DataCollectorMode() const { return dataCollectorMode_; }
  const std::string& InstrumentFile() const { return instrumentFile_; }
  const std::vector<DocumentDetector>& Detectors() const { return detectors_; }
  std::string DetectorName(int index) const;
  // Calculations working on the document count themselves here.
  std::atomic<int>& RunningJobs() { return runningJobs_; }

  // Experiment parameters (document layer): the Beam, Lattice, Sample and
  // Corrections sets, made on first use, and the detector sets, made by
  // EnsureDetectorParameters. The sets read from ParameterSource.
  ExperimentParameterLayer& Parameters();
  ParameterDocument ParameterSource() { return ParameterDocument{&tree_, dataCollectorMode_}; }
  // Loads every set from the tree (after the tree has arrived).
  void LoadParameters();
  // Creates one detector set per area detector when there is none yet;
  // returns their number.
  int EnsureDetectorParameters();

 private:
  // Rebuilds the detector list from the tree; detectors that were listed
  // before keep their efficiency path.
  void UpdateDetectors();

  DocumentHost& host_;
  NexusTree tree_;
  std::vector<DocumentView*> views_;
  std::string pathName_;
  std::string fileTime_ = "0000-00-00";
  int dataCollectorMode_ = -1;
  std::string instrumentFile_;
  std::vector<DocumentDetector> detectors_;
  std::atomic<int> runningJobs_{0};
  std::unique_ptr<ExperimentParameterLayer> parameters_;
  bool modified_ = false;
  bool notifying_ = false;  // view updates of the loader's notifications change nothing
  int saving_ = 0;
  std::string lastSaveMessage_;
};

}  // namespace kestrel
