#pragma once
// "Create XML" (dialog 339): an empty definition file (436), units from a
// UDunits file (437 with its path 442) or the control system's values from a
// folder of data files (443 with the folder 444); the file's name (438) and
// folder (439), and the header texts URL (440), Editor (441), $id$ (446) and
// Comment (445). The mask given by the opener enables 443 (bit 1) and 437
// (bit 2) and chooses the root of an empty file.

#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace kestrel {

class CreateXML : public QDialog {
  Q_OBJECT
 public:
  CreateXML(int mask, const QString& path, QWidget* parent = nullptr);

  // Writes the file of the chosen mode (failures are shown), then closes.
  void accept() override;

  // The file written by the last OK ("" when none).
  const QString& Written() const { return written_; }

 private:
  int mask_;
  QRadioButton* empty_;      // 436
  QRadioButton* units_;      // 437
  QRadioButton* vestal_;     // 443
  QLineEdit* udunitsFile_;   // 442
  QLineEdit* datDirectory_;  // 444
  QLineEdit* xmlName_;       // 438
  QLineEdit* path_;          // 439
  QLineEdit* url_;           // 440
  QLineEdit* editor_;        // 441
  QLineEdit* id_;            // 446
  QLineEdit* comment_;       // 445
  QString written_;
};

}  // namespace kestrel
