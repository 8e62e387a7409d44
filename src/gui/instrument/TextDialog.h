#pragma once
// The report of "Check It" (dialog 342): the text (463), the tree to go to
// (461: "Source" or "MyInstr"), a path (464) that "Copy" (465) fills from the
// text's selection, "Goto" (466: closes with the result 466) and "OK".

#include <QDialog>
#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kestrel {

class TextDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kGoto = 466;

  TextDialog(const std::string& report, QWidget* parent = nullptr);

  // After "Goto": the path (trailing blanks removed) and whether it names a
  // source ("Source") or an item of My Instrument ("MyInstr").
  std::string Path() const;
  bool InSources() const;

 private:
  QPlainTextEdit* report_;  // 463
  QComboBox* tree_;         // 461
  QLineEdit* path_;         // 464
};

}  // namespace kestrel
