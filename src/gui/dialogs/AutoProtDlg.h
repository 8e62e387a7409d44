#pragma once
// "Automatisches Protokoll" (dialog 277): the automatic log's settings and
// "Löschen", which deletes the log file after asking.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace kestrel {

class AutoProt;

class AutoProtDlg : public QDialog {
  Q_OBJECT
 public:
  explicit AutoProtDlg(AutoProt& log, QWidget* parent = nullptr);

  void accept() override;
  // "Löschen": asks "Soll die Datei wirklich gelöscht werden" and deletes
  // the log file on Yes. True when it was deleted.
  bool DeleteLogFile();

 private:
  AutoProt& log_;
  QCheckBox* active_;        // 1502
  QLineEdit* fileName_;      // 1048
  QSpinBox* maxSize_;        // 1504
  QSpinBox* maxAge_;         // 1506
  QCheckBox* withComputer_;  // 1511
  QCheckBox* withTime_;      // 1509
  QCheckBox* withVersion_;   // 1001
  QCheckBox* withMemory_;    // 1510
  QCheckBox* trace_;         // 1513
};

}  // namespace kestrel
