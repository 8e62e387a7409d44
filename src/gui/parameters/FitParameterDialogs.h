#pragma once
// PeakFitParameter ("Peaks Parameter") and DetectorFitParameter ("Detector
// Fit Parameter"): the settings of one peak or detector of the alignment
// fit; CDelPeakDlg ("Delete Peaks"): the peak-deletion values of the region
// deletion. Each writes back on OK only. EditEach runs a dialog for every selected
// record in order; Cancel keeps that record and goes on with the next.

#include <QDialog>
#include <functional>
#include <vector>

#include "fit/FitQ4Settings.h"
#include "parameters/DeletePeakValues.h"

class QCheckBox;
class QLineEdit;

namespace kestrel {

class PeakFitParameter : public QDialog {
  Q_OBJECT
 public:
  explicit PeakFitParameter(Q4PeakSettings& values, QWidget* parent = nullptr);
  void accept() override;

 private:
  Q4PeakSettings& values_;
  QLineEdit *position_, *intensity_, *fwhmX_, *fwhmY_;
  QCheckBox *constrain_, *fitIntensity_, *fitFwhmX_, *fitFwhmY_;
};

class DetectorFitParameter : public QDialog {
  Q_OBJECT
 public:
  explicit DetectorFitParameter(Q4DetectorSettings& values, QWidget* parent = nullptr);
  void accept() override;

 private:
  Q4DetectorSettings& values_;
  QLineEdit *efficiency_, *background_, *angleFactor_, *link_, *angleOffset_;
  QCheckBox *fitEfficiency_, *fitBackground_, *fitAngleOffset_, *fitAngleFactor_;
  QLineEdit *left_, *right_, *lower_, *upper_;
  QLineEdit* yOffset_;
  QCheckBox* fitYOffset_;
  QLineEdit* xPixel_;
  QCheckBox* fitXPixel_;
  QLineEdit* yPixel_;
  QCheckBox* fitYPixel_;
};

class CDelPeakDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CDelPeakDlg(DeletePeakValues& values, QWidget* parent = nullptr);
  void accept() override;

 private:
  DeletePeakValues& values_;
  QLineEdit *fwhmX_, *fwhmY_, *fwhmZ_, *relativeCut_, *pixels_;
};

// Runs `run` (default: exec) on a dialog for each record in order; returns
// how many were accepted.
template <class Dialog, class Values>
int EditEach(const std::vector<Values*>& records, QWidget* parent,
             const std::function<int(Dialog&)>& run = [](Dialog& d) { return d.exec(); }) {
  int accepted = 0;
  for (Values* record : records) {
    if (!record) continue;
    Dialog dialog(*record, parent);
    if (run(dialog) == QDialog::Accepted) ++accepted;
  }
  return accepted;
}

}  // namespace kestrel
