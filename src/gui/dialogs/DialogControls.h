#pragma once
// Small helpers shared by the dialogs: every control carries its control id
// as object name ("1019"), OK is "1" and the cancel button "2".

#include <QString>

class QBoxLayout;
class QDialog;
class QDialogButtonBox;
class QLineEdit;
class QWidget;

namespace kestrel {

// The object name of control `id`.
inline QString ControlName(int id) { return QString::number(id); }

// Gives `widget` its control id and returns it.
template <class W>
W* WithId(W* widget, int id) {
  widget->setObjectName(ControlName(id));
  return widget;
}

// The cancel button's label of a dialog whose labels are German.
inline constexpr const char* kGermanCancel = "Abbrechen";

// OK ("1") and the cancel button ("2", "Cancel" or the label of a German
// dialog, so that a dialog speaks one language), wired to accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const char* cancelLabel = "Cancel");

// Shows a number in an edit as a reader takes it in: its sign, at most 6
// significant digits ("-1.01398"), the start of the text in view. The full
// value is kept with the edit.
void ShowNumber(QLineEdit* edit, double value);
// The number of an edit: the full value ShowNumber kept while the text is
// still the one shown (so that no digit is lost), else the typed one. False
// when the text is no finite number.
bool ReadShownNumber(const QLineEdit* edit, double& value);

}  // namespace kestrel
