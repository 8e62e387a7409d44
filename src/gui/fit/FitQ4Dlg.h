#pragma once
// FitQ4Dlg ("Q4 Alignment Fit"): the settings of the alignment fit -- start
// values and fit flags of the geometry, the wavelength, the detectors and
// the powder lines, and the settings of the run -- with the alignment file
// (Save, Load) and the peak list. The settings live in a shared record
// that the running fit reads and writes back; the dialog shows the record
// and writes its controls into it on OK, before a save and before the
// detectors or lines are edited.

#include <QDialog>
#include <memory>

#include "fit/FitQ4Settings.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrel {

class CViewEdit;

class FitQ4Dlg : public QDialog {
  Q_OBJECT
 public:
  // `detectors`: how many detectors the document has (the detector list
  // shows at most five); `pane`: the view whose text is saved with the
  // file and receives what a load reports (may be null).
  FitQ4Dlg(std::shared_ptr<Q4FitSettingsHolder> settings, int detectors, CViewEdit* pane, QWidget* parent = nullptr);

  // One turn of the procedure: shows the dialog modally and returns 1 after
  // OK, 0 after Cancel; once accepted it does not open again (-1).
  int RunOnce();
  bool WasAccepted() const { return accepted_; }

  const std::shared_ptr<Q4FitSettingsHolder>& Settings() const { return settings_; }

  // The controls into the settings; false (with a message) when a field
  // holds no number.
  bool ReadControls();
  // The settings into the controls and lists.
  void ShowSettings();

  // The buttons' work without their file dialogs.
  bool LoadPeakListFile(const QString& path);
  bool SaveFile(const QString& path);
  bool LoadFile(const QString& path);
  // "Apply Changes": the boxes of "Change all ..." that are checked or
  // cleared set the flags of every used line with a position and an
  // intensity.
  void ApplyChanges();
  // The detector and line editors for the selected rows.
  void EditDetectors();
  void EditPeaks();

  void accept() override;

 private:
  // The folder the file pickers start in: the document's.
  QString StartFolder() const;
  void Build();
  void FillLists();

  std::shared_ptr<Q4FitSettingsHolder> settings_;
  int detectors_;
  CViewEdit* pane_;
  bool accepted_ = false;
  bool running_ = false;

  QCheckBox *fitYsd_, *fitOffsetX_, *fitOffsetY_, *fitPixelX_, *fitPixelY_, *fitWavelength_;
  QLineEdit *ysd_, *offsetX_, *offsetY_, *pixelX_, *pixelY_, *wavelength_;
  QCheckBox *offsetYConstrain_, *pixelYConstrain_, *singleThread_, *layerMode_;
  QLineEdit *lambda_, *iterations_, *step_, *tthMin_, *tthMax_, *usedPeaks_;
  QCheckBox *onlyCalculation_, *repeat_;
  QListWidget *detectorList_, *peakList_;
  QCheckBox *allFwhmX_, *allFwhmY_, *allConstrain_, *allIntensity_;
};

}  // namespace kestrel
