#pragma once
// CViewQ4alignment: the view of the command "Q4 Alignment". When it opens
// it runs the alignment procedure: the detector windows (chosen detector by
// detector, or the standard ranges), a look at the detectors' powder
// diagrams with the settings dialog until the user starts the fit, and the
// fit itself, whose protocol it shows.

#include <QPointer>

#include "fit/CViewFit.h"
#include "fit/FitQ4Dlg.h"

namespace kestrel {



class CViewQ4alignment : public CViewFit {
  Q_OBJECT
 public:
  CViewQ4alignment(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewQ4alignment() override;

  const char* ViewClassName() const override { return "CViewQ4alignment"; }
  void AfterFirstUpdate() override;
  // "Q4 Alignment" in this view shows the settings dialog again.
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;

  // The whole procedure; it ends when the fit is queued or the user cancels.
  void RunProcedure();

  FitQ4Dlg* Dialog() const { return dialog_; }

  static constexpr const char* kQuestion = "Find best detector range?\nNo -> standard ranges.";
  static constexpr const char* kNoDialog = "CViewQ4alignment::DlgWin nicht mehr verfügbar.";

 private:
  QPointer<FitQ4Dlg> dialog_;
  bool started_ = false;
};

}  // namespace kestrel
