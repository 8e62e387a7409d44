#pragma once
// CViewEfficiency: the view of the command "Create Efficiency". When it
// opens it runs the detector window step, opens the five views of the
// calculation ("Efficiency Fit View: Efficiency", "...: Reference",
// "...: Original Data", "...: Corrected Data", "...: Differenz Data") and
// queues the efficiency calculation, whose protocol it shows. "Save..."
// writes the efficiency file. Closing the view stops the calculation and
// waits for it; the five views keep their maps.

#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "fit/CViewFit.h"

namespace kestrel {

class CT_Efficiency;
class CViewGraphic;

class CViewEfficiency : public CViewFit {
  Q_OBJECT
 public:
  CViewEfficiency(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewEfficiency() override;

  const char* ViewClassName() const override { return "CViewEfficiency"; }
  void AfterFirstUpdate() override;
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;

  // Opens the five views and queues the calculation; false when a view or
  // the data could not be had.
  bool StartCalculation();
  // Writes the efficiency file; an empty path asks for one. False when
  // nothing was written (told to the user).
  bool SaveEfficiency(const std::string& path);

  // The calculation is queued or runs.
  bool Running() const;
  // The calculation reached its end.
  bool Finished() const { return finished_; }
  const std::shared_ptr<CT_Efficiency>& Job() const { return job_; }
  CViewGraphic* ChildView(int k) const { return views_[k]; }

  static constexpr const char* kTitles[5] = {
      "Efficiency Fit View: Efficiency", "Efficiency Fit View: Reference", "Efficiency Fit View: Original Data",
      "Efficiency Fit View: Corrected Data", "Efficiency Fit View: Differenz Data"};

 private:
  void Poll();
  void StopCalculation();

  struct Run;
  std::shared_ptr<Run> run_;
  std::shared_ptr<CT_Efficiency> job_;
  QPointer<CViewGraphic> views_[5];
  QTimer poll_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace kestrel
