// CView2DPowder: the powder diagram of one detector frame.
#include "graphics/curves/CView2DPowder.h"

#include <QString>
#include <algorithm>

#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "parameters/ViewParameters.h"

namespace kestrel {

// The base must receive the request first, because the powder_ initializer reads it back through
// Request(). WithOwnPowderParameters points the request at a fresh copy of any powder parameters
// it carries, and powder_ then takes ownership of that copy.
CView2DPowder::CView2DPowder(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CView2D(document, WithOwnPowderParameters(std::move(request)), parent),
      powder_(AdoptPowderParameters(Request())) {}

CView2DPowder::~CView2DPowder() = default;

bool CView2DPowder::Recalculate() {
  // If a calculation is already running, this request is only remembered, SerialRun repeats the
  // calculation once the current one finishes, and the call returns false.
  return run_.Run([this] { return Calculate(); });
}

bool CView2DPowder::Calculate() {
  const ViewRequest* request = Request();
  NXdaten* node = request ? AsNode(request->SourceNode()) : nullptr;
  if (!node || node->IsGroup()) return false;
  const std::vector<std::int32_t> dims = node->Dims();
  if (dims.size() != 2 && dims.size() != 3) return false;
  // A rank-3 dataset such as dims {100, 512, 512} allows slices 0 to 99, while a rank-2 frame
  // allows only slice 0. The limit is set before the tree check, so slice commands are bounded
  // while the view waits.
  SetSliceMaximum(dims.size() == 3 ? dims[0] - 1 : 0);
  if (!Document().Tree().IsTreeComplete()) return false;

  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  const std::string dataPath = node->GetPath();
  // Each detector starts unselected ({0, 1, 1}). Only a detector whose group path plus "/data"
  // equals the dataset path, for example "/entry/det1" for "/entry/det1/data", is switched on.
  flags_.assign(static_cast<std::size_t>(layer.DetectorCount()), DetectorFlags{0, 1, 1});
  bool selected = false;
  for (int k = 0; k < layer.DetectorCount(); ++k) {
    if (layer.Detector(k)->GroupPath() + "/data" != dataPath) continue;
    flags_[static_cast<std::size_t>(k)][0] = 1;
    selected = true;
  }
  std::string error;
  if (!selected) {
    error = dataPath + " is not the data of an area detector.";
  } else {
    PowderDiagramSettings settings;
    settings.flags = flags_;
    // The current slice is passed as the frame, unlike the -1 (every frame) used for a
    // whole-measurement diffractogram.
    settings.frame = Slice();
    settings.powder = powder_.get();
    if (RunPowderDiagram(*this, layer, settings, error)) {
      lastError_.clear();
      return true;
    }
  }
  // The same reason is shown only once while it repeats. A success clears lastError_, so the same
  // failure is shown again after it.
  if (error != lastError_) {
    lastError_ = error;
    LogMessage(error);
    ShowMessage(QString::fromStdString(error));
  }
  return false;
}

void CView2DPowder::OnCalculationDone() {
  // A notice that arrives while a new fill is running must not mark the half-filled map up to
  // date.
  if (FillingMapNow()) return;  // an earlier calculation's notice
  SetUpToDate(true);
  OnUpdate(graphichint::kRedrawNow, nullptr);
}

void CView2DPowder::MoveSlice(int delta) {
  // For example, slice 95 with maximum 99 and +10 gives 99. At 99 another +10 changes nothing, so
  // neither this view nor the linked views update.
  const int target = std::clamp(Slice() + delta, 0, SliceMaximum());
  if (target == Slice()) return;
  // The diagram belongs to the slice: the own update recalculates too.
  SetSlice(target, Second(), graphichint::kRecalculate | graphichint::kSlice);
  // Linked views follow only after this view's own update has been requested.
  GiveLinkedViewsSlice(*this, Slice(), Second());
}

void CView2DPowder::PreviousSlice() { MoveSlice(-1); }
void CView2DPowder::NextSlice() { MoveSlice(1); }
void CView2DPowder::SliceForward10() { MoveSlice(10); }
void CView2DPowder::SliceBack10() { MoveSlice(-10); }

}  // namespace kestrel
