/*
 * Asks for a free-form rotation axis path in one text box preset with the given path, above OK and
 * Cancel; Path reads the box back after the dialog closes.
 */
#include "parameters/OtherRotationDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace kestrel {

OtherRotationDlg::OtherRotationDlg(const std::string& path, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog183"));
  setWindowTitle(QStringLiteral("Other Rotation Axis"));
  path_ = WithId(new QLineEdit(QString::fromStdString(path), this), kPathId);
  path_->setMinimumWidth(360);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Path"), path_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancelButtons(this));
}

// Trims surrounding spaces, so a blank box gives an empty path.
std::string OtherRotationDlg::Path() const { return path_->text().trimmed().toStdString(); }

}  // namespace kestrel
