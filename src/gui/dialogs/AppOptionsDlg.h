#pragma once
// "Application Options" (dialog 133): directories, the secure-copy program
// and the two switches of the application options; "NXinstrument Paths"
// opens the instrument paths (dialog 341). OK writes the values into the
// options at once; they reach the settings store at exit.

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace kestrel {

class AppOptions;

class AppOptionsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit AppOptionsDlg(AppOptions& options, QWidget* parent = nullptr);

  void accept() override;

 private:
  AppOptions& options_;
  QLineEdit* colorDirectory_;  // 1019
  QLineEdit* rawDirectory_;    // 1021
  QLineEdit* scpProgram_;      // 1186
  QCheckBox* useEfficiency_;   // 1017
  QCheckBox* bitmapMode_;      // 1386
};

// "NXinstrument Settings" (dialog 341): the six instrument-description paths.
class CSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CSettingsDlg(AppOptions& options, QWidget* parent = nullptr);

  void accept() override;

 private:
  AppOptions& options_;
  QLineEdit* instrumentFile_;        // 450
  QLineEdit* instrumentPath_;        // 455
  QLineEdit* classDirectory_;        // 451
  QLineEdit* attributeDirectory_;    // 452
  QLineEdit* applicationDirectory_;  // 453
  QLineEdit* resourceDirectory_;     // 454
};

}  // namespace kestrel
