#pragma once
// ParameterPage: one page of the experiment parameter sheet. The page edits
// a working copy of its parameter set; the rules of the set (EMPTY replaced
// by the default, the "Path" switch reading the value from the tree, "Reload
// from Doc") act on the copy at once, and Apply hands the differences to the
// real set when the sheet is closed with OK.

#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "geometry/parameters/ExperimentParameterSet.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace kestrel {

class CKestrelDoc;

// Number shown in a value edit ("EMPTY" for the no-value marker).
QString FormatParameter(double value);
// Parses a value edit's text ("EMPTY" accepted); false when it is no number.
bool ParseParameter(const QString& text, double& value);

class ParameterPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kReloadId = 1049;

  // `work` is a copy of `target`; the page owns it. A document-layer page
  // shows its values read-only.
  ParameterPage(ExperimentParameterSet& target, std::unique_ptr<ExperimentParameterSet> work, int dialogId,
                CKestrelDoc* document, bool documentLayer, QWidget* parent = nullptr);

  bool IsDocumentLayer() const { return documentLayer_; }
  ExperimentParameterSet& Work() { return *work_; }
  ExperimentParameterSet& Target() { return target_; }

  // Shows the working copy in the controls.
  void Refresh();
  // Takes over every edit that was typed but not yet stored; false (after a
  // message) when an edit holds no number.
  bool CommitEdits();
  // Writes what differs between the working copy and the real set through
  // the real set's setters (its owner flags and write-through apply).
  void Apply();
  // "Reload from Doc": loads the working copy from its cached document.
  void Reload();

 protected:
  struct Ids {
    int value = 0, use = 0, path = 0, browse = 0;  // 0: the row has no such control
  };
  struct RowControls {
    int row = -1;
    QLineEdit* value = nullptr;
    QCheckBox* use = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* browse = nullptr;
  };

  QGridLayout* Grid() const { return grid_; }
  // Appends a row of the set to the grid.
  void AddSetRow(int setRow, const QString& label, Ids ids);
  // Appends a section heading.
  void AddHeading(const QString& text);
  // Controls for the page's own rows (read-only on document-layer pages).
  QLineEdit* NewEdit(int id, bool number);
  QCheckBox* NewPathBox(int id, const QString& text = QStringLiteral("Path"));
  QPushButton* NewBrowse(int id);
  // Adds "Reload from Doc" below the rows; call last.
  void FinishLayout();
  // The view-layer rule: the value edit is read-only while the "Path" box
  // is checked, the path edit and the browse button are enabled only then.
  void SetRowEnabling(QLineEdit* value, QCheckBox* use, QLineEdit* path, QPushButton* browse) const;
  // "Select Tree": the chosen node's full path, false when nothing was chosen
  // or no document is known.
  bool ChooseNode(std::string& path);
  // Parses a number edit; shows a message and false on bad input.
  bool ReadNumber(QLineEdit* edit, double& value);
  // The rows the set itself does not describe.
  virtual void RefreshExtras() {}
  virtual bool CommitExtras() { return true; }
  virtual void ApplyExtras() {}
  int nextGridRow_ = 0;

 private:
  void RefreshRow(const RowControls& row);
  bool CommitRow(const RowControls& row);

  ExperimentParameterSet& target_;
  std::unique_ptr<ExperimentParameterSet> work_;
  CKestrelDoc* document_;
  bool documentLayer_;
  int flags_ = 0;  // the working copy's change flags (not used further)
  QGridLayout* grid_ = nullptr;
  std::vector<RowControls> rows_;
};

}  // namespace kestrel
