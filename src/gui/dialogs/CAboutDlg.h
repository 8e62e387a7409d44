#pragma once
// "About Kestrel": the program's title and version.

#include <QDialog>

namespace kestrel {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace kestrel
