#pragma once
// "Datenbankauszug" (dialog 344): the database extract. The source table
// "Quelle" (1561, "..." 1158), the target "Ziel" (1563, "..." 1266), the key
// range "Von" (1559) and "Bis" (1557), the columns (1531, several may be
// selected, "<SGEN>" and "<SGEN1>" fold families), "Info-Laden" (1565)
// re-reads the source's columns and keys.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QListWidget;

namespace kestrel {

class Datenbankauszug : public QDialog {
  Q_OBJECT
 public:
  Datenbankauszug(const QString& source, QWidget* parent = nullptr);

  // Writes the extract. When it cannot be written (the same file as the
  // source, either file not to be opened) the reason is shown and the
  // dialog stays open.
  void accept() override;

  QString SourcePath() const;

 private:
  void LoadSourceInfo();

  QLineEdit* source_;   // 1561
  QLineEdit* target_;   // 1563
  QComboBox* from_;     // 1559
  QComboBox* to_;       // 1557
  QListWidget* items_;  // 1531
};

}  // namespace kestrel
