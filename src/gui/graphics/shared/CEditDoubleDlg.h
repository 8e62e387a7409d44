#pragma once
// CEditDoubleDlg ("Edit Double Dialog"): edits a caller's array of doubles
// on a working copy, position by position with a scroll bar, or a range of
// positions at once with f(step) = step * multiplier + offset.

#include <QDialog>
#include <vector>

class QLineEdit;
class QScrollBar;

namespace kestrel {

class CEditDoubleDlg : public QDialog {
  Q_OBJECT
 public:
  enum class Scroll { LineLeft, LineRight, PageLeft, PageRight, Thumb };

  explicit CEditDoubleDlg(QWidget* parent = nullptr);

  // Copies the array (n values; the caller's array receives the edited
  // values on OK), selects position 1.
  void SetValues(int n, double* values);

  // Moves the position: the shown new value is stored first; the result is
  // kept within 1 ... n.
  void ScrollTo(Scroll kind, int thumb = 0);
  // "Set Steps": false (with "Please check the limits.") when from or to had
  // to be corrected; nothing is filled then.
  bool SetSteps();

  int Position() const { return position_; }
  const std::vector<double>& Working() const { return working_; }

  void accept() override;

 private:
  void ShowPosition();
  void StoreShown();

  double* target_ = nullptr;
  std::vector<double> original_;
  std::vector<double> working_;
  int position_ = 1;
  bool loading_ = false;
  QLineEdit* step_;
  QLineEdit* originalValue_;
  QLineEdit* newValue_;
  QScrollBar* scroll_;
  QLineEdit* from_;
  QLineEdit* to_;
  QLineEdit* multiplier_;
  QLineEdit* offset_;
};

}  // namespace kestrel
