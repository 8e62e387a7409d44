#pragma once
// FullprofExport (dialog 158 "Fullprof Export Interface"): folder, file name
// parts and column options of the Fullprof export, and "Multi", the choice of
// further windows to export with the same settings.

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrel {

class AppOptions;
class CViewPlus;

class FullprofExport : public QDialog {
  Q_OBJECT
 public:
  // `baseName`: the data file's base name shown between prefix and suffix.
  FullprofExport(AppOptions& options, const QString& baseName, QWidget* parent = nullptr);

  std::string Directory() const;
  bool FileDirectory() const;
  std::string Prefix() const;
  std::string Suffix() const;
  std::string Extension() const;
  bool AllInOne() const;
  bool MultiX() const;
  bool Weight() const;
  bool EmptyAsZero() const;
  std::string Delimiter() const;
  // The windows ticked with "Multi".
  const std::vector<CViewPlus*>& MoreViews() const { return more_; }
  // Stores "FullprofExportBoolean" and (File Directory off) "FullprofExportDir".
  void StoreOptions() const;

 private:
  void OnOk();
  void OnMulti();
  void UpdateOkLabel();

  AppOptions& options_;
  QLineEdit* directory_;
  QCheckBox* fileDirectory_;
  QLineEdit* prefix_;
  QLineEdit* suffix_;
  QLineEdit* extension_;
  QCheckBox* allInOne_;
  QCheckBox* multiX_;
  QCheckBox* weight_;
  QCheckBox* emptyAsZero_;
  QLineEdit* delimiter_;
  QPushButton* ok_;
  std::vector<CViewPlus*> more_;
};

}  // namespace kestrel
