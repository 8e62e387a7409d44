#pragma once
// Small modal dialogs of the tree view's commands: the value list of
// "Editbox" and the frame choice of the data array "Copy" / "Cut Out".

#include <QDialog>
#include <QString>
#include <vector>

class QLineEdit;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace kestrel {

struct FrameCopyChoice;

// Shows the values of a short array, one row per element with its unedited
// and its new value; only the new values can be edited.
class EditValuesDialog : public QDialog {
  Q_OBJECT
 public:
  EditValuesDialog(const QString& path, const std::vector<double>& values, QWidget* parent = nullptr);
  // The new values; an entry that does not read as a number keeps its value.
  std::vector<double> Values() const;
  // Modal run; on OK `values` holds the edited values.
  static bool Run(QWidget* parent, const QString& path, std::vector<double>& values);

 private:
  QTableWidget* table_ = nullptr;
  std::vector<double> original_;
};

// "Array Copy": target frame, and for a copy the source path and frame.
class ArrayCopyDialog : public QDialog {
  Q_OBJECT
 public:
  ArrayCopyDialog(bool allowSource, QWidget* parent = nullptr);
  void Get(FrameCopyChoice& choice) const;
  static bool Run(QWidget* parent, bool allowSource, FrameCopyChoice& choice);

 private:
  QSpinBox* targetFrame_ = nullptr;
  QLineEdit* sourcePath_ = nullptr;
  QSpinBox* sourceFrame_ = nullptr;
};

}  // namespace kestrel
