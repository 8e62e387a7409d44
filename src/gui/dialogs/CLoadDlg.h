#pragma once
// The open dialog: the data file ("NeXus", *.nxs) with a detector-correction
// (efficiency) file and a background file. The correction combo and the list
// beside it (1371) offer the recent efficiency files and "<None>"; choosing
// an entry of either makes it the correction file.

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QListWidget;

namespace kestrel {

class AppOptions;

class CLoadDlg : public QDialog {
  Q_OBJECT
 public:
  // `recentEfficiencyFiles`: the non-empty entries of the efficiency list.
  CLoadDlg(const AppOptions& options, const QStringList& recentEfficiencyFiles, QWidget* parent = nullptr);

  QString DataFile() const;
  QString CorrectionFile() const;
  QString BackgroundFile() const;
  void SetDataFile(const QString& file);
  // Where the file pickers start while no data file is named: the folder of
  // the document the user works on.
  void SetStartFolder(const QString& folder) { startFolder_ = folder; }
  const QString& StartFolder() const { return startFolder_; }

  void accept() override;

 private:
  void BrowseData();
  void BrowseInto(QComboBox* combo, const QString& title, const QString& filter, const QString& suffix);

  QLineEdit* dataFile_;
  QComboBox* background_;  // 1367
  QComboBox* correction_;  // 1352
  QListWidget* list_;      // 1371
  QString startFolder_;
};

}  // namespace kestrel
