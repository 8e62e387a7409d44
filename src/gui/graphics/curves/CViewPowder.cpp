// CViewPowder: the powder diffractogram of all frames.
#include "graphics/curves/CViewPowder.h"

#include <QString>

#include "nexus/NexusTree.h"
#include "parameters/ViewParameters.h"

namespace kestrel {

CViewPowder::CViewPowder(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CView2D(document, WithOwnPowderParameters(std::move(request)), parent),
      powder_(AdoptPowderParameters(Request())) {}

CViewPowder::~CViewPowder() = default;

bool CViewPowder::Recalculate() {
  return run_.Run([this] { return Calculate(); });
}

bool CViewPowder::Calculate() {
  // Until the tree is complete the detectors are not known; the document's
  // update when it is complete brings the view here again.
  if (!Document().Tree().IsTreeComplete()) return false;
  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  // One record per detector set. The powder parameters' selection flags
  // choose among the first nine detectors (a flag the dialog did not show
  // keeps its default 1; a copy for another document has no detector count
  // but keeps the flags); further detectors stay in use. The choice is read
  // at every calculation, so that a changed choice ("Powder Parameter")
  // takes effect.
  flags_.assign(static_cast<std::size_t>(layer.DetectorCount()), DetectorFlags{1, 1, 1});
  if (powder_) {
    const int listed = static_cast<int>(powder_->detectorFlags.size());
    for (int k = 0; k < listed && k < layer.DetectorCount(); ++k)
      flags_[static_cast<std::size_t>(k)][0] = powder_->detectorFlags[static_cast<std::size_t>(k)] != 0 ? 1 : 0;
  }
  PowderDiagramSettings settings;
  settings.flags = flags_;
  settings.frame = -1;
  settings.powder = powder_.get();
  std::string error;
  if (RunPowderDiagram(*this, layer, settings, error)) {
    lastError_.clear();
    return true;
  }
  // Each new reason is told once; the view keeps its waiting text.
  if (error != lastError_) {
    lastError_ = error;
    LogMessage(error);
    ShowMessage(QString::fromStdString(error));
  }
  return false;
}

}  // namespace kestrel
