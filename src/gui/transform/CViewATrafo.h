#pragma once
// CViewATrafo: the transformation view. Opened by "Detector Transformations"
// (template slot 14), it asks for the transformation parameters (dialog
// 148) when it is first shown, opens the same transformation for the further
// documents chosen with "Multi", and has its map filled: the types of the
// transformation engine through the thread queue (CThreadLDET), the older
// "_Old: " types to completion on the view's thread (the linear-detector
// projection or CL_DetTransformation) with their progress in the subtitle.
//
// The map is shown as a colour view: slices along the third axis, zoom,
// read-out (in h, k, l for the HKL map), maximum search, sums, line cuts,
// region markers, the HDF5 export of the colour views and the Plover file
// of the map (command 32836).
//
// A busy flag keeps a second calculation from starting while one runs; it
// is cleared when the calculation ends, whether it finished or failed.
// Refresh (and every update with hint 2) calculates again with the current
// parameters.

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "graphics/color/CViewColorMon.h"
#include "transform/LdetViewLink.h"
#include "transform/Para_LDET_Trafo.h"

class QTimer;

namespace kestrel {

class CThreadLDET;
class Para_LDET_TrafoDlg;
struct OlderTrafoType;

class CViewATrafo : public CViewColorMon {
  Q_OBJECT
 public:
  static constexpr int kSlot = 14;
  // The request type of the views opened for further documents; their
  // request's parameters point to the transformation parameters to copy.
  static constexpr int kFurtherDocumentRequest = 13;

  CViewATrafo(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  // Stops and waits for a transformation that still writes into the map.
  ~CViewATrafo() override;

  const char* ViewClassName() const override { return "CViewATrafo"; }
  void OnInitialUpdate() override;
  bool Recalculate() override;
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;
  QString StatusText(QPoint screen, MapPoint real) const override;
  int TransformationMode() const override { return mode_; }

  Para_LDET_Trafo& Record() { return record_; }
  const Para_LDET_Trafo& Record() const { return record_; }
  bool Busy() const { return busy_; }
  bool Closing() const { return closing_; }
  // The views opened for the further documents.
  const std::vector<QPointer<CViewATrafo>>& FurtherViews() const { return furtherViews_; }
  // The engine of the last start of a new-style type (null before).
  const CThreadLDET* Engine() const { return engine_.get(); }
  // The run of the last older area-detector type (or the engine's): notes
  // and the reason of the last failure.
  const std::string& LastError() const { return lastError_; }

  // Copies every transformation parameter but the detector process list
  // (which is built from each document's own tree).
  static void CopyParameters(const Para_LDET_Trafo& from, Para_LDET_Trafo& to);

 protected:
  // Runs dialog 148 modally; true on OK. Documents ticked with "Multi" are
  // added to `further`.
  virtual bool RunParameterDialog(std::vector<CKestrelDoc*>& further);

 private:
  bool StartEngine();
  bool RunOlder(const OlderTrafoType& type);
  // What the transformation computes with, from the file: what cannot be
  // used is told, and its default stands in (`reciprocal`: the lattice too).
  void CheckParameters(ExperimentParameterLayer& layer, bool reciprocal);
  void SetTypeTitles(const std::string& title, const std::string& xTitle, const std::string& yTitle);
  void ResolveRotationPath();
  void AdoptLattice();
  // The engine's job ended (finished, cancelled or failed).
  void EngineEnded();
  void WatchEngine();
  // The map of a new calculation takes its own axis range.
  void ResetAxisRange();
  // The first map of the view opens at the slice of its brightest cell (a
  // crystal's reflections lie in a few slices only); later calculations
  // keep the slice the user chose.
  void OpenAtBrightestSlice();
  // Runs fn on the view's thread: at once when called there, else queued
  // (blocking when asked, for the range-check dialog).
  void OnViewThread(std::function<void()> fn, bool wait = false);

  Para_LDET_Trafo record_;
  int mode_ = -1;
  bool busy_ = false;
  bool closing_ = false;
  // Set once the parameters are settled (after the dialog): document
  // updates that arrive while the dialog is open calculate nothing.
  bool ready_ = false;
  bool sliceChosen_ = false;  // the first map has been shown at its brightest slice
  bool dying_ = false;  // the destructor runs
  std::shared_ptr<CThreadLDET> engine_;
  LdetViewLink link_;
  QTimer* watch_ = nullptr;
  std::string lastError_;
  std::vector<QPointer<CViewATrafo>> furtherViews_;
};

// Registers the transformation view in template slot 14.
void RegisterTransformViews();

}  // namespace kestrel
