#pragma once
// The My Instrument viewer (dialog 340): a definition tree (449) and "OK".

#include <QDialog>

class QTreeWidget;

namespace kestrel {

class DefinitionNode;

class MyInstDlg : public QDialog {
  Q_OBJECT
 public:
  MyInstDlg(const DefinitionNode* root, QWidget* parent = nullptr);
  QTreeWidget* Tree() const { return tree_; }

 private:
  QTreeWidget* tree_;  // 449
};

}  // namespace kestrel
