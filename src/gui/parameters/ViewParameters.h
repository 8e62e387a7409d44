#pragma once
// The experiment parameters of a view: a layer of its own, gathered from the
// document's layer, whose edits are written through to the document's. The
// holder is a child object of the view and goes with it.

#include <QObject>
#include <memory>

#include "geometry/parameters/ExperimentParameterLayer.h"

class QWidget;

namespace kestrel {

class CKestrelDoc;

// The document's layer, loaded from the tree once the tree is there, with
// its detector sets.
ExperimentParameterLayer& DocumentParameterLayer(CKestrelDoc& document);

class ViewParameters : public QObject {
  Q_OBJECT
 public:
  // The holder of `view` on `document`, made on first use; a layer made
  // before the document had its tree is gathered again once it has one.
  static ViewParameters& Of(QWidget& view, CKestrelDoc& document);
  // The holder of `view` when it has one.
  static ViewParameters* Find(QWidget& view);

  ExperimentParameterLayer& ViewLayer() { return *viewLayer_; }
  ExperimentParameterLayer& DocumentLayer() { return *documentLayer_; }
  // What changed since the last call (bits of the change flags).
  int TakeChangeFlags();

  // Runs the "Experiment Parameter" sheet with both layers; true after OK.
  bool RunSheet(QWidget* parent);

  // The document loaded an efficiency file: the view's detector sets point
  // at its datasets (no change flags: the document's update recalculates).
  void FollowEfficiency();

 private:
  ViewParameters(QWidget& view, CKestrelDoc& document);
  // Gathers the view layer from the document's (again when its detector
  // sets are missing).
  void Gather();

  CKestrelDoc& document_;
  ExperimentParameterLayer* documentLayer_ = nullptr;
  std::unique_ptr<ExperimentParameterLayer> viewLayer_;
  int changeFlags_ = 0;
};

}  // namespace kestrel
