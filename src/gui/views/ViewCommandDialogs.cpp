// The value list dialog of the tree view.
#include "views/ViewCommandDialogs.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

// The shortest form reads back to the same double, so an unedited new value parses back exactly.
QString NumberText(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

}  // namespace

EditValuesDialog::EditValuesDialog(const QString& path, const std::vector<double>& values, QWidget* parent)
    : QDialog(parent), original_(values) {
  setObjectName("EditValuesDialog");
  setWindowTitle("Edit Double Dialog");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(path, this));
  // One row per value; an empty vector gives an empty table, and Values() then returns an empty
  // vector.
  table_ = new QTableWidget(static_cast<int>(values.size()), 2, this);
  table_->setHorizontalHeaderLabels({"Original Value", "New Value"});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  for (int row = 0; row < static_cast<int>(values.size()); ++row) {
    table_->setVerticalHeaderItem(row, new QTableWidgetItem(QString::number(row + 1)));
    auto* original = new QTableWidgetItem(NumberText(values[static_cast<std::size_t>(row)]));
    // Only the second column can be edited; the first keeps the unedited value for comparison.
    original->setFlags(original->flags() & ~Qt::ItemIsEditable);
    table_->setItem(row, 0, original);
    table_->setItem(row, 1, new QTableWidgetItem(NumberText(values[static_cast<std::size_t>(row)])));
  }
  layout->addWidget(table_);
  layout->addWidget(OkCancelButtons(this));
  resize(420, 360);
}

// The result starts from the originals, and each new text is trimmed and parsed. For example, "
// 2.5 " gives 2.5, while "abc" or an empty cell keeps the original value.
std::vector<double> EditValuesDialog::Values() const {
  std::vector<double> values = original_;
  for (int row = 0; row < table_->rowCount() && row < static_cast<int>(values.size()); ++row) {
    bool ok = false;
    const double value = table_->item(row, 1)->text().trimmed().toDouble(&ok);
    if (ok) values[static_cast<std::size_t>(row)] = value;
  }
  return values;
}

// On Cancel or close, `values` is left unchanged and the result is false.
bool EditValuesDialog::Run(QWidget* parent, const QString& path, std::vector<double>& values) {
  EditValuesDialog dialog(path, values, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Values();
  return true;
}

}  // namespace kestrel
