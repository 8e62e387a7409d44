#pragma once
// CViewFit: the text view of a fit. It receives the fit's protocol, opens
// the views that show the data and the results of the fit, and runs the
// alignment fit as a queued job. Closing the view (or its document) stops
// the fit and waits for it; the result views stay open and keep their maps.

#include <QPointer>
#include <memory>

#include "fit/FitQ4Settings.h"
#include "views/CViewEdit.h"

namespace kestrel {

class CViewGraphic;
class Fit_Q4Alignment;

class CViewFit : public CViewEdit {
  Q_OBJECT
 public:
  CViewFit(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewFit() override;

  const char* ViewClassName() const override { return "CViewFit"; }

  // Opens "Fit View: Original Data" (the counts inside the settings'
  // detector windows), "Fit View: Calculated Data", "Fit View: Differenz
  // Data" and "Fit View: SigmaMap", builds the fit on them and queues it.
  // False when a view could not be made or the data could not be had.
  bool StartAlignmentFit(std::shared_ptr<Q4FitSettingsHolder> settings);

  // The views of the running or last fit (null when closed).
  CViewGraphic* ObservedView() const { return views_[0]; }
  CViewGraphic* CalculatedView() const { return views_[1]; }
  CViewGraphic* DifferenceView() const { return views_[2]; }
  CViewGraphic* SigmaView() const { return views_[3]; }
  const std::shared_ptr<Fit_Q4Alignment>& Fit() const { return fit_; }

  // Stops a running fit and waits until it has ended.
  void StopFit();

  // The title texts of the result views.
  static constexpr const char* kObservedTitle = "Fit View: Original Data";
  static constexpr const char* kCalculatedTitle = "Fit View: Calculated Data";
  static constexpr const char* kDifferenceTitle = "Fit View: Differenz Data";
  static constexpr const char* kSigmaTitle = "Fit View: SigmaMap";
  static constexpr const char* kCanceled = "Procedure is canceled by user.\r\n";

  // The window step of the alignment and efficiency procedures; false when
  // it was cancelled or failed.
  bool WindowStep();
  // Sets the window of detector d in both layers of the view.
  void SetWindow(int d, int left, int right, int lower, int upper);
  // Checks the parameters of the file the procedure computes with (every
  // detector's geometry and window, the monitor, the rotation axes and, with
  // `wavelength`, the wavelength): what cannot be used is told in one
  // message naming the file, the item, the reason and the default that
  // stands in, logged and kept with the view.
  void CheckParameters(bool wavelength);

 protected:
  // Opens a view of `slot` with the request; the new view, or null (the
  // failure is shown).
  CViewPlus* OpenChild(int slot, const std::string& suffix, std::unique_ptr<ViewRequest> request);
  // Waits, keeping the user interface alive, until the view's map is up to
  // date; false when the view went away first.
  static bool WaitForView(QPointer<CViewGraphic> view);

  int startFlag_ = 0;
  int requestMarker_ = -1;

 private:
  struct FitRun;
  std::shared_ptr<FitRun> run_;
  std::shared_ptr<Fit_Q4Alignment> fit_;
  QPointer<CViewGraphic> views_[4];
};

}  // namespace kestrel
