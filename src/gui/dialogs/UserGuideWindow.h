#pragma once
// "User Guide": the guide's Markdown pages, installed with the program, in a
// window of their own. Links between the pages are followed and the pictures
// shown; "Contents" leads back to the first page.

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace kestrel {

// The guide's first page (index.md): PREFIX/share/doc/kestrel/guide beside
// the installed program (`executable` in PREFIX/bin), else the guide of the
// source tree the program was built from; "" when neither exists.
QString FindUserGuide(const QString& executable);

class UserGuideWindow : public QDialog {
  Q_OBJECT
 public:
  UserGuideWindow(const QString& indexFile, QWidget* parent = nullptr);

  QTextBrowser* Browser() const { return browser_; }

 private:
  QTextBrowser* browser_ = nullptr;
};

}  // namespace kestrel
