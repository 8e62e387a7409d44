// The value list and the frame choice dialogs of the tree view.
#include "views/ViewCommandDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <limits>

#include "views/CKestrelView.h"

namespace kestrel {
namespace {

QString NumberText(double value) { return QString::number(value, 'g', 17); }

// OK and "Abbrechen", with the usual ids as object names.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("1");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton("Abbrechen", QDialogButtonBox::RejectRole);
  cancel->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

EditValuesDialog::EditValuesDialog(const QString& path, const std::vector<double>& values, QWidget* parent)
    : QDialog(parent), original_(values) {
  setObjectName("156");
  setWindowTitle("Edit Double Dialog");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(path, this));
  table_ = new QTableWidget(static_cast<int>(values.size()), 2, this);
  table_->setHorizontalHeaderLabels({"Original Value", "New Value"});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  for (int row = 0; row < static_cast<int>(values.size()); ++row) {
    table_->setVerticalHeaderItem(row, new QTableWidgetItem(QString::number(row + 1)));
    auto* original = new QTableWidgetItem(NumberText(values[static_cast<std::size_t>(row)]));
    original->setFlags(original->flags() & ~Qt::ItemIsEditable);
    table_->setItem(row, 0, original);
    table_->setItem(row, 1, new QTableWidgetItem(NumberText(values[static_cast<std::size_t>(row)])));
  }
  layout->addWidget(table_);
  layout->addWidget(OkCancel(this));
  resize(420, 360);
}

std::vector<double> EditValuesDialog::Values() const {
  std::vector<double> values = original_;
  for (int row = 0; row < table_->rowCount() && row < static_cast<int>(values.size()); ++row) {
    bool ok = false;
    const double value = table_->item(row, 1)->text().trimmed().toDouble(&ok);
    if (ok) values[static_cast<std::size_t>(row)] = value;
  }
  return values;
}

bool EditValuesDialog::Run(QWidget* parent, const QString& path, std::vector<double>& values) {
  EditValuesDialog dialog(path, values, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Values();
  return true;
}

ArrayCopyDialog::ArrayCopyDialog(bool allowSource, QWidget* parent) : QDialog(parent) {
  setObjectName("182");
  setWindowTitle("Array Copy");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  const auto spin = [this](const char* id) {
    auto* box = new QSpinBox(this);
    box->setObjectName(id);
    box->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    box->setValue(0);
    return box;
  };
  targetFrame_ = spin("1512");
  sourcePath_ = new QLineEdit(this);
  sourcePath_->setObjectName("1023");
  sourceFrame_ = spin("1504");
  form->addRow("Target Frame", targetFrame_);
  form->addRow("Source Path", sourcePath_);
  form->addRow("Source Frame", sourceFrame_);
  sourcePath_->setEnabled(allowSource);
  sourceFrame_->setEnabled(allowSource);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
}

void ArrayCopyDialog::Get(FrameCopyChoice& choice) const {
  choice.targetFrame = targetFrame_->value();
  choice.sourcePath = sourcePath_->text().trimmed().toStdString();
  choice.sourceFrame = sourceFrame_->value();
}

bool ArrayCopyDialog::Run(QWidget* parent, bool allowSource, FrameCopyChoice& choice) {
  ArrayCopyDialog dialog(allowSource, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.Get(choice);
  return true;
}

}  // namespace kestrel
