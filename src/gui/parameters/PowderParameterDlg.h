#pragma once
// PowderParameterDlg ("Powder Parameters"): the integration range of a powder
// diffractogram as a function of 2theta, the 2theta step, the efficiency
// choice, the detector selection and the (unused) display options. The
// values are read from a PowderParameter record when the dialog opens and
// written back on OK only.

#include <QDialog>
#include <QStringList>
#include <functional>

#include "geometry/projection/PowderParameter.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrel {

class CKestrelDoc;

class PowderParameterDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kUpperSlopeId = 1186;
  static constexpr int kUpperOffsetId = 1223;
  static constexpr int kLowerSlopeId = 1023;
  static constexpr int kLowerOffsetId = 1197;
  static constexpr int kEfficiencyId = 1234;
  static constexpr int kStepSizeId = 1231;
  static constexpr int kRescaleMonitorId = 1017;
  static constexpr int kLineUpId = 1235;
  static constexpr int kEveryDetectorId = 1236;
  static constexpr int kMultiId = 1158;
  static constexpr int kDetectorListId = 1387;
  static constexpr int kMaxDetectors = 9;

  // `source` (may be null) gives the detector count and the efficiency
  // names; without it the record's detector count is kept.
  PowderParameterDlg(PowderParameter& values, CKestrelDoc* source, QWidget* parent = nullptr);

  // "Multi": the caller shows its merge dialog here (the button is
  // disabled while none is set).
  void SetMultiHandler(std::function<void()> handler);

  // The efficiency names of a document's tree: "<Experiment Parameter>",
  // "<None>", then the name of every "efficiency" child of an NXdata group,
  // each once.
  static QStringList EfficiencyChoices(CKestrelDoc* source);

  void accept() override;

 private:
  PowderParameter& values_;
  CKestrelDoc* source_;
  int detectorCount_ = 0;
  QLineEdit* upperSlope_;
  QLineEdit* upperOffset_;
  QLineEdit* lowerSlope_;
  QLineEdit* lowerOffset_;
  QLineEdit* stepSize_;
  QComboBox* efficiency_;
  QCheckBox* rescaleMonitor_;
  QCheckBox* lineUp_;
  QCheckBox* everyDetector_;
  QListWidget* detectors_;
  QPushButton* multi_;
  std::function<void()> multiHandler_;
};

}  // namespace kestrel
