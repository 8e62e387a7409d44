#pragma once
// CCheckRangeDlg: step ("inclination (m)"), origin ("intercept (n)") and
// pixel count of the x, y and z axis, with the resulting minimum and
// maximum. OK hands the steps and origins back through the references the
// caller gave.

#include <QDialog>

class QLineEdit;

namespace kestrel {

class CCheckRangeDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CCheckRangeDlg(QWidget* parent = nullptr);

  double step[3] = {1.0, 1.0, 1.0};
  double origin[3] = {0.0, 0.0, 0.0};
  int pixels[3] = {0, 0, 0};
  bool pixelsEditable = false;
  // Where OK writes the steps and origins (any may be null).
  double* stepTarget[3] = {nullptr, nullptr, nullptr};
  double* originTarget[3] = {nullptr, nullptr, nullptr};

  // Shows the fields and computes min and max (done by exec).
  void Prepare();
  int exec() override;
  // "Calc": min = intercept, max = (pixel - 1) * inclination + intercept.
  // False (with a message) when a field is not a number.
  bool Calculate();
  double Minimum(int axis) const { return min_[axis]; }
  double Maximum(int axis) const { return max_[axis]; }

  void accept() override;

 private:
  QLineEdit* stepEdit_[3];
  QLineEdit* originEdit_[3];
  QLineEdit* pixelEdit_[3];
  QLineEdit* minEdit_[3];
  QLineEdit* maxEdit_[3];
  double min_[3] = {};
  double max_[3] = {};
};

}  // namespace kestrel
