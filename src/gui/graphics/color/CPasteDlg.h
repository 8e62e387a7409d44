#pragma once
// CPasteDlg ("Paste-Dialog") and the paste command: the map of another
// view (named by its frame caption, as the copy command of the colour views
// puts it on the clipboard) is combined into this view's map, or into a new
// colour view.

#include <QDialog>
#include <QString>
#include <vector>

class QButtonGroup;
class QLineEdit;

namespace kestrel {

class CViewPlus;

class CPasteDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPasteDlg(QWidget* parent = nullptr);

  QString sourceWindow;
  double factor = 1.0;
  int operation = 4;  // 1 Add, 2 Subtract, 3 Multiplication, 4 Divide, 5 Merge

  void Prepare();
  int exec() override;
  void accept() override;

 private:
  QLineEdit* source_;
  QLineEdit* factor_;
  QButtonGroup* operations_;
};

// The paste command (57637) of a view. The dialogs can be answered by tests
// through the hooks below.
void PasteIntoView(CViewPlus& view);

struct PasteHooks {
  // Runs the paste dialog; false for Cancel. Default: the modal dialog.
  bool (*runPaste)(CPasteDlg& dialog) = nullptr;
  // Runs the range dialog of a new target; false for Cancel.
  bool (*runRange)(class CCheckRangeDlg& dialog) = nullptr;
  // The views that can be sources; null: the open views of the program.
  const std::vector<CViewPlus*>* views = nullptr;
};
PasteHooks& PasteDialogHooks();

}  // namespace kestrel
