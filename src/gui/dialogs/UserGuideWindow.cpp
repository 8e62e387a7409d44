/*
 * Finds the guide's first Markdown page and shows it in a dialog built around a text browser.
 * FindUserGuide tries the folder relative to the executable first, then a source-tree path if one
 * was compiled in. The constructor points the browser's search paths at the index's folder, wires
 * Contents to reload the index, and ties Back to the browser's history.
 */
#include "dialogs/UserGuideWindow.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrel {

QString FindUserGuide(const QString& executable) {
  QStringList candidates;
  if (!executable.isEmpty()) {
    const QDir bin = QFileInfo(executable).absoluteDir();
    // The candidate is relative to the executable's folder: /opt/x/bin/kestrel gives
    // /opt/x/bin/../share/doc/kestrel/guide/index.md.
    candidates << bin.filePath(QStringLiteral("../share/doc/kestrel/guide/index.md"));
  }
#ifdef KESTREL_GUIDE_SOURCE_DIR
  candidates << QStringLiteral(KESTREL_GUIDE_SOURCE_DIR "/index.md");
#endif
  // The first candidate that is a regular file wins, so an installed guide is preferred to the
  // source tree. An empty executable leaves only the source-tree candidate.
  for (const QString& candidate : candidates)
    if (QFileInfo(candidate).isFile()) return QFileInfo(candidate).absoluteFilePath();
  return {};
}

UserGuideWindow::UserGuideWindow(const QString& indexFile, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("UserGuideWindow"));
  setWindowTitle(QStringLiteral("Kestrel User Guide"));
  resize(820, 720);
  browser_ = new QTextBrowser(this);
  // Pages of the guide open here; addresses outside it go to the desktop.
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(true);
  // Relative links and picture paths in the pages are resolved against the folder of the index
  // file.
  browser_->setSearchPaths({QFileInfo(indexFile).absolutePath()});
  const QUrl index = QUrl::fromLocalFile(indexFile);
  browser_->setSource(index, QTextDocument::MarkdownResource);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* contents = buttons->addButton(QStringLiteral("Contents"), QDialogButtonBox::ActionRole);
  QPushButton* back = buttons->addButton(QStringLiteral("Back"), QDialogButtonBox::ActionRole);
  // Back starts disabled and then follows backwardAvailable, so it is enabled only while the
  // browser has a page to go back to.
  back->setEnabled(false);
  connect(contents, &QPushButton::clicked, this,
          [this, index] { browser_->setSource(index, QTextDocument::MarkdownResource); });
  connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  // Close is the box's only reject-role button, and it closes the window.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
  layout->addWidget(buttons);
}

}  // namespace kestrel
