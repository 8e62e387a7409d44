#pragma once
// The value list of the tree view's "Editbox" command.

#include <QDialog>
#include <QString>
#include <vector>

class QTableWidget;
class QWidget;

namespace kestrel {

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

}  // namespace kestrel
