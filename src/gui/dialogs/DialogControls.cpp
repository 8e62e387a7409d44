/*
 * Builds the OK/cancel row the dialogs share, and shows numbers in line edits while keeping the
 * exact value behind the rounded text. ShowNumber stores the value and the text it produced as
 * dynamic properties on the edit. ReadShownNumber compares the edit's current text with that
 * stored text to choose between the stored value and a fresh parse.
 */
#include "dialogs/DialogControls.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>
#include <cmath>

namespace kestrel {

QDialogButtonBox* OkCancelButtons(QDialog* dialog, const char* cancelLabel) {
  auto* buttons = new QDialogButtonBox(dialog);
  // OK gets object name "1" and is made the default button, so Enter accepts the dialog.
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(ControlName(1));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QString::fromUtf8(cancelLabel), QDialogButtonBox::RejectRole);
  cancel->setObjectName(ControlName(2));
  // Both signals reach the dialog through the virtual accept and reject, so a subclass override
  // such as POVexport::accept runs as well.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

namespace {
constexpr const char* kShownValue = "shownValue";
constexpr const char* kShownText = "shownText";
}  // namespace

void ShowNumber(QLineEdit* edit, double value) {
  // Six significant digits: 3.14159265 shows as "3.14159", and 1234567 as "1.23457e+06".
  const QString text = QString::number(value, 'g', 6);
  edit->setText(text);
  edit->setCursorPosition(0);
  edit->setProperty(kShownValue, value);
  edit->setProperty(kShownText, text);
}

bool ReadShownNumber(const QLineEdit* edit, double& value) {
  const QString text = edit->text().trimmed();
  const QVariant shown = edit->property(kShownText);
  // After ShowNumber(edit, 0.123456789) the edit reads "0.123457". Untouched text returns
  // 0.123456789 exactly, while typing "0.5" parses to 0.5.
  if (shown.isValid() && shown.toString() == text) {
    value = edit->property(kShownValue).toDouble();
    return std::isfinite(value);
  }
  bool ok = false;
  const double v = text.toDouble(&ok);
  // Unparsable text, infinity and NaN all return false and leave `value` unchanged.
  if (!ok || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace kestrel
