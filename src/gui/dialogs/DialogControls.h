#pragma once
// Small helpers shared by the dialogs: every control carries its control id
// as object name ("1019"), OK is "1" and the cancel button "2".

#include <QString>

class QBoxLayout;
class QDialog;
class QDialogButtonBox;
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

// OK ("1") and "Abbrechen" ("2"), wired to accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* dialog);

}  // namespace kestrel
