#pragma once
// CcsvDialog (dialog 181 "CSV Dialog"): the options of the CSV exports.

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace kestrel {

class CcsvDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CcsvDialog(QWidget* parent = nullptr);
  // 1017 "Empty Entries as Zero" (on) and 1510 "delimiter symbol" (";").
  bool EmptyAsZero() const;
  QString Delimiter() const;

 private:
  QCheckBox* emptyAsZero_;
  QLineEdit* delimiter_;
};

}  // namespace kestrel
