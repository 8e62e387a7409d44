// CKestrelView: the commands that open views from the selected node, the
// value editor and the frame operations.
#include <QPointer>
#include <QString>
#include <cmath>

#include "app/CommandIds.h"
#include "dialogs/ArrayCopy.h"
#include "geometry/projection/NodeElements.h"
#include "geometry/projection/PowderParameter.h"
#include "graphics/shared/CEditDoubleDlg.h"
#include "graphics/shared/CMehrfachDlg.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/ValueAccess.h"
#include "nexus/thread/NexusThread.h"
#include "numeric/Empty.h"
#include "parameters/PowderParameterDlg.h"
#include "views/CKestrelView.h"

namespace kestrel {
namespace {

// Slots of the view-template table.
constexpr int kSlotView2D = 1;
// Each slot number is passed both to HasViewSlot, to enable a command, and to OpenViewFrame, to
// pick the template of the view it opens. All five all-detector commands share kSlotColorMon.
constexpr int kSlotColor = 3;
constexpr int kSlotColorMon = 4;
constexpr int kSlotDataList = 5;
constexpr int kSlotEdit = 7;
constexpr int kSlotDetectorPowder = 9;
constexpr int kSlotEfficiency = 12;
constexpr int kSlotPowder = 13;
constexpr int kSlotTransformations = 14;

// Seconds a command waits for data it asked for.
constexpr int kDataWaitSeconds = 600;

// EditValues shows this message when the selected node's type is not one that IsEditableType
// accepts.
const char* const kUnsupportedType = "Internenes Datenformat wird nicht unterstützt.";
const char* const kPathNotFound = "Path not found.";

// Substitutes path for the single %s in format. For example, Format("Table from %s",
// "/entry/data") gives "Table from /entry/data". The format must hold exactly one string
// conversion, since only one argument is passed.
std::string Format(const char* format, const std::string& path) {
  return QString::asprintf(format, path.c_str()).toStdString();
}

// A detector group opens the detector powder slot instead of the plain colormap, both when
// enabling kViewCreate2 and in OpenColorView.
bool IsDetectorGroup(const NXdaten& node) { return node.IsGroup() && node.ClassName() == "NXdetector"; }

// These are the only types whose values EditValues writes back with SetDouble. Any other type gets
// kUnsupportedType.
bool IsEditableType(std::int32_t type) {
  return type == nxtype::kFloat32 || type == nxtype::kFloat64 || type == nxtype::kInt16 || type == nxtype::kInt32;
}

}  // namespace

// Decides availability from the selected node and from whether the view template slot exists.
// OnCommand checks this again before acting, so a menu state that is out of date cannot open a
// view. Selecting the root switches kView2D from the 2D slot to the powder slot.
bool CKestrelView::IsCommandEnabled(int id) const {
  NXdaten* node = SelectedNode();
  const bool isRoot = node && node == Document().Tree().Root();
  switch (id) {
    case cmd::kView2D:
      return node && HasViewSlot(isRoot ? kSlotPowder : kSlotView2D);
    case cmd::kViewCreate2: {
      if (!node) return false;
      if (IsDetectorGroup(*node)) return HasViewSlot(kSlotDetectorPowder);
      // A group counts as rank 0, so it never passes. A rank-2 image or a rank-3 stack is enabled
      // only when the colormap slot exists.
      const int rank = node->IsGroup() ? 0 : node->Rank();
      return (rank == 2 || rank == 3) && HasViewSlot(kSlotColor);
    }
    case cmd::kViewCreate8:
      return node != nullptr;
    case cmd::kCreateEfficiency:
      return HasViewSlot(kSlotEfficiency);
    case cmd::kDetectorTransformations:
      return HasViewSlot(kSlotTransformations);
    case cmd::kAllAdetView:
    case cmd::kViewCreate7:
    case cmd::kViewCreate3:
    case cmd::kViewCreate4:
    case cmd::kViewCreate5:
      return HasViewSlot(kSlotColorMon);
    case cmd::kViewCreate6:
      // Besides the slot, kViewCreate6 needs at least one detector in the document.
      return !Document().Detectors().empty() && HasViewSlot(kSlotColorMon);
    case cmd::kPowderDirect:
      return HasViewSlot(kSlotPowder);
    case cmd::kPowderDialog:
      return HasViewSlot(kSlotPowder);
    case cmd::kEditbox:
      // Only scalars and 1-D arrays with at least one element qualify, because EditValues lists
      // FirstDim values.
      return node && !node->IsGroup() && node->Rank() <= 1 && node->FirstDim() >= 1;
    case cmd::kDataArrayCopy:
    case cmd::kDataArrayCutOut:
      // Copying and cutting out frames only applies to rank-3 data.
      return node && !node->IsGroup() && node->Rank() == 3;
    case cmd::kExpandAll:
    case cmd::kCollapseAll:
    case cmd::kPrint:
    case cmd::kPrintPreview:
      return true;
    default:
      return false;
  }
}

// Claims every command this view handles, reporting IsCommandEnabled as the enabled state and
// never a check mark. Any other id goes to CViewPlus so the base commands keep working. This list
// has to match the cases in OnCommand.
bool CKestrelView::UpdateCommand(int id, bool& enabled, bool& checked) {
  switch (id) {
    case cmd::kView2D:
    case cmd::kViewCreate2:
    case cmd::kViewCreate8:
    case cmd::kCreateEfficiency:
    case cmd::kDetectorTransformations:
    case cmd::kAllAdetView:
    case cmd::kViewCreate3:
    case cmd::kViewCreate4:
    case cmd::kViewCreate5:
    case cmd::kViewCreate6:
    case cmd::kViewCreate7:
    case cmd::kPowderDirect:
    case cmd::kPowderDialog:
    case cmd::kEditbox:
    case cmd::kDataArrayCopy:
    case cmd::kDataArrayCutOut:
    case cmd::kExpandAll:
    case cmd::kCollapseAll:
    case cmd::kPrint:
    case cmd::kPrintPreview:
      enabled = IsCommandEnabled(id);
      checked = false;
      return true;
    default:
      return CViewPlus::UpdateCommand(id, enabled, checked);
  }
}

// Returns true for its own ids even when the command is disabled, so such a command is swallowed
// rather than passed to CViewPlus.
bool CKestrelView::OnCommand(int id) {
  NXdaten* node = SelectedNode();
  switch (id) {
    case cmd::kView2D:
      if (node && IsCommandEnabled(id)) {
        // The root opens the diffractogram, matching the kSlotPowder check that IsCommandEnabled
        // makes for the root.
        if (node == Document().Tree().Root()) {
          OpenPowderDirect();
        } else {
          OpenView2D(*node);
        }
      }
      return true;
    case cmd::kViewCreate2:
      if (node && IsCommandEnabled(id)) OpenColorView(*node);
      return true;
    case cmd::kViewCreate8:
      if (node) OpenDataList(*node);
      return true;
    case cmd::kCreateEfficiency:
      if (IsCommandEnabled(id)) OpenViewFrame(kSlotEfficiency, "");
      return true;
    case cmd::kDetectorTransformations:
      if (IsCommandEnabled(id)) OpenViewFrame(kSlotTransformations, "");
      return true;
    case cmd::kAllAdetView:
    case cmd::kViewCreate6:
      // The second argument becomes the request type. kAllAdetView and kViewCreate6 open the same
      // view with type 3.
      if (IsCommandEnabled(id)) OpenAllDetectorView("All ADet View", 3);
      return true;
    case cmd::kViewCreate7:
      if (IsCommandEnabled(id)) OpenAllDetectorView("All ADet View (incl. Eff)", 4);
      return true;
    case cmd::kViewCreate3:
      if (IsCommandEnabled(id)) OpenAllDetectorView("XY Plane", 10);
      return true;
    case cmd::kViewCreate4:
      if (IsCommandEnabled(id)) OpenAllDetectorView("XZ Plane", 11);
      return true;
    case cmd::kViewCreate5:
      if (IsCommandEnabled(id)) OpenAllDetectorView("YZ Plane", 12);
      return true;
    case cmd::kPowderDirect:
      if (IsCommandEnabled(id)) OpenPowderDirect();
      return true;
    case cmd::kPowderDialog:
      if (IsCommandEnabled(id)) OpenPowderDialog();
      return true;
    case cmd::kEditbox:
      if (node && IsCommandEnabled(id)) EditValues(*node);
      return true;
    case cmd::kDataArrayCopy:
    case cmd::kDataArrayCutOut:
      // One handler serves both commands. The flag tells copy, which asks for a source, from cut
      // out.
      if (node && IsCommandEnabled(id)) FrameOperation(*node, id == cmd::kDataArrayCopy);
      return true;
    case cmd::kExpandAll:
      ExpandAll();
      return true;
    case cmd::kCollapseAll:
      CollapseAll();
      return true;
    case cmd::kPrint:
      PrintWithDialog();
      return true;
    case cmd::kPrintPreview:
      PrintPreview();
      return true;
    default:
      return CViewPlus::OnCommand(id);
  }
}

// Returns true once the node's values are in memory. When EnsureLoaded starts no load, the current
// state is returned without waiting. Otherwise the call blocks for up to kDataWaitSeconds and
// succeeds only when WaitInMemory returns 1.
bool CKestrelView::WaitForData(NXdaten& node) {
  if (node.InMemory()) return true;
  // Only a load that was really asked for is worth waiting for.
  if (!EnsureLoaded(Document().Tree(), &node)) return node.InMemory();
  return node.WaitInMemory(kDataWaitSeconds) == 1;
}

// Returns true when the node's load failed and its data are not in memory, which stops the caller.
// The message is shown only the first time a given node passes through here. Later calls still
// return true, but silently.
bool CKestrelView::TellKnownFailure(NXdaten& node) {
  // The node is recorded before the failure check. That way a node first seen while it was still
  // loading gets no message later either.
  const bool first = askedFor_.insert(&node).second;
  if (!node.LoadFailed() || node.InMemory()) return false;
  if (first)
    ShowMessageText(QString::fromStdString(LoadFailureMessage(node.GetPath(), Document().PathName(), node.LoadFailure())));
  return true;
}

void CKestrelView::OpenDataList(NXdaten& node) {
  // A load that failed has told the user why, and the tree shows it. A
  // run of frames stays in its file: the table reads the frames it shows.
  // When its first frame cannot be read (a filter that is not installed),
  // the dataset is loaded as a whole instead, which says why it fails.
  if (TellKnownFailure(node)) return;
  NexusTree& tree = Document().Tree();
  // Reading frame 0 probes whether the file path works. If it returns false, the code falls back
  // to the full load below.
  bool fromFile = ShowsFramesFromFile(&tree, &node);
  if (fromFile) {
    std::vector<double> first;
    fromFile = ReadFrames(&tree, &node, 0, 1, first, nullptr, FramesFromFile::Shown);
  }
  // If the wait fails without a recorded load failure, for example because it timed out, the list
  // still opens.
  if (!fromFile && !WaitForData(node) && node.LoadFailed()) return;
  const std::string path = node.GetPath();
  auto request = std::make_unique<ViewRequest>();
  // Slot 0 carries the node to show and slot 4 the view that opened it. Every request built in
  // this file sets slot 4.
  request->references[0] = &node;
  request->references[4] = static_cast<CViewPlus*>(this);
  // Character datasets open as text in the edit slot instead of a table.
  if (node.Type() == nxtype::kChar) {
    request->text = node.GetText(0, request::kLoadNow);
    OpenViewFrame(kSlotEdit, Format("Text in %s", path), std::move(request));
  } else {
    OpenViewFrame(kSlotDataList, Format("Table from %s", path), std::move(request));
  }
}

void CKestrelView::OpenView2D(NXdaten& node) {
  const std::string path = node.GetPath();
  auto request = std::make_unique<ViewRequest>();
  request->title = "RAW Data View";
  request->subtitle = Format("from %s", path);
  request->references[0] = &node;
  request->references[4] = static_cast<CViewPlus*>(this);
  OpenViewFrame(kSlotView2D, Format("2D View from %s", path), std::move(request));
}

void CKestrelView::OpenColorView(NXdaten& node) {
  const std::string path = node.GetPath();
  auto request = std::make_unique<ViewRequest>();
  request->title = "RAW Data View";
  request->subtitle = Format("from %s", path);
  request->references[4] = static_cast<CViewPlus*>(this);
  int slot = kSlotColor;
  if (IsDetectorGroup(node)) {
    NexusTree& tree = Document().Tree();
    // Mark the efficiency as read without loading it; the view loads it.
    constexpr std::int32_t kMarkReadNoLoad = -6;
    NXattribute* efficiency =
        tree.FindByAlternatives(path, "/efficiency/efficiency,/efficiency/data", "", kMarkReadNoLoad);
    // The data child is looked up with kNoChange, unlike the efficiency lookup, which marks its
    // node as read.
    NXattribute* data = tree.FindByAlternatives(path, "/data", "", request::kNoChange);
    // When the group has no /data child, the group itself is passed. The efficiency reference may
    // stay null.
    request->references[0] = data ? static_cast<NXattribute*>(data) : &node;
    request->references[1] = efficiency;
    slot = kSlotDetectorPowder;
  } else {
    request->references[0] = &node;
  }
  OpenViewFrame(slot, Format("Colormap from %s", path), std::move(request));
}

// These views take no node. The title and the type alone pick what the all-detector view shows.
void CKestrelView::OpenAllDetectorView(const char* title, int mode) {
  auto request = std::make_unique<ViewRequest>();
  request->title = title;
  request->subtitle.clear();
  request->type = mode;
  request->references[4] = static_cast<CViewPlus*>(this);
  OpenViewFrame(kSlotColorMon, "", std::move(request));
}

// Opens the diffractogram without asking for anything. Unlike OpenPowderDialog, the request
// carries no parameters record.
void CKestrelView::OpenPowderDirect() {
  auto request = std::make_unique<ViewRequest>();
  request->title = "Powder Diffractogram";
  request->subtitle = DocumentTitle(Document());
  request->type = 1;
  request->references[4] = static_cast<CViewPlus*>(this);
  OpenViewFrame(kSlotPowder, "", std::move(request));
}

void CKestrelView::OpenPowderDialog() {
  // values lives on the stack, and the request only points to it, so it has to outlive
  // OpenViewFrame.
  PowderParameter values;
  values.source = &Document();
  // "Multi" may be pressed more than once: the last choice counts. A chosen
  // view that closes before OK is passed over.
  std::vector<QPointer<CViewPlus>> further;
  // Runs from inside the parameter dialog each time Multi is pressed. It captures values by
  // reference, so the heading reflects what the user has entered so far.
  const auto multi = [this, &values, &further] {
    const PowderParameter merge(values, true);  // carries the chooser's heading
    further.clear();
    // QPointer turns null when its view is deleted. qobject_cast of null gives null, so the loop
    // below passes over such a view.
    for (CViewPlus* view : ChooseMergeViews(QString::fromStdString(merge.mergeText))) further.emplace_back(view);
  };
  // Cancel opens nothing, which also discards any views chosen through Multi.
  if (!AskPowderParameters(values, multi)) return;

  // Every view gets its own copy: the view copies the record the request
  // points to while it is made.
  auto request = std::make_unique<ViewRequest>();
  request->title = "Powder Diffractogram";
  request->subtitle = DocumentTitle(Document());
  request->type = 1;
  request->parameters = &values;
  request->references[4] = static_cast<CViewPlus*>(this);
  OpenViewFrame(kSlotPowder, "", std::move(request));

  for (const QPointer<CViewPlus>& chosen : further) {
    // That tree view opens the diffractogram of its own document.
    auto* tree = qobject_cast<CKestrelView*>(chosen.data());
    // Views of other classes, and this view itself, are skipped, so the current document gets only
    // the one diffractogram opened above.
    if (!tree || tree == this) continue;
    // The copy for another document: every value but the detector count,
    // which belongs to the document the dialog showed.
    PowderParameter copy(values, true);
    // Points the copy at the other document, so the view built from it reads that document's data.
    copy.source = &tree->Document();
    auto more = std::make_unique<ViewRequest>();
    more->title = "Powder Diffractogram";
    more->subtitle = DocumentTitle(tree->Document());
    more->type = 1;
    more->parameters = &copy;
    more->references[4] = static_cast<CViewPlus*>(tree);
    // The frame is opened through the other view, so it belongs to that document. copy ends with
    // this iteration, and the view must already have copied it.
    tree->OpenViewFrame(kSlotPowder, "", std::move(more));
  }
}

// The dialog edits values in place and calls multi when Multi is used. The result is true only on
// OK.
bool CKestrelView::AskPowderParameters(PowderParameter& values, const std::function<void()>& multi) {
  PowderParameterDlg dialog(values, &Document(), this);
  dialog.SetMultiHandler(multi);
  return dialog.exec() == QDialog::Accepted;
}

// Lets the user tick open views of class CKestrelView. Returns the ticked entries that have a
// view, or an empty list on cancel.
std::vector<CViewPlus*> CKestrelView::ChooseMergeViews(const QString& heading) {
  CMehrfachDlg chooser(this);
  chooser.heading = heading;
  chooser.classList = QStringLiteral("CKestrelView");
  chooser.List().currentDocument = &Document();
  std::vector<CViewPlus*> chosen;
  if (chooser.exec() != QDialog::Accepted) return chosen;
  for (const CWinList::Entry& entry : chooser.Entries())
    if (entry.chosen && entry.view) chosen.push_back(entry.view);
  return chosen;
}

void CKestrelView::EditValues(NXdaten& node) {
  if (!WaitForData(node)) {
    ShowMessageText(QString::fromStdString("The values of " + node.GetPath() + " are not in memory."));
    return;
  }
  // FirstDim is at least 1 here, because IsCommandEnabled requires it for kEditbox.
  const std::int32_t count = node.FirstDim();
  std::vector<double> original(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // A value that ValueAsDouble cannot give comes back as EMPTY.
    double value = ValueAsDouble(&node, i, false, request::kLoadNow);
    // A dataset without dims (a scalar) still has its element 0.
    if (value == EMPTY) value = node.GetDouble(i, request::kLoadNow);
    original[static_cast<std::size_t>(i)] = value;
  }
  // original is kept so that only the entries the dialog changed are written back.
  std::vector<double> values = original;
  if (!AskValues(node, values)) return;
  if (IsEditableType(node.Type())) {
    // Only edited values are written: an unchanged value keeps its exact
    // stored form, and a value that could not be read is never overwritten.
    for (std::size_t i = 0; i < values.size() && i < original.size(); ++i) {
      // Example: original {1, 2, 3} edited to {1, 5, 3} writes only index 1. A NaN from the dialog
      // is never written.
      if (values[i] != original[i] && !std::isnan(values[i])) {
        node.SetDouble(static_cast<std::int32_t>(i), values[i], request::kNoChange);
      }
    }
  } else {
    ShowMessageText(QString::fromUtf8(kUnsupportedType));
  }
  // Once the dialog returned OK, the node is marked modified and views are told, even when nothing
  // changed or the type is unsupported.
  node.SetStateBits(nodestate::kModified);
  Document().UpdateAllViews(updatehint::kNodeChanged, &node);
}

void CKestrelView::FrameOperation(NXdaten& node, bool copy) {
  NexusTree& tree = Document().Tree();
  node.RequestLoad(&tree);
  FrameCopyChoice choice;
  if (!AskFrameCopy(node, copy, choice)) return;
  NXdaten* source = nullptr;
  if (copy) {
    // When the path yields nothing AsNode accepts, the operation stops before any duplicate is
    // made.
    source = AsNode(tree.FindNode(choice.sourcePath, "", request::kNoChange));
    if (!source) {
      ShowMessageText(QString::fromUtf8(kPathNotFound));
      return;
    }
    source->RequestLoad(&tree);
  }
  // The array as it was stays next to it as "<name>_copy" (kept when that
  // name exists already).
  NXdaten* duplicate = node.DuplicateDataset("", node.ParentNode());
  // The duplicate is made before the operation runs, so it stays even when the copy or cut fails.
  const bool done = copy ? node.CopyFrame(choice.targetFrame, choice.sourceFrame, source)
                         : node.DeleteFrame(choice.targetFrame);
  // A copied frame is a change the next save has to write.
  if (done && copy) node.SetStateBits(nodestate::kModified);
  if (!done) {
    ShowMessageText(copy ? QString("Frame %1 of %2 could not be copied to frame %3.")
                               .arg(choice.sourceFrame)
                               .arg(QString::fromStdString(choice.sourcePath))
                               .arg(choice.targetFrame)
                         : QString("Frame %1 could not be cut out.").arg(choice.targetFrame));
  }
  // A new duplicate adds an entry to the tree, so the whole tree is rebuilt. Otherwise only the
  // views of this node refresh.
  if (duplicate) {
    Document().UpdateAllViews(updatehint::kRebuildTree);
  } else {
    Document().UpdateAllViews(updatehint::kNodeChanged, &node);
  }
}

bool CKestrelView::AskValues(NXdaten&, std::vector<double>& values) {
  CEditDoubleDlg dialog(this);
  // The dialog edits the vector's elements through this pointer. Its length stays the one set
  // here.
  dialog.SetValues(static_cast<int>(values.size()), values.data());
  return dialog.exec() == QDialog::Accepted;
}

// Fills choice only on OK. For cut out, the source fields are copied all the same, but
// FrameOperation never reads them.
bool CKestrelView::AskFrameCopy(NXdaten&, bool withSource, FrameCopyChoice& choice) {
  ArrayCopy dialog(this);
  dialog.allowSource = withSource;
  if (dialog.exec() != QDialog::Accepted) return false;
  choice.targetFrame = dialog.targetFrame;
  choice.sourcePath = dialog.sourcePath.toStdString();
  choice.sourceFrame = dialog.sourceFrame;
  return true;
}

}  // namespace kestrel
