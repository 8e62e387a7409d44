#pragma once
// CSetWindowDlg ("Set Window", "Pixel Limits"): four integer limits with
// spin buttons, an optional attached view whose window markers follow the
// limits, and an embedded window chooser ("Multi").

#include <QDialog>

#include "graphics/shared/CMehrfachDlg.h"

class QPushButton;
class QSpinBox;

namespace kestrel {

class CViewGraphic;

class CSetWindowDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CSetWindowDlg(QWidget* parent = nullptr);

  // Set before the dialog is shown; read after OK.
  int left = 0;
  int right = 0;
  int upper = 0;
  int lower = 0;
  CViewGraphic* attachedView = nullptr;
  bool leftRightSpins = false;
  bool upperLowerSpins = false;
  bool multiEnabled = false;

  CMehrfachDlg& Multi() { return multi_; }

  // Shows the limits and the switches (done by exec).
  void Prepare();
  int exec() override;
  void accept() override;

  // One spin step of a limit (0 left, 1 right, 2 upper, 3 lower): the limit
  // changes by the negative of delta, so -1 (the up arrow) raises it. Spins
  // that are switched off do nothing.
  void Spin(int which, int delta);

 private:
  void LimitChanged(int which);

  QSpinBox* edits_[4];
  QPushButton* multiButton_;
  CMehrfachDlg multi_;
  bool loading_ = false;
};

}  // namespace kestrel
