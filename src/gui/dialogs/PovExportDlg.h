#pragma once
// POVexport (dialog 159 "POV Export Dialog"): type, file name, height factor,
// colours and limits of the POV-Ray export.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kestrel {

class POVexport : public QDialog {
  Q_OBJECT
 public:
  // The types offered (PovTypes of the map); colours can be used when the
  // view handed its colour settings over.
  POVexport(const std::vector<std::string>& types, bool colorsAvailable, QWidget* parent = nullptr);

  // What OK runs before the dialog closes: the button reads "Wait" and stays
  // pressed meanwhile.
  void SetExport(std::function<void(const POVexport&)> run) { run_ = std::move(run); }
  void accept() override;

  std::string Type() const;
  std::string FileName() const;
  double Factor() const;
  bool UseColor() const;
  bool LowLimit() const;
  double Low() const;
  bool HighLimit() const;
  double High() const;

 private:
  void ChooseFile();
  void TypeChanged();

  QComboBox* type_;
  QLineEdit* file_;
  QLineEdit* factor_;
  QCheckBox* useColor_;
  QCheckBox* lowOn_;
  QLineEdit* low_;
  QCheckBox* highOn_;
  QLineEdit* high_;
  std::function<void(const POVexport&)> run_;
};

}  // namespace kestrel
