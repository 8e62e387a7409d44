/*
 * Keeps one ViewParameters holder per view. The holder is found by object name among the view's
 * direct children and is deleted with the view, its QObject parent. Its view layer is a copy of
 * the document layer; after Gather, the copy's setters write through to the document layer and set
 * bits in changeFlags_, which TakeChangeFlags hands out once. Gather runs again when the
 * document's tree arrived after the copy was made, and before the sheet runs when the detector
 * counts differ.
 */
#include "parameters/ViewParameters.h"

#include <QWidget>

#include "document/CKestrelDoc.h"
#include "parameters/ExperimentParameter.h"

namespace kestrel {
namespace {

constexpr const char* kHolderName = "ViewParameters";

}  // namespace

ExperimentParameterLayer& DocumentParameterLayer(CKestrelDoc& document) {
  ExperimentParameterLayer& layer = document.Parameters();
  // A tree that arrived after the layer was made is read now.
  if (document.Tree().Root()) {
    // HasDocument on the beam set marks a layer that was already loaded, so the tree is loaded
    // into the layer only once.
    if (!layer.beam.HasDocument()) document.LoadParameters();
    document.EnsureDetectorParameters();
  }
  return layer;
}

ViewParameters& ViewParameters::Of(QWidget& view, CKestrelDoc& document) {
  if (ViewParameters* holder = Find(view)) {
    if (!holder->viewLayer_->beam.HasDocument() && document.Tree().Root()) holder->Gather();
    return *holder;
  }
  auto* holder = new ViewParameters(view, document);
  return *holder;
}

ViewParameters* ViewParameters::Find(QWidget& view) {
  return view.findChild<ViewParameters*>(QString::fromLatin1(kHolderName), Qt::FindDirectChildrenOnly);
}

void ViewParameters::FollowEfficiency() {
  viewLayer_->SetOwnerFlags(nullptr);
  document_.ApplyEfficiencyPaths(*viewLayer_);
  viewLayer_->SetOwnerFlags(&changeFlags_);
}

ViewParameters::ViewParameters(QWidget& view, CKestrelDoc& document) : QObject(&view), document_(document) {
  setObjectName(QString::fromLatin1(kHolderName));
  viewLayer_ = std::make_unique<ExperimentParameterLayer>();
  Gather();
}

void ViewParameters::Gather() {
  documentLayer_ = &DocumentParameterLayer(document_);
  ExperimentParameterLayer& view = *viewLayer_;
  const ExperimentParameterLayer& doc = *documentLayer_;
  // Write-through is off during the copy so the assignments do not go back to the document layer.
  // It is switched on again only after the owner flags point at changeFlags_.
  view.WriteThroughTo(nullptr);
  view.beam = doc.beam;
  view.lattice = doc.lattice;
  view.sample = doc.sample;
  view.corrections = doc.corrections;
  view.CopyDetectorsFrom(doc);
  view.SetOwnerFlags(&changeFlags_);
  view.WriteThroughTo(documentLayer_);
}

int ViewParameters::TakeChangeFlags() {
  const int flags = changeFlags_;
  // Reading clears the flags, so of two calls in a row the second returns 0.
  changeFlags_ = 0;
  return flags;
}

bool ViewParameters::RunSheet(QWidget* parent) {
  // The view's sets are empty while the document had no tree yet.
  if (!viewLayer_->beam.HasDocument() || viewLayer_->DetectorCount() != DocumentParameterLayer(document_).DetectorCount())
    Gather();
  ExperimentParameter sheet(*viewLayer_, &document_, parent);
  sheet.AddDocumentPages(*documentLayer_);
  return sheet.exec() == QDialog::Accepted;
}

}  // namespace kestrel
