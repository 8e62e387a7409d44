#pragma once
// The fit's protocol and displays as the views show them. The fit calls
// these from its own thread; each call is handed to the view's thread and
// dropped there when the view has gone meanwhile.

#include <QPointer>
#include <string>
#include <vector>

#include "fit/FitSinks.h"

namespace kestrel {

class CViewEdit;
class CViewGraphic;

// Appends the protocol to a text view.
class ViewProtocolSink : public FitProtocolSink {
 public:
  ViewProtocolSink(CViewEdit* view, double beamMonitor) : view_(view), beamMonitor_(beamMonitor) {}
  void ProtocolText(const std::string& text) override;
  double BeamMonitor() const override { return beamMonitor_; }

 private:
  QPointer<CViewEdit> view_;
  double beamMonitor_;
};

// Progress in the subtitle of a graphic view, the parameter changes in its
// annotations (one line each, red as strong as the change).
class GraphicFitDisplay : public FitDisplay {
 public:
  explicit GraphicFitDisplay(CViewGraphic* view) : view_(view) {}
  void ShowProgress(int iteration, double chiSquare, double points, int dataSet, double part, double total) override;
  void SetFitSubtitle(const std::string& subtitle) override;
  void ShowParameterChanges(const std::vector<FitChangeLine>& lines) override;
  void MapsChanged() override;
  // Further views that show maps of the fit and are redrawn with this one.
  void AlsoRedraw(CViewGraphic* view) { others_.emplace_back(view); }

 private:
  QPointer<CViewGraphic> view_;
  std::vector<QPointer<CViewGraphic>> others_;
  // The first pass filled the maps: the colour views take their range
  // from the model then, not from the empty maps they opened with.
  bool rangeTaken_ = false;
};


}  // namespace kestrel
